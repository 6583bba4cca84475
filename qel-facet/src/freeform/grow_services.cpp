// The pieces a face growth is made of. The facing on-surface test judges a
// mesh triangle by its corners' distances and by its normal against the
// surface's, turned by the growing face's orientation. The partial take floods
// a neighbour's on-surface triangles out from the growing region, walks the
// border between them and the rest as one open chain of mesh edges, and splits
// the neighbour along it; anything less clean than one chain is left alone.
#include <algorithm>
#include <unordered_map>

#include "mesh/triangle_sides.hpp"
#include "qel/core/fault.hpp"
#include "qel/facet/force/force_nodes.hpp"
#include "qel/facet/freeform/grow_face.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/fillet_services.hpp"
#include "qel/facet/geometry/newell.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/polyhedron_split.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

Vec3 centroid(const Polyhedron& p, const Triangle& tri) {
    Vec3 sum{0, 0, 0};
    for (const Id v : tri) sum = step::add(sum, qel::at(p.vertices, v));
    return step::scale(sum, 1.0 / 3.0);
}

// The (triangle normal . surface normal) of a mesh triangle, when both exist.
std::optional<double> facing(const Polyhedron& p, const Triangle& tri, const step::Surface& s) {
    const auto nt = mesh_triangle_normal(p.vertices, tri).normal;
    if (!nt) return std::nullopt;
    const auto ns = surface_normal(s, centroid(p, tri));
    if (!ns) return std::nullopt;
    return step::dot(*nt, *ns);
}

}  // namespace

bool OnSurfaceTest::operator()(const Polyhedron& p, Id tri) const {
    return triangle_on_surface(d, p, tri, surface) && faces_along(p, tri);
}

bool OnSurfaceTest::faces_along(const Polyhedron& p, Id tri) const {
    const auto c = facing(p, qel::at(p.triangles, tri), surface);
    return !c || sigma * *c >= cos_limit;
}

double face_sigma(const Polyhedron& p, Id face, const step::Surface& surface) {
    double sum = 0;
    for (const Id t : qel::at(p.tris, face))
        if (const auto c = facing(p, qel::at(p.triangles, t), surface)) sum += *c;
    return sum < 0 ? -1.0 : 1.0;
}

FaceSet neighbour_set(const Polyhedron& p, const EdgeFaces& map, Id f) {
    const auto& slot = qel::at(p.faces, f);
    if (!slot) return {};
    FaceSet out;
    for (const step::Loop& loop : slot->loops)
        for (const step::EdgeUse& u : loop)
            for (const FaceUse& use : edge_uses(map, u.edge))
                if (use.face != f && qel::at(p.faces, use.face)) out.insert(use.face);
    return out;
}

std::optional<Id> take_on_surface_part(Polyhedron& p, Id c, const NodeSet& nodes, EdgeFaces& map,
                                       const OnSurfaceTest& test, const std::function<void()>& before_split) {
    const std::vector<Id>& tris = qel::at(p.tris, c);
    const auto& slot = qel::at(p.faces, c);
    if (tris.empty() || !slot || slot->loops.size() != 1) return std::nullopt;

    std::unordered_map<PairKey, std::vector<Id>, PairKeyHash> by_side;
    for (const Id t : tris) {
        const Triangle& tri = qel::at(p.triangles, t);
        for (int i = 0; i < 3; ++i) by_side[pair_key(tri[i], tri[(i + 1) % 3])].push_back(t);
    }
    const auto sharing = [&](Id a, Id b) -> const std::vector<Id>& {
        const auto it = by_side.find(pair_key(a, b));
        if (it == by_side.end()) fault("no entry found for key");
        return it->second;
    };

    // Seeds: on-surface triangles with two corners on the growing region.
    std::set<Id> region;
    for (const Id t : tris) {
        if (!test(p, t)) continue;
        const Triangle& tri = qel::at(p.triangles, t);
        const auto on = std::count_if(tri.begin(), tri.end(), [&](Id v) { return nodes.contains(v); });
        if (on >= 2) region.insert(t);
    }
    if (region.empty()) return std::nullopt;

    std::vector<Id> stack(region.begin(), region.end());
    while (!stack.empty()) {
        const Id u = stack.back();
        stack.pop_back();
        const Triangle& tri = qel::at(p.triangles, u);
        for (int i = 0; i < 3; ++i)
            for (const Id w : sharing(tri[i], tri[(i + 1) % 3]))
                if (!region.contains(w) && test(p, w)) {
                    region.insert(w);
                    stack.push_back(w);
                }
    }
    if (region.size() == std::set<Id>(tris.begin(), tris.end()).size()) return std::nullopt;

    // The border between the region and the rest, each edge in its triangle's
    // own direction; two border edges leaving one node end the attempt.
    std::unordered_map<Id, Id, IdHash> next;
    NodeSet heads;
    for (const Id u : region) {
        const Triangle& tri = qel::at(p.triangles, u);
        for (int i = 0; i < 3; ++i) {
            const Id a = tri[i], b = tri[(i + 1) % 3];
            const auto& list = sharing(a, b);
            if (std::all_of(list.begin(), list.end(), [&](Id w) { return region.contains(w); })) continue;
            if (!next.emplace(a, b).second) return std::nullopt;
            heads.insert(b);
        }
    }
    std::optional<Id> start;
    for (const auto& [a, b] : next) {
        if (heads.contains(a)) continue;
        if (start) return std::nullopt;
        start = a;
    }
    if (!start) return std::nullopt;
    std::vector<Id> chain{*start};
    NodeSet in_chain{*start};
    for (auto it = next.find(*start); it != next.end(); it = next.find(chain.back())) {
        if (!in_chain.insert(it->second).second) return std::nullopt;
        chain.push_back(it->second);
    }
    if (chain.size() != next.size() + 1) return std::nullopt;

    before_split();
    const auto pieces = split_face_by_chain(p, c, chain, std::vector<Id>(region.begin(), region.end()));
    if (!pieces) return std::nullopt;
    refresh_edge_faces(p.faces, map, {c, pieces->first, pieces->second}, {});
    return pieces->first;
}

std::optional<step::Surface> plane_of_faces(const Polyhedron& p, const FaceSet& faces) {
    Vec3 n{0, 0, 0};
    for (const Id f : faces) {
        const auto& slot = qel::at(p.faces, f);
        if (!slot) fault("plane_of_faces on a removed face");
        for (const step::Loop& loop : slot->loops) {
            const std::vector<Id> ring = loop_nodes(p.edges, loop);
            n = step::add(n, newell_accumulate(ring.size(), [&](std::size_t i) -> const Vec3& {
                              return qel::at(p.vertices, ring[i]);
                          }));
        }
    }
    if (!(step::dot(n, n) > 0)) return std::nullopt;
    const std::vector<Vec3> points = face_set_points(p, faces);
    Vec3 mean{0, 0, 0};
    for (const Vec3& q : points) mean = step::add(mean, q);
    mean = step::divide(mean, static_cast<double>(points.size()));
    return step::Surface{step::Plane{mean, step::divide(n, step::norm(n))}};
}

}  // namespace qel::facet
