// Cutting a thread band's facets along a surface. The crossing facets are all
// found before anything changes; each crossing edge is split once at the point
// where its straight segment meets the surface (a point very near an edge end,
// or an end very near the surface, takes that end instead), so two facets that
// share the edge share the new node; a facet is then split between its two cut
// nodes. Edges that border a face outside the band are cut only where the cut
// allows it (the outside face then gains the node and nothing else), so
// neighbouring faces keep their outlines.
#include "facet_cuts.hpp"

#include <algorithm>
#include <cmath>

#include "qel/core/fault.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/polyhedron_split.hpp"
#include "qel/facet/rewrite/provider.hpp"

namespace qel::facet::thread_cuts {

using step::Vec3;

namespace {

// Offsets of an edge's two ends when both are in reach and lie beyond the line
// tolerance on opposite sides of the cut.
std::optional<std::pair<double, double>> straddle(const Polyhedron& model, const step::Edge& e, const CutSurface& cut) {
    const auto da = cut.offset(qel::at(model.vertices, e.a));
    if (!da) return std::nullopt;
    const auto db = cut.offset(qel::at(model.vertices, e.b));
    if (!db) return std::nullopt;
    const bool across = (*da < -cut.line_tol && *db > cut.line_tol) || (*da > cut.line_tol && *db < -cut.line_tol);
    if (!across) return std::nullopt;
    return std::pair{*da, *db};
}

// Whether the facet's outline passes the cut at exactly two of its own nodes
// with nodes beyond the line tolerance on both sides: a facet that reaches
// across the cut with no edge across it. It is split between those two nodes
// like a crossing facet.
bool passes_at_two_nodes(const Polyhedron& model, Id f, const CutSurface& cut) {
    std::size_t below = 0, above = 0, on = 0;
    for (const Id v : face_nodes(model, f)) {
        const auto d = cut.offset(qel::at(model.vertices, v));
        if (!d) continue;
        if (*d < -cut.line_tol) ++below;
        else if (*d > cut.line_tol) ++above;
        else ++on;
    }
    return on == 2 && below > 0 && above > 0;
}

const step::Loop* single_loop(const Polyhedron& model, Id f) {
    const auto& slot = qel::at(model.faces, f);
    if (!slot || slot->loops.size() != 1 || slot->loops[0].empty()) return nullptr;
    return &slot->loops[0];
}

}  // namespace

std::vector<Id> crossing_facets(const Polyhedron& model, const FaceSet& facets, const CutSurface& cut) {
    std::vector<Id> out;
    for (const Id f : facets) {
        const step::Loop* loop = single_loop(model, f);
        if (!loop) continue;
        const bool crossed = std::any_of(loop->begin(), loop->end(), [&](const step::EdgeUse& use) {
            return straddle(model, qel::at(model.edges, use.edge), cut).has_value();
        });
        if (crossed || (cut.split_at_nodes && cut.split_at_nodes(f) && passes_at_two_nodes(model, f, cut)))
            out.push_back(f);
    }
    return out;
}

Crossings crossings_of(const Polyhedron& model, const FaceSet& facets, const std::vector<Id>& crossing,
                       const EdgeFaces& incidence, const CutSurface& cut) {
    Crossings out;
    for (const Id f : crossing) {
        const step::Loop* loop = single_loop(model, f);
        if (!loop) continue;
        for (const step::EdgeUse& use : *loop) {
            const step::Edge& e = qel::at(model.edges, use.edge);
            const auto d = straddle(model, e, cut);
            if (!d) continue;
            const Vec3& a = qel::at(model.vertices, e.a);
            const Vec3& b = qel::at(model.vertices, e.b);
            const Vec3 x = step::add(a, step::scale(step::sub(b, a), d->first / (d->first - d->second)));
            if (!cut.on_cut(x, use.edge)) continue;
            const auto it = incidence.find(use.edge);
            if (it == incidence.end()) continue;
            if (!std::all_of(it->second.begin(), it->second.end(),
                             [&](const FaceUse& u) { return facets.contains(u.face); }) &&
                !(cut.shared_cut && cut.shared_cut(use.edge)))
                continue;
            // An end takes the crossing when the crossing lies next to it, or
            // when the end itself lies next to the cut: an edge that meets
            // the cut at a shallow angle crosses it well away from an end a
            // hair off the cut, and a node there would leave a sliver between
            // the cut and that end.
            const bool near_a = step::norm(step::sub(x, a)) < cut.snap || std::abs(d->first) < cut.snap;
            const bool near_b = step::norm(step::sub(x, b)) < cut.snap || std::abs(d->second) < cut.snap;
            if (near_a && (!near_b || std::abs(d->first) <= std::abs(d->second)))
                out.ends.insert_or_assign(use.edge, e.a);
            else if (near_b) out.ends.insert_or_assign(use.edge, e.b);
            else out.points.insert_or_assign(use.edge, x);
        }
    }
    return out;
}

namespace {

// The cut nodes of a crossing facet's single loop, in loop order: the new
// vertices, the vertices on the cut, and the ends where one of the facet's own
// edges at the vertex crossed.
std::vector<Id> cut_nodes(const Polyhedron& model, Id f, const Crossings& found, const CutSurface& cut,
                          const std::unordered_set<Id, IdHash>& fresh) {
    const step::Loop* loop = single_loop(model, f);
    if (!loop) return {};
    const auto taken_at = [&](Id edge, Id v) {
        const auto it = found.ends.find(edge);
        return it != found.ends.end() && it->second == v;
    };
    std::vector<Id> out;
    const std::size_t n = loop->size();
    for (std::size_t i = 0; i < n; ++i) {
        const step::EdgeUse& use = (*loop)[i];
        const Id v = step::use_start(qel::at(model.edges, use.edge), use);
        const Id before = (*loop)[(i + n - 1) % n].edge;
        const auto d = cut.offset(qel::at(model.vertices, v));
        if (fresh.contains(v) || (d && std::abs(*d) <= cut.line_tol) || taken_at(use.edge, v) || taken_at(before, v))
            out.push_back(v);
    }
    return out;
}

// How many cut nodes facet f would have: the crossing points on its edges, and
// its vertices that are cut nodes of their own.
std::size_t cut_node_count(const Polyhedron& model, Id f, const Crossings& found, const CutSurface& cut) {
    const step::Loop* loop = single_loop(model, f);
    if (!loop) return 0;
    std::size_t n = 0;
    for (const step::EdgeUse& use : *loop)
        if (found.points.contains(use.edge)) ++n;
    return n + cut_nodes(model, f, found, cut, {}).size();
}

}  // namespace

void drop_unsplit(const Polyhedron& model, const FaceSet& facets, Crossings& found, const EdgeFaces& incidence,
                  const CutSurface& cut, const std::function<bool(Id)>& must_split) {
    for (bool dropped = true; dropped;) {
        dropped = false;
        for (auto it = found.points.begin(); it != found.points.end();) {
            const auto inc = incidence.find(it->first);
            const bool split = !must_split(it->first) ||
                               (inc != incidence.end() &&
                                std::all_of(inc->second.begin(), inc->second.end(), [&](const FaceUse& u) {
                                    return !facets.contains(u.face) || cut_node_count(model, u.face, found, cut) == 2;
                                }));
            if (split) {
                ++it;
            } else {
                it = found.points.erase(it);
                dropped = true;
            }
        }
    }
}

unsigned apply_cuts(Polyhedron& model, FaceSet& facets, const std::vector<Id>& crossing, const Crossings& found,
                    const CutSurface& cut, std::vector<Id>* parts) {
    std::unordered_set<Id, IdHash> fresh;
    for (const auto& [edge, x] : found.points) {
        const Id v = model.vertices.size();
        model.vertices.push_back(x);
        split_edge(model, edge, v);
        fresh.insert(v);
    }
    unsigned count = 0;
    for (const Id f : crossing) {
        const std::vector<Id> kept = cut_nodes(model, f, found, cut, fresh);
        if (kept.size() != 2) continue;
        const auto split = split_face(model, f, kept[0], kept[1]);
        if (!split) continue;
        facets.erase(f);
        facets.insert(split->first);
        facets.insert(split->second);
        if (parts) {
            parts->push_back(split->first);
            parts->push_back(split->second);
        }
        ++count;
    }
    return count;
}

FaceSet band_facets(const ThreadBand& band) {
    FaceSet out(band.rest.begin(), band.rest.end());
    for (const SegmentGroup& g : band.groups) out.insert(g.facets.begin(), g.facets.end());
    return out;
}

std::optional<ThreadBand> reassign(const Polyhedron& model, const ThreadBand& band, const FaceSet& facets,
                                   double tol, const std::map<Id, std::size_t>& sides) {
    const Provider provider = build_provider(model);
    std::vector<Id> live;
    for (const Id f : facets)
        if (qel::at(model.faces, f)) live.push_back(f);
    std::optional<FacetAssignment> a = assign_segments(provider, Helix{band.origin, band.axis, band.pitch},
                                                       band.ramps, band.profile, live, tol, sides);
    if (!a) return std::nullopt;
    return ThreadBand{band.profile, std::move(a->groups), std::move(a->rest), band.ramps,
                      band.origin, band.axis, band.pitch};
}

}  // namespace qel::facet::thread_cuts
