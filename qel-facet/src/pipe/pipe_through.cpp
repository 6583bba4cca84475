// Pipe through points. The search raises the pole count by half each time
// (4, 6, 9, 13, ... 160), so at most eleven spines are fitted; every attempt
// clusters and fits from scratch. The worst distance is measured to the spine,
// not to the pipe's surface: the points are expected near the tube's centre.
#include "qel/facet/pipe/pipe_through.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numbers>
#include <string>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/pipe/point_chains.hpp"
#include "qel/facet/pipe/spine_fit.hpp"
#include "qel/step/bspline.hpp"
#include "qel/step/surface_eval.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

// Each parameter touches four consecutive poles in spline_lsq, so a smaller count would index
// outside its matrix.
constexpr std::uint64_t kMinPoles = 4;
constexpr std::uint64_t kMaxPoles = 160;
constexpr double kCornerTurn = std::numbers::pi / 3;  // a sharper turn between chords of r is a corner

Pipe pipe_of(std::vector<Vec3> spine, double r, const Vec3& ref_dir) {
    Pipe p;
    p.spine = std::move(spine);
    p.r = r;
    p.ref_dir = ref_dir;
    p.phi = {-std::numbers::pi, std::numbers::pi};
    return p;
}

// The largest distance of a point from the spine point at its own parameter;
// a point without parameter counts as infinitely far, NaN spreads.
double worst_spine_distance(const Surface& pipe, std::span<const Vec3> points) {
    const std::vector<Vec3>& spine = std::get<Pipe>(pipe).spine;
    double worst = 0;
    for (const Vec3& p : points) {
        const std::optional<Vec2> uv = pipe_uv(pipe, p);
        const double d = uv ? norm(sub(bspline_point(spine, (*uv)[1]), p)) : kInf;
        // A comparison with NaN is false, so without the explicit test a NaN distance would be
        // dropped and the fit would look better than it is.
        if (std::isnan(d) || d > worst) worst = d;
        if (std::isnan(worst)) break;
    }
    return worst;
}

void append_mm_point(std::string& out, const Vec3& p) {
    out += '[';
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) out += ", ";
        // Rounds to a tenth of a mm: 1.2345 becomes 123.45, then 123, and prints as 12.3.
        append_real(out, round_half_away(100 * p[i]) / 10);
    }
    out += ']';
}

}  // namespace

// Tries growing pole counts and remembers the fit with the smallest worst distance. The two bounds
// differ in role: target ends the search early, while limit decides at the end whether the best
// fit is returned at all. The clusters made here serve only to get the chain's length and to give
// up early when there is no chain.
std::optional<Surface> pipe_through(std::span<const Vec3> points, const std::vector<double>* weights, double r,
                                    double target, double limit) {
    const Clusters clusters = cluster_points(points, weights, r / 4);
    const std::optional<ChainParameters> chain =
        chain_parameters(clusters.centres, clusters.weights ? &*clusters.weights : nullptr);
    if (!chain) return std::nullopt;
    const double length = chain->length;

    // Starts with about one pole per tube diameter of chain length. For length 30 and r 1 this
    // gives 15, and later tries use 22, 33, 49, 73, 109 and 160.
    std::uint64_t k = saturating_cast<std::uint64_t>(std::ceil(length / (r + r)));
    k = std::min(std::max(k, kMinPoles), kMaxPoles);
    std::optional<Surface> best;
    double best_worst = kInf;
    for (;;) {
        std::optional<std::vector<Vec3>> spine = fit_spine(points, weights, r, k);
        std::optional<Vec3> dir;
        if (spine) dir = spine_ref_dir(*spine);
        // A failed fit or a missing reference direction does not end the search, since another
        // pole count may still succeed.
        if (spine && dir) {
            Surface pipe{pipe_of(std::move(*spine), r, *dir)};
            const double worst = worst_spine_distance(pipe, points);
            // More poles need not fit better, so a later try replaces the kept one only when it is
            // strictly nearer.
            if (!best || best_worst > worst) {
                best = std::move(pipe);
                best_worst = worst;
            }
            if (target >= worst) break;
        }
        // Tested before k grows, so the largest count is tried once and the loop then ends.
        if (k >= kMaxPoles) break;
        k = std::min(k + k / 2, kMaxPoles);
    }

    if (switch_on("QF_TRACE")) {
        std::string line = "pipe through: " + std::to_string(points.size()) + " points, len ";
        append_fixed(line, length * 10, 2);
        line += " mm, k up to " + std::to_string(k) + ", worst ";
        append_fixed(line, best ? best_worst * 10 : kInf, 4);
        line += " mm (on ";
        append_fixed(line, limit * 10, 4);
        line += ")";
        trace_out(line);
    }
    if (best && limit >= best_worst) return best;
    return std::nullopt;
}

// Interpolates linearly at arc length s. The values in arc must ascend for the binary search. With
// arc 0, 2, 5 and s = 3, the segment from 2 to 5 is chosen and x is 1/3. Values of s beyond either
// end give the end point.
Vec3 chain_point_at(std::span<const Vec3> centres, std::span<const double> arc, double s) {
    const std::size_t m = arc.size();
    if (m < 2 || centres.size() < m) fault("a chain point needs two positions");
    const std::size_t count = static_cast<std::size_t>(std::lower_bound(arc.begin(), arc.end(), s) - arc.begin());
    const std::size_t i = std::clamp<std::size_t>(count, 1, m - 1);
    // The tiny floor avoids 0/0 when two neighbouring positions share an arc length.
    const double x = std::clamp((s - arc[i - 1]) / std::max(arc[i] - arc[i - 1], 1e-300), 0.0, 1.0);
    return add(centres[i - 1], scale(sub(centres[i], centres[i - 1]), x));
}

// Finds sharp turns on the chain of clusters, then carries them back to the input points through
// their cell keys. The result has one flag per input point, all false when there is no chain or no
// corner.
std::vector<bool> spine_corners(std::span<const Vec3> points, const std::vector<double>* weights, double r) {
    const double cell = r / 4;
    const Clusters clusters = cluster_points(points, weights, cell);
    const std::optional<ChainParameters> chain =
        chain_parameters(clusters.centres, clusters.weights ? &*clusters.weights : nullptr);
    std::vector<bool> flags(points.size(), false);
    if (!chain) return flags;

    // Positions: the clusters in chain order, with their plain arc lengths.
    const std::vector<std::size_t> order = chain_order(chain->t);
    const std::size_t m = order.size();
    std::vector<Vec3> centres(m);
    std::vector<double> arc(m, 0.0);
    // Indexed by cluster number, whereas centres and arc are indexed by position along the chain;
    // the last loop needs the former.
    std::vector<double> arc_of_cluster(m, 0.0);
    for (std::size_t j = 0; j < m; ++j) {
        centres[j] = clusters.centres[order[j]];
        if (j > 0) arc[j] = arc[j - 1] + norm(sub(centres[j], centres[j - 1]));
        arc_of_cluster[order[j]] = arc[j];
    }
    // A chain implies at least two clusters, because weights must differ and a tree needs eight,
    // so the last element exists.
    const double total = arc[m - 1];

    std::vector<double> corners;
    for (std::size_t j = 0; j < m; ++j) {
        // Both chords need a full r of chain. With r 1 and total 10, only positions from 1 to 9
        // are tested, and a chain shorter than 2 r has no corners.
        if (!(r <= arc[j] && arc[j] <= total - r)) continue;
        const Vec3 a = chain_point_at(centres, arc, arc[j] - r);
        const Vec3 b = chain_point_at(centres, arc, arc[j] + r);
        // The angle between the incoming and outgoing chord is 0 on a straight run. A right-angled
        // bend gives pi/2 and counts as a corner; a 45 degree bend does not.
        const Vec3 u = sub(centres[j], a), v = sub(b, centres[j]);
        const double uu = dot(u, u), vv = dot(v, v);
        if (!(uu > 0 && vv > 0)) continue;
        const double angle = std::acos(std::clamp(dot(u, v) / (std::sqrt(uu) * std::sqrt(vv)), -1.0, 1.0));
        if (angle > kCornerTurn) corners.push_back(arc[j]);
    }

    if (switch_on("QF_TRACE")) {
        std::string line = "spine corners: " + std::to_string(m) + " points, ";
        append_fixed(line, total * 10, 1);
        line += " mm, at [";
        bool first = true;
        for (std::size_t j = 0; j < m; ++j) {
            // Exact comparison works because corners holds unchanged copies of the arc values.
            if (std::find(corners.begin(), corners.end(), arc[j]) == corners.end()) continue;
            if (!first) line += ", ";
            first = false;
            append_mm_point(line, centres[j]);
        }
        line += "]";
        trace_out(line);
    }

    if (corners.empty()) return flags;
    // Clusters come in ascending cell-key order: the n-th key is cluster n.
    std::map<CellKey, std::size_t> cluster_of;
    // The keys must use the same cell size as cluster_points above, or the numbering would no
    // longer match arc_of_cluster.
    for (const Vec3& p : points) cluster_of.emplace(cell_key(p, cell), 0);
    std::size_t next = 0;
    for (auto& entry : cluster_of) entry.second = next++;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double a = arc_of_cluster[cluster_of.at(cell_key(points[i], cell))];
        // Distance is measured along the chain, so a point close in space but on another stretch
        // of the tube is not flagged. Points of one cluster share their flag.
        for (const double s : corners)
            if (std::fabs(a - s) <= r) {
                flags[i] = true;
                break;
            }
    }
    return flags;
}

}  // namespace qel::facet
