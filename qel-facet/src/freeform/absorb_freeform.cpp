// The pass "absorb_freeform/carried", its first step in full. Faces still on a
// HeightField or TubeField after recognition often lie on an analytic
// neighbour, or on a cylinder, plane or cone of their own, within a small
// tolerance. Each such face is tried, on a ladder of growing tolerances, first
// against cylinder neighbours, then its own cylinder, plane neighbours, its own
// plane, cone, torus and sphere neighbours and last its own cone; the force
// engine makes or refuses each merge. The deviations are measured once per
// face and only filtered again on each rung. A plane, a neighbour's or the
// face's own, is tried only where it takes the face's facets (plane_takes):
// noise may tilt small facets past the angle on a face that lies flat.
#include "qel/facet/freeform/absorb.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <unordered_set>

#include "qel/core/angles.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/freeform/force_target.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/flatness.hpp"
#include "qel/facet/geometry/newell.hpp"
#include "qel/facet/geometry/triangle_components.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/revolve/fit_revolution.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

constexpr double kRungLimit = 0.02;         // larger rungs than this are skipped (the first never)
constexpr std::uint64_t kAttemptBudget = 1000;  // force attempts per call

struct NeighbourFit {
    Id face = 0;
    std::uint8_t kind_code = 0;  // 0 cylinder, 1 plane, 2 cone, torus or sphere
    double deviation = kInf;
};

std::optional<std::uint8_t> target_kind_code(const step::Surface& s) {
    if (std::holds_alternative<step::Cylinder>(s)) return 0;
    if (std::holds_alternative<step::Plane>(s)) return 1;
    if (std::holds_alternative<step::Cone>(s) || std::holds_alternative<step::Torus>(s) ||
        std::holds_alternative<step::Sphere>(s))
        return 2;
    return std::nullopt;
}

const char* kind_tag(const step::Surface& s) {
    switch (step::kind_of(s)) {
    case step::SurfaceKind::Plane: return "P";
    case step::SurfaceKind::Cylinder: return "Cyl";
    case step::SurfaceKind::Cone: return "Cone";
    case step::SurfaceKind::Torus: return "T";
    case step::SurfaceKind::Sphere: return "S";
    case step::SurfaceKind::HeightField:
    case step::SurfaceKind::TubeField:
    case step::SurfaceKind::Pipe: return "HF";
    default: return "?";
    }
}

// The faces across the edges of f, once each, ascending.
FaceSet neighbours_of(const Polyhedron& p, const EdgeFaces& incidence, Id f) {
    const std::vector<Id> met = collect_edge_ids(p.faces, incidence, FaceSet{f});
    return FaceSet(met.begin(), met.end());
}

// The Newell sum over every loop of the face, start vertices in loop order.
Vec3 face_newell(const Polyhedron& p, Id f) {
    Vec3 sum{0, 0, 0};
    for (const step::Loop& loop : qel::at(p.faces, f)->loops) {
        std::vector<Vec3> pts;
        for (const step::EdgeUse& u : loop) pts.push_back(qel::at(p.vertices, step::use_start(qel::at(p.edges, u.edge), u)));
        sum = step::add(sum, newell_accumulate(pts.size(), [&](std::size_t i) -> const Vec3& { return pts[i]; }));
    }
    return sum;
}

// The mean of the points; the origin for none.
Vec3 mean_point(std::span<const Vec3> pts) {
    Vec3 mean{0, 0, 0};
    for (const Vec3& q : pts) mean = step::add(mean, q);
    return pts.empty() ? mean : step::divide(mean, static_cast<double>(pts.size()));
}

// The largest |(q - mean) . n| over the points; 0 for none.
double plane_spread(std::span<const Vec3> pts, const Vec3& n) {
    if (pts.empty()) return 0;
    const Vec3 mean = mean_point(pts);
    double worst = 0;
    for (const Vec3& q : pts) {
        const double d = std::abs(step::dot(step::sub(q, mean), n));
        if (!std::isnan(d)) worst = std::max(worst, d);
    }
    return worst;
}

double fit_deviation(const std::optional<step::Surface>& s, std::span<const Vec3> pts) {
    return s ? worst_point_distance(*s, pts) : kInf;
}

std::string optional_mm(const std::optional<step::Surface>& s, std::span<const Vec3> pts) {
    if (!s) return "None";
    return "Some(" + real_text(worst_point_distance(*s, pts) * 10) + ")";
}

struct FaceTrial {
    Polyhedron& p;
    EdgeFaces& incidence;
    std::uint64_t& attempts;
    Id f;

    bool neighbour(Id target, double t) {
        ++attempts;
        if (forced(force_target(p, FaceSet{f}, ForceKind::Face, target, t, true, incidence))) return true;
        return forced(force_target(p, FaceSet{f}, ForceKind::Face, target, t, false, incidence));
    }
    bool own(ForceKind kind, double t, const FaceSet& with = {}) {
        ++attempts;
        FaceSet faces = with;
        faces.insert(f);
        return forced(force_retry(p, faces, kind, 0, t, incidence));
    }
};

// The plane neighbours that lie in the face's own plane: normals within the
// angle of it and mesh corners within tol of it. The face's own plane takes
// them in, so that one flat side, part of it left free-form, does not end as
// two planes that no later pass joins.
FaceSet planes_in_plane(const Polyhedron& p, const FaceSet& neighbours, const step::Plane& plane, double cos_angle,
                        double tol) {
    FaceSet out;
    for (Id n : neighbours) {
        const auto& slot = qel::at(p.faces, n);
        const auto* other = slot ? std::get_if<step::Plane>(&slot->surface) : nullptr;
        if (!other || !(step::dot(other->normal, plane.normal) >= cos_angle)) continue;
        if (worst_point_distance(plane, corner_points(p, face_tris(p.tris, n))) <= tol) out.insert(n);
    }
    return out;
}

}  // namespace

double worst_point_distance(const step::Surface& s, std::span<const Vec3> points) {
    double worst = 0;
    for (const Vec3& q : points) {
        const std::optional<double> d = surface_distance(s, q);
        if (!d) return kInf;
        if (!std::isnan(*d)) worst = std::max(worst, *d);
    }
    return worst;
}

std::vector<double> absorb_rungs(double tol) {
    std::vector<double> rungs;
    for (double t : {tol, 2 * tol, 4 * tol})
        if (t <= kRungLimit || t == tol) rungs.push_back(t);
    return rungs;
}

std::vector<std::string> neighbour_summaries(const Polyhedron& p, const FaceSet& neighbours,
                                             std::span<const Vec3> points) {
    std::vector<std::string> out;
    for (Id n : neighbours) {
        const auto& slot = qel::at(p.faces, n);
        if (!slot) continue;
        out.push_back(std::to_string(n) + ":" + kind_tag(slot->surface) + ":" +
                      fixed_text(worst_point_distance(slot->surface, points) * 10, 3));
    }
    return out;
}

bool absorb_freeform(Polyhedron& p, double tol, double angle, const std::vector<Id>& rejected) {
    const std::unordered_set<Id, IdHash> rejected_set(rejected.begin(), rejected.end());
    std::vector<Id> candidates;
    for (Id f = 0; f < p.faces.size(); ++f)
        if (const auto& slot = p.faces[f]; slot && (std::holds_alternative<step::HeightField>(slot->surface) ||
                                                    std::holds_alternative<step::TubeField>(slot->surface)))
            candidates.push_back(f);
    EdgeFaces incidence = edge_faces(p.faces);
    const double cos_angle = std::cos(angle * kDegree);
    std::uint64_t attempts = 0;
    bool changed = false;
    const std::vector<double> rungs = absorb_rungs(tol);

    for (Id f : candidates) {
        if (!qel::at(p.faces, f)) continue;
        if (attempts >= kAttemptBudget) return changed;
        const std::vector<Id> tris = face_tris(p.tris, f);
        const std::vector<Vec3> pts = corner_points(p, tris);
        const bool rejected_only =
            tris.empty() || (!rejected_set.empty() &&
                             std::all_of(tris.begin(), tris.end(), [&](Id t) { return rejected_set.contains(t); }));

        std::vector<NeighbourFit> fits;
        for (Id n : neighbours_of(p, incidence, f)) {
            const auto& slot = qel::at(p.faces, n);
            if (!slot) continue;
            const std::optional<std::uint8_t> code = target_kind_code(slot->surface);
            if (!code) continue;
            if (const auto* plane = std::get_if<step::Plane>(&slot->surface);
                plane && !plane_takes(p, tris, pts, *plane, cos_angle, tol))
                continue;
            fits.push_back({n, *code, worst_point_distance(slot->surface, pts)});
        }
        std::stable_sort(fits.begin(), fits.end(), [&](const NeighbourFit& a, const NeighbourFit& b) {
            return qel::at(p.tris, a.face).size() > qel::at(p.tris, b.face).size();
        });

        // A fitted cylinder or cone that bends no more than tol over the face
        // fits its plane as well: the face is flat, however its noisy facets
        // tilt, and the plane wins over both.
        const std::optional<step::Surface> own_cyl = fit_revolution(p, FaceSet{f}, false, tol);
        const std::optional<step::Surface> own_cone = fit_revolution(p, FaceSet{f}, true, tol);
        const bool flat = (own_cyl && bends_within(*own_cyl, pts, tol)) || (own_cone && bends_within(*own_cone, pts, tol));
        const double cyl_fit = flat ? kInf : fit_deviation(own_cyl, pts);
        const double cone_fit = flat ? kInf : fit_deviation(own_cone, pts);

        const Vec3 newell = face_newell(p, f);
        const double len2 = step::dot(newell, newell);
        double plane_off = kInf;
        FaceSet coplanar;
        if (len2 > 0 && !tris.empty() && !(rejected_only && !rejected_set.empty())) {
            const step::Plane own_plane{mean_point(pts), step::divide(newell, std::sqrt(len2))};
            if (flat || plane_takes(p, tris, pts, own_plane, cos_angle, tol)) {
                plane_off = plane_spread(pts, own_plane.normal);
                coplanar = planes_in_plane(p, neighbours_of(p, incidence, f), own_plane, cos_angle, tol);
            }
        }

        FaceTrial trial{p, incidence, attempts, f};
        const auto neighbours_of_kind = [&](std::uint8_t code, double t) {
            for (const NeighbourFit& n : fits)
                if (n.kind_code == code && n.deviation <= t && trial.neighbour(n.face, t)) return true;
            return false;
        };
        // The face's own plane with the plane neighbours in it, else alone.
        const auto own_plane_trial = [&](double t) {
            return (!coplanar.empty() && trial.own(ForceKind::Plane, t, coplanar)) || trial.own(ForceKind::Plane, t);
        };
        // The face's own surfaces are tried at tol only. A looser rung would
        // only admit a poorer fit of the face's own points, and the force
        // engine leaves the nodes within the rung where they are: the face
        // would be written with its border off its surface by up to four
        // times the tolerance.
        bool absorbed = false;
        for (double t : rungs) {
            const bool own = t == tol;
            absorbed = neighbours_of_kind(0, t) || (own && cyl_fit <= t && trial.own(ForceKind::Cylinder, t)) ||
                       neighbours_of_kind(1, t) || (own && plane_off <= t && own_plane_trial(t)) ||
                       neighbours_of_kind(2, t) || (own && cone_fit <= t && trial.own(ForceKind::Cone, t));
            if (absorbed) break;
        }
        if (!absorbed && switch_on("QF_TRACE")) {
            const Vec3 n = len2 > 0 ? step::divide(newell, std::sqrt(len2)) : Vec3{0, 0, 1};
            std::string nbs;
            const EdgeFaces fresh = edge_faces(p.faces);
            for (const std::string& s : neighbour_summaries(p, neighbours_of(p, fresh, f), pts))
                nbs += (nbs.empty() ? "" : " ") + s;
            trace_out("absorb_freeform " + std::to_string(f) + ": " + std::to_string(tris.size()) +
                      " tris, rejected-only " + (rejected_only ? "true" : "false") + ", plane off " +
                      fixed_text(plane_spread(pts, n) * 10, 3) + " mm, cyl fit " +
                      optional_mm(fit_revolution(p, FaceSet{f}, false, tol), pts) + ", cone fit " +
                      optional_mm(fit_revolution(p, FaceSet{f}, true, tol), pts) + ", nbs " + nbs);
        }
        changed = changed || absorbed;
    }
    return changed;
}

}  // namespace qel::facet
