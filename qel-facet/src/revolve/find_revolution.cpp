// Revolution search about one axis. Every given facet that could lie on a
// surface of revolution about the axis (seen edge-on from the axis, spanning
// less than 45 degrees round it) gets its normal in profile coordinates; the
// profile zones of those facets say which smooth stretch of the profile each
// one belongs to. Bands are then grown from the largest facets first, and the
// bands that share rings settle their ownership at the end.
#include "qel/facet/revolve/find_revolution.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/facet/geometry/linalg.hpp"
#include "revolution_search.hpp"

namespace qel::facet {

using step::Vec2;
using step::Vec3;

namespace {

constexpr double kOnAxis = 1e-9;         // a centroid this close to the axis has no radial direction
constexpr double kMaxTangential = 0.05;  // largest normal part along the turning direction
constexpr double kMaxSpanDeg = 45;       // a facet wrapping this far round the axis is no profile facet

struct RevolutionFrame {
    Vec3 e1{};
    Vec3 e2{};
};

// An angle brought into [-pi, pi).
double wrap_pi(double angle) {
    constexpr double pi = std::numbers::pi;
    double w = std::fmod(angle + pi, 2 * pi);
    if (w < 0) w += 2 * pi;
    return w - pi;
}

// Degrees the vertices of the polygon spread round the axis, measured from the
// first vertex.
double angular_span(std::span<const Vec3> vertices, const Vec3& p, const RevolutionFrame& f) {
    std::vector<double> angles;
    angles.reserve(vertices.size());
    for (const Vec3& v : vertices) {
        const Vec3 d = step::sub(v, p);
        angles.push_back(std::atan2(step::dot(f.e2, d), step::dot(f.e1, d)));
    }
    return span_deg(angles);
}

// The facet's unit normal in profile coordinates, when the facet qualifies.
std::optional<Vec2> profile_normal(const ProviderFace& pf, const Vec3& p, const Vec3& a, const RevolutionFrame& frame) {
    const Vec3 d = step::sub(pf.centroid, p);
    const Vec3 v = step::sub(d, step::scale(a, step::dot(a, d)));
    const double r = step::norm(v);
    if (r < kOnAxis) return std::nullopt;
    const Vec3 u = step::scale(v, 1 / r);
    if (std::fabs(step::dot(pf.normal, step::cross(a, u))) > kMaxTangential) return std::nullopt;
    if (angular_span(pf.vertices, p, frame) >= kMaxSpanDeg) return std::nullopt;
    const double mr = step::dot(pf.normal, u), mz = step::dot(pf.normal, a);
    const double len = std::hypot(mr, mz);
    return Vec2{mr / len, mz / len};
}

}  // namespace

double span_deg(std::span<const double> angles) {
    double lo = 0, hi = 0;
    for (std::size_t i = 1; i < angles.size(); ++i) {
        const double rel = wrap_pi(angles[i] - angles[0]);
        lo = std::min(lo, rel);
        hi = std::max(hi, rel);
    }
    return (hi - lo) * kDegPerRad;
}


std::vector<Vec2> RevolutionSearch::samples(std::span<const Id> faces, std::optional<Id> extra) const {
    std::vector<Vec2> out;
    const auto add = [&](Id f) {
        for (const Vec3& v : provider_face(provider, f).vertices) out.push_back(profile_point(p, a, v));
    };
    for (const Id f : faces) add(f);
    if (extra) add(*extra);
    return out;
}

std::vector<FaceRegion> find_revolution(const Polyhedron& model, std::span<const Id> facets, const Vec3& p,
                                        const Vec3& a, double tol, std::uint8_t kinds) {
    return find_revolution(model, build_provider(model), edge_faces(model.faces), facets, p, a, tol, kinds);
}

std::vector<FaceRegion> find_revolution(const Polyhedron& model, const Provider& provider, const EdgeFaces& incidence,
                                        std::span<const Id> facets, const Vec3& p, const Vec3& a, double tol,
                                        std::uint8_t kinds) {
    RevolutionSearch search{model, provider, incidence, p, a, tol, kinds, {}, {}, {}, {}, {}};
    RevolutionFrame frame;
    axis_frame(a, frame.e1, frame.e2);
    std::vector<Id> qualifying;
    for (const Id f : facets) {
        if (!qel::at(model.faces, f)) continue;
        const auto m = profile_normal(provider_face(search.provider, f), p, a, frame);
        if (!m) continue;
        if (search.normals.emplace(f, *m).second) qualifying.push_back(f);
    }
    search.zones = profile_zones(model, qualifying, p, a, tol);

    std::sort(qualifying.begin(), qualifying.end(), [&](Id x, Id y) {
        const auto c = total_cmp(provider_face(search.provider, y).area, provider_face(search.provider, x).area);
        return c != 0 ? c < 0 : x < y;
    });
    for (const Id seed : qualifying) grow_band(search, seed);
    align_bands(model, search.provider, p, a, tol, search.pieces);
    return std::move(search.pieces);
}

}  // namespace qel::facet
