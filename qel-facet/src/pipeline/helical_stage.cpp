// The helical thread stage. A cheap gate first: without a thread-facet group
// that thread detection accepts, this is plain stage B. Otherwise the threads
// are measured as cosmetic threads on a copy after a light stage B (so that
// coaxial cylinders are already faces), and each thread's cross-section is
// derived from its samples: crest and root arcs, flank lines, corners, the
// trapezoid and its rounding. Run-outs at both ends become ramps, and their
// nodes join the thread's. The model's thread nodes are snapped onto the
// profiles and the model is rebuilt from the moved mesh with the thread
// triangles seeded apart; per thread the faces of its zone are sorted onto the
// profile, the chamfer cones are offered and the helical faces are built.
// Stage B then runs on the rest. When no thread could be built, the model as
// it was before the rebuild goes to plain stage B, so nothing of the attempt
// stays.
#include "qel/core/sorting.hpp"
#include "qel/facet/pipeline/helical_stage.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/pipeline/driver.hpp"
#include "qel/facet/pipeline/stage_b/stage_b.hpp"
#include "qel/facet/pipeline/thread_seeds.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/rewrite/offers.hpp"
#include "qel/facet/torus/find_tori.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/thread/rounded_profile.hpp"
#include "qel/facet/thread/snap_nodes.hpp"
#include "qel/facet/thread/thread_build.hpp"
#include "qel/facet/thread/thread_detect.hpp"
#include "qel/facet/thread/thread_profile.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr std::size_t kProfileBins = 96;                  // the cosmetic thread's profile bins
constexpr std::size_t kRootBin = 2;                // third smallest bin: the root radius
constexpr double kRoundedFlatShare = 0.5;         // crest or root arc below this share of its flat: rounded
constexpr std::size_t kCrestBin = 93;              // third largest bin: the crest radius
constexpr double kAlongThreadSine = 0.001;            // a cylinder axis this close runs along the thread
constexpr std::size_t kMinRunoutNodes = 20;        // nodes off the profile a run-out needs
constexpr double kMinRunoutSlope = 0.2;            // radius change per axial unit, at least
constexpr std::uint8_t kLightKeep = 0x03;          // flags the light measuring run keeps

std::string list_text(std::span<const double> values) {
    std::string s = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) s += ", ";
        append_real(s, values[i]);
    }
    return s + "]";
}

// A tapped hole's facet group runs on over the end faces to the block's outer
// wall while those are still facets (on a noisy mesh they stay small facets),
// so the fit is let past the end planes and the wall here as well.
bool has_thread(const Polyhedron& model, double tol) {
    const Provider provider = build_provider(model);
    for (const std::vector<Id>& group : thread_facets(provider))
        if (thread_of(provider, group, tol, true)) return true;
    return false;
}

Helix helix_of(const ThreadRecord& r) { return Helix{r.origin, r.axis, r.pitch}; }

// The start points of the profile's segments.
std::vector<PhasePoint> starts(std::span<const ProfileSegment> profile) {
    std::vector<PhasePoint> out;
    for (const ProfileSegment& s : profile) out.emplace_back(s[0], s[1]);
    return out;
}

// The chamfer cones offered on the assignment's rest, then the removed faces
// dropped from it.
void offer_chamfers(Polyhedron& model, const CosmeticThread& t, std::vector<Id>& rest, const EdgeIdSet& known_bad,
                    double tol, RecognitionResult& local) {
    for (const ChamferLine& c : t.chamfers) {
        const step::Surface cone = step::Cone{t.record.origin, t.record.axis, c.r, c.taper};
        for (const FaceSet& group : facets_on_round(model, rest, cone, tol))
            offer_surface(model, group, cone, known_bad, tol, "thread chamfer", local);
    }
    std::erase_if(rest, [&](Id f) { return !qel::at(model.faces, f).has_value(); });
}

}  // namespace

std::vector<double> coaxial_radii(const Polyhedron& model, const ThreadRecord& thread, double tol) {
    std::vector<double> out;
    for (const auto& face : model.faces) {
        if (!face) continue;
        const auto* cyl = std::get_if<step::Cylinder>(&face->surface);
        if (!cyl) continue;
        const Vec3 axis = step::unit_or_zero(cyl->axis);
        if (!(step::norm(step::cross(thread.axis, axis)) < kAlongThreadSine)) continue;
        const Vec3 d = step::sub(cyl->origin, thread.origin);
        const double off = step::norm(step::sub(d, step::scale(thread.axis, step::dot(d, thread.axis))));
        if (off <= tol) out.push_back(cyl->r);
    }
    return out;
}

std::optional<std::vector<ProfileSegment>> thread_cross_section(const CosmeticThread& thread,
                                                                std::span<const double> coaxial, double tol,
                                                                bool* smooth) {
    const double P = std::abs(thread.record.pitch);
    if (thread.bins.size() <= kCrestBin) return std::nullopt;
    std::vector<double> bins = thread.bins;
    std::sort(bins.begin(), bins.end(), TotalLess{});
    const double r_root = bins[kRootBin];
    const double r_crest = bins[kCrestBin];
    const double q = tol / 4;
    const auto& s = thread.samples;

    const auto crest = phase_arc(s, P, kProfileBins, [&](double r) { return r >= r_crest - q; });
    auto root = phase_arc(s, P, kProfileBins, [&](double r) { return r <= r_root + q; });
    if (!crest || !root) return std::nullopt;
    if (crest->hi > root->lo) {
        root->lo += P;
        root->hi += P;
    }
    if (root->hi > crest->lo + P) return std::nullopt;

    const auto falling = flank_line(s, P, r_root, r_crest, q, tol, {crest->hi, r_crest}, {root->lo, r_root});
    const auto rising = flank_line(s, P, r_root, r_crest, q, tol, {root->hi, r_root}, {crest->lo + P, r_crest});
    if (!falling || !rising) return std::nullopt;
    const double c1 = refine_corner(s, q, P, tol, falling->at(r_crest), r_crest);
    const double c2 = refine_corner(s, q, P, tol, falling->at(r_root), r_root);
    const double c3 = refine_corner(s, q, P, tol, rising->at(r_root), r_root);
    const double c4 = refine_corner(s, q, P, tol, rising->at(r_crest), r_crest);
    if (switch_on("QF_TRACE"))
        trace_out("  arcs crest " + fixed_text(crest->lo * 10, 3) + ".." + fixed_text(crest->hi * 10, 3) + " root " +
                  fixed_text(root->lo * 10, 3) + ".." + fixed_text(root->hi * 10, 3) + ", corners " +
                  fixed_text(c1 * 10, 3) + " " + fixed_text(c2 * 10, 3) + " " + fixed_text(c3 * 10, 3) + " " +
                  fixed_text(c4 * 10, 3));
    if (!(c1 < c2 && c2 < c3 && c3 < c4 && c4 - P < c1)) return std::nullopt;
    std::vector<ProfileSegment> ideal{{c4 - P, r_crest, c1, r_crest},
                                      {c1, r_crest, c2, r_root},
                                      {c2, r_root, c3, r_root},
                                      {c3, r_root, c4, r_crest}};
    if (smooth)
        *smooth = crest->hi - crest->lo < kRoundedFlatShare * (c1 - (c4 - P)) &&
                  root->hi - root->lo < kRoundedFlatShare * (c3 - c2);
    return round_profile_corners(std::move(ideal), s, P, tol, coaxial);
}

std::optional<RunOut> find_runout(std::span<const Vec3> vertices, const ThreadRecord& thread,
                                  std::span<const ProfileSegment> profile, double tol, bool above) {
    const double P = std::abs(thread.pitch);
    const double lower = 2 * thread.r_min - thread.r_max;
    const double upper = 2 * thread.r_max - thread.r_min;
    const double z_end = above ? thread.z_max : thread.z_min;
    const Helix helix = helix_of(thread);
    struct Record {
        Id id;
        double z;
        double d;
    };
    std::vector<Record> records;
    for (Id v = 0; v < vertices.size(); ++v) {
        const Vec3 d = step::sub(vertices[v], thread.origin);
        const double z = step::dot(thread.axis, d);
        if (std::abs(z - z_end) > P) continue;
        const double rho = step::norm(step::sub(d, step::scale(thread.axis, z)));
        if (!(lower <= rho && rho <= upper)) continue;
        const double phase = helix_coords(helix, vertices[v]).phase;
        records.push_back({v, z, rho - profile_radius_at(profile, P, phase)});
    }
    std::vector<Record> off;
    for (const Record& r : records)
        if (std::abs(r.d) > 2 * tol && (above ? r.z > z_end - P / 2 : r.z < z_end + P / 2)) off.push_back(r);
    if (off.size() < kMinRunoutNodes) return std::nullopt;

    const LineSums sums = line_sums(off, [](const Record& r) { return r.z; }, [](const Record& r) { return r.d; });
    if (sums.sxx < 1e-18) return std::nullopt;
    const double slope = sums.sxy / sums.sxx;
    const double z0 = sums.xm - sums.ym / slope;
    std::vector<double> residuals;
    for (const Record& r : off) residuals.push_back(std::abs(r.d - slope * (r.z - z0)));
    const double median = upper_median(residuals).value_or(0);
    const bool ok = std::abs(slope) >= kMinRunoutSlope && median <= tol / 2 && std::abs(z0 - z_end) <= P;
    if (switch_on("QF_TRACE"))
        trace_out(std::string("  run-out ") + (above ? "top" : "bottom") + ": " + std::to_string(off.size()) +
                  " nodes off, slope " + fixed_text(slope, 3) + ", from z " + fixed_text(z0 * 10, 3) +
                  " mm, median residual " + fixed_text(median * 10, 4) + " mm, " + (ok ? "ok" : "rejected"));
    if (!ok) return std::nullopt;
    RunOut out{TaperRamp{z0, slope, above}, {}};
    for (const Record& r : records)
        if ((above ? r.z > z0 : r.z <= z0) && std::abs(r.d - slope * (r.z - z0)) <= tol) out.nodes.push_back(r.id);
    return out;
}

void helical_thread(RecognitionResult& result, Polyhedron& model, double tol, double tol2, std::uint8_t flags,
                    ProbeFinding* probe) {
    const bool trace = switch_on("QF_TRACE");
    if (!has_thread(model, tol)) {
        stage_b(result, model, tol, tol2, flags, probe);
        return;
    }

    // Measurement on a copy after a light stage B.
    std::vector<CosmeticThread> threads;
    std::vector<SnapProfile> profiles;
    std::vector<bool> smooth;
    {
        Polyhedron copy = clone_polyhedron(model);
        RecognitionResult scratch;
        std::optional<ProbeFinding> light_probe;
        if (probe) light_probe = *probe;
        stage_b(scratch, copy, tol, tol2, static_cast<std::uint8_t>((flags & kLightKeep) | flags::light),
                light_probe ? &*light_probe : nullptr);
        for (CosmeticThread& t : cosmetic_thread(copy, tol, true)) {
            const std::vector<double> radii = coaxial_radii(copy, t.record, tol);
            if (trace)
                trace_out("coaxial radii " + list_text(radii) + " axis " + list_text(t.record.axis) + " point " +
                          list_text(t.record.origin));
            bool rounded = false;
            const auto profile = thread_cross_section(t, radii, tol, &rounded);
            if (switch_on("QF_TRACE"))
                trace_out("ideal profile " +
                          (profile ? "Some(" + phase_points_text(starts(*profile)) + ")" : std::string("None")));
            if (profile && rounded && switch_on("QF_TRACE")) trace_out("  crest and root rounded over: strips");
            if (!profile) continue;
            threads.push_back(std::move(t));
            profiles.push_back(SnapProfile{*profile, {}});
            smooth.push_back(rounded);
        }
    }
    if (threads.empty()) {
        stage_b(result, model, tol, tol2, flags, probe);
        return;
    }

    // Run-outs at both ends, measured on the model's own vertices.
    for (std::size_t i = 0; i < threads.size(); ++i) {
        CosmeticThread& t = threads[i];
        for (const bool above : {false, true})
            if (auto run = find_runout(model.vertices, t.record, profiles[i].profile, tol, above)) {
                profiles[i].ramps.push_back(run->ramp);
                t.nodes.insert(t.nodes.end(), run->nodes.begin(), run->nodes.end());
            }
        sort_distinct(t.nodes);
    }

    // Snap and rebuild, keeping the model as it was for the fallback.
    const Points moved = snap_thread_nodes(model.vertices, model.triangles, threads, &profiles, tol);
    const Labels labels = mark_moved_nodes(threads, model.vertices, moved, model.triangles, tol);
    Polyhedron before = clone_polyhedron(model);
    const std::vector<Triangle> triangles = model.triangles;
    model = build_polyhedron(moved, triangles, tol, &labels);
    const std::vector<Id> bad = bad_edges(model.faces);
    const EdgeIdSet known_bad(bad.begin(), bad.end());

    RecognitionResult local;
    for (std::size_t i = 0; i < threads.size(); ++i) {
        const CosmeticThread& t = threads[i];
        const SnapProfile& sp = profiles[i];
        const Helix helix = helix_of(t.record);
        const double P = std::abs(t.record.pitch);
        const Provider provider = build_provider(model);
        const std::vector<Id> zone = thread_zone_faces(provider.ids, provider, helix, sp.ramps, t.record, P, tol);
        std::optional<FacetAssignment> assignment = assign_segments(provider, helix, sp.ramps, sp.profile, zone, tol);
        if (!assignment) {
            if (switch_on("QF_TRACE")) trace_out("helical thread: assign failed");
            continue;
        }
        offer_chamfers(model, t, assignment->rest, known_bad, tol, local);
        build_thread_faces(model,
                           ThreadBand{sp.profile, std::move(assignment->groups), std::move(assignment->rest), sp.ramps,
                                      t.record.origin, t.record.axis, t.record.pitch},
                           known_bad, tol, local, smooth[i]);
    }

    if (local.thread_bands == 0) {
        model = std::move(before);
        stage_b(result, model, tol, tol2, flags);
        return;
    }
    RecognitionResult out;
    stage_b(out, model, tol, tol2, flags);
    out.cylinders += local.cylinders;
    out.cones += local.cones;
    out.tori += local.tori;
    out.spheres += local.spheres;
    out.thread_bands += local.thread_bands;
    out.freeform += local.freeform;
    out.refused += local.refused;
    out.messages.insert(out.messages.end(), local.messages.begin(), local.messages.end());
    result = std::move(out);
}

}  // namespace qel::facet
