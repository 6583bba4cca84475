// Ball border exchange. Every triangle of the ball face A and the neighbour B
// is classified; a triangle changes sides only when it also fits the other
// face's surface. Where the new border ends loose inside the two faces (at a
// node on neither face's loops) the triangles around that end go back, round
// by round. The moved triangles are then tried all together and, when that is
// refused, group by vertex-connected group; each try rebuilds both faces
// through regroup_n under a full copy of the solid that is put back on refusal.
#include "qel/facet/blends/ball_border.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/blends/ball_moves.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/fillet_services.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/segment/regroup.hpp"

namespace qel::facet::ball {
namespace {

using step::Vec3;

constexpr int kRepairRounds = 20;  // rounds of pulling back loose border ends

// Triangle -> true for the ball face, in the order the triangles were first met.
struct Membership {
    std::vector<Id> order;
    std::unordered_map<Id, bool, IdHash> flag;

    void set(Id t, bool ball) {
        if (flag.insert_or_assign(t, ball).second) order.push_back(t);
    }
    std::vector<Id> list(bool ball) const {
        std::vector<Id> out;
        for (Id t : order)
            if (flag.at(t) == ball) out.push_back(t);
        return out;
    }
};

// Per vertex, the number of border sides (sides of exactly two triangles whose
// flags differ) that end at it.
std::map<Id, std::uint64_t> border_ends(const Polyhedron& p, const Membership& m) {
    std::unordered_map<PairKey, std::vector<Id>, PairKeyHash> sides;
    std::vector<PairKey> keys;
    for (Id t : m.order) {
        const Triangle& c = qel::at(p.triangles, t);
        for (int i = 0; i < 3; ++i) {
            const PairKey k = pair_key(c[i], c[(i + 1) % 3]);
            auto [it, fresh] = sides.try_emplace(k);
            if (fresh) keys.push_back(k);
            it->second.push_back(t);
        }
    }
    std::map<Id, std::uint64_t> count;
    for (const PairKey& k : keys) {
        const auto& list = sides.at(k);
        if (list.size() == 2 && m.flag.at(list[0]) != m.flag.at(list[1])) {
            ++count[k.lo];
            ++count[k.hi];
        }
    }
    return count;
}

// Pulls back the triangles at loose border ends until none is left or the
// rounds run out.
void repair(const Polyhedron& p, const Membership& base, Membership& now, const std::unordered_set<Id, IdHash>& loop_nodes) {
    for (int round = 0; round < kRepairRounds; ++round) {
        std::unordered_set<Id, IdHash> loose;
        for (const auto& [v, n] : border_ends(p, now))
            if (n == 1 && (loop_nodes.empty() || !loop_nodes.contains(v))) loose.insert(v);
        if (loose.empty()) return;
        for (Id t : now.order) {
            const Triangle& c = p.triangles[t];
            if (loose.contains(c[0]) || loose.contains(c[1]) || loose.contains(c[2])) now.flag[t] = base.flag.at(t);
        }
    }
}

// The moved triangles split into groups connected through shared corners, each
// started from the smallest triangle not yet grouped.
std::vector<std::vector<Id>> vertex_groups(const Polyhedron& p, std::vector<Id> moved) {
    std::sort(moved.begin(), moved.end());
    std::unordered_map<Id, std::vector<Id>, IdHash> at_vertex;
    for (Id t : moved)
        for (Id v : p.triangles[t]) at_vertex[v].push_back(t);
    std::unordered_set<Id, IdHash> grouped;
    std::vector<std::vector<Id>> groups;
    for (Id seed : moved) {
        if (grouped.contains(seed)) continue;
        std::vector<Id> group{seed};
        grouped.insert(seed);
        for (std::size_t i = 0; i < group.size(); ++i)
            for (Id v : p.triangles[group[i]])
                for (Id t : at_vertex[v])
                    if (grouped.insert(t).second) group.push_back(t);
        std::sort(group.begin(), group.end());
        groups.push_back(std::move(group));
    }
    return groups;
}

}  // namespace

std::optional<std::pair<Id, Id>> exchange_ball_border(const ExchangeEnv& env, Polyhedron& p, Id a, Id b,
                                                      const Classifier& classify) {
    if (!qel::at(p.faces, a) || !qel::at(p.faces, b)) fault("exchange_ball_border on a removed face");
    const step::Surface surface_a = p.faces[a]->surface;
    const step::Surface surface_b = p.faces[b]->surface;
    Membership base;
    for (Id t : qel::at(p.tris, a)) base.set(t, true);
    for (Id t : qel::at(p.tris, b)) base.set(t, false);

    Membership now = base;
    for (Id t : base.order) {
        const std::uint8_t code = classify(p, t);
        if (base.flag.at(t)) {
            if (code != kToBall && code != kUndecided && triangle_on_surface(env.tol, p, t, surface_b))
                now.flag[t] = false;
        } else if (code == kToBall && triangle_on_surface(env.tol, p, t, surface_a)) {
            now.flag[t] = true;
        }
    }
    std::unordered_set<Id, IdHash> loop_nodes;
    for (Id f : {a, b})
        for (Id v : face_nodes(p, f)) loop_nodes.insert(v);
    repair(p, base, now, loop_nodes);

    std::vector<Id> moved;
    for (Id t : base.order)
        if (now.flag.at(t) != base.flag.at(t)) moved.push_back(t);
    const std::string head = "rolling ball " + std::to_string(env.ball) + ": border with " + std::to_string(b);
    if (env.trace) trace_out(head + ": " + std::to_string(moved.size()) + " triangles to move");
    if (moved.empty()) return std::nullopt;

    std::vector<std::vector<Id>> candidates{moved};
    auto groups = vertex_groups(p, moved);
    if (groups.size() >= 2) candidates.insert(candidates.end(), groups.begin(), groups.end());

    std::optional<std::pair<Id, Id>> result;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        Membership flags = base;
        for (Id t : candidates[i]) flags.flag[t] = now.flag.at(t);
        Polyhedron copy = clone_polyhedron(p);
        const bool a_faulty = is_faulty(p, a, env.tol);
        const bool b_sound = !is_faulty(p, b, env.tol);
        auto r = regroup_n(p, {a, b}, {Piece{flags.list(true), surface_a}, Piece{flags.list(false), surface_b}});
        std::optional<std::string> refused;
        if (const auto* text = std::get_if<std::string>(&r)) {
            refused = *text;
        } else {
            const auto& ids = std::get<std::vector<Id>>(r);
            if ((!a_faulty && is_faulty(p, ids.at(0), env.tol)) ||
                (ids.size() >= 2 && b_sound && is_faulty(p, ids[1], env.tol)))
                refused = "a face turned faulty";
        }
        if (env.trace)
            trace_out(head + ", " + std::to_string(candidates[i].size()) + " triangles: " +
                      (refused ? "Err(" + quoted_text(*refused) + ")"
                               : "Ok(" + id_list_text(std::get<std::vector<Id>>(r)) + ")"));
        if (refused) {
            p = std::move(copy);
            continue;
        }
        const auto& ids = std::get<std::vector<Id>>(r);
        a = ids.at(0);
        b = ids.at(1);
        base = std::move(flags);
        result = std::pair{a, b};
        if (i == 0) break;
    }
    return result;
}

std::uint8_t side_face_class(const SideClassCtx& c, const Polyhedron& p, Id tri) {
    const Triangle& t = qel::at(p.triangles, tri);
    Vec3 g{};
    for (Id v : t) g = step::add(g, qel::at(p.vertices, v));
    g = step::scale(g, 1.0 / 3.0);
    Vec3 x = g;
    const auto centre = ball_centre(c.frame, x);
    if (!centre) return kUndecided;
    const auto ds = signed_distance(c.s, *centre);
    const auto dn = signed_distance(c.o, *centre);
    if (!ds || !dn) return kUndecided;
    const Vec3 ms = step::unit_or_zero(step::scale(ds->normal, -c.ss));
    const Vec3 mo = step::unit_or_zero(step::scale(dn->normal, -c.so));
    const Vec3 u = step::unit_or_zero(step::sub(g, *centre));
    return step::dot(u, mo) > step::dot(ms, mo) ? kToBall : kToNeighbour;
}

std::uint8_t crossing_face_class(const CrossClassCtx& c, const Polyhedron& p, Id tri) {
    const Triangle& t = qel::at(p.triangles, tri);
    if (c.nodes.empty() || std::none_of(t.begin(), t.end(), [&](Id v) { return c.nodes.contains(v); }))
        return kUndecided;
    double e[3];
    for (int i = 0; i < 3; ++i) {
        const auto sd = signed_distance(c.surface, qel::at(p.vertices, t[i]));
        if (!sd) return kUndecided;
        e[i] = c.sign * sd->d - c.level;
    }
    if (e[0] > c.limit || e[1] > c.limit || e[2] > c.limit) return kToBall;
    const double mean = (e[0] + e[1] + e[2]) / 3;
    return mean < -c.limit ? kToNeighbour : kUndecided;
}

}  // namespace qel::facet::ball
