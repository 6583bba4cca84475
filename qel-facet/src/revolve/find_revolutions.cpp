// Revolution finding over the whole model. Phase 1 clusters the thin faces and
// fits a screw motion to each cluster: a motion without advance whose axis lies
// within 2 degrees of a coordinate axis gives a candidate axis, snapped to that
// axis and moved onto the point that the cluster's normals meet best. Phase 2
// lets clusters on one line share a point; phases 3 and 4 merge the caller's
// axes and grow their faces over thin neighbours. Phase 5 searches every axis
// on worker threads, phase 6 offers the pieces on the calling thread in axis
// order, retrying a refused piece without the faces at its pinch vertices.
#include "qel/facet/revolve/find_revolutions.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "qel/core/env.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/face_sets.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/revolve/axis_profile.hpp"
#include "qel/facet/revolve/axis_snap.hpp"
#include "qel/facet/revolve/find_revolution.hpp"
#include "qel/facet/revolve/screw_motion.hpp"
#include "qel/facet/rewrite/offers.hpp"
#include "qel/facet/rewrite/provider.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr std::size_t kMinCluster = 12;          // faces a cluster or grown axis needs
constexpr double kHelixPitchTols = 20;           // |pitch| from this many tol makes a cluster a helix
constexpr double kMaxMedianResidual = 0.02;      // median turning residual of a surface of revolution
constexpr int kPointRounds = 3;                  // refinements of the axis point
constexpr double kSharedLineTols = 5;            // clusters whose lines pass this close may share a point
constexpr double kSameAxisCos = 0.999999;        // caller axes this parallel merge
constexpr std::size_t kMinRetry = 4;             // faces a refused piece needs to be offered without its pinches

// Rounds for the trace. With factor 100 and divisor 10 a length of 1.2345 becomes 12.3, which is
// millimetres to one decimal; equal values keep the unit and just cut decimals.
std::string rounded_text(const Vec3& v, double factor, double divisor) {
    return step::to_text(Vec3{round_half_away(v[0] * factor) / divisor, round_half_away(v[1] * factor) / divisor,
                              round_half_away(v[2] * factor) / divisor});
}

std::string fixed_vec(const Vec3& v, int decimals) {
    std::string out = "[";
    for (int i = 0; i < 3; ++i) {
        if (i) out += ", ";
        append_fixed(out, v[i], decimals);
    }
    return out + "]";
}

// Pitch zero makes this a pure rotation about the axis. Without residuals the result is NaN, which
// callers must treat as a failure; their tests against the limit do so.
double median_residual(const Vec3& point, const Vec3& axis, const std::vector<ScrewSample>& samples) {
    const auto res = screw_residuals(Helix{point, axis, 0}, samples);
    return upper_median(res).value_or(std::nan(""));
}

// The samples stay with the candidate so that share_axes can test the cluster against another
// cluster's point.
struct Cluster {
    AxisCandidate candidate;
    std::vector<ScrewSample> samples;
};

// The axis point of the samples about the snapped axis, refined on the
// samples that turn about it best.
std::optional<Vec3> refined_point(const std::vector<ScrewSample>& samples, const Vec3& axis) {
    auto point = axis_point(samples, axis);
    if (!point) return std::nullopt;
    // Each round judges all samples again by the newest point, so one that was left out earlier
    // can come back.
    for (int round = 0; round < kPointRounds; ++round) {
        const auto res = screw_residuals(Helix{*point, axis, 0}, samples);
        const double m = upper_median(res).value_or(std::nan(""));
        // The limit does not drop below 0.02, so a good cluster keeps its samples: a median of
        // 0.005 still allows 0.02, while 0.08 raises the limit to 0.08 and keeps about the better
        // half. The NaN case is split off because std::max would hand the NaN on and no sample
        // would pass.
        const double limit = std::isnan(m) ? kMaxMedianResidual : std::max(m, kMaxMedianResidual);
        std::vector<ScrewSample> kept;
        for (std::size_t i = 0; i < samples.size(); ++i)
            if (res[i] <= limit) kept.push_back(samples[i]);
        const auto next = axis_point(kept, axis);
        // Too few samples or an unsolvable system ends the refinement with the last usable point,
        // not with a failure.
        if (!next || kept.size() < kMinCluster) break;
        point = next;
    }
    return point;
}

// Turns one cluster into an axis candidate, or nothing at the first test it fails. faces must not
// be empty, since the trace text reads its first face.
std::optional<Cluster> fit_cluster(const Provider& provider, std::vector<Id> faces, double tol) {
    std::sort(faces.begin(), faces.end());
    std::vector<ScrewSample> samples = face_samples(provider, faces);
    const std::string head = "REV cluster n=" + std::to_string(faces.size()) + " at " +
                             rounded_text(provider_face(provider, faces.front()).centroid, 100, 10) + ": ";
    const auto motion = fit_screw_motion(samples);
    if (!motion) {
        if (switch_on("QF_TRACE")) trace_out(head + "no motion");
        return std::nullopt;
    }
    if (switch_on("QF_TRACE")) {
        std::string line = head + "axis " + rounded_text(motion->axis, 1000, 1000) + " pitch ";
        append_fixed(line, motion->pitch, 4);
        trace_out(line);
    }
    // With tol 0.001 a pitch of 0.02 or more is refused as a helix. The negated form also refuses
    // NaN.
    if (!(std::fabs(motion->pitch) < kHelixPitchTols * tol)) return std::nullopt;
    const auto axis = snap_to_coordinate_axis(motion->axis);
    if (!axis) return std::nullopt;
    const auto point = refined_point(samples, *axis);
    if (!point) return std::nullopt;
    // Measured over all samples, not just those refined_point kept, so a point that suits a
    // minority of the cluster does not pass.
    const double m = median_residual(*point, *axis, samples);
    if (switch_on("QF_TRACE")) {
        std::string line = "    snapped " + step::to_text(*axis) + " point " + step::to_text(step::scale(*point, 10)) +
                           " median res ";
        append_fixed(line, m, 4);
        trace_out(line);
    }
    if (!(m <= kMaxMedianResidual)) return std::nullopt;
    return Cluster{{*point, *axis, std::move(faces)}, std::move(samples)};
}

// Flood fill: each unvisited thin face collects the thin faces reachable through neighbours, and
// clusters of at least 12 go on to fit_cluster.
std::vector<Cluster> thin_clusters(const Provider& provider, double tol) {
    std::vector<Id> seeds;
    std::unordered_set<Id, IdHash> thin, visited;
    for (const Id f : provider.ids)
        if (thin_facet(provider_face(provider, f))) {
            seeds.push_back(f);
            thin.insert(f);
        }
    // Sorted seeds fix the order of the clusters, which later decides ties in share_axes and the
    // order in which pieces are offered.
    std::sort(seeds.begin(), seeds.end());
    std::vector<Cluster> out;
    for (const Id seed : seeds) {
        if (!visited.insert(seed).second) continue;
        std::vector<Id> cluster{seed};
        // The list grows while it is walked, so it serves as the queue too; an index stays valid
        // when push_back reallocates.
        for (std::size_t i = 0; i < cluster.size(); ++i)
            for (const Id g : qel::at(provider.neighbours, cluster[i]))
                if (thin.contains(g) && visited.insert(g).second) cluster.push_back(g);
        if (cluster.size() < kMinCluster) continue;
        if (auto c = fit_cluster(provider, std::move(cluster), tol)) out.push_back(std::move(*c));
    }
    return out;
}

// Lets a smaller cluster adopt the point of a larger one on nearly the same line. The clusters
// stay separate candidates; just the point changes.
void share_axes(std::vector<Cluster>& clusters, double tol) {
    std::vector<std::size_t> order(clusters.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Largest first, so points pass from big clusters to small ones. The stable sort keeps equal
    // sizes in cluster order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return clusters[x].candidate.faces.size() > clusters[y].candidate.faces.size();
    });
    for (std::size_t k = 1; k < order.size(); ++k) {
        AxisCandidate& cur = clusters[order[k]].candidate;
        for (std::size_t j = 0; j < k; ++j) {
            const AxisCandidate& earlier = clusters[order[j]].candidate;
            // Exact comparison works because snapped axes hold only 0, 1 and -1. Opposite
            // directions count as different here.
            if (earlier.axis != cur.axis || !(step::distance_from_line(cur.point, earlier.point, cur.axis) <= kSharedLineTols * tol))
                continue;
            // The borrowed point must still suit this cluster's own samples.
            if (median_residual(earlier.point, cur.axis, clusters[order[k]].samples) <= kMaxMedianResidual) {
                if (switch_on("QF_TRACE"))
                    trace_out("    shared axis point " + step::to_text(step::scale(cur.point, 10)) + " -> " +
                              step::to_text(step::scale(earlier.point, 10)));
                cur.point = earlier.point;
            }
            // The first larger cluster on the line decides, even when its point was refused.
            break;
        }
    }
}

struct MergedAxis {
    Vec3 point{};
    Vec3 axis{};
    FaceSet faces;
};

// Merges the caller's axes that describe one line, grows their faces over thin neighbours and
// drops those left with fewer than 12.
std::vector<AxisCandidate> caller_axes(const Polyhedron& model, const std::vector<AxisCandidate>& axes,
                                       double tol) {
    std::vector<MergedAxis> merged;
    for (const AxisCandidate& r : axes) {
        auto into = std::find_if(merged.begin(), merged.end(), [&](const MergedAxis& e) {
            // The absolute value lets opposite directions merge; the cosine allows about 0.08
            // degrees. The first axis of a merged group keeps its point and direction, and later
            // ones add just their faces.
            return std::fabs(step::dot(e.axis, r.axis)) > kSameAxisCos && step::distance_from_line(r.point, e.point, e.axis) <= tol;
        });
        if (into == merged.end()) into = merged.insert(merged.end(), MergedAxis{r.point, r.axis, {}});
        // The caller's ids may be out of range or name removed faces, so both are checked before
        // use. Faces of more than one triangle are left out as starting faces.
        for (const Id f : r.faces)
            if (f < model.faces.size() && model.faces[f] && qel::at(model.tris, f).size() == 1) into->faces.insert(f);
    }
    std::vector<AxisCandidate> out;
    if (merged.empty()) return out;
    const Provider provider = build_provider(model);
    for (MergedAxis& e : merged) {
        // The starting faces need not be thin; the thin test applies to the neighbours they bring
        // in. A face goes on the stack once, when it joins the set, so the loop ends.
        std::vector<Id> stack(e.faces.begin(), e.faces.end());
        while (!stack.empty()) {
            const Id f = stack.back();
            stack.pop_back();
            if (f >= provider.neighbours.size()) continue;
            for (const Id g : provider.neighbours[f])
                if (!e.faces.contains(g) && thin_facet(provider_face(provider, g))) {
                    e.faces.insert(g);
                    stack.push_back(g);
                }
        }
        if (e.faces.size() >= kMinCluster) out.push_back({e.point, e.axis, {e.faces.begin(), e.faces.end()}});
    }
    return out;
}

// Offers one axis's pieces in turn. The pieces were found before any offer changed the model, so
// each is checked against the current faces first.
void offer_pieces(Polyhedron& model, const EdgeIdSet& known_bad, const AxisCandidate& item,
                  const std::vector<FaceRegion>& pieces, double tol, RecognitionResult& result, EdgeFaces& incidence) {
    if (switch_on("QF_TRACE")) {
        std::string line = "revolution axis " + fixed_vec(item.axis, 3) + " point " +
                           fixed_vec(step::scale(item.point, 10), 3) + " facets " + std::to_string(item.faces.size());
        trace_out(line);
    }
    for (const FaceRegion& piece : pieces) {
        const bool taken = std::any_of(piece.faces.begin(), piece.faces.end(),
                                       [&](Id f) { return !qel::at(model.faces, f); });
        // One missing face rules out the whole piece, because an earlier offer has already used
        // part of it.
        if (taken) continue;
        const std::set<Id> pinches = revolve_regions(model, piece.faces);
        // The faces touching no pinch vertex, gathered before the offer while the piece's faces
        // are all known to be live.
        FaceSet free;
        for (const Id f : piece.faces) {
            const auto nodes = face_nodes(model, f);
            if (std::none_of(nodes.begin(), nodes.end(), [&](Id n) { return pinches.contains(n); })) free.insert(f);
        }
        if (offer_surface(model, piece.faces, piece.surface, known_bad, tol, "revolution", result, &incidence)) continue;
        // Without pinches the reduced set would equal the piece just refused, so a second offer
        // would repeat the first.
        if (!pinches.empty() && free.size() >= kMinRetry)
            offer_surface(model, free, piece.surface, known_bad, tol, "revolution", result, &incidence);
    }
}

}  // namespace

void find_revolutions(Polyhedron& model, const EdgeIdSet& known_bad, const std::vector<AxisCandidate>& axes,
                      double tol, std::uint8_t kinds, RecognitionResult& result) {
    std::vector<AxisCandidate> work;
    EdgeFaces incidence = edge_faces(model.faces);
    std::vector<std::vector<FaceRegion>> found;
    {
        // Every search reads the same unchanged model: one provider for all.
        const Provider provider = build_provider(model);
        std::vector<Cluster> clusters = thin_clusters(provider, tol);
        share_axes(clusters, tol);
        // Cluster axes come before the caller's. Offers follow this order, so when two axes want
        // the same face the earlier one gets the first try.
        for (Cluster& c : clusters) work.push_back(std::move(c.candidate));
        for (AxisCandidate& c : caller_axes(model, axes, tol)) work.push_back(std::move(c));

        const Polyhedron& view = model;
        // The workers share the model, provider and incidence, which must stay unchanged until all
        // searches end. Results are matched to axes by index.
        found = parallel_map(work.size(), [&](std::uint64_t i) {
            const AxisCandidate& item = work[i];
            return find_revolution(view, provider, incidence, item.faces, item.point, item.axis, tol, kinds);
        });
    }

    // Offers change the model and the shared incidence, so they run one after another, after the
    // provider built from the old model has gone out of scope.
    for (std::size_t i = 0; i < work.size(); ++i)
        offer_pieces(model, known_bad, work[i], found[i], tol, result, incidence);
}

}  // namespace qel::facet
