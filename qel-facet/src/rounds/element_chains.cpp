// Element chains. The strips of a turned profile are found one by one, each
// with its own axis, so a shaft's cylinders and cones come out slightly tilted
// against each other and their ends overlap or leave gaps. The chain takes the
// largest element's axis as the reference, fits every element again about it,
// then lets each pair of neighbouring elements (facets that share an edge) meet
// at the mean of their facing ends with one radius there: a cylinder keeps its
// radius, a cone takes the cylinder's, and two cones meet at their mean radius
// on the diameter grid. Finally every element is recentred on the reference
// axis with the length, radius and taper of its joined ends.
#include "qel/facet/rounds/element_chains.hpp"

#include <algorithm>
#include <cmath>

#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr double kGrid = 0.001;          // diameter step of the re-detection and of cone joints
constexpr double kJoinGap = 2.0;         // ends and radii within this many tol meet
constexpr double kRedetectShift = 5.0;   // a re-detection may move the fitted radius this many tol
constexpr double kFlatTaper = 1e-6;      // up to this taper an element is a cylinder
constexpr double kShortLength = 1e-12;   // no taper on an element this short

struct Ends {
    double start = 0, end = 0;      // axial stations along the reference axis
    double r_start = 0, r_end = 0;  // radii there
};

bool cylinder(const Shape& s) { return std::abs(s.taper) <= kFlatTaper; }

// The element detected again about the reference axis, or the element itself.
Shape redetect(const Provider& provider, const Shape& s, const Vec3& axis, double tol, double angle,
               const ElementDetection& detect) {
    if (!detect.round || s.facets.empty()) return s;
    const bool ambiguous = s.ambiguous();
    std::optional<Shape> found = detect.round(provider, s.facets.front(), tol, angle, kGrid, axis,
                                              ambiguous ? std::optional<Vec3>(s.centre) : std::nullopt, s.facets);
    if (!found || found->full != s.full || !(std::abs(found->r_mid - s.r_mid) <= kRedetectShift * tol)) return s;
    found->facets = s.facets;
    if (ambiguous || !detect.profile) return *found;
    return detect.profile(provider, *found, tol, angle, kGrid);
}

// True when a facet of k has a provider neighbour among l's facets.
bool adjacent(const Provider& provider, const Shape& k, const Shape& l) {
    const FaceSet of_l(l.facets.begin(), l.facets.end());
    for (const Id f : k.facets)
        for (const Id g : qel::at(provider.neighbours, f))
            if (of_l.contains(g)) return true;
    return false;
}

void join(const Shape& k, const Shape& l, Ends& a, Ends& b, double tol) {
    struct Pick {
        double* ka;
        double* kr;
        double* la;
        double* lr;
    };
    const Pick picks[4] = {{&a.start, &a.r_start, &b.start, &b.r_start},
                           {&a.start, &a.r_start, &b.end, &b.r_end},
                           {&a.end, &a.r_end, &b.start, &b.r_start},
                           {&a.end, &a.r_end, &b.end, &b.r_end}};
    const Pick* best = nullptr;
    double best_gap = 0;
    for (const Pick& pick : picks) {
        const double gap = std::abs(*pick.ka - *pick.la);
        if (!(gap <= kJoinGap * tol)) continue;
        if (!best || gap < best_gap) {
            best = &pick;
            best_gap = gap;
        }
    }
    if (!best) return;
    const double y = *best->kr, z = *best->lr;
    if (!(std::abs(y - z) <= kJoinGap * tol)) return;
    double radius;
    if (cylinder(k)) {
        radius = y;
    } else if (cylinder(l)) {
        radius = z;
    } else {
        const double mean = (y + z) / 2;
        radius = round_half_even(2 * mean / kGrid) * kGrid / 2;
    }
    const double station = (*best->ka + *best->la) / 2;
    *best->ka = *best->la = station;
    *best->kr = *best->lr = radius;
}

}  // namespace

std::vector<Shape> chain_elements(const Provider& provider, const std::vector<Shape>& elements, double tol,
                                  double angle, const ElementDetection& detect) {
    if (elements.empty()) return {};
    std::size_t ref = 0;
    double ref_size = elements[0].len * elements[0].r_mid * elements[0].sweep;
    for (std::size_t i = 1; i < elements.size(); ++i) {
        const double size = elements[i].len * elements[i].r_mid * elements[i].sweep;
        if (size >= ref_size) {
            ref = i;
            ref_size = size;
        }
    }
    const Vec3 axis = elements[ref].axis;
    const Vec3 origin = elements[ref].centre;

    std::vector<Shape> out;
    out.reserve(elements.size());
    for (const Shape& s : elements) out.push_back(redetect(provider, s, axis, tol, angle, detect));

    std::vector<Ends> ends;
    ends.reserve(out.size());
    for (const Shape& s : out) {
        const double t = dot(sub(s.centre, origin), axis);
        const double half_rise = s.taper * s.len / 2;
        ends.push_back({t - s.len / 2, t + s.len / 2, s.r - half_rise, s.r + half_rise});
    }

    for (std::size_t k = 0; k < out.size(); ++k)
        for (std::size_t l = k + 1; l < out.size(); ++l)
            if (adjacent(provider, out[k], out[l])) join(out[k], out[l], ends[k], ends[l], tol);

    for (std::size_t i = 0; i < out.size(); ++i) {
        Shape& s = out[i];
        const Ends& e = ends[i];
        const double old_r = s.r;
        s.centre = add(origin, scale(axis, (e.start + e.end) / 2));
        s.len = e.end - e.start;
        s.r = (e.r_start + e.r_end) / 2;
        s.taper = s.len > kShortLength ? (e.r_end - e.r_start) / s.len : 0;
        if (old_r > 0) s.chord_r *= s.r / old_r;
    }
    return out;
}

}  // namespace qel::facet
