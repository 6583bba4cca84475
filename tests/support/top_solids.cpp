/*
 * Assembles a box solid from a fixed bottom square and the caller's top vertices and faces. The
 * top faces come first, with fans of mesh triangles, then the bottom and the four sides, which
 * carry no triangles. Side loops are found by picking the top vertices that lie on each side, so
 * face ids depend on the order of the calls.
 */
#include "top_solids.hpp"

#include <algorithm>
#include <memory>

#include "qel/facet/geometry/newell.hpp"

namespace qel::test {

using namespace qel::facet;
using qel::step::Plane;
using qel::step::Vec3;

Polyhedron top_box(double w, const std::vector<Vec3>& top, const std::vector<std::vector<std::vector<Id>>>& faces) {
    Points v{{0, 0, 0}, {w, 0, 0}, {w, w, 0}, {0, w, 0}};
    v.insert(v.end(), top.begin(), top.end());
    Polyhedron p(v);
    for (const auto& loops : faces) {
        std::vector<std::vector<Id>> ids;
        for (const auto& loop : loops) {
            ids.emplace_back();
            for (const Id i : loop) ids.back().push_back(4 + i);
        }
        const auto& outer = ids.front();
        // The normal comes from the first loop alone, so its winding decides which way the face
        // looks.
        const Vec3 n = step::normalized(newell_accumulate(outer.size(), [&](std::size_t i) { return v[outer[i]]; }));
        std::vector<Id> tris;
        // A first loop of five corners gives three triangles. Each index is noted before the push,
        // when the list's size equals it.
        for (std::size_t k = 2; k < outer.size(); ++k) {
            tris.push_back(p.triangles.size());
            p.triangles.push_back(qel::facet::triangle_of(outer[0], outer[k - 1], outer[k]));
        }
        add_face_from_nodes(p, Plane{v[outer[0]], n}, ids, std::move(tris));
    }
    // Running 0, 3, 2, 1 is counter-clockwise seen from below, in keeping with the downward
    // normal.
    add_face_from_nodes(p, Plane{{0, 0, 0}, {0, 0, -1}}, {{0, 3, 2, 1}}, {});
    // The top vertices on a side, ordered along it.
    auto rim = [&](auto on, auto key, bool descending) {
        std::vector<Id> out;
        for (Id i = 0; i < top.size(); ++i)
            if (on(top[i])) out.push_back(4 + i);
        std::sort(out.begin(), out.end(), [&](Id a, Id b) { return descending ? key(v[a]) > key(v[b]) : key(v[a]) < key(v[b]); });
        return out;
    };
    auto side = [&](Id b0, Id b1, std::vector<Id> r, Plane plane) {
        // The loop follows the bottom edge from b0 to b1, so the rim must return from above b1 to
        // above b0. On y = 0 that means falling x.
        std::vector<Id> loop{b0, b1};
        loop.insert(loop.end(), r.begin(), r.end());
        add_face_from_nodes(p, plane, {loop}, {});
    };
    auto x = [](const Vec3& a) { return a[0]; };
    auto y = [](const Vec3& a) { return a[1]; };
    // Membership is tested by exact equality, so rim vertices need coordinates of precisely 0 or
    // w.
    side(0, 1, rim([&](const Vec3& a) { return a[1] == 0; }, x, true), Plane{{0, 0, 0}, {0, -1, 0}});
    side(1, 2, rim([&](const Vec3& a) { return a[0] == w; }, y, true), Plane{{w, 0, 0}, {1, 0, 0}});
    side(2, 3, rim([&](const Vec3& a) { return a[1] == w; }, x, false), Plane{{0, w, 0}, {0, 1, 0}});
    side(3, 0, rim([&](const Vec3& a) { return a[0] == 0; }, y, false), Plane{{0, 0, 0}, {-1, 0, 0}});
    p.orig = std::make_shared<const Points>(p.vertices);
    return p;
}

}  // namespace qel::test
