// Same axes: neighbouring cylinders, cones and tori whose axes nearly coincide
// form a group under a leader (a face the earlier alignment changed, else the
// one with the most triangles); in a group with a torus every other member is
// put exactly onto the leader's axis line, keeping its own direction, radii and
// taper. Groups without a torus are left as they are.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/arcs/alignment.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/revolve/axis_snap.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr double kSameAxisDirection = 1e-6;  // 1 - |A . a| of axes taken as one
constexpr double kNearAxisLine = 0.1;       // of tol: origin distance from the leader's axis line
constexpr double kNoMove = 1e-15;   // a smaller move onto the axis is none

struct AxisRecord {
    Id face = 0;
    Vec3 origin{};
    Vec3 axis{};  // unit
    std::size_t tris = 0;
    bool aligned = false;
};

// The origin (a torus's centre) and axis of a round face; internal fault for
// any other kind.
std::pair<Vec3, Vec3> axis_line_of(const Surface& s) {
    if (const auto* c = std::get_if<Cylinder>(&s)) return {c->origin, c->axis};
    if (const auto* c = std::get_if<Cone>(&s)) return {c->origin, c->axis};
    if (const auto* t = std::get_if<Torus>(&s)) return {t->center, t->axis};
    qel::fault("same_axes: a member is no cylinder, cone or torus");
}

void set_axis(Surface& s, const Vec3& origin, const Vec3& axis) {
    if (auto* c = std::get_if<Cylinder>(&s)) {
        c->origin = origin;
        c->axis = axis;
    } else if (auto* k = std::get_if<Cone>(&s)) {
        k->origin = origin;
        k->axis = axis;
    } else {
        auto& t = std::get<Torus>(s);
        t.center = origin;
        t.axis = axis;
    }
}

bool round_kind(const Surface& s) {
    return std::holds_alternative<Cylinder>(s) || std::holds_alternative<Cone>(s) || std::holds_alternative<Torus>(s);
}

std::string group_text(const Polyhedron& p, const std::vector<AxisRecord>& records, const std::vector<std::size_t>& group) {
    std::string text = "[";
    for (const std::size_t i : group) {
        if (text.size() > 1) text += ", ";
        text += "(" + std::to_string(records[i].face) + ", " + (records[i].aligned ? "true" : "false") + ", \"" +
                to_text(p.faces[records[i].face]->surface) + "\")";
    }
    return text + "]";
}

}  // namespace

void same_axes(Polyhedron& p, double tol, const FaceSet& aligned) {
    std::vector<AxisRecord> records;
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f] || !round_kind(p.faces[f]->surface)) continue;
        const auto [origin, axis] = axis_line_of(p.faces[f]->surface);
        records.push_back({f, origin, unit_or_zero(axis), qel::at(p.tris, f).size(), aligned.contains(f)});
    }
    std::stable_sort(records.begin(), records.end(), [](const AxisRecord& a, const AxisRecord& b) {
        return a.aligned != b.aligned ? a.aligned : a.tris > b.tris;
    });
    std::set<std::pair<Id, Id>> adjacent;
    for (const auto& [e, uses] : edge_faces(p.faces))
        if (uses.size() == 2)
            adjacent.insert({std::min(uses[0].face, uses[1].face), std::max(uses[0].face, uses[1].face)});

    std::vector<char> taken(records.size(), 0);
    for (std::size_t m = 0; m < records.size(); ++m) {
        if (taken[m]) continue;
        const AxisRecord& leader = records[m];
        std::vector<std::size_t> group{m};
        for (bool grew = m + 1 < records.size() && !adjacent.empty(); grew;) {
            grew = false;
            for (std::size_t k = m + 1; k < records.size(); ++k) {
                if (taken[k]) continue;
                const AxisRecord& r = records[k];
                if (!(1 - std::abs(dot(leader.axis, r.axis)) <= kSameAxisDirection)) continue;
                if (!(distance_from_line(r.origin, leader.origin, leader.axis) <= kNearAxisLine * tol)) continue;
                const bool touches = std::any_of(group.begin(), group.end(), [&](std::size_t g) {
                    const Id a = records[g].face, b = r.face;
                    return adjacent.contains({std::min(a, b), std::max(a, b)});
                });
                if (!touches) continue;
                taken[k] = 1;
                group.push_back(k);
                grew = true;
            }
        }
        if (group.size() < 2) continue;
        if (switch_on("QF_TRACE")) trace_out("same_axes group " + group_text(p, records, group));
        const bool has_torus = std::any_of(group.begin(), group.end(), [&](std::size_t g) {
            return std::holds_alternative<Torus>(qel::at(p.faces, records[g].face)->surface);
        });
        if (!has_torus) continue;
        for (std::size_t i = 1; i < group.size(); ++i) {
            const AxisRecord& r = records[group[i]];
            if (r.aligned) continue;
            const auto& face = qel::at(p.faces, r.face);
            if (!face) qel::fault("same_axes: a member face was removed");
            const auto [origin, axis] = axis_line_of(face->surface);
            const Vec3 foot = add(leader.origin, scale(leader.axis, dot(sub(origin, leader.origin), leader.axis)));
            const double move = norm(sub(foot, origin));
            const Vec3 new_axis = scale(leader.axis, std::copysign(1.0, dot(leader.axis, axis)));
            if (move < kNoMove && new_axis == axis) continue;
            if (switch_on("QF_TRACE"))
                trace_out("same_axes " + std::to_string(r.face) + " onto " + std::to_string(leader.face) + ": moves " +
                          fixed_text(move * 10000, 3) + " µm, turns " +
                          fixed_text(1 - std::abs(dot(unit_or_zero(axis), new_axis)), 1));
            set_axis(face_mut(p, r.face).surface, foot, new_axis);
        }
    }
}

}  // namespace qel::facet
