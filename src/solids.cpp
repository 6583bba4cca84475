// Voids among the shells of a converted solid. A mesh of a part with a cavity
// holds the cavity's wall as a closed shell of its own, wound (as every STL
// triangle is) with its normals out of the material and so into the cavity:
// the shell encloses a negative volume. Such a shell inside a shell of
// positive volume is a void of that solid, not a second solid. The shells are
// judged by their faces' mesh triangles at their build positions: the signed
// volume they enclose gives the side they face, and the winding number of the
// outer candidate's triangles about a point of the inner shell tells whether
// it holds it. Only boxes that hold the void's box are tried, smallest volume
// first, so the innermost solid around a void takes it; each void is judged
// on its own, on the workers.
#include "solids.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/parallel/parallel.hpp"

namespace dovrakin {
namespace {

using qel::facet::Id;
using qel::facet::Polyhedron;
namespace step = qel::step;
using step::Vec3;

constexpr double kFlat = 1e-9;    // |volume| below this times the box diagonal cubed faces no side
constexpr double kBoxSlack = 1e-9;  // box containment allows this times the outer box's diagonal
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

struct ShellMesh {
    std::vector<Id> tris;  // the mesh triangles of its faces, each counted once
    double volume = 0;     // signed: positive when the triangles face outwards
    Vec3 lo{}, hi{};
    double diagonal() const { return step::norm(step::sub(hi, lo)); }
};

std::array<Vec3, 3> corners(const Polyhedron& p, Id t) {
    const qel::facet::Triangle& tri = qel::at(p.triangles, t);
    return {qel::facet::build_position(p, tri[0]), qel::facet::build_position(p, tri[1]),
            qel::facet::build_position(p, tri[2])};
}

// Box and signed volume; the volume is summed about the box's corner, which
// keeps the products small for a part far from the origin.
void measure(const Polyhedron& p, ShellMesh& m) {
    const double far = std::numeric_limits<double>::infinity();
    m.lo = {far, far, far};
    m.hi = {-far, -far, -far};
    for (const Id t : m.tris)
        for (const Vec3& c : corners(p, t))
            for (int k = 0; k < 3; ++k) {
                m.lo[k] = std::min(m.lo[k], c[k]);
                m.hi[k] = std::max(m.hi[k], c[k]);
            }
    if (m.tris.empty()) return;
    double six = 0;
    for (const Id t : m.tris) {
        const auto [a, b, c] = corners(p, t);
        six += step::dot(step::sub(a, m.lo), step::area_vector(m.lo, b, c));
    }
    m.volume = six / 6;
}

// The winding number of the triangles about q: 1 inside a closed shell that
// faces outwards, 0 outside. Each triangle adds its solid angle seen from q.
double winding(const Polyhedron& p, const std::vector<Id>& tris, const Vec3& q) {
    double sum = 0;
    for (const Id t : tris) {
        const auto [a, b, c] = corners(p, t);
        sum += qel::facet::solid_angle(a, b, c, q);
    }
    return sum / (4 * std::numbers::pi);
}

// A point on the shell away from its edges: the centre of its largest triangle.
Vec3 inner_point(const Polyhedron& p, const ShellMesh& m) {
    double largest = -1;
    Vec3 point{};
    for (const Id t : m.tris) {
        const auto [a, b, c] = corners(p, t);
        const double area = step::norm(step::area_vector(a, b, c));
        if (!(area > largest)) continue;
        largest = area;
        for (int k = 0; k < 3; ++k) point[k] = (a[k] + b[k] + c[k]) / 3;
    }
    return point;
}

bool holds_box(const ShellMesh& outer, const ShellMesh& inner) {
    const double slack = kBoxSlack * outer.diagonal();
    for (int k = 0; k < 3; ++k)
        if (inner.lo[k] < outer.lo[k] - slack || inner.hi[k] > outer.hi[k] + slack) return false;
    return true;
}

}  // namespace

step::VoidOf void_shells(const step::Brep& brep, const Polyhedron& p) {
    const std::vector<std::vector<std::size_t>> shells = step::face_shells(brep);
    if (shells.size() < 2) return {};
    std::vector<Id> slot_of;
    slot_of.reserve(brep.faces.size());
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f]) slot_of.push_back(f);
    if (slot_of.size() != brep.faces.size()) qel::fault("index out of range");

    std::vector<ShellMesh> meshes(shells.size());
    std::vector<char> taken(p.triangles.size(), 0);
    for (std::size_t s = 0; s < shells.size(); ++s) {
        for (const std::size_t f : shells[s])
            for (const Id t : qel::at(p.tris, slot_of[f]))
                if (!qel::at(taken, t)) taken[t] = 1, meshes[s].tris.push_back(t);
        measure(p, meshes[s]);
    }
    const auto faces_out = [&](std::size_t s) {
        const double d = meshes[s].diagonal();
        return meshes[s].volume > kFlat * d * d * d;
    };
    const auto faces_in = [&](std::size_t s) {
        const double d = meshes[s].diagonal();
        return meshes[s].volume < -kFlat * d * d * d;
    };
    std::vector<std::size_t> inward, outward;
    for (std::size_t s = 0; s < shells.size(); ++s) {
        if (faces_in(s)) inward.push_back(s);
        else if (faces_out(s)) outward.push_back(s);
    }
    if (inward.empty() || outward.empty()) return {};
    // Smallest first, ties by shell order, so the first that holds a void is its solid.
    std::stable_sort(outward.begin(), outward.end(),
                     [&](std::size_t a, std::size_t b) { return meshes[a].volume < meshes[b].volume; });

    const std::vector<std::size_t> host = qel::facet::parallel_map(inward.size(), [&](std::uint64_t i) {
        const ShellMesh& cavity = meshes[inward[i]];
        const Vec3 q = inner_point(p, cavity);
        for (const std::size_t s : outward) {
            if (!(meshes[s].volume > -cavity.volume) || !holds_box(meshes[s], cavity)) continue;
            if (winding(p, meshes[s].tris, q) > 0.5) return s;
        }
        return kNone;
    });
    step::VoidOf void_of;
    for (std::size_t i = 0; i < inward.size(); ++i) {
        if (host[i] == kNone) continue;
        if (void_of.empty()) void_of.assign(brep.faces.size(), step::not_a_void);
        for (const std::size_t f : shells[inward[i]]) void_of[f] = shells[host[i]].front();
    }
    return void_of;
}

}  // namespace dovrakin
