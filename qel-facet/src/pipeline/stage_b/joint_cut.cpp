// Joint cut.
//
// Where two analytic shapes meet tangentially along a circle, the plane of
// that circle is where their faces should part, but the facets of the mesh
// straddle it. The cut makes the border follow the plane:
//  1. a node lying less than half a tolerance (along a crossing edge) from the
//     plane moves onto it, so short stubs across the plane disappear;
//  2. a face wholly on one side (nodes on the plane count for either side)
//     goes to that side's region;
//  3. a face that crosses the plane is split at the crossings of its edges: the
//     nodes of the side with more nodes, joined across the plane, form one
//     piece, and each run of the other side between two crossings another.
// Every piece keeps the face's own plane and its whole triangle list. A face
// that would give a degenerate piece is left as it is.
#include "qel/facet/pipeline/stage_b/joint_cut.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "qel/core/fault.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/polyhedron_split.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr double kOnJointPlane = 1e-5;  // nodes this close to the plane (model units) lie on it
constexpr double kSnapShare = 0.5;  // crossing points closer than this share of tol pull their node

struct CutEntry {
    Id v = 0;
    int side = 0;
};

struct JointPiece {
    int side = 0;
    std::vector<Id> nodes;
};

int side_of(double s) { return std::fabs(s) <= kOnJointPlane ? 0 : (s > 0 ? 1 : -1); }

// The pieces of a face cut into runs of the minor side and the rest; empty
// when a piece would be degenerate.
std::vector<JointPiece> pieces_of(const std::vector<CutEntry>& entries) {
    std::size_t plus = 0, minus = 0, runs_plus = 0, runs_minus = 0;
    const std::size_t n = entries.size();
    for (std::size_t k = 0; k < n; ++k) {
        const CutEntry& e = entries[k];
        if (e.side == 0) continue;
        (e.side > 0 ? plus : minus) += 1;
        if (entries[(k + n - 1) % n].side != e.side) (e.side > 0 ? runs_plus : runs_minus) += 1;
    }
    const int minor = runs_plus != runs_minus ? (runs_plus < runs_minus ? 1 : -1) : (plus <= minus ? 1 : -1);

    std::vector<JointPiece> pieces{{-minor, {}}};
    for (const CutEntry& e : entries)
        if (e.side != minor) pieces[0].nodes.push_back(e.v);
    std::size_t s0 = 0;
    while (entries[s0].side == minor) ++s0;
    std::optional<JointPiece> open;
    for (std::size_t k = 1; k <= n; ++k) {
        const std::size_t at = (s0 + k) % n;
        const CutEntry& e = entries[at];
        if (e.side == minor) {
            if (!open)
                open = JointPiece{minor, {entries[(at + n - 1) % n].v, e.v}};
            else
                open->nodes.push_back(e.v);
        } else if (open) {
            open->nodes.push_back(e.v);
            pieces.push_back(std::move(*open));
            open.reset();
        }
    }
    for (const JointPiece& p : pieces) {
        std::vector<Id> sorted = p.nodes;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.size() < 3 || std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return {};
    }
    return pieces;
}

void move_to(FaceSet& from, FaceSet& to, Id f) {
    from.erase(f);
    to.insert(f);
}

}  // namespace

void joint_cut(Polyhedron& model, EdgeFaces& incidence, FaceSet& a, FaceSet& b, const Vec3& centre, const Vec3& dir,
               double tol) {
    const auto s = [&](Id v) { return dot(sub(qel::at(model.vertices, v), centre), dir); };
    FaceSet all = a;
    all.insert(b.begin(), b.end());
    begin(model);

    for (const Id f : all) {
        const auto& slot = qel::at(model.faces, f);
        if (!slot) {
            a.erase(f);
            b.erase(f);
            continue;
        }
        if (slot->loops.empty()) fault("a live face without a loop");
        const std::vector<Id> nodes = loop_nodes(model.edges, slot->loops.front());
        const std::size_t k = nodes.size();
        for (std::size_t m = 1; m <= k; ++m) {
            const Id va = nodes[m - 1], vb = nodes[m % k];
            const double sa = s(va), sb = s(vb);
            if (std::fabs(sa) <= kOnJointPlane || std::fabs(sb) <= kOnJointPlane || (sa > 0) == (sb > 0)) continue;
            const double len = norm(sub(model.vertices[va], model.vertices[vb]));
            const double t = sa / (sa - sb);
            if (len * t < kSnapShare * tol)
                model.vertices[va] = add(model.vertices[va], scale(sub(model.vertices[vb], model.vertices[va]), t));
            if (len * (1 - t) < kSnapShare * tol)
                model.vertices[vb] = add(model.vertices[va], scale(sub(model.vertices[vb], model.vertices[va]), t));
        }
    }

    std::unordered_map<Id, Id, IdHash> split_at;
    for (const Id f : all) {
        const auto& slot = qel::at(model.faces, f);
        if (!slot || slot->loops.size() != 1) continue;
        const Loop loop = slot->loops.front();
        const std::vector<Id> nodes = loop_nodes(model.edges, loop);
        const std::size_t n = nodes.size();
        std::vector<double> dist;
        for (const Id v : nodes) dist.push_back(s(v));
        if (std::all_of(dist.begin(), dist.end(), [](double x) { return x >= -kOnJointPlane; }) && a.contains(f)) {
            move_to(a, b, f);
            continue;
        }
        if (std::all_of(dist.begin(), dist.end(), [](double x) { return x <= kOnJointPlane; }) && b.contains(f)) {
            move_to(b, a, f);
            continue;
        }
        std::vector<CutEntry> entries;
        for (std::size_t k = 0; k < n; ++k) {
            const int side = side_of(dist[k]);
            entries.push_back({nodes[k], side});
            const int next = side_of(dist[(k + 1) % n]);
            if (side == 0 || next == 0 || next == side) continue;
            const Id e = loop[k].edge;
            auto it = split_at.find(e);
            if (it == split_at.end()) {
                const Edge& edge = qel::at(model.edges, e);
                const Vec3 pa = qel::at(model.vertices, edge.a), pb = qel::at(model.vertices, edge.b);
                const double sa = s(edge.a), sb = s(edge.b);
                model.vertices.push_back(add(pa, scale(sub(pb, pa), sa / (sa - sb))));
                const Id x = model.vertices.size() - 1;
                split_edge(model, e, x);
                it = split_at.emplace(e, x).first;
            }
            entries.push_back({it->second, 0});
        }
        const auto has = [&](int side) {
            return std::any_of(entries.begin(), entries.end(), [&](const CutEntry& e) { return e.side == side; });
        };
        if (!has(1) || !has(-1)) continue;
        const std::vector<JointPiece> pieces = pieces_of(entries);
        if (pieces.empty()) continue;
        const Surface surface = slot->surface;
        const std::vector<Id> tris = qel::at(model.tris, f);
        remove_face(model, f);
        a.erase(f);
        b.erase(f);
        for (const JointPiece& piece : pieces) {
            const Id g = add_face_from_nodes(model, surface, {piece.nodes}, tris);
            (piece.side > 0 ? b : a).insert(g);
        }
    }

    const ChangedFaces changed = changed_faces(model.faces.size(), model.journal.get());
    commit(model);
    refresh_edge_faces(model.faces, incidence, changed.faces, changed.edges);
    check_edge_faces(model, incidence);
}

}  // namespace qel::facet
