// The arc-seam pass on plates of 100 and 200 counterbored holes (a pocket of
// radius 4 and depth 2 over a through hole of radius 2, both of 32 facets, in
// cells of 10 x 10 in a row, the plate 4 thick): the plate goes through the whole
// pipeline without the pass (QF_NO_ARC_SEAMS), then the pass alone is timed on
// what that left, at 1 and 8 worker threads. Each cell gives the pass four
// rims, two of them on the top and bottom faces that hold all the hole loops,
// so the crossing tests grow with the cells on one face.
#include <cmath>
#include <cstdlib>
#include <map>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "qel/facet/arcs/arc_seams.hpp"
#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/pipeline/driver.hpp"
#include "topics.hpp"

namespace {

using qel::facet::Id;
using qel::step::Vec3;

constexpr double kTol = 0.005;
constexpr double kAngle = 1;
constexpr unsigned kSides = 32;   // facets round each rim
constexpr double kCell = 10;      // cell edge
constexpr double kPocket = 4;     // pocket radius
constexpr double kHole = 2;       // through-hole radius
constexpr double kThick = 4;      // plate thickness
constexpr double kFloor = 2;      // height of the pocket floor

struct Mesh {
    std::vector<Vec3> vertices;
    std::vector<qel::facet::Triangle> triangles;

    Id vertex(const Vec3& p) {
        vertices.push_back(p);
        return vertices.size() - 1;
    }
    // Adds the triangle turned so that its normal agrees with `out`.
    void tri(Id a, Id b, Id c, const Vec3& out) {
        using namespace qel::step;
        const Vec3 n = cross(sub(vertices[b], vertices[a]), sub(vertices[c], vertices[a]));
        if (dot(n, out) < 0) std::swap(b, c);
        triangles.push_back(qel::facet::triangle_of(a, b, c));
    }
    // The band of quads between two rings of equal length; `out(i)` is the
    // outward direction of quad i.
    template <class Out>
    void band(const std::vector<Id>& lo, const std::vector<Id>& hi, Out out) {
        const std::size_t n = lo.size();
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t j = (i + 1) % n;
            tri(lo[i], lo[j], hi[j], out(i));
            tri(lo[i], hi[j], hi[i], out(i));
        }
    }
};

Mesh counterbored_plate(unsigned cells) {
    Mesh m;
    const unsigned k = kSides / 4;  // lattice steps per cell side
    const unsigned width = cells * k;
    // The lattice points of the cell sides, at the bottom and the top.
    std::map<std::pair<unsigned, unsigned>, std::pair<Id, Id>> lattice;
    const auto point = [&](unsigned x, unsigned y) {
        const auto [it, fresh] = lattice.try_emplace({x, y});
        if (fresh) {
            const double px = kCell * x / k, py = kCell * y / k;
            it->second = {m.vertex({px, py, 0}), m.vertex({px, py, kThick})};
        }
        return it->second;
    };
    for (unsigned c = 0; c < cells; ++c) {
        const unsigned x0 = c * k;
        std::vector<std::pair<Id, Id>> square;  // anticlockwise from the lower left corner
        for (unsigned i = 0; i < k; ++i) square.push_back(point(x0 + i, 0));
        for (unsigned i = 0; i < k; ++i) square.push_back(point(x0 + k, i));
        for (unsigned i = 0; i < k; ++i) square.push_back(point(x0 + k - i, k));
        for (unsigned i = 0; i < k; ++i) square.push_back(point(x0, k - i));
        const Vec3 centre{kCell * (c + 0.5), kCell * 0.5, 0};
        const auto ring = [&](double r, double z) {
            std::vector<Id> ids;
            for (unsigned i = 0; i < kSides; ++i) {
                const double a = std::numbers::pi * 1.25 + 2 * std::numbers::pi * i / kSides;
                ids.push_back(m.vertex({centre[0] + r * std::cos(a), centre[1] + r * std::sin(a), z}));
            }
            return ids;
        };
        const std::vector<Id> pocket_top = ring(kPocket, kThick), pocket_floor = ring(kPocket, kFloor);
        const std::vector<Id> hole_top = ring(kHole, kFloor), hole_bottom = ring(kHole, 0);
        std::vector<Id> top, bottom;
        for (const auto& [b, t] : square) {
            bottom.push_back(b);
            top.push_back(t);
        }
        const auto up = [](std::size_t) { return Vec3{0, 0, 1}; };
        const auto down = [](std::size_t) { return Vec3{0, 0, -1}; };
        // Walls face the axis: the material lies outside them.
        const auto inwards = [&](const std::vector<Id>& ring_ids) {
            return [&m, &ring_ids, centre](std::size_t i) {
                const Vec3& p = m.vertices[ring_ids[i]];
                return Vec3{centre[0] - p[0], centre[1] - p[1], 0};
            };
        };
        m.band(top, pocket_top, up);
        m.band(pocket_floor, pocket_top, inwards(pocket_top));
        m.band(hole_top, pocket_floor, up);
        m.band(hole_bottom, hole_top, inwards(hole_bottom));
        m.band(bottom, hole_bottom, down);
    }
    // The plate's outer walls.
    std::vector<std::pair<Id, Id>> outer;
    std::vector<Vec3> outs;
    for (unsigned x = 0; x < width; ++x) outer.push_back(point(x, 0)), outs.push_back({0, -1, 0});
    for (unsigned y = 0; y < k; ++y) outer.push_back(point(width, y)), outs.push_back({1, 0, 0});
    for (unsigned x = width; x > 0; --x) outer.push_back(point(x, k)), outs.push_back({0, 1, 0});
    for (unsigned y = k; y > 0; --y) outer.push_back(point(0, y)), outs.push_back({-1, 0, 0});
    std::vector<Id> lo, hi;
    for (const auto& [b, t] : outer) {
        lo.push_back(b);
        hi.push_back(t);
    }
    m.band(lo, hi, [&](std::size_t i) { return outs[i]; });
    return m;
}

void arc_seams_topic() {
    using namespace qel;
    for (const unsigned cells : {100u, 200u}) {
        const Mesh mesh = counterbored_plate(cells);
        for (const char* threads : {"1", "8"}) {
            setenv("QF_THREADS", threads, 1);
            setenv("QF_NO_ARC_SEAMS", "", 1);
            facet::Polyhedron solid = facet::build_polyhedron(mesh.vertices, mesh.triangles, kTol);
            facet::run_pipeline(solid, kTol, kAngle, 0x2F);
            unsetenv("QF_NO_ARC_SEAMS");
            std::uint64_t runs = 0;
            const double seconds = bench::time_of([&] { runs = facet::arc_seams(solid, kTol); });
            bench::report(("arc_seams, " + std::to_string(cells) + " counterbored holes, QF_THREADS=" + threads +
                           " (runs)")
                              .c_str(),
                          runs, seconds);
        }
    }
    unsetenv("QF_THREADS");
}

const bench::Topic topic{"arc_seams", "the arc-seam pass alone on plates of 100 and 200 counterbored holes",
                         arc_seams_topic};

}  // namespace
