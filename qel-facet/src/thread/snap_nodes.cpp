// Thread node snapping. Each thread node goes onto the thread's replacement
// form along its own radial direction: in cosmetic mode at once onto the crest
// cylinder (clipped by the chamfer cones), followed by a guarded pull onto the
// circle where a chamfer meets the cylinder for nodes near it; in helical mode
// as a guarded move onto the helical profile, first sliding along the axis onto
// a profile corner within tol. A guarded move is refused when it would shrink
// or tilt an incident triangle too far; a last pass puts back the thread nodes
// of every mixed triangle that turned over.
#include "qel/facet/thread/snap_nodes.hpp"

#include <algorithm>
#include <cmath>

#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/facet/thread/thread_profile.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr double kMinRadius = 1e-12;     // nodes this close to the axis stay
constexpr std::size_t kMinCorners = 5;       // profiles with fewer segments snap no corners
constexpr double kRimNodeLimit = 1;      // in tol: how far a rim node may move
constexpr double kHelicalLimit = 0.1;    // of the thread depth: how far a helical move may go
constexpr double kMeetPitches = 0.2;     // nodes this near a chamfer's meeting height are pulled onto it
constexpr double kShrink = 0.001;        // a triangle normal shrinking to this share refuses a move
constexpr double kTiltCos = 0.1;         // a triangle normal tilting to this cosine refuses a move

struct Polar {
    double z = 0;
    Vec3 radial{};
    double radius = 0;
};
Polar polar_of(const ThreadRecord& t, const Vec3& p) {
    const Vec3 d = step::sub(p, t.origin);
    const double z = step::dot(d, t.axis);
    const Vec3 radial = step::sub(d, step::scale(t.axis, z));
    return {z, radial, step::norm(radial)};
}

Vec3 tri_normal(const Points& v, const Triangle& t) {
    const Vec3& a = qel::at(v, t[0]);
    return step::area_vector(a, qel::at(v, t[1]), qel::at(v, t[2]));
}

// The phase offset from phi to x0 wrapped into [-|p|/2, |p|/2).
double wrapped_offset(double x0, double phi, double ap) {
    double r = std::fmod(x0 - phi + ap / 2, ap);
    if (r < 0) r += ap;
    return r - ap / 2;
}

// Helical mode: the axial position of the nearest profile corner within tol,
// or z itself.
double corner_z(const CosmeticThread& t, const SnapProfile& sp, const Vec3& p, const Polar& pol, double tol) {
    if (sp.profile.size() < kMinCorners) return pol.z;
    const ThreadRecord& r = t.record;
    const double ap = std::abs(r.pitch);
    const double phi = helix_coords(Helix{r.origin, r.axis, r.pitch}, p).phase;
    const double rr = pol.radius - ramp_offset(sp.ramps, pol.z);
    std::optional<double> best_dist;
    double best_d = 0;
    for (const ProfileSegment& s : sp.profile) {
        const double d = wrapped_offset(s[0], phi, ap);
        const double dist = std::hypot(d, s[1] - rr);
        if (dist <= tol && (!best_dist || total_less(dist, *best_dist))) {
            best_dist = dist;
            best_d = d;
        }
    }
    return pol.z + best_d;
}

}  // namespace

Vec3 snap_target(const CosmeticThread& thread, const SnapProfile* profile, double z, const Vec3& radial) {
    const ThreadRecord& t = thread.record;
    const Vec3 on_axis = step::add(t.origin, step::scale(t.axis, z));
    double radius = t.internal ? t.r_min : t.r_max;
    if (profile) {
        if (profile->profile.empty()) fault("snap profile without segments");
        const double ap = std::abs(t.pitch);
        const double g = helix_coords(Helix{t.origin, t.axis, t.pitch}, step::add(on_axis, radial)).phase;
        radius = profile_radius_at(profile->profile, ap, g) + ramp_offset(profile->ramps, z);
    }
    for (const ChamferLine& c : thread.chamfers) {
        const double cr = c.r + c.taper * z;
        radius = t.internal ? std::fmax(radius, cr) : std::fmin(radius, cr);
    }
    return step::add(on_axis, step::scale(step::unit_or_zero(radial), radius));
}

Points snap_thread_nodes(std::span<const Vec3> vertices, std::span<const Triangle> triangles,
                         std::span<const CosmeticThread> threads, const std::vector<SnapProfile>* profiles,
                         double tol) {
    if (profiles && profiles->size() < threads.size()) fault("snap profiles fewer than threads");
    const Points given(vertices.begin(), vertices.end());
    Points out = given;
    std::vector<std::pair<Id, Vec3>> moves;
    for (std::size_t ti = 0; ti < threads.size(); ++ti) {
        const CosmeticThread& th = threads[ti];
        const ThreadRecord& t = th.record;
        const double ap = std::abs(t.pitch);
        for (const Id id : th.nodes) {
            if (id >= given.size()) continue;
            const Vec3& p = given[id];
            const Polar pol = polar_of(t, p);
            if (pol.radius < kMinRadius) continue;
            const bool rim = th.rim.contains(id);
            if (profiles) {
                const SnapProfile& sp = (*profiles)[ti];
                const Vec3 target = snap_target(th, &sp, corner_z(th, sp, p, pol, tol), pol.radial);
                const double limit = rim ? kRimNodeLimit * tol : kHelicalLimit * (t.r_max - t.r_min);
                if (step::norm(step::sub(target, p)) <= limit) moves.emplace_back(id, target);
                continue;
            }
            const Vec3 target = snap_target(th, nullptr, pol.z, pol.radial);
            if (rim && step::norm(step::sub(target, p)) > kRimNodeLimit * tol) continue;
            out[id] = target;
            for (const ChamferLine& c : th.chamfers) {
                const double zc = ((t.internal ? t.r_min : t.r_max) - c.r) / c.taper;
                if (std::abs(pol.z - zc) < kMeetPitches * ap) moves.emplace_back(id, snap_target(th, nullptr, zc, pol.radial));
            }
        }
    }

    std::vector<std::vector<std::size_t>> incident(given.size());
    for (std::size_t i = 0; i < triangles.size(); ++i)
        for (const Id v : triangles[i])
            if (v < given.size()) incident[v].push_back(i);

    for (const auto& [id, target] : moves) {
        std::vector<Vec3> before;
        for (const std::size_t i : incident[id]) before.push_back(tri_normal(out, triangles[i]));
        const Vec3 keep = out[id];
        out[id] = target;
        for (std::size_t k = 0; k < before.size(); ++k) {
            const double n_old = step::norm(before[k]);
            if (n_old < 1e-24) continue;
            const Vec3 nn = tri_normal(out, triangles[incident[id][k]]);
            const double n_new = step::norm(nn);
            if (n_new <= kShrink * n_old || step::dot(nn, before[k]) <= kTiltCos * n_old * n_new) {
                out[id] = keep;
                break;
            }
        }
    }

    std::vector<char> thread_node(given.size(), 0);
    bool any = false;
    for (const CosmeticThread& th : threads)
        for (const Id id : th.nodes)
            if (id < given.size()) {
                thread_node[id] = 1;
                any = true;
            }
    if (!any) return out;
    for (const Triangle& tri : triangles) {
        if (qel::at(thread_node, tri[0]) && qel::at(thread_node, tri[1]) && qel::at(thread_node, tri[2]))
            continue;
        const Vec3 n_given = tri_normal(given, tri);
        const Vec3 n_new = tri_normal(out, tri);
        if (step::norm(n_given) > 1e-24 && step::dot(n_new, n_given) <= 0)
            for (const Id v : tri)
                if (thread_node[v]) out[v] = given[v];
    }
    return out;
}

}  // namespace qel::facet
