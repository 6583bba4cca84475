// Touching bodies taken apart. A mesh of several bodies that touch along an
// edge welds into one vertex chain there, and the faces of both bodies come to
// use one edge four times: the writer's shells, which follow shared edges,
// would join them into one solid that is not manifold along that edge. The
// bodies are found without geometry: a body's faces are joined to each other
// through edges of two uses, and an edge shared by bodies has more. Each body
// that uses such an edge once each way gets an edge of its own; then each
// shell gets its own copy of a vertex it shares with another shell, so that no
// loop of one body passes through a vertex of another.
#include "qel/step/touching_bodies.hpp"

#include "qel/core/smallest_root_groups.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <numeric>

#include "qel/core/fault.hpp"
#include "qel/step/step_writer.hpp"

namespace qel::step {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// A use of an edge: where it stands in the faces' loops.
struct UseAt {
    std::uint32_t edge;
    std::size_t face, loop, index;
};

using FaceGroups = core::SmallestRootGroups<std::size_t>;

// Gives each body beyond the first at an edge of more than two uses an edge of
// its own, in `out` (copied from `brep` at the first change). `uses` holds the
// uses of one such edge in loop order.
bool split_edge(const Brep& brep, const std::vector<UseAt>& uses, FaceGroups& bodies, std::optional<BodiesApart>& out) {
    // The uses of each body, bodies in order of their first use.
    std::vector<std::pair<std::size_t, std::vector<const UseAt*>>> by_body;
    for (const UseAt& use : uses) {
        const std::size_t body = bodies.root(use.face);
        auto it = std::find_if(by_body.begin(), by_body.end(), [&](const auto& b) { return b.first == body; });
        if (it == by_body.end()) it = by_body.insert(by_body.end(), {body, {}});
        it->second.push_back(&use);
    }
    if (by_body.size() < 2) return false;
    const auto forward = [&](const UseAt* u) { return brep.faces[u->face].loops[u->loop][u->index].forward; };
    for (const auto& [body, list] : by_body)
        if (list.size() != 2 || forward(list[0]) == forward(list[1])) return false;
    if (!out) out = BodiesApart{brep, {}};
    for (std::size_t k = 1; k < by_body.size(); ++k) {
        const auto edge = static_cast<std::uint32_t>(out->brep.edges.size());
        out->brep.edges.push_back(brep.edges[uses.front().edge]);
        for (const UseAt* u : by_body[k].second) out->brep.faces[u->face].loops[u->loop][u->index].edge = edge;
    }
    out->split_edges.push_back(uses.front().edge);
    return true;
}

// Gives every shell beyond the first that uses a vertex a copy of its own.
void split_vertices(const Brep& brep, std::optional<BodiesApart>& out) {
    const Brep& now = out ? out->brep : brep;
    const std::vector<std::vector<std::size_t>> shells = face_shells(now);
    if (shells.size() < 2) return;
    std::vector<std::size_t> edge_shell(now.edges.size(), kNone);
    for (std::size_t s = 0; s < shells.size(); ++s)
        for (const std::size_t f : shells[s])
            for (const Loop& loop : now.faces[f].loops)
                for (const EdgeUse& use : loop) edge_shell[use.edge] = s;
    // Per vertex the shell that keeps it; per edge end the copy it moves to.
    std::vector<std::size_t> owner(now.vertices.size(), kNone);
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> copy_of;  // (vertex, shell) -> new vertex
    std::vector<std::size_t> copied;                                      // the vertex of each copy, in order made
    std::vector<std::array<std::size_t, 2>> moved_to(now.edges.size(), {kNone, kNone});
    for (std::size_t e = 0; e < now.edges.size(); ++e) {
        if (edge_shell[e] == kNone) continue;
        const std::uint32_t ends[2] = {now.edges[e].a, now.edges[e].b};
        for (int k = 0; k < 2; ++k) {
            std::size_t& keeper = qel::at(owner, ends[k]);
            if (keeper == kNone) keeper = edge_shell[e];
            if (keeper == edge_shell[e]) continue;
            const auto [it, fresh] =
                copy_of.try_emplace({ends[k], edge_shell[e]}, now.vertices.size() + copied.size());
            if (fresh) copied.push_back(ends[k]);
            moved_to[e][k] = it->second;
        }
    }
    if (copied.empty()) return;
    if (!out) out = BodiesApart{brep, {}};
    std::vector<Vec3>& vertices = out->brep.vertices;
    vertices.reserve(vertices.size() + copied.size());
    for (const std::size_t v : copied) vertices.push_back(Vec3(vertices[v]));
    for (std::size_t e = 0; e < moved_to.size(); ++e) {
        if (moved_to[e][0] != kNone) out->brep.edges[e].a = static_cast<std::uint32_t>(moved_to[e][0]);
        if (moved_to[e][1] != kNone) out->brep.edges[e].b = static_cast<std::uint32_t>(moved_to[e][1]);
    }
}

}  // namespace

std::optional<BodiesApart> split_touching_bodies(const Brep& brep) {
    std::vector<std::uint32_t> count(brep.edges.size(), 0);
    for (const Face& face : brep.faces)
        for (const Loop& loop : face.loops)
            for (const EdgeUse& use : loop) ++qel::at(count, use.edge);
    // Bodies: faces joined through the edges of two uses.
    FaceGroups bodies(brep.faces.size());
    std::vector<std::size_t> first_user(brep.edges.size(), kNone);
    std::vector<UseAt> shared;  // the uses of edges of more than two
    for (std::size_t f = 0; f < brep.faces.size(); ++f)
        for (std::size_t l = 0; l < brep.faces[f].loops.size(); ++l)
            for (std::size_t i = 0; i < brep.faces[f].loops[l].size(); ++i) {
                const std::uint32_t e = brep.faces[f].loops[l][i].edge;
                if (count[e] > 2) shared.push_back({e, f, l, i});
                if (count[e] != 2) continue;
                if (first_user[e] == kNone) first_user[e] = f;
                else bodies.join(first_user[e], f);
            }
    std::optional<BodiesApart> out;
    std::stable_sort(shared.begin(), shared.end(), [](const UseAt& x, const UseAt& y) { return x.edge < y.edge; });
    std::vector<UseAt> uses;
    for (std::size_t i = 0; i < shared.size();) {
        std::size_t j = i;
        while (j < shared.size() && shared[j].edge == shared[i].edge) ++j;
        uses.assign(shared.begin() + static_cast<std::ptrdiff_t>(i), shared.begin() + static_cast<std::ptrdiff_t>(j));
        split_edge(brep, uses, bodies, out);
        i = j;
    }
    split_vertices(brep, out);
    return out;
}

}  // namespace qel::step
