// Turning the parts of one cut face into faces. Each big part gets the first
// of a fixed series of fitted surfaces that carries all its corners (its
// plane, cylinders, cones and tori about the model's axis directions, a free
// cylinder), else the face's own surface; each target face takes its slivers
// on its own surface. A direct regrouping is tried first; when it fails, or
// leaves two parts in one face, the solid goes back and rebuilds run with the
// fitted pieces, then the face's own surface on every part, then parts whose
// slivers were settled. The rebuilds run inside an InCut scope, so that parts
// that keep one surface are not merged back into one face.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <string>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/face_deviation.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/revolve/axis_profile.hpp"
#include "qel/facet/segment/apply_segments.hpp"
#include "qel/facet/segment/cut_along.hpp"
#include "qel/facet/segment/line_maps.hpp"
#include "qel/facet/segment/piece_fits.hpp"
#include "qel/facet/segment/rebuild.hpp"
#include "qel/facet/segment/regroup.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

constexpr double kMoveLimit = 0.1;       // 1 mm: how far a rebuild may move a node
constexpr double kSliverDegrees = 2.5;   // a part whose corner angles at a vertex sum below this is a sliver there
constexpr int kSettleRounds = 100;
constexpr const char* kNothingSimpler = "nothing simpler fits";

// Every corner of every triangle lies within tol of the surface.

// The first candidate surface that carries the piece; the face's own surface
// when none does.
step::Surface fit_piece(const Polyhedron& p, double tol, const TriangleInfos& infos, const std::vector<Vec3>& axes,
                        const step::Surface& own, const std::vector<Id>& tris) {
    const std::vector<ScrewSample> samples = normal_samples(p, tris, infos);
    std::vector<Vec3> points;
    for (const Id v : tri_vertex_ids(p, tris)) points.push_back(qel::at(p.vertices, v));
    const auto free_cylinder = fit_free_cylinder(p, tris, infos);
    auto take = [&](const std::optional<step::Surface>& s) { return s && carries(p, *s, tris, tol); };

    if (auto s = fit_plane_weighted(p, tris); take(s)) return *s;
    for (const Vec3& a : axes)
        if (auto s = fit_cylinder_about_axis(p, tris, a); take(s)) return *s;
    for (const Vec3& a : axes) {
        const auto o = axis_point(samples, a);
        if (!o) continue;
        if (auto s = radial_profile(points, *o, a, tol); take(s)) return *s;
    }
    for (const Vec3& a : axes)
        if (auto s = fit_torus_about_axis(p, tris, a, infos); take(s)) return *s;
    if (take(free_cylinder)) return *free_cylinder;
    return own;
}

// The faces holding the triangles are pairwise different (a triangle of no
// live face counts as one more "no face").
bool in_distinct_faces(const Polyhedron& p, const std::vector<Id>& tris) {
    const auto faces = triangle_faces(p);
    std::set<std::optional<Id>> seen;
    for (const Id t : tris) {
        const auto it = faces.find(t);
        if (!seen.insert(it == faces.end() ? std::nullopt : std::optional<Id>(it->second)).second) return false;
    }
    return true;
}

// The corner angle of triangle t at its corner k, in degrees; a side without
// length makes it 90.
double corner_degrees(const Polyhedron& p, const Triangle& t, int k) {
    const Vec3& at = qel::at(p.vertices, t[k]);
    const Vec3 u = step::normalized(step::sub(qel::at(p.vertices, t[(k + 1) % 3]), at));
    const Vec3 w = step::normalized(step::sub(qel::at(p.vertices, t[(k + 2) % 3]), at));
    return std::acos(std::clamp(step::dot(u, w), -1.0, 1.0)) * 180.0 / std::numbers::pi;
}

// Moves the triangles at the first vertex (ascending id) where a part is a
// sliver next to another part; false when there is none.
bool settle_one(const Polyhedron& p, std::vector<std::vector<Id>>& parts) {
    std::map<Id, std::map<std::size_t, double>> sums;  // vertex -> part -> angle sum
    for (std::size_t i = 0; i < parts.size(); ++i) {
        for (const Id t : parts[i]) {
            const Triangle& c = qel::at(p.triangles, t);
            for (int k = 0; k < 3; ++k) sums[c[k]][i] += corner_degrees(p, c, k);
        }
    }
    for (const auto& [v, at] : sums) {
        if (at.size() < 2) continue;
        const auto sliver = std::find_if(at.begin(), at.end(), [](const auto& e) { return e.second < kSliverDegrees; });
        if (sliver == at.end()) continue;
        std::optional<std::pair<std::size_t, double>> target;
        for (const auto& [part, sum] : at)
            if (part != sliver->first && (!target || !(sum < target->second))) target = {part, sum};
        auto& from = parts[sliver->first];
        auto& to = parts[target->first];
        std::vector<Id> kept;
        for (const Id t : from) {
            const Triangle& c = qel::at(p.triangles, t);
            (c[0] == v || c[1] == v || c[2] == v ? to : kept).push_back(t);
        }
        from = std::move(kept);
        return true;
    }
    return false;
}

std::string regroup_trace(const RegroupResult& r, bool separated) {
    if (const auto* why = std::get_if<std::string>(&r)) return "Err(\"" + *why + "\")";
    return separated ? "Ok(true)" : "Ok(false)";
}

}  // namespace

std::vector<std::vector<Id>> settle_slivers(const Polyhedron& p, std::vector<std::vector<Id>> parts) {
    for (int round = 0; round < kSettleRounds && settle_one(p, parts); ++round) {
    }
    std::erase_if(parts, [](const std::vector<Id>& part) { return part.empty(); });
    return parts;
}

std::variant<FaceCutDone, std::string> apply_cut(Polyhedron& p, Id f, const step::Surface& s,
                                                 const std::vector<Id>& face_tris,
                                                 const std::vector<std::vector<Id>>& big_parts,
                                                 const std::map<Id, std::vector<Id>>& slivers,
                                                 const std::vector<Vec3>& axes, double tol) {
    const TriangleInfos infos = triangle_infos(p, face_tris);
    std::vector<Id> faces{f};
    std::vector<Id> first_tris;
    for (const auto& part : big_parts) first_tris.push_back(qel::at(part, 0));
    std::vector<Piece> target_pieces;
    for (const auto& [t, tris] : slivers) {
        faces.push_back(t);
        first_tris.push_back(qel::at(tris, 0));
        std::vector<Id> all = qel::at(p.tris, t);
        all.insert(all.end(), tris.begin(), tris.end());
        const auto& face = qel::at(p.faces, t);
        if (!face) qel::fault("a cut's sliver goes to a removed face");
        target_pieces.push_back({std::move(all), face->surface});
    }
    auto pieces_of = [&](const std::vector<std::vector<Id>>& parts, bool fit) {
        std::vector<Piece> out;
        for (const auto& part : parts) out.push_back({part, fit ? fit_piece(p, tol, infos, axes, s, part) : s});
        out.insert(out.end(), target_pieces.begin(), target_pieces.end());
        return out;
    };
    const bool several = big_parts.size() >= 2;
    const std::vector<Piece> fitted = pieces_of(big_parts, several);
    const std::vector<Piece> plain = pieces_of(big_parts, false);
    std::optional<std::vector<Piece>> alternative;
    if (several) {
        const auto settled = settle_slivers(p, big_parts);
        if (settled.size() >= 2 && settled != big_parts) alternative = pieces_of(settled, true);
    }

    Polyhedron copy = clone_polyhedron(p);
    const RegroupResult regrouped = regroup_n(p, faces, fitted);
    const bool separated = std::holds_alternative<std::vector<Id>>(regrouped) && in_distinct_faces(p, first_tris);
    if (switch_on("SEG_TRACE")) trace_err("cut_along regroup: " + regroup_trace(regrouped, separated));
    if (separated) return FaceCutDone{};

    p = std::move(copy);
    std::variant<RebuildResult, std::string> r;
    {
        const InCut scope;
        r = rebuild(p, faces, fitted, kMoveLimit, tol);
        if (std::holds_alternative<std::string>(r) && several) {
            auto second = rebuild(p, faces, plain, kMoveLimit, tol);
            if (std::holds_alternative<RebuildResult>(second)) r = std::move(second);
        }
        if (const auto* why = std::get_if<std::string>(&r); why && *why == kNothingSimpler && alternative)
            r = rebuild(p, faces, *alternative, kMoveLimit, tol);
    }
    if (const auto* done = std::get_if<RebuildResult>(&r)) {
        if (in_distinct_faces(p, first_tris)) return FaceCutDone{done->max_move};
        return std::string("the cut does not reach the face's rim");
    }
    const std::string& why = std::get<std::string>(r);
    if (why == kNothingSimpler) return std::string("a cut part would be invalid");
    return why;
}

}  // namespace qel::facet
