// The retooth step's passes on larger models: tooth removal along the border of
// a 400 x 400 grid split in two (320,000 triangles, one tooth per border cell
// row), and radius snapping plus the common radius over 1,000 parallel tubes.
#include <cmath>
#include <numbers>
#include <vector>

#include "qel/facet/passes/common_radius.hpp"
#include "qel/facet/passes/retooth.hpp"
#include "qel/facet/passes/snap_radius.hpp"
#include "topics.hpp"

namespace {

using qel::facet::Id;

// Grid of n x n cells in z = 0, left half on z = 0, right half on z = 0.002
// except the first column of nodes after the split, so that one triangle per
// border cell is a tooth.
qel::facet::Polyhedron grid(unsigned n) {
    using namespace qel;
    auto vid = [n](unsigned i, unsigned j) { return Id{j} * (n + 1) + i; };
    facet::Points pts;
    const unsigned split = n / 2;
    for (unsigned j = 0; j <= n; ++j)
        for (unsigned i = 0; i <= n; ++i) pts.push_back({double(i), double(j), i > split + 1 || (i == split + 1 && j % 2 == 0) ? 0.002 : 0.0});
    facet::Polyhedron p(pts);
    std::vector<Id> left, right;
    for (unsigned j = 0; j < n; ++j)
        for (unsigned i = 0; i < n; ++i) {
            auto& side = i < split ? left : right;
            side.push_back(p.triangles.size());
            p.triangles.push_back(qel::facet::triangle_of(vid(i, j), vid(i + 1, j), vid(i + 1, j + 1)));
            side.push_back(p.triangles.size());
            p.triangles.push_back(qel::facet::triangle_of(vid(i, j), vid(i + 1, j + 1), vid(i, j + 1)));
        }
    auto outline = [&](unsigned x0, unsigned x1) {
        std::vector<Id> cyc;
        for (unsigned i = x0; i < x1; ++i) cyc.push_back(vid(i, 0));
        for (unsigned j = 0; j < n; ++j) cyc.push_back(vid(x1, j));
        for (unsigned i = x1; i > x0; --i) cyc.push_back(vid(i, n));
        for (unsigned j = n; j > 0; --j) cyc.push_back(vid(x0, j));
        return cyc;
    };
    facet::add_face_from_nodes(p, step::Plane{{0, 0, 0}, {0, 0, 1}}, {outline(0, split)}, left);
    facet::add_face_from_nodes(p, step::Plane{{0, 0, 0.002}, {0, 0, 1}}, {outline(split, n)}, right);
    return p;
}

void retooth_grid() {
    qel::facet::Polyhedron p = grid(400);
    const auto count = p.triangles.size();
    const double seconds = bench::time_of([&] { qel::facet::retooth(p, 0.01); });
    bench::report("retooth of a 400 x 400 grid (triangles)", count, seconds);
}

void radius_tubes() {
    using namespace qel;
    facet::Polyhedron p;
    const unsigned tubes = 1000, ring = 32;
    for (unsigned k = 0; k < tubes; ++k) {
        const double cx = 3.0 * (k % 40), cy = 3.0 * (k / 40), r = k % 3 == 2 ? 0.4985 : 0.5;
        const Id base = p.vertices.size();
        for (unsigned h = 0; h < 2; ++h)
            for (unsigned i = 0; i < ring; ++i) {
                const double a = 2 * std::numbers::pi * i / ring;
                p.vertices.push_back({cx + 0.5 * std::cos(a), cy + 0.5 * std::sin(a), double(h)});
            }
        std::vector<Id> tris, bottom, top;
        for (unsigned i = 0; i < ring; ++i) {
            const Id b0 = base + i, b1 = base + (i + 1) % ring;
            tris.push_back(p.triangles.size());
            p.triangles.push_back(qel::facet::triangle_of(b0, b1, b1 + ring));
            tris.push_back(p.triangles.size());
            p.triangles.push_back(qel::facet::triangle_of(b0, b1 + ring, b0 + ring));
            bottom.push_back(b0);
            top.push_back(base + ring + (ring - 1 - i));
        }
        facet::add_face_from_nodes(p, step::Cylinder{{cx, cy, 0}, {0, 0, 1}, r - 0.0003}, {bottom, top}, tris);
    }
    const double seconds = bench::time_of([&] {
        facet::snap_radius(p, 0.01);
        facet::common_radius(p, 0.01);
    });
    bench::report("snap and common radius of 1000 tubes (faces)", tubes, seconds);
}

void retooth_passes() {
    retooth_grid();
    radius_tubes();
}

const bench::Topic topic{"retooth", "tooth removal on a split grid; radius snapping and common radius on tubes",
                         retooth_passes};

}  // namespace
