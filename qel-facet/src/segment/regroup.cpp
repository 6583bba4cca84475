// Rebuilding a region of faces from pieces of mesh triangles. The steps, in
// order: map every triangle to its piece; note the loop faults and open edges
// the region had; find the cut edges (mesh sides between two triangles of
// different pieces); split the rim (the region's outer border) where a cut ends
// on it; hand every rim use to the piece whose triangle runs along it; learn
// from the mesh which way the rim runs compared with the triangles; give each
// cut edge to both its pieces, in opposite directions; trace every piece's
// loops; swap the faces; and refuse when a new face is faulty or the solid
// opened. All walks go in insertion order or ascending ids, so runs repeat.
#include "qel/core/sorting.hpp"
#include "qel/facet/segment/regroup.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "mesh/triangle_sides.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/edge_sampling.hpp"
#include "qel/facet/geometry/loop_validity.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_split.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

constexpr double kOnRimEdge = 0.001;       // a cut node this close to a straight rim edge splits it
constexpr double kArcShare = 0.05;      // share of a curved edge's chord that counts as on it
constexpr std::uint64_t kParts = 64;    // samples of a rim edge: 63 interior points
constexpr std::size_t kMiddle = 32;     // the middle point of the 65-point polyline

// The triangles of all pieces, each with the last piece that lists it, in the
// order they were first met.
struct PieceMap {
    std::vector<Id> order;
    // The value is an index into the pieces vector. When two pieces list the same triangle, the
    // later one owns it, so its uses and cut edges go to that piece only.
    std::unordered_map<Id, std::size_t, IdHash> piece;
    std::unordered_map<Id, std::vector<std::size_t>, IdHash> at_vertex;  // vertex -> positions in order

    std::optional<std::size_t> piece_of(Id t) const {
        const auto it = piece.find(t);
        if (it == piece.end()) return std::nullopt;
        return it->second;
    }
    // Gives a reference to a shared empty list when no mapped triangle touches v, so callers can
    // loop over the result without a test and without a dangling reference.
    const std::vector<std::size_t>& around(Id v) const {
        static const std::vector<std::size_t> none;
        const auto it = at_vertex.find(v);
        return it == at_vertex.end() ? none : it->second;
    }
};

PieceMap map_pieces(const Polyhedron& p, const std::vector<Piece>& pieces) {
    PieceMap m;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        for (Id t : pieces[i].tris) {
            // insert_or_assign reports true only for a triangle not met before. A repeat changes
            // the owning piece but keeps the first position, so order and at_vertex hold each
            // triangle once.
            if (m.piece.insert_or_assign(t, i).second) {
                const Triangle& tri = qel::at(p.triangles, t);
                for (Id v : tri) {
                    auto& list = m.at_vertex[v];
                    // order.size() is the position this triangle gets from the push_back below, so
                    // that push must come after this loop. The test on back() keeps a triangle
                    // with a repeated corner from entering the same vertex list twice.
                    if (list.empty() || list.back() != m.order.size()) list.push_back(m.order.size());
                }
                m.order.push_back(t);
            }
        }
    return m;
}

// Unordered vertex pair -> the mapped triangles with that side, pairs in the
// order first met.
struct SideLists {
    // The hash map has no dependable order, so the keys are kept apart. Walking keys makes the cut
    // edges come out in the same order on each run.
    std::vector<PairKey> keys;
    std::unordered_map<PairKey, std::vector<Id>, PairKeyHash> lists;
};

SideLists map_sides(const Polyhedron& p, const PieceMap& m) {
    SideLists s;
    for (Id t : m.order)
        for (const auto& [a, b] : sides_of(p.triangles[t])) {
            const PairKey k = pair_key(a, b);
            auto [it, fresh] = s.lists.try_emplace(k);
            if (fresh) s.keys.push_back(k);
            it->second.push_back(t);
        }
    return s;
}

// The direction counts: triangle (4, 7, 9) has side 4 to 7 but not 7 to 4. Winding and the
// direction of cut edges both rest on this.
bool has_side(const Triangle& t, Id from, Id to) {
    for (const auto& [a, b] : sides_of(t))
        if (a == from && b == to) return true;
    return false;
}

// Holds the use by value, so a list of these can still be walked while split_rim changes the loops
// it was read from.
struct RimUse {
    Id face;
    step::EdgeUse use;
};

// The uses of region faces whose edge occurs once among all their uses.
std::vector<RimUse> rim_of(const Polyhedron& p, const std::vector<Id>& faces) {
    // An edge shared by two region faces counts 2, and so does a seam used twice by one face, so
    // both are inside the region. Only a count of 1 means that the other side lies outside it.
    std::unordered_map<Id, std::uint64_t, IdHash> count;
    for (Id f : faces)
        for (const auto& loop : qel::at(p.faces, f)->loops)
            for (const auto& u : loop) ++count[u.edge];
    std::vector<RimUse> rim;
    for (Id f : faces)
        for (const auto& loop : p.faces[f]->loops)
            for (const auto& u : loop)
                if (count[u.edge] == 1) rim.push_back({f, u});
    return rim;
}

// Splits rim edges at the cut nodes lying on them, one split per rim use and
// round; a refusal text when a curved edge cannot be split.
std::optional<std::string> split_rim(Polyhedron& p, const std::vector<Id>& faces, const std::set<Id>& cut_nodes) {
    bool split = false;
    // An edge takes at most one split per round, so an edge with three cut nodes on it may need
    // three rounds and a fourth to find nothing left. The bound allows one round more than there
    // are cut nodes, and a round without a split ends the loop early.
    for (std::uint64_t round = 0; round <= cut_nodes.size() && (round == 0 || split); ++round) {
        split = false;
        for (const RimUse& r : rim_of(p, faces)) {
            const step::Edge e = qel::at(p.edges, r.use.edge);
            const Vec3 A = qel::at(p.vertices, e.a);
            const Vec3 B = qel::at(p.vertices, e.b);
            const bool straight = holds_alternative<step::Line>(e.curve);
            std::vector<Vec3> samples;  // taken when the first node is tried
            // The tolerance grows with the chord: a chord of 10 gives 0.5. The floor keeps it
            // above zero when the ends meet, as on a closed circle, where it is 0.05 x 0.001 =
            // 0.00005.
            const double arc_tol = kArcShare * std::max(step::distance(A, B), kOnRimEdge);
            for (Id v : cut_nodes) {
                if (v == e.a || v == e.b) continue;
                const Vec3 V = qel::at(p.vertices, v);
                if (straight) {
                    const Vec3 d = step::sub(B, A);
                    // Parameter of the foot of V on the line from A to B. With A = (0,0,0), B =
                    // (10,0,0) and V = (4,0.0005,0), t is 0.4 and the distance 0.0005, so the edge
                    // is split. The 1e-300 floor avoids 0/0 on an edge of no length, which then
                    // gives t = 0 and is passed over.
                    const double t = step::dot(step::sub(V, A), d) / std::max(step::dot(d, d), 1e-300);
                    if (t > 0 && t < 1 && step::distance(V, step::add(A, step::scale(d, t))) <= kOnRimEdge) {
                        split_edge(p, r.use.edge, v);
                        split = true;
                        // A and B describe the edge before the split, so the other cut nodes wait
                        // for the next round, which reads the rim again.
                        break;
                    }
                    continue;
                }
                if (samples.empty()) samples = sample_edge(p, r.use.edge, kParts);
                // Measures to the sample points and not to the segments between them, unlike
                // on_polyline.
                const bool near = std::any_of(samples.begin(), samples.end(),
                                              [&](const Vec3& s) { return step::distance(s, V) <= arc_tol; });
                if (!near) continue;
                split = true;
                if (!split_arc_edge(p, r.use.edge, v)) return "an edge does not split";
                break;
            }
        }
    }
    return std::nullopt;
}

Vec3 centroid(const Polyhedron& p, Id t) {
    const Triangle& c = p.triangles[t];
    return step::scale(step::add(step::add(p.vertices[c[0]], p.vertices[c[1]]), p.vertices[c[2]]), 1.0 / 3.0);
}

bool on_polyline(const Vec3& x, const std::vector<Vec3>& line) {
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        const Vec3 d = step::sub(line[i + 1], line[i]);
        const double u = step::dot(step::sub(x, line[i]), d) / std::max(step::dot(d, d), 1e-300);
        // The small slack on u keeps a point at a joint of two segments from being missed by both
        // through rounding. A segment of no length gives u = 0 and so tests the distance to its
        // start point.
        if (u >= -1e-9 && u <= 1.000000001 && step::distance(x, step::add(line[i], step::scale(d, u))) <= kOnRimEdge)
            return true;
    }
    return false;
}

// The use's start is a corner and another corner lies on its sample polyline.
bool runs_along(const Polyhedron& p, Id t, Id s, const std::vector<Vec3>& line) {
    const Triangle& c = p.triangles[t];
    // The start must match by id, while the second corner is matched by position. A rim edge that
    // spans several mesh sides therefore still finds the triangle at its start, though its far end
    // is no corner of that triangle.
    if (std::find(c.begin(), c.end(), s) == c.end()) return false;
    for (Id v : c)
        if (v != s && on_polyline(p.vertices[v], line)) return true;
    return false;
}

// The map positions of the triangles with s or t as a corner, in map order.
std::vector<std::size_t> around_either(const PieceMap& m, Id s, Id t) {
    std::vector<std::size_t> out = m.around(s);
    const auto& more = m.around(t);
    out.insert(out.end(), more.begin(), more.end());
    // A triangle with both s and t as corners is in both lists. Sorting the positions also
    // restores map order, which decides ties in the nearest search.
    sort_distinct(out);
    return out;
}

// The piece triangle of one rim use, or nothing.
std::optional<Id> piece_triangle(const Polyhedron& p, const PieceMap& m, const std::vector<Id>& faces,
                                 std::vector<std::unordered_set<Id, IdHash>>& face_sets, const RimUse& r) {
    const step::Edge& e = p.edges[r.use.edge];
    const Id s = step::use_start(e, r.use);
    const Id t = step::use_end(e, r.use);
    // Start, 63 interior samples and end make 65 points, so index kMiddle = 32 has 32 points on
    // either side.
    std::vector<Vec3> line{p.vertices[s]};
    for (const Vec3& q : sample_edge(p, r.use.edge, kParts)) line.push_back(q);
    line.push_back(p.vertices[t]);
    const Vec3 middle = line[kMiddle];

    std::optional<std::size_t> owner;
    for (std::size_t i = 0; i < faces.size() && !owner; ++i)
        for (const auto& loop : p.faces[faces[i]]->loops)
            if (std::any_of(loop.begin(), loop.end(), [&](const step::EdgeUse& u) { return u.edge == r.use.edge; })) {
                owner = i;
                break;
            }
    // Fills the owner's triangle set at first need and keeps it in face_sets for later rim uses.
    // This relies on p.tris staying unchanged until the whole rim has been handed out.
    auto in_owner = [&](Id tri) {
        if (!owner) return false;
        auto& set = face_sets[*owner];
        if (set.empty() && !p.tris[faces[*owner]].empty())
            set.insert(p.tris[faces[*owner]].begin(), p.tris[faces[*owner]].end());
        return set.contains(tri);
    };
    auto nearest = [&](const std::vector<std::size_t>& positions, bool owned_only) -> std::optional<Id> {
        std::optional<Id> best;
        double best_d = std::numeric_limits<double>::infinity();
        for (std::size_t i : positions) {
            const Id tri = m.order[i];
            if (owned_only && !in_owner(tri)) continue;
            const double d = step::distance(centroid(p, tri), middle);
            // The strict comparison leaves a tie with the earlier position, so the choice is
            // repeatable.
            if (!best || d < best_d) {
                best = tri;
                best_d = d;
            }
        }
        return best;
    };
    // The tests go from strict to loose: a triangle of the owning face that runs along the edge
    // from s, the nearest owned one touching either end, then the same two without regard to the
    // face. Changing the order could hand the edge to a neighbour's piece.
    const auto& at_s = m.around(s);
    for (std::size_t i : at_s)
        if (in_owner(m.order[i]) && runs_along(p, m.order[i], s, line)) return m.order[i];
    const std::vector<std::size_t> either = around_either(m, s, t);
    if (const auto best = nearest(either, true)) return best;
    for (std::size_t i : at_s)
        if (runs_along(p, m.order[i], s, line)) return m.order[i];
    if (const auto best = nearest(either, false)) return best;
    // Last resort, when no mapped triangle touches either end: the owner's mapped triangle whose
    // centroid is closest to some point of the polyline. If the owner has none, the result is
    // empty and regroup_n refuses.
    if (!owner) return std::nullopt;
    std::optional<Id> best;
    double best_d = std::numeric_limits<double>::infinity();
    for (Id tri : p.tris[faces[*owner]]) {
        if (!m.piece.contains(tri)) continue;
        const Vec3 c = centroid(p, tri);
        double d = std::numeric_limits<double>::infinity();
        for (const Vec3& q : line) d = std::min(d, step::distance(c, q));
        if (!best || d < best_d) {
            best = tri;
            best_d = d;
        }
    }
    return best;
}

// The uses of one piece traced into loops, or a refusal text.
std::variant<std::vector<step::Loop>, std::string> trace_loops(const Polyhedron& p, const step::Loop& uses,
                                                               bool faulty_region) {
    // Ordered by node id, so the loops always start from the smallest node that still has unused
    // uses.
    std::map<Id, step::Loop> from;
    // Uses leaving a node minus uses arriving. For 1 to 2 and 2 to 3 without a way back, node 1
    // has +1 and node 3 has -1, so tracing is refused before any walk begins.
    std::map<Id, std::int64_t> balance;
    for (const auto& u : uses) {
        const step::Edge& e = p.edges[u.edge];
        from[step::use_start(e, u)].push_back(u);
        ++balance[step::use_start(e, u)];
        --balance[step::use_end(e, u)];
    }
    for (const auto& [v, n] : balance)
        if (n != 0 || !from.contains(v)) return std::string("a loop does not close");
    // With two ways on, the split into loops would depend on which use is taken first. That is
    // accepted only where the region already had a loop fault.
    if (!faulty_region)
        for (const auto& [v, list] : from)
            if (list.size() >= 2) return std::string("a node with two ways on");
    std::vector<step::Loop> loops;
    for (;;) {
        const auto start = std::find_if(from.begin(), from.end(), [](const auto& kv) { return !kv.second.empty(); });
        if (start == from.end()) break;
        step::Loop loop;
        Id at = start->first;
        // Testing at the end lets a closed edge, whose start and end are one node, form a loop of
        // a single use. The walk stops at its first return to the start, and uses left over there
        // begin another loop. A piece without uses gives no loops and no refusal.
        do {
            const auto it = from.find(at);
            if (it == from.end() || it->second.empty()) return std::string("a loop does not close");
            const step::EdgeUse u = it->second.back();
            it->second.pop_back();
            loop.push_back(u);
            at = step::use_end(p.edges[u.edge], u);
        } while (at != start->first);
        loops.push_back(std::move(loop));
    }
    return loops;
}

}  // namespace

// A refusal can come after p has changed: rim splits stay in place, and the last two checks run
// with the new faces already swapped in. A caller that needs the old solid must restore it, as
// rebuild does with its trial edit.
RegroupResult regroup_n(Polyhedron& p, const std::vector<Id>& faces, const std::vector<Piece>& pieces) {
    for (Id f : faces)
        if (!qel::at(p.faces, f)) fault("regroup_n on a removed face");
    const PieceMap m = map_pieces(p, pieces);
    // Open edges and loop faults are recorded before split_rim touches the solid, because the
    // final checks compare against the region as it was given.
    const std::size_t bad_before = bad_edges(p.faces).size();
    std::vector<std::optional<std::string>> faults_before;
    for (Id f : faces) faults_before.push_back(check_face_loops(p, f));

    const SideLists sides = map_sides(p, m);
    std::vector<PairKey> cuts;
    std::set<Id> cut_nodes;
    for (const PairKey& k : sides.keys) {
        const auto& list = sides.lists.at(k);
        // A side with one triangle is on the border of the mapped triangles, and one with three or
        // more is not treated as a cut.
        if (list.size() == 2 && m.piece.at(list[0]) != m.piece.at(list[1])) {
            cuts.push_back(k);
            cut_nodes.insert(k.lo);
            cut_nodes.insert(k.hi);
        }
    }
    if (auto refused = split_rim(p, faces, cut_nodes)) return *refused;

    std::vector<step::Loop> uses(pieces.size());
    // True when the rim runs the same way as the sides of the triangles along it. One answer
    // serves the whole region, so the triangles must be wound consistently.
    std::optional<bool> winding;
    std::vector<std::unordered_set<Id, IdHash>> face_sets(faces.size());
    for (const RimUse& r : rim_of(p, faces)) {
        const auto tri = piece_triangle(p, m, faces, face_sets, r);
        if (!tri) return std::string("an edge off the pieces");
        uses[m.piece.at(*tri)].push_back(r.use);
        if (!winding) {
            const step::Edge& e = p.edges[r.use.edge];
            const Id s = step::use_start(e, r.use);
            const Id t = step::use_end(e, r.use);
            // Works only when the ends of the rim edge are also the ends of one mesh side. For a
            // use from 4 to 7 beside triangle (4, 7, 9) the winding is true; beside (7, 4, 9) it
            // is false.
            const auto it = sides.lists.find(pair_key(s, t));
            if (it != sides.lists.end() && !it->second.empty()) winding = has_side(p.triangles[it->second.front()], s, t);
        }
    }
    if (!winding)
        for (const RimUse& r : rim_of(p, faces)) {
            const step::Edge& e = p.edges[r.use.edge];
            const step::Vec3* axis = nullptr;
            if (const auto* c = get_if<step::Circle>(&e.curve)) axis = &c->axis;
            if (const auto* a = get_if<step::Arc>(&e.curve)) axis = &a->axis;
            if (!axis) continue;
            const auto& at_a = m.around(e.a);
            if (at_a.empty()) continue;
            const auto n = mesh_triangle_normal(p.vertices, p.triangles[m.order[at_a.front()]]).normal;
            if (!n) continue;
            winding = step::dot(*axis, *n) > 0 ? r.use.forward : !r.use.forward;
            break;
        }
    // A region without any rim, such as a closed shell, also ends here, since nothing fixes the
    // direction of its cut edges.
    if (!winding) return std::string("no straight outer edge on a facet");

    // Take cut 2-5 with winding true. Triangle (2, 5, 8) runs 2 to 5, so its piece gets the use
    // from lo to hi; triangle (5, 2, 3) runs 5 to 2, so its piece gets the reverse. base stands
    // for the use from lo to hi, and comparing with base.forward flips it for the second piece,
    // whichever way the edge is stored.
    for (const PairKey& k : cuts)
        for (Id t : sides.lists.at(k)) {
            const step::EdgeUse base = edge_between(p, k.lo, k.hi);
            const Triangle& tri = p.triangles[t];
            const bool lo_to_hi = (has_side(tri, k.lo, k.hi) && *winding) || (has_side(tri, k.hi, k.lo) && !*winding);
            uses[m.piece.at(t)].push_back({base.edge, lo_to_hi == base.forward});
        }

    // Each piece takes the sense of the old face that holds most of its triangles. This has to be
    // read before the swap, which empties p.tris and removes the faces.
    std::vector<std::optional<bool>> sense(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::optional<std::size_t> best;
        std::size_t best_count = 0;
        for (std::size_t j = 0; j < faces.size(); ++j) {
            const auto& list = p.tris[faces[j]];
            const std::unordered_set<Id, IdHash> set(list.begin(), list.end());
            const std::size_t n = static_cast<std::size_t>(
                std::count_if(pieces[i].tris.begin(), pieces[i].tris.end(), [&](Id t) { return set.contains(t); }));
            // A tie goes to the later face: counts 4, 7, 7 pick the third. A piece that shares no
            // triangle with the region takes the last face.
            if (!best || n >= best_count) {
                best = j;
                best_count = n;
            }
        }
        if (best) sense[i] = p.faces[faces[*best]]->sense;
    }

    std::optional<bool> faulty_region;
    std::vector<step::Face> built;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // Worked out once, while the old faces are still in place, and after the rim splits, so it
        // may differ from faults_before.
        if (!faulty_region)
            faulty_region = std::any_of(faces.begin(), faces.end(), [&](Id f) { return check_face_loops(p, f).has_value(); });
        auto loops = trace_loops(p, uses[i], *faulty_region);
        if (auto* text = std::get_if<std::string>(&loops)) return *text;
        if (!pieces[i].surface) return std::string("no surface");
        built.push_back(step::Face{*pieces[i].surface, std::get<std::vector<step::Loop>>(std::move(loops)), sense[i]});
    }

    // Starts only once every piece has its loops and a surface, so the refusals above leave the
    // old faces standing. The test allows for a face listed twice, and clearing the lists keeps a
    // triangle from belonging to both an old and a new face.
    for (Id f : faces) {
        if (p.faces[f]) remove_face(p, f);
        p.tris[f].clear();
    }
    // Ids are in piece order, so out[i] is the face of pieces[i]; split_in_two depends on this.
    std::vector<Id> out;
    for (std::size_t i = 0; i < pieces.size(); ++i) out.push_back(add_face(p, std::move(built[i]), pieces[i].tris));

    const bool trace = switch_on("SEG_TRACE");
    bool invalid = false;
    for (Id f : out) {
        const auto fault_text = check_face_loops(p, f);
        if (!fault_text) continue;
        if (trace) trace_err("regroup_n: face " + std::to_string(f) + " " + *fault_text);
        // Faults are compared by their text, so a new face may keep a fault that some face of the
        // region already had. The loop runs on after a new fault so that the trace names each
        // faulty face.
        if (std::find(faults_before.begin(), faults_before.end(), fault_text) == faults_before.end()) invalid = true;
    }
    if (invalid) return std::string("a face would be invalid");
    // Compares totals over the whole solid, so one that was already open passes as long as the
    // number of bad edges does not grow.
    if (bad_edges(p.faces).size() > bad_before) return std::string("the body would open");
    return out;
}

SplitResult split_in_two(Polyhedron& p, Id first, Id second, std::vector<Piece> pieces) {
    if (pieces.size() != 2) return std::string("two pieces");
    // The pair follows the order of the pieces, not that of first and second. A refusal is passed
    // on with p left as regroup_n left it.
    auto r = regroup_n(p, {first, second}, pieces);
    if (auto* text = std::get_if<std::string>(&r)) return std::move(*text);
    const auto& ids = std::get<std::vector<Id>>(r);
    if (ids.size() < 2) fault("split_in_two without two faces");
    return std::pair<Id, Id>{ids[0], ids[1]};
}

}  // namespace qel::facet
