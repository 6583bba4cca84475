// Thin facets: long narrow quadrilaterals (one pair of opposite sides short,
// the other more than twice as long and parallel) and polygons whose area is
// small against their perimeter. Regions of thin quads that face the axis of
// a cylinder found elsewhere and lie at one distance from it become rounds
// about that axis.
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/rounds/describe.hpp"
#include "qel/facet/rounds/find_shapes.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

constexpr double kParallelSides = 0.99985;  // cosine the long sides of a thin quad reach at least
constexpr double kThinRatio = 0.02;         // area / perimeter^2 below this is thin
constexpr double kMinLenTols = 100;         // short side of a thin quad: at least this many tol
constexpr double kNarrowNormals = 0.5;      // degrees: a region must bend more than this

// One way of reading the quad: sides (a0 a1) and (b0 b1) the long pair.
bool thin_way(const Vec3& a0, const Vec3& a1, const Vec3& b0, const Vec3& b1, double short_max, double min_len) {
    const Vec3 la = step::sub(a1, a0);
    const Vec3 lb = step::sub(b1, b0);
    const double sa = step::norm(la);
    const double sb = step::norm(lb);
    return short_max >= min_len && std::min(sa, sb) > 2 * short_max &&
           std::fabs(step::dot(la, lb)) / (sa * sb) > kParallelSides;
}

struct Axis {
    Vec3 axis;
    Vec3 point;
};

double axis_distance(const Vec3& p, const Axis& a) {
    const Vec3 w = step::sub(p, a.point);
    return step::norm(step::sub(w, step::scale(a.axis, step::dot(w, a.axis))));
}

// The facet faces the axis: its normal runs along the radial direction.
bool faces_axis(const ProviderFace& f, const Axis& a, double cos_a) {
    const Vec3 w = step::sub(f.centroid, a.point);
    const Vec3 radial = step::sub(w, step::scale(a.axis, step::dot(w, a.axis)));
    const double len = step::norm(radial);
    return len > 0 && std::fabs(step::dot(f.normal, radial) / len) >= cos_a;
}

bool at_distance(const ProviderFace& f, const Axis& a, double d0, double tol) {
    for (const Vec3& p : f.vertices)
        if (!(std::fabs(axis_distance(p, a) - d0) <= tol)) return false;
    return true;
}

}  // namespace

bool is_thin_quad(std::span<const Vec3> p, double min_len) {
    if (p.size() != 4) return false;
    const double s01 = step::norm(step::sub(p[1], p[0]));
    const double s12 = step::norm(step::sub(p[2], p[1]));
    const double s23 = step::norm(step::sub(p[3], p[2]));
    const double s30 = step::norm(step::sub(p[0], p[3]));
    return thin_way(p[0], p[1], p[3], p[2], std::max(s12, s30), min_len) ||
           thin_way(p[1], p[2], p[3], p[0], std::max(s01, s23), min_len);
}

bool is_thin_facet(const void* tol, const Provider& provider, Id facet) {
    const ProviderFace& f = provider_face(provider, facet);
    if (!f.vertices.empty()) {
        const double per = perimeter(f.vertices);
        if (per > 0 && f.area / (per * per) < kThinRatio) return true;
    }
    return is_thin_quad(f.vertices, kMinLenTols * *static_cast<const double*>(tol));
}

void attach_thin_facets(const Provider& provider, const std::vector<Id>& seeds, const FaceSet& candidates,
                        std::vector<Shape>& rounds, double tol, double angle, bool trace) {
    const double cos_a = std::cos(angle * std::numbers::pi / 180);
    std::vector<Axis> kept;
    for (const Shape& r : rounds) {
        if (r.facets.size() < 4 || r.is_cone()) continue;
        const Axis a{r.axis, r.centre};
        bool known = false;
        for (const Axis& k : kept)
            if (std::fabs(step::dot(a.axis, k.axis)) >= cos_a && axis_distance(a.point, k) <= tol) known = true;
        if (!known) kept.push_back(a);
    }
    std::vector<FaceSet> visited(kept.size());
    FaceSet rest = candidates;
    for (const Shape& r : rounds)
        for (const Id f : r.facets) rest.erase(f);

    for (const Id s : seeds) {
        if (rest.empty()) break;
        if (!rest.contains(s)) continue;
        const ProviderFace& sf = provider_face(provider, s);
        if (!is_thin_quad(sf.vertices, kMinLenTols * tol)) continue;
        for (std::size_t j = 0; j < kept.size(); ++j) {
            if (visited[j].contains(s)) continue;
            const Axis& a = kept[j];
            if (!faces_axis(sf, a, cos_a)) continue;
            double d0 = 0;
            for (const Vec3& p : sf.vertices) d0 += axis_distance(p, a);
            d0 /= static_cast<double>(sf.vertices.size());
            if (!at_distance(sf, a, d0, tol)) continue;
            std::vector<Id> region{s};
            FaceSet in_region{s};
            for (std::size_t k = 0; k < region.size(); ++k) {
                const Id g = region[k];
                if (g >= provider.neighbours.size()) continue;
                for (const Id t : provider.neighbours[g]) {
                    if (!rest.contains(t) || in_region.contains(t)) continue;
                    const ProviderFace& tf = provider_face(provider, t);
                    if (!thin_facet(tf) || !faces_axis(tf, a, cos_a) || !at_distance(tf, a, d0, tol)) continue;
                    region.push_back(t);
                    in_region.insert(t);
                }
            }
            visited[j].insert(region.begin(), region.end());
            if (region.size() < 3 || count_directions(facet_refs(provider, region), kNarrowNormals) != 3) continue;
            const auto e = describe_round(provider, region, a.axis, a.point, tol, angle, kRoundGrid);
            if (!e) continue;
            if (trace)
                trace_out("coaxial " + std::to_string(s) + ": n=" + std::to_string(region.size()) + " ok=" +
                          std::to_string(e->fits) + " r=" + fixed_text(e->shape.r_mid * 10, 3));
            if (e->fits >= region.size()) {
                for (const Id f : e->shape.facets) rest.erase(f);
                rounds.push_back(e->shape);
                break;
            }
        }
    }
}

}  // namespace qel::facet
