// Thread piece formation: a band's segment groups become the facet sets of
// single faces in three steps. Groups of fewer than 20 facets are left out and
// the rest split by the run-out ramp zone their facets' centroids lie in (a
// face cannot carry two tapers). Facets left out that one piece encloses join
// it: a sliver a corner cut left, whose middle the noise put on the next
// segment, would otherwise be a hole whose outline touches the piece's own
// and the piece would make no face. A piece whose outline has holes is cut at the
// holes' helix angles, so that no face wraps round a hole, and each cut part
// splits into edge-connected parts; parts of fewer than 20 facets are dropped.
// Last, a constant-radius piece of a band without ramps (a future Cylinder
// face) is cut into single turns, an end turn of few facets or of less than
// half a turn joined to its neighbour, so that no cylinder face winds onto
// itself and none is a short stub; a few facets of a turn cut off from the
// rest of it join the turn they touch.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "qel/core/angles.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/thread/thread_build.hpp"
#include "qel/facet/thread/thread_detect.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr std::size_t kMinFacets = 20;  // smallest group, part or end turn that stands alone

// The plain mean of the face's node positions, all loops.
Vec3 facet_centroid(const Polyhedron& model, Id f) {
    Vec3 c{0, 0, 0};
    const std::vector<Id> nodes = face_nodes(model, f);
    for (const Id v : nodes) c = step::add(c, qel::at(model.vertices, v));
    return step::divide(c, static_cast<double>(nodes.size()));
}

// Calls fn(edge, its uses) for every edge use of every loop of face f whose
// edge the incidence map holds; nothing for a removed face.
template <class Fn>
void for_each_mapped_use(const Polyhedron& model, const EdgeFaces& incidence, Id f, Fn&& fn) {
    const auto& slot = qel::at(model.faces, f);
    if (!slot) return;
    for (const step::Loop& loop : slot->loops)
        for (const step::EdgeUse& use : loop)
            if (const auto it = incidence.find(use.edge); it != incidence.end()) fn(use.edge, it->second);
}

// Union-find over vertex ids.
struct Groups {
    std::unordered_map<Id, Id, IdHash> parent;
    Id find(Id v) {
        auto it = parent.try_emplace(v, v).first;
        while (it->second != v) {
            const Id up = it->second;
            const auto next = parent.find(up);
            it->second = next->second;  // halve the path
            v = up;
            it = next;
        }
        return v;
    }
    void join(Id a, Id b) {
        const Id ra = find(a), rb = find(b);
        if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
    }
};

// Splitting a strip by its facets' centroid angles can leave a few facets of
// one turn cut off from the rest of it: a large facet that reaches across the
// turn's border goes whole to the turn its centroid lies in, and a small facet
// beside it on the other side then touches only that turn and the faces
// across the strip's border. Such an island would make its turn's face a
// second outline a few facets wide. Every edge-connected part of a turn but
// its largest that holds fewer than 20 facets joins the turn it shares the
// most edges with (the first such turn on a tie); one that shares none stays.
void rejoin_islands(const Polyhedron& model, std::vector<std::vector<Id>>& turns) {
    std::unordered_map<Id, std::size_t, IdHash> turn_of;
    std::map<Id, std::vector<Id>> facets_on;  // edge -> the turns' facets that use it
    for (std::size_t i = 0; i < turns.size(); ++i)
        for (const Id f : turns[i]) {
            turn_of.emplace(f, i);
            const auto& slot = qel::at(model.faces, f);
            if (!slot) continue;
            for (const step::Loop& loop : slot->loops)
                for (const step::EdgeUse& use : loop) facets_on[use.edge].push_back(f);
        }
    const auto for_each_neighbour = [&](Id f, auto&& fn) {
        const auto& slot = qel::at(model.faces, f);
        if (!slot) return;
        for (const step::Loop& loop : slot->loops)
            for (const step::EdgeUse& use : loop)
                for (const Id g : facets_on.at(use.edge))
                    if (g != f) fn(g);
    };
    std::vector<std::pair<std::vector<Id>, std::size_t>> moves;  // island, the turn it joins
    for (std::size_t i = 0; i < turns.size(); ++i) {
        std::vector<std::vector<Id>> parts;
        std::unordered_set<Id, IdHash> reached;
        for (const Id start : turns[i]) {
            if (!reached.insert(start).second) continue;
            std::vector<Id> part{start};
            for (std::size_t k = 0; k < part.size(); ++k)
                for_each_neighbour(part[k], [&](Id g) {
                    if (turn_of.at(g) == i && reached.insert(g).second) part.push_back(g);
                });
            parts.push_back(std::move(part));
        }
        if (parts.size() < 2) continue;
        std::size_t largest = 0;
        for (std::size_t k = 1; k < parts.size(); ++k)
            if (parts[k].size() > parts[largest].size()) largest = k;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            if (k == largest || parts[k].size() >= kMinFacets) continue;
            std::map<std::size_t, std::size_t> shared;  // turn -> edges shared with it
            for (const Id f : parts[k])
                for_each_neighbour(f, [&](Id g) {
                    if (const std::size_t j = turn_of.at(g); j != i) ++shared[j];
                });
            std::size_t to = i, most = 0;
            for (const auto& [j, n] : shared)
                if (n > most) {
                    to = j;
                    most = n;
                }
            if (to != i) moves.emplace_back(std::move(parts[k]), to);
        }
    }
    for (const auto& [island, to] : moves) {
        const std::size_t from = turn_of.at(island.front());
        const std::unordered_set<Id, IdHash> leaving(island.begin(), island.end());
        std::erase_if(turns[from], [&](Id f) { return leaving.contains(f); });
        turns[to].insert(turns[to].end(), island.begin(), island.end());
    }
}

}  // namespace

bool cylinder_segment(const ThreadBand& band, std::size_t segment, double tol) {
    const ProfileSegment& s = qel::at(band.profile, segment);
    return band.ramps.empty() && std::abs(s[3] - s[1]) <= tol;
}

std::size_t ramp_zone(const ThreadBand& band, double hc) {
    for (std::size_t i = 0; i < band.ramps.size(); ++i) {
        const TaperRamp& r = band.ramps[i];
        if (r.above ? hc > r.at : !(hc > r.at)) return i + 1;
    }
    return 0;
}

double helix_angle(const ThreadBand& band, std::size_t segment, const Vec3& p) {
    const ProfileSegment& s = qel::at(band.profile, segment);
    return helix_angle_about(band, (s[0] + s[2]) / 2, p);
}

double helix_angle_about(const ThreadBand& band, double mid, const Vec3& p) {
    const Helix helix{band.origin, band.axis, band.pitch};
    const double theta = helix_angle(helix, p);
    const double h = step::dot(band.axis, step::sub(p, band.origin));
    const double k = round_half_away((h - mid) / band.pitch - theta / kTwoPi);
    const double a = theta + kTwoPi * k;
    return std::isnan(a) ? std::numeric_limits<double>::max() : a;
}

std::vector<ThreadPiece> zone_pieces(const Polyhedron& model, const ThreadBand& band) {
    std::vector<ThreadPiece> out;
    for (const SegmentGroup& g : band.groups) {
        if (g.facets.size() < kMinFacets) continue;
        std::vector<std::size_t> zones;
        zones.reserve(g.facets.size());
        for (const Id f : g.facets)
            zones.push_back(ramp_zone(band, step::dot(band.axis, step::sub(facet_centroid(model, f), band.origin))));
        for (std::size_t k = 0; k <= band.ramps.size(); ++k) {
            ThreadPiece piece{g.segment, {}};
            for (std::size_t i = 0; i < g.facets.size(); ++i)
                if (zones[i] == k) piece.facets.push_back(g.facets[i]);
            if (!piece.facets.empty()) out.push_back(std::move(piece));
        }
    }
    return out;
}

void fill_piece_holes(const Polyhedron& model, const ThreadBand& band, const EdgeFaces& incidence,
                      std::vector<ThreadPiece>& pieces) {
    std::unordered_map<Id, std::size_t, IdHash> piece_of;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        for (const Id f : pieces[i].facets) piece_of.emplace(f, i);
    std::vector<Id> loose;  // band facets in no piece, in band order
    std::unordered_set<Id, IdHash> is_loose;
    const auto add_loose = [&](Id f) {
        if (!piece_of.contains(f) && qel::at(model.faces, f) && is_loose.insert(f).second) loose.push_back(f);
    };
    for (const SegmentGroup& g : band.groups)
        for (const Id f : g.facets) add_loose(f);
    for (const Id f : band.rest) add_loose(f);

    std::unordered_set<Id, IdHash> reached;
    for (const Id start : loose) {
        if (!reached.insert(start).second) continue;
        // The edge-connected set of loose facets through start, and the pieces
        // around it; a face outside every piece and the set leaves it open.
        std::vector<Id> part{start};
        std::set<std::size_t> around;
        bool open = false;
        for (std::size_t k = 0; k < part.size(); ++k)
            for_each_mapped_use(model, incidence, part[k], [&](Id, const FaceUses& uses) {
                if (uses.size() < 2) open = true;  // the model's border
                for (const FaceUse& u : uses) {
                    if (u.face == part[k]) continue;
                    if (const auto p = piece_of.find(u.face); p != piece_of.end()) around.insert(p->second);
                    else if (!is_loose.contains(u.face)) open = true;
                    else if (reached.insert(u.face).second) part.push_back(u.face);
                }
            });
        if (open || around.size() != 1 || part.size() >= kMinFacets) continue;
        ThreadPiece& piece = pieces[*around.begin()];
        piece.facets.insert(piece.facets.end(), part.begin(), part.end());
    }
}

std::vector<ThreadPiece> split_piece(const Polyhedron& model, const ThreadBand& band, const EdgeFaces& incidence,
                                     const ThreadPiece& piece) {
    const std::unordered_set<Id, IdHash> in_piece(piece.facets.begin(), piece.facets.end());

    // Border edges (one use by the piece) joined into loops by shared vertices;
    // loops are listed in the order their first vertex appears.
    Groups groups;
    std::vector<Id> seen_order;
    std::unordered_set<Id, IdHash> seen;
    for (const Id f : piece.facets)
        for_each_mapped_use(model, incidence, f, [&](Id edge, const FaceUses& uses) {
            const auto inside =
                std::count_if(uses.begin(), uses.end(), [&](const FaceUse& u) { return in_piece.contains(u.face); });
            if (inside != 1) return;
            const step::Edge& e = qel::at(model.edges, edge);
            for (const Id v : {e.a, e.b})
                if (seen.insert(v).second) seen_order.push_back(v);
            groups.join(e.a, e.b);
        });
    std::vector<Id> roots;
    std::map<Id, std::vector<Id>> loops;  // root -> vertices
    for (const Id v : seen_order) {
        const Id r = groups.find(v);
        auto [it, fresh] = loops.try_emplace(r);
        if (fresh) roots.push_back(r);
        it->second.push_back(v);
    }
    if (roots.size() < 2) return {piece};

    std::stable_sort(roots.begin(), roots.end(),
                     [&](Id a, Id b) { return loops.at(a).size() > loops.at(b).size(); });
    std::vector<double> cuts;
    for (std::size_t i = 1; i < roots.size(); ++i) {
        const std::vector<Id>& hole = loops.at(roots[i]);
        Vec3 c{0, 0, 0};
        for (const Id v : hole) c = step::add(c, qel::at(model.vertices, v));
        cuts.push_back(helix_angle(band, piece.segment, step::divide(c, static_cast<double>(hole.size()))));
    }
    std::sort(cuts.begin(), cuts.end());

    std::vector<std::vector<Id>> buckets(cuts.size() + 1);
    std::unordered_map<Id, std::size_t, IdHash> bucket_of;
    for (const Id f : piece.facets) {
        const double a = helix_angle(band, piece.segment, facet_centroid(model, f));
        const auto b = static_cast<std::size_t>(std::lower_bound(cuts.begin(), cuts.end(), a) - cuts.begin());
        buckets[b].push_back(f);
        bucket_of.emplace(f, b);
    }

    std::vector<ThreadPiece> out;
    std::unordered_set<Id, IdHash> reached;
    for (std::size_t b = 0; b < buckets.size(); ++b)
        for (const Id start : buckets[b]) {
            if (!reached.insert(start).second) continue;
            std::vector<Id> part{start};
            std::deque<Id> queue{start};
            while (!queue.empty()) {
                const Id f = queue.front();
                queue.pop_front();
                for_each_mapped_use(model, incidence, f, [&](Id, const FaceUses& uses) {
                    for (const FaceUse& u : uses) {
                        const auto bo = bucket_of.find(u.face);
                        if (bo == bucket_of.end() || bo->second != b || !reached.insert(u.face).second) continue;
                        part.push_back(u.face);
                        queue.push_back(u.face);
                    }
                });
            }
            if (part.size() >= kMinFacets) out.push_back({piece.segment, std::move(part)});
        }
    return out;
}

std::vector<ThreadPiece> split_by_turn(const Polyhedron& model, const ThreadBand& band, const ThreadPiece& piece,
                                       double tol) {
    if (!cylinder_segment(band, piece.segment, tol)) return {piece};
    struct Turn {
        std::vector<Id> facets;
        double lo = std::numeric_limits<double>::infinity();  // the least and greatest centroid angle
        double hi = -std::numeric_limits<double>::infinity();
    };
    std::map<std::int64_t, Turn> by_turn;
    for (const Id f : piece.facets) {
        const double a = helix_angle(band, piece.segment, facet_centroid(model, f));
        Turn& t = by_turn[saturating_cast<std::int64_t>(std::floor(a / kTwoPi))];
        t.facets.push_back(f);
        t.lo = std::min(t.lo, a);
        t.hi = std::max(t.hi, a);
    }
    // An end turn that reaches less than half a turn past its start (the last)
    // or before its end (the first) is a part turn: it joins its neighbour
    // however many facets it holds, so that a strip's ends make no short
    // faces of their own, whatever the corner cuts did to its facet count.
    const auto part_turn = [](std::int64_t turn, double reach_from) {
        return !(std::abs(reach_from - static_cast<double>(turn) * kTwoPi) >= kTwoPi / 2);
    };
    std::vector<std::vector<Id>> turns;
    bool last_part = false, first_part = false;
    if (!by_turn.empty()) {
        const auto& [first_turn, first] = *by_turn.begin();
        const auto& [last_turn, last] = *by_turn.rbegin();
        last_part = part_turn(last_turn, last.hi);
        first_part = part_turn(first_turn + 1, first.lo);
    }
    for (auto& [turn, t] : by_turn) turns.push_back(std::move(t.facets));
    if (turns.size() >= 2 && (turns.back().size() < kMinFacets || last_part)) {
        std::vector<Id> last = std::move(turns.back());
        turns.pop_back();
        turns.back().insert(turns.back().end(), last.begin(), last.end());
    }
    if (turns.size() >= 2 && (turns.front().size() < kMinFacets || first_part)) {
        turns[1].insert(turns[1].end(), turns[0].begin(), turns[0].end());
        turns.erase(turns.begin());
    }
    rejoin_islands(model, turns);
    std::vector<ThreadPiece> out;
    for (std::vector<Id>& t : turns) out.push_back({piece.segment, std::move(t)});
    return out;
}

std::vector<ThreadPiece> form_thread_pieces(const Polyhedron& model, const ThreadBand& band,
                                            const EdgeFaces& incidence, double tol) {
    std::vector<ThreadPiece> zones = zone_pieces(model, band);
    fill_piece_holes(model, band, incidence, zones);
    std::vector<ThreadPiece> out;
    for (const ThreadPiece& zone : zones)
        for (const ThreadPiece& part : split_piece(model, band, incidence, zone))
            for (ThreadPiece& turn : split_by_turn(model, band, part, tol)) out.push_back(std::move(turn));
    return out;
}

}  // namespace qel::facet
