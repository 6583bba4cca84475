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
#include <iterator>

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

// Where a facet's outline passes the cut, given its cut nodes in loop order
// (more than two). Noise on a planar region's outline can leave two of its
// nodes side by side on the cut, or bring the outline back to the cut at one
// node between two crossings, so that the outline passes the cut at more
// nodes than it crosses it. A run of loop-adjacent cut nodes whose outline
// neighbours lie on opposite sides is one passage; a single cut node whose
// neighbours lie on one side is a touch. A run of more nodes passes at the
// one node an edge crossed at (an end taken for a crossing); a run no edge
// crossed at runs along the cut, where a chord to the other passage could
// leave the facet. Two passages give their two nodes; two single-node
// passages with a touch between them give the three nodes, passage, touch,
// passage (the part beyond the cut is two lobes meeting at the touch).
// Anything else gives nothing: the facet stays whole.
std::vector<Id> passages(const Polyhedron& model, Id f, const std::vector<Id>& nodes, const CutSurface& cut,
                         const std::function<bool(Id)>& crossed_at) {
    const step::Loop* loop = single_loop(model, f);
    if (nodes.size() <= 2) return nodes;
    if (!loop) return {};
    const std::size_t n = loop->size();
    std::vector<Id> ring;
    ring.reserve(n);
    for (const step::EdgeUse& use : *loop) ring.push_back(step::use_start(qel::at(model.edges, use.edge), use));
    const std::unordered_set<Id, IdHash> is_cut(nodes.begin(), nodes.end());
    // Start the walk just after a node off the cut, so that no run wraps.
    std::size_t start = n;
    for (std::size_t i = 0; i < n; ++i)
        if (!is_cut.contains(ring[i])) start = (i + 1) % n;
    if (start == n) return {};
    const auto side = [&](Id v) -> int {
        const auto d = cut.offset(qel::at(model.vertices, v));
        if (!d || std::abs(*d) <= cut.line_tol) return 0;
        return *d < 0 ? -1 : 1;
    };
    std::vector<std::vector<Id>> runs;  // passages
    std::vector<Id> touches;
    std::vector<std::size_t> touch_after;  // how many passages precede each touch
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = (start + k) % n;
        if (!is_cut.contains(ring[i])) continue;
        std::size_t len = 1;
        while (len < n && is_cut.contains(ring[(i + len) % n])) ++len;
        const int before = side(ring[(i + n - 1) % n]);
        const int after = side(ring[(i + len) % n]);
        if (before == 0 || after == 0) return {};
        if (before != after) {
            std::vector<Id> run;
            for (std::size_t j = 0; j < len; ++j) run.push_back(ring[(i + j) % n]);
            runs.push_back(std::move(run));
        } else if (len == 1) {
            touch_after.push_back(runs.size());
            touches.push_back(ring[i]);
        } else {
            return {};
        }
        k += len - 1;
    }
    if (runs.size() != 2) return {};
    for (std::vector<Id>& run : runs) {
        if (run.size() == 1) continue;
        std::vector<Id> crossed;
        std::copy_if(run.begin(), run.end(), std::back_inserter(crossed), crossed_at);
        if (crossed.size() != 1) return {};
        run = crossed;
    }
    if (touches.empty()) return {runs[0][0], runs[1][0]};
    if (touches.size() != 1 || runs[0].size() != 1 || runs[1].size() != 1) return {};
    // In loop order the touch lies between the passages, or after both (the
    // walk wraps past the last node back to the first passage).
    if (touch_after[0] == 1) return {runs[0][0], touches[0], runs[1][0]};
    return {runs[1][0], touches[0], runs[0][0]};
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
    const auto crossed_at = [&](Id v) {
        return fresh.contains(v) ||
               std::any_of(found.ends.begin(), found.ends.end(), [&](const auto& e) { return e.second == v; });
    };
    unsigned count = 0;
    for (const Id f : crossing) {
        const std::vector<Id> kept = passages(model, f, cut_nodes(model, f, found, cut, fresh), cut, crossed_at);
        if (kept.size() != 2 && kept.size() != 3) continue;
        const auto split = split_face(model, f, kept[0], kept[1]);
        if (!split) continue;
        std::vector<Id> made{split->first, split->second};
        if (kept.size() == 3) {
            // Two lobes meeting at the middle node: the part that holds the
            // third node is cut again between the middle and the third.
            const std::vector<Id> first = face_nodes(model, split->first);
            const std::size_t at = std::find(first.begin(), first.end(), kept[2]) != first.end() ? 0 : 1;
            if (const auto again = split_face(model, made[at], kept[1], kept[2])) {
                made[at] = again->first;
                made.push_back(again->second);
            }
        }
        facets.erase(f);
        facets.insert(made.begin(), made.end());
        if (parts) parts->insert(parts->end(), made.begin(), made.end());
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
