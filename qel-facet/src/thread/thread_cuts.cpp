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
#include "qel/facet/geometry/uv_crossings.hpp"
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

using Chord = std::pair<Id, Id>;

// A passage or touch of the cut by a facet's outline: its run of cut nodes.
struct CutEvent {
    std::vector<Id> run;
    bool passage = false;
};

// The chords of a facet whose outline passes the cut more often: the events
// in order along the line through the two cut nodes that lie farthest apart.
// Walking that line, a passage takes it into the facet or out of it and a
// touch leaves it where it was; each stretch inside the facet between one
// event's last node and the next one's first is a chord. The line must leave
// the facet at its last event; else there are no chords.
std::vector<Chord> chords_along_cut(const Polyhedron& model, const std::vector<CutEvent>& events) {
    std::vector<Id> nodes;
    for (const CutEvent& e : events) nodes.insert(nodes.end(), e.run.begin(), e.run.end());
    std::size_t i0 = 0, i1 = 0;
    double far = -1;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        for (std::size_t j = i + 1; j < nodes.size(); ++j) {
            const double d =
                step::norm(step::sub(qel::at(model.vertices, nodes[j]), qel::at(model.vertices, nodes[i])));
            if (d > far) {
                far = d;
                i0 = i;
                i1 = j;
            }
        }
    const Vec3& origin = qel::at(model.vertices, nodes[i0]);
    const Vec3 dir = step::sub(qel::at(model.vertices, nodes[i1]), origin);
    const auto along = [&](Id v) { return step::dot(step::sub(qel::at(model.vertices, v), origin), dir); };
    struct Span {
        double key;
        Id first, last;
        bool passage;
    };
    std::vector<Span> spans;
    for (const CutEvent& e : events) {
        const auto [lo, hi] =
            std::minmax_element(e.run.begin(), e.run.end(), [&](Id a, Id b) { return along(a) < along(b); });
        spans.push_back({along(*lo), *lo, *hi, e.passage});
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.key < b.key; });
    std::vector<Chord> out;
    bool inside = false;
    for (std::size_t k = 0; k < spans.size(); ++k) {
        if (inside) out.emplace_back(spans[k - 1].last, spans[k].first);
        if (spans[k].passage) inside = !inside;
    }
    if (inside) return {};
    return out;
}

// Whether each chord lies inside facet f, laid into the plane across the
// outline's area normal: no outline edge away from the chord's ends crosses or
// touches it, and its midpoint lies inside the outline (crossing-number test).
// Where the cut bends along the facet, near a band end or a chamfer, a chord
// between two events far apart can run out of the facet; splitting along it
// would fold the parts over each other.
bool chords_inside(const Polyhedron& model, Id f, const std::vector<Chord>& chords) {
    const std::vector<Id> ring = face_nodes(model, f);
    const std::size_t n = ring.size();
    if (n < 3) return false;
    const Vec3& o = qel::at(model.vertices, ring[0]);
    Vec3 normal{0, 0, 0};
    for (std::size_t i = 1; i + 1 < n; ++i)
        normal = step::add(normal, step::area_vector(o, qel::at(model.vertices, ring[i]),
                                                     qel::at(model.vertices, ring[i + 1])));
    const Vec3 unit = step::unit_or_zero(normal);
    if (step::dot(unit, unit) == 0) return false;
    const PlaneFrame frame = plane_frame(unit);
    const auto flat = [&](Id v) {
        const Vec3 d = step::sub(qel::at(model.vertices, v), o);
        return step::Vec2{step::dot(d, frame.e1), step::dot(d, frame.e2)};
    };
    std::vector<step::Vec2> poly;
    poly.reserve(n);
    for (const Id v : ring) poly.push_back(flat(v));
    const auto on_segment = [](const step::Vec2& a, const step::Vec2& b, const step::Vec2& q) {
        return step::orient2(a, b, q) == 0 && std::min(a[0], b[0]) <= q[0] && q[0] <= std::max(a[0], b[0]) &&
               std::min(a[1], b[1]) <= q[1] && q[1] <= std::max(a[1], b[1]);
    };
    for (const auto& [ca, cb] : chords) {
        const step::Vec2 a = flat(ca), b = flat(cb);
        for (std::size_t i = 0; i < n; ++i) {
            const Id u = ring[i], w = ring[(i + 1) % n];
            if (u == ca || u == cb || w == ca || w == cb) continue;
            const step::Vec2& p = poly[i];
            const step::Vec2& q = poly[(i + 1) % n];
            if (step::segments_cross(a, b, p, q) || on_segment(a, b, p) || on_segment(a, b, q)) return false;
        }
        const step::Vec2 mid{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2};
        bool in = false;
        for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
            const step::Vec2& p = poly[i];
            const step::Vec2& q = poly[j];
            if ((p[1] > mid[1]) != (q[1] > mid[1]) &&
                mid[0] < (q[0] - p[0]) * (mid[1] - p[1]) / (q[1] - p[1]) + p[0])
                in = !in;
        }
        if (!in) return false;
    }
    return true;
}

// Where a facet's outline passes the cut, given its cut nodes in loop order
// (more than two), as the chords to split it along. Noise on a planar
// region's outline can leave two of its nodes side by side on the cut, or
// bring the outline back to the cut at one node between two crossings, so
// that the outline passes the cut at more nodes than it crosses it. A run of
// loop-adjacent cut nodes whose outline neighbours lie on opposite sides is
// one passage; a single cut node whose neighbours lie on one side is a touch.
// A run of more nodes passes at the one node an edge crossed at (an end taken
// for a crossing). Two such passages give one chord between them; with a
// touch between them they give two chords, passage to touch and touch to
// passage (the part beyond the cut is two lobes meeting at the touch). Where
// the corner nodes of a noisy mesh lie a hair on either side of the cut from
// one section to the next, a planar region along the corner has an outline
// that zigzags across the cut: more passages, more touches, or runs along the
// cut. Those give the chords along the cut between them, a run standing for
// the stretch of the cut from its first node to its last, so that no chord
// runs back along it. An odd count of passages gives nothing: the facet stays
// whole.
std::vector<Chord> passages(const Polyhedron& model, Id f, const std::vector<Id>& nodes, const CutSurface& cut,
                            const std::function<bool(Id)>& crossed_at) {
    const step::Loop* loop = single_loop(model, f);
    if (nodes.size() < 2) return {};
    if (nodes.size() == 2) return {{nodes[0], nodes[1]}};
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
    std::vector<CutEvent> events;  // in loop order
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = (start + k) % n;
        if (!is_cut.contains(ring[i])) continue;
        std::size_t len = 1;
        while (len < n && is_cut.contains(ring[(i + len) % n])) ++len;
        const int before = side(ring[(i + n - 1) % n]);
        const int after = side(ring[(i + len) % n]);
        if (before == 0 || after == 0) return {};
        CutEvent e{{}, before != after};
        for (std::size_t j = 0; j < len; ++j) e.run.push_back(ring[(i + j) % n]);
        events.push_back(std::move(e));
        k += len - 1;
    }
    // Two passages, each at one node an edge crossed at, and at most one
    // single-node touch: the chords from passage to passage through the touch,
    // in loop order (the part beyond the cut is two lobes meeting at the
    // touch).
    std::vector<Id> kept;
    std::size_t passing = 0, touching = 0;
    bool clear = true, along = false;
    for (const CutEvent& e : events) {
        if (e.passage) {
            ++passing;
            std::vector<Id> crossed;
            std::copy_if(e.run.begin(), e.run.end(), std::back_inserter(crossed), crossed_at);
            if (e.run.size() > 1 && crossed.size() != 1) {
                clear = false;
                along = true;
            }
            kept.push_back(crossed.size() == 1 ? crossed[0] : e.run[0]);
        } else {
            ++touching;
            if (e.run.size() > 1) clear = false;
            kept.push_back(e.run[0]);
        }
    }
    if (clear && passing == 2 && touching <= 1) {
        if (touching == 0) return {{kept[0], kept[1]}};
        // Start at the passage before the touch (the walk may wrap past the
        // last node back to the first).
        std::size_t touch = 0;
        while (events[touch].passage) ++touch;
        const std::size_t from = (touch + 2) % 3;
        std::vector<Chord> out;
        for (std::size_t j = 0; j + 1 < kept.size(); ++j)
            out.emplace_back(kept[(from + j) % kept.size()], kept[(from + j + 1) % kept.size()]);
        return out;
    }
    if (passing < 2 || passing % 2 != 0) return {};
    // Two passages, one of them a run of nodes along the cut that no edge
    // crossed at: the outline follows the cut for a stretch, as where the cut
    // bends round a chamfer, and where along the run it passes is not clear.
    // The facet stays whole.
    if (passing == 2 && along) return {};
    std::vector<Chord> chords = chords_along_cut(model, events);
    if (!chords_inside(model, f, chords)) return {};
    return chords;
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
        const std::vector<Chord> chords = passages(model, f, cut_nodes(model, f, found, cut, fresh), cut, crossed_at);
        if (chords.empty()) continue;
        const auto split = split_face(model, f, chords[0].first, chords[0].second);
        if (!split) continue;
        std::vector<Id> made{split->first, split->second};
        // Each further chord cuts the part that holds both its nodes (the
        // first part that does when a node is shared with the first chord).
        for (std::size_t c = 1; c < chords.size(); ++c) {
            const auto holds = [&](Id part) {
                const std::vector<Id> nodes = face_nodes(model, part);
                return std::find(nodes.begin(), nodes.end(), chords[c].first) != nodes.end() &&
                       std::find(nodes.begin(), nodes.end(), chords[c].second) != nodes.end();
            };
            const auto at = std::find_if(made.begin(), made.end(), holds);
            if (at == made.end()) continue;
            if (const auto again = split_face(model, *at, chords[c].first, chords[c].second)) {
                *at = again->first;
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
