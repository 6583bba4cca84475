// detect_round: from one seed facet to the round it lies on.
//
// 1. Collect about a dozen thin facets around the seed (breadth first) and
//    keep up to four whose normals differ from the seed's and each other's.
// 2. Fit a start estimate to the seed with each kept facet and each pair of
//    them; grow each estimate coarsely (twice the tolerances) and keep the one
//    whose region shows the most distinct normals.
// 3. Grow finely with it, then refit to the region and grow again until the
//    region stops changing (at most 20 times); when a region comes back, the
//    refits run in a cycle, and its state at the 20th refit is taken at once.
// 4. Refuse a seed that does not fit its own round, a region of fewer than
//    three directions, and a region whose widest facet is far wider than its
//    typical one (a plane corner, not a rounding).
// 5. Apply the caller's axis hints or snap the axis to a coordinate axis, then
//    measure the round: angular coverage, axial extent, radii on the grid.
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <numbers>
#include <set>

#include "qel/core/angles.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/sorting.hpp"
#include "qel/facet/rounds/detect.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr double kDegToRad = std::numbers::pi / 180;
constexpr std::size_t kNeighbourhood = 12;   // facets collected around the seed
constexpr std::size_t kDirections = 4;       // distinct directions kept for start estimates
constexpr double kAnyBend = 0.999999999999;  // any two non-parallel normals differ at this cosine
constexpr int kRefinements = 20;             // refit-and-regrow rounds at most
constexpr double kWidthRatio = 10;           // widest facet over the median width of a rounding
constexpr double kCylinderGrid = 0.005;      // radius step tried first for a cylinder

// Adds ids to the consulted list. The growths from one seed read mostly the same
// facets again (on a closed round, every growth reads all of them), so before the
// list would outgrow its storage its repeats are dropped: it stays within about
// twice the facets read instead of the sum of every growth.
void append(std::vector<Id>* consulted, std::span<const Id> ids) {
    if (!consulted)
        return;
    if (consulted->size() + ids.size() > consulted->capacity()) {
        sort_distinct(*consulted);
    }
    consulted->insert(consulted->end(), ids.begin(), ids.end());
}

// The allowed facets of a detection as marks over the facet ids, one array
// per thread: a growth asks about every neighbour it meets, and a merge or
// re-measure allows thousands of facets. Each detection takes a new mark, so
// nothing is cleared between detections.
thread_local FacetStamps allowed_marks;

FacetFilter detection_filter(const DetectHints& hints) {
    FacetFilter filter{hints.allowed, hints.free};
    if (!hints.allowed || hints.allowed->empty())
        return filter;
    FacetStamps& am = allowed_marks;
    const std::uint32_t mark = am.next(*hints.allowed->rbegin() + 1);
    for (const Id f : *hints.allowed) am.stamps[f] = mark;
    filter.marks = &am.stamps;
    filter.mark = mark;
    return filter;
}

// Up to about a dozen thin facets around the seed, breadth first.
std::vector<Id> neighbourhood(const Provider& provider, Id seed, const FacetFilter& filter) {
    std::set<Id> visited{seed};
    std::deque<Id> queue{seed};
    std::vector<Id> collected;
    while (!queue.empty()) {
        const Id f = queue.front();
        queue.pop_front();
        if (collected.size() >= kNeighbourhood)
            break;
        if (f >= provider.neighbours.size())
            continue;
        for (const Id g : provider.neighbours[f]) {
            if (visited.contains(g) || !filter.admits(g))
                continue;
            visited.insert(g);
            if (thin_facet(provider_face(provider, g))) {
                collected.push_back(g);
                queue.push_back(g);
            }
        }
    }
    return collected;
}

// Up to four facets whose normals differ from the seed's and from each other's.
std::vector<const ProviderFace*> distinct_directions(const ProviderFace& seed, const FacetRefs& collected,
                                                     double threshold) {
    std::vector<const ProviderFace*> kept;
    for (const ProviderFace* f : collected) {
        if (!(step::dot(f->normal, seed.normal) < threshold))
            continue;
        if (std::all_of(kept.begin(), kept.end(),
                        [&](const ProviderFace* k) { return step::dot(f->normal, k->normal) < threshold; }))
            kept.push_back(f);
        if (kept.size() == kDirections)
            break;
    }
    return kept;
}

Vec3 axis_point(const ConeEstimate& e) {
    return step::add(step::add(step::scale(e.u, e.cx), step::scale(e.v, e.cy)), step::scale(e.axis, e.h0));
}

// Two estimates that describe the same cone within a tenth of the tolerance.
bool same_estimate(const ConeEstimate& a, const ConeEstimate& e, double tol) {
    return step::dot(a.axis, e.axis) >= 0.9999996 && std::fabs(a.taper - e.taper) <= 0.001 &&
           step::distance_from_line(axis_point(a), axis_point(e), e.axis) <= 0.1 * tol &&
           std::fabs(a.r - (e.r + e.taper * (a.h0 - e.h0))) <= 0.1 * tol;
}

std::vector<ConeEstimate> start_candidates(const ProviderFace& seed, const std::vector<const ProviderFace*>& kept,
                                           double tol) {
    std::vector<ConeEstimate> out;
    auto consider = [&](FacetRefs group) {
        const auto e = start_estimate(group);
        if (!e)
            return;
        if (std::none_of(out.begin(), out.end(), [&](const ConeEstimate& c) { return same_estimate(*e, c, tol); }))
            out.push_back(*e);
    };
    for (std::size_t i = 0; i < kept.size(); ++i) {
        consider({&seed, kept[i]});
        for (std::size_t j = i + 1; j < kept.size(); ++j) consider({&seed, kept[i], kept[j]});
    }
    return out;
}

// The first coordinate axis (x, y, z) within 2 degrees of the axis, signed like it.
std::optional<Vec3> snapped_axis(const Vec3& axis) {
    for (int i = 0; i < 3; ++i)
        if (std::fabs(axis[i]) >= kCosTwoDegrees) {
            Vec3 e{0, 0, 0};
            e[i] = axis[i] > 0 ? 1 : -1;
            return e;
        }
    return std::nullopt;
}

double half_diameter_on_grid(double r, double grid) { return round_half_even(2 * r / grid) * grid / 2; }

DetectError refuse(Id seed, const char* message) { return DetectError{seed, message}; }

}  // namespace

bool same_ids(std::vector<Id> a, std::vector<Id> b) {
    for (std::vector<Id>* v : {&a, &b}) {
        sort_distinct(*v);
    }
    return a == b;
}

std::variant<DetectError, DetectCourse> detect_course(const Provider& provider, Id seed, double tol, double angle,
                                                      const DetectHints& hints) {
    const ProviderFace& seed_face = provider_face(provider, seed);
    const double sin_a = std::sin(angle * kDegToRad);
    const Id seeds[] = {seed};
    append(hints.consulted, seeds);

    const FacetFilter filter = detection_filter(hints);
    const std::vector<Id> near = neighbourhood(provider, seed, filter);
    append(hints.consulted, near);
    const FacetRefs collected = facet_refs(provider, near);
    std::vector<const ProviderFace*> kept = distinct_directions(seed_face, collected, std::cos(angle * kDegToRad));
    if (kept.size() < 2)
        kept = distinct_directions(seed_face, collected, kAnyBend);

    const std::vector<ConeEstimate> candidates = start_candidates(seed_face, kept, tol);
    if (candidates.empty())
        return refuse(seed, "no start estimate: facet and neighbours are coplanar");

    // Coarse growth: the candidate whose region shows the most normal cells, then the most facets.
    std::size_t best = 0;
    std::uint64_t best_cells = 0;
    std::size_t best_size = 0;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        const std::vector<Id> region =
            grow_region(provider, seeds, candidates[c], 2 * tol, std::sin(2 * angle * kDegToRad), filter);
        append(hints.consulted, region);
        const std::uint64_t cells = count_normal_cells(facet_refs(provider, region));
        if (c == 0 || cells > best_cells || (cells == best_cells && region.size() > best_size)) {
            best = c;
            best_cells = cells;
            best_size = region.size();
        }
    }

    std::vector<Id> first = grow_region(provider, seeds, candidates[best], tol, sin_a, filter);
    append(hints.consulted, first);
    auto [estimate, region] = refine_region(
        candidates[best], std::move(first), kRefinements,
        [&](const std::vector<Id>& r) { return start_estimate(facet_refs(provider, r)); },
        [&](const ConeEstimate& e) {
            std::vector<Id> grown = grow_region(provider, seeds, e, tol, sin_a, filter);
            append(hints.consulted, grown);
            return grown;
        });

    // With an axis and no point the region is final here, so a caller that
    // needs more facets learns it before the round is measured.
    if (hints.axis && !hints.point && region.size() < hints.least)
        return refuse(seed, "region smaller than the caller needs");
    if (!facet_fits(seed_face, estimate, tol, sin_a))
        return refuse(seed, "seed facet does not fit the detected shape");
    FacetRefs facets = facet_refs(provider, region);
    if (count_directions(facets, angle) < 3)
        return refuse(seed, "fewer than 3 distinct facet directions");

    std::vector<double> spans;
    spans.reserve(facets.size());
    double widest = 0;
    for (const ProviderFace* f : facets) {
        spans.push_back(facet_span(*f, estimate).span);
        if (spans.back() > widest)
            widest = spans.back();
    }
    const double median = upper_median(spans).value_or(0);
    if (widest > kWidthRatio * std::max(median, 1e-9))
        return refuse(seed, "facet widths do not fit a rounding");
    return DetectCourse{estimate, std::move(region), widest};
}

DetectResult finish_detection(const Provider& provider, Id seed, DetectCourse course, double tol, double angle,
                              bool snap_axes, double grid, const DetectHints& hints) {
    const double sin_a = std::sin(angle * kDegToRad);
    const Id seeds[] = {seed};
    ConeEstimate& estimate = course.estimate;
    std::vector<Id>& region = course.region;
    FacetRefs facets = facet_refs(provider, region);
    bool axis_snapped = false;
    if (hints.axis && hints.point) {
        if (const auto fit = fit_about_line(facets, *hints.axis, *hints.point)) {
            estimate = *fit;
            region = grow_region(provider, seeds, estimate, tol, sin_a, detection_filter(hints));
            append(hints.consulted, region);
            facets = facet_refs(provider, region);
        }
    } else if (hints.axis) {
        if (const auto fit = fit_about_axis(facets, *hints.axis))
            estimate = *fit;
    } else if (snap_axes) {
        if (const auto axis = snapped_axis(estimate.axis)) {
            const auto fit = fit_about_axis(facets, *axis);
            if (fit && rms_residual(facets, *fit) <= tol) {
                estimate = *fit;
                axis_snapped = true;
            }
        }
    }
    return round_statistics(facets, region, estimate, axis_snapped, course.widest, tol, angle, grid);
}

DetectResult detect_round(const Provider& provider, Id seed, double tol, double angle, bool snap_axes, double grid,
                          const DetectHints& hints) {
    auto course = detect_course(provider, seed, tol, angle, hints);
    if (DetectError* e = std::get_if<DetectError>(&course))
        return std::move(*e);
    return finish_detection(provider, seed, std::move(std::get<DetectCourse>(course)), tol, angle, snap_axes, grid,
                            hints);
}

Shape round_statistics(const FacetRefs& facets, std::span<const Id> ids, const ConeEstimate& e, bool axis_snapped,
                       double widest, double tol, double angle, double grid) {
    Shape s;
    // Angular coverage: facet ranges merged where they meet within `angle`,
    // the last range joining the first across 360 degrees.
    std::vector<FacetSpan> spans;
    spans.reserve(facets.size());
    for (const ProviderFace* f : facets) spans.push_back(facet_span(*f, e));
    std::sort(spans.begin(), spans.end(), [](const FacetSpan& a, const FacetSpan& b) {
        const auto c = total_cmp(a.start, b.start);
        return c != 0 ? c < 0 : total_less(a.span, b.span);
    });
    struct Interval {
        double start, end;
    };
    std::vector<Interval> merged;
    for (const FacetSpan& f : spans) {
        if (!merged.empty() && f.start <= merged.back().end + angle)
            merged.back().end = std::max(merged.back().end, f.start + f.span);
        else
            merged.push_back({f.start, f.start + f.span});
    }
    if (merged.size() >= 2 && merged.back().end + angle >= 360 + merged.front().start) {
        merged.back().end = std::max(merged.back().end, 360 + merged.front().end);
        merged.erase(merged.begin());
    }
    if (!merged.empty()) {
        const Interval* cover = &merged.front();
        for (const Interval& m : merged)
            if (m.end - m.start > cover->end - cover->start)
                cover = &m;
        const double length = cover->end - cover->start;
        s.full = length >= 360 - angle;
        s.start = s.full ? 0.0 : rem_euclid(cover->start, 360);
        s.sweep = s.full ? 360.0 : length;
    }

    // Axial extent.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const ProviderFace* f : facets)
        for (const Vec3& p : f->vertices) {
            const double h = step::dot(p, e.axis);
            if (h < lo)
                lo = h;
            if (h > hi)
                hi = h;
        }
    s.len = hi - lo;
    const double mid = (lo + hi) / 2;
    s.centre = step::add(step::add(step::scale(e.u, e.cx), step::scale(e.v, e.cy)), step::scale(e.axis, mid));

    // End radii, a cylinder when they are within the tolerance, then snapped.
    auto radius_at = [&](double h) { return e.r + e.taper * (h - e.h0); };
    double r_lo = radius_at(lo), r_hi = radius_at(hi);
    s.r_mid = radius_at(mid);
    if (std::tan(angle * kDegToRad) > std::fabs(e.taper) && std::fabs(r_hi - r_lo) <= 2 * tol)
        r_lo = r_hi = s.r_mid;
    if (grid != 0) {
        if (r_lo != r_hi) {
            r_lo = half_diameter_on_grid(r_lo, grid);
            r_hi = half_diameter_on_grid(r_hi, grid);
        } else {
            r_lo = r_hi = snap_cylinder_radius(r_lo, tol, grid);
        }
    }
    s.r = (r_lo + r_hi) / 2;
    s.taper = s.len > 1e-12 ? (r_hi - r_lo) / s.len : 0.0;
    s.fit_taper = e.taper;
    s.chord_r = s.r_mid * std::cos(widest / 2 * kDegToRad);
    s.rms = rms_residual(facets, e);
    s.normal_cells = count_normal_cells(facets);
    s.axis = e.axis;
    s.u = e.u;
    s.v = e.v;
    s.sense = e.sense;
    s.facets.assign(ids.begin(), ids.end());
    s.axis_snapped = axis_snapped;
    return s;
}

double snap_cylinder_radius(double r, double tol, double grid) {
    if (grid == 0) return r;
    const double fine = round_half_even(r / kCylinderGrid) * kCylinderGrid;
    return std::fabs(fine - r) <= 0.2 * tol ? fine : half_diameter_on_grid(r, grid);
}

}  // namespace qel::facet
