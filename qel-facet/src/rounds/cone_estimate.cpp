// Fits of a cylinder or cone to plane facets: the axis from the facet normals
// (the normals of a round's wall are all perpendicular to its axis, or on a
// cone all at one angle to it), the axis position, radius and taper from a
// circle fit of the vertices seen along the axis. Every vertex of every facet
// takes part, shared vertices once per facet.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <span>

#include "qel/core/numerics.hpp"
#include "qel/facet/geometry/circle_fit.hpp"
#include "qel/facet/geometry/residual_bounds.hpp"
#include "qel/facet/geometry/linalg.hpp"
#include "qel/facet/geometry/torus_sums.hpp"
#include "qel/facet/rounds/detect.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr double kThinSpectrum = 1e-9;  // a middle eigenvalue below this share of the trace leaves the axis open

// Estimate with its frame for `axis` and nothing else set.
ConeEstimate framed(const Vec3& axis) {
    ConeEstimate e;
    e.axis = axis;
    axis_frame(axis, e.u, e.v);
    return e;
}

// +1 when the area-weighted radial components of the facet normals sum to >= 0.
std::int32_t wall_sense(const FacetRefs& facets, const ConeEstimate& e) {
    double sum = 0;
    for (const ProviderFace* f : facets) {
        const double qx = step::dot(f->centroid, e.u) - e.cx;
        const double qy = step::dot(f->centroid, e.v) - e.cy;
        const double q = std::hypot(qx, qy);
        if (q < 1e-12)
            continue;
        sum += f->area * (step::dot(f->normal, e.u) * qx + step::dot(f->normal, e.v) * qy) / q;
    }
    return sum >= 0 ? 1 : -1;
}

// The axis from the area-weighted scatter of the normals about `mean`: the
// eigenvector of the smallest eigenvalue, its largest component positive.
std::optional<Vec3> scatter_axis(const FacetRefs& facets, const Vec3& mean) {
    Mat3 m{};
    for (const ProviderFace* f : facets) {
        const Vec3 d = step::sub(f->normal, mean);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i][j] += f->area * d[i] * d[j];
    }
    const Eigen3 eig = jacobi_eigen(m);
    const double trace = eig.values[0] + eig.values[1] + eig.values[2];
    if (!(trace > 0) || !(eig.values[1] > kThinSpectrum * trace))
        return std::nullopt;
    Vec3 axis = eig.vectors[0];
    int big = 0;
    if (std::fabs(axis[1]) > std::fabs(axis[big]))
        big = 1;
    if (std::fabs(axis[2]) > std::fabs(axis[big]))
        big = 2;
    if (axis[big] < 0)
        axis = step::scale(axis, -1);
    return axis;
}

using NormalCell = std::array<std::int64_t, 3>;

NormalCell normal_cell(const ProviderFace& f) {
    NormalCell cell{};
    for (int i = 0; i < 3; ++i) cell[i] = saturating_cast<std::int64_t>(round_half_even(f.normal[i] * 100));
    return cell;
}

// Whether the normals fall into at least `wanted` distinct cells; stops as
// soon as they do, so a wall's first few facets usually settle it.
bool has_normal_cells(const FacetRefs& facets, std::size_t wanted) {
    std::vector<NormalCell> seen;
    seen.reserve(wanted);
    for (const ProviderFace* f : facets) {
        const NormalCell cell = normal_cell(*f);
        if (std::find(seen.begin(), seen.end(), cell) != seen.end()) continue;
        seen.push_back(cell);
        if (seen.size() >= wanted) return true;
    }
    return false;
}

}  // namespace

FacetRefs facet_refs(const Provider& provider, std::span<const Id> ids) {
    FacetRefs out;
    out.reserve(ids.size());
    for (const Id id : ids) out.push_back(&provider_face(provider, id));
    return out;
}

std::optional<ConeEstimate> fit_about_axis(const FacetRefs& facets, const Vec3& axis) {
    ConeEstimate e = framed(axis);
    std::size_t count = 0;
    for (const ProviderFace* f : facets) count += f->vertices.size();
    // The circle fit keeps every stride-th point of a long list; only those are
    // projected, while the mean height takes every vertex.
    const std::size_t stride = circle_fit_stride(count);
    std::vector<Vec3> pts;
    pts.reserve(count / stride + 1);
    double hsum = 0;
    std::size_t until_kept = 0;  // vertices before the next kept one
    for (const ProviderFace* f : facets)
        for (const Vec3& p : f->vertices) {
            const double h = step::dot(p, axis);
            hsum += h;
            if (until_kept == 0) {
                pts.push_back({step::dot(p, e.u), step::dot(p, e.v), h});
                until_kept = stride;
            }
            --until_kept;
        }
    if (pts.empty())
        return std::nullopt;
    e.h0 = hsum / static_cast<double>(count);
    const auto fit = fit_cone_circle(pts, e.h0);
    if (!fit)
        return std::nullopt;
    e.cx = fit->center[0];
    e.cy = fit->center[1];
    e.r = fit->r0;
    e.taper = fit->k;
    e.sense = wall_sense(facets, e);
    return e;
}

std::optional<ConeEstimate> fit_about_line(const FacetRefs& facets, const Vec3& axis, const Vec3& point) {
    ConeEstimate e = framed(axis);
    e.cx = step::dot(point, e.u);
    e.cy = step::dot(point, e.v);
    std::vector<std::array<double, 2>> th;  // (height, distance from the axis line)
    double tsum = 0, rsum = 0;
    for (const ProviderFace* f : facets)
        for (const Vec3& p : f->vertices) {
            const double t = step::dot(p, axis);
            const double rho = std::hypot(step::dot(p, e.u) - e.cx, step::dot(p, e.v) - e.cy);
            th.push_back({t, rho});
            tsum += t;
            rsum += rho;
        }
    if (th.empty())
        return std::nullopt;
    const double n = static_cast<double>(th.size());
    e.h0 = tsum / n;
    double num = 0, den = 0;
    for (const auto& [t, rho] : th) {
        num += (t - e.h0) * rho;
        den += (t - e.h0) * (t - e.h0);
    }
    e.taper = den > 1e-12 ? num / den : 0.0;
    e.r = rsum / n;
    if (!(e.r > 0))
        return std::nullopt;
    e.sense = wall_sense(facets, e);
    return e;
}

double rms_residual(const FacetRefs& facets, const ConeEstimate& e) {
    double sum = 0;
    std::size_t n = 0;
    for (const ProviderFace* f : facets)
        for (const Vec3& p : f->vertices) {
            const double rho = std::hypot(step::dot(p, e.u) - e.cx, step::dot(p, e.v) - e.cy);
            const double d = rho - (e.r + e.taper * (step::dot(p, e.axis) - e.h0));
            sum += d * d;
            ++n;
        }
    return n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n));
}

std::optional<Bounds> rms_residual_bounds(const FacetRefs& facets, const ConeEstimate& e) {
    // The vertices are copied a block at a time into one list, so that their
    // squares are summed a few points side by side; the bounds hold in any
    // order of summation, so the blocks' sums simply add up. A facet too large
    // for a block is summed where its vertices lie.
    constexpr std::size_t kBlock = 256;  // vertices per block
    const RadialCone cone{e.u, e.v, e.axis, e.cx, e.cy, e.h0, e.r, e.taper};
    ResidualSquares squares;
    const auto add = [&](std::span<const Vec3> points) {
        const RadialSquares sums = radial_squares(points, cone);
        squares.add_sums(sums.squares, sums.errors, points.size());
        if (!sums.valid) squares.invalidate();
    };
    std::array<Vec3, kBlock> block;
    std::size_t used = 0;
    for (const ProviderFace* f : facets) {
        const std::span<const Vec3> v = f->vertices;
        if (used + v.size() > kBlock) {
            add({block.data(), used});
            used = 0;
        }
        if (v.size() > kBlock) {
            add(v);
            continue;
        }
        std::copy(v.begin(), v.end(), block.begin() + static_cast<std::ptrdiff_t>(used));
        used += v.size();
    }
    add({block.data(), used});
    return squares.rms();
}

std::optional<ConeEstimate> start_estimate(const FacetRefs& facets, const std::optional<Vec3>& axis) {
    if (axis)
        return fit_about_axis(facets, *axis);
    // Uncentred scatter first; with three or more distinct normals the scatter
    // about the mean normal too, which finds the axis of a cone.
    std::vector<Vec3> means{Vec3{0, 0, 0}};
    if (has_normal_cells(facets, 3)) {
        Vec3 mean{0, 0, 0};
        double total = 0;
        for (const ProviderFace* f : facets) {
            mean = step::add(mean, step::scale(f->normal, f->area));
            total += f->area;
        }
        means.push_back(total > 0 ? step::divide(mean, total) : mean);
    }
    std::vector<ConeEstimate> fits;
    for (const Vec3& mean : means) {
        const auto dir = scatter_axis(facets, mean);
        if (!dir)
            continue;
        if (auto fit = fit_about_axis(facets, *dir))
            fits.push_back(*fit);
    }
    if (fits.empty())
        return std::nullopt;
    // The residuals only choose between two fits: a lone fit needs none.
    if (fits.size() == 1)
        return fits.front();
    // The lower rms residual wins, the first fit on a tie. Bounds from square
    // roots settle nearly every choice; only a near tie needs the rms itself.
    if (fits.size() == 2) {
        const auto first = rms_residual_bounds(facets, fits[0]);
        const auto second = rms_residual_bounds(facets, fits[1]);
        if (first && second) {
            if (second->hi < first->lo)
                return fits[1];
            if (second->lo >= first->hi)
                return fits[0];
        }
    }
    std::size_t best = 0;
    double best_score = rms_residual(facets, fits[0]);
    for (std::size_t i = 1; i < fits.size(); ++i)
        if (const double score = rms_residual(facets, fits[i]); score < best_score) {
            best = i;
            best_score = score;
        }
    return fits[best];
}

int count_directions(const FacetRefs& facets, double angle) {
    const double c = std::cos(angle * std::numbers::pi / 180);
    std::vector<Vec3> reps;
    for (const ProviderFace* f : facets) {
        const bool distinct =
            std::all_of(reps.begin(), reps.end(), [&](const Vec3& n) { return step::dot(f->normal, n) < c; });
        if (distinct) {
            reps.push_back(f->normal);
            if (reps.size() == 3)
                break;
        }
    }
    return static_cast<int>(reps.size());
}

std::uint64_t count_normal_cells(const FacetRefs& facets) {
    // A sorted list instead of a tree: regions run to thousands of facets and
    // this is counted for every candidate growth.
    std::vector<NormalCell> cells;
    cells.reserve(facets.size());
    for (const ProviderFace* f : facets) cells.push_back(normal_cell(*f));
    std::sort(cells.begin(), cells.end());
    return static_cast<std::uint64_t>(std::unique(cells.begin(), cells.end()) - cells.begin());
}

}  // namespace qel::facet
