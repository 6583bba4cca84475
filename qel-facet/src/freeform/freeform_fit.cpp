// Free-form fit of a region. The patch's plane is the area-weighted mean of the
// facet normals, its origin the lowest node; the region is sampled at a spacing
// of one sixty-fourth of its spread (never below tol), so large regions stay
// cheap. A field that fits and whose rim does not fold over it is kept; else the
// region is cut in two at the median centroid and each half is tried, at most
// four levels deep. A region whose faces fall apart into parts that share no
// edge (a half of a cut may) is fitted part by part where its field strays
// far from its points over the gaps between the parts.
#include "qel/core/sorting.hpp"
#include "qel/facet/freeform/freeform_fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/freeform/height_field_fit.hpp"
#include "qel/facet/freeform/rim_crossing.hpp"
#include "qel/facet/geometry/edge_sampling.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/step/surface_eval.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr std::uint32_t kDeepest = 4;  // cuts of one region at most
constexpr double kSpreadParts = 64;    // sample spacing: the region's spread over this
constexpr int kStrayGrid = 17;         // grid points along each side where a field's stray is looked for

// The distinct nodes of the region's faces, ascending.
std::vector<Id> region_nodes(const Polyhedron& p, const FaceSet& region) {
    std::vector<Id> nodes = nodes_of_faces(p, region);
    sort_distinct(nodes);
    return nodes;
}

// Points from a to b every `spacing`, both ends left out.
void add_division(std::vector<Vec3>& out, const Vec3& a, const Vec3& b, double spacing) {
    const double k = std::ceil(norm(sub(b, a)) / spacing);
    if (!(k >= 2) || !std::isfinite(k)) return;
    const auto parts = static_cast<std::uint64_t>(k);
    for (std::uint64_t i = 1; i < parts; ++i)
        out.push_back(add(a, scale(sub(b, a), static_cast<double>(i) / static_cast<double>(parts))));
}

// The region's parts whose faces join across shared edges, in the order of
// their lowest faces.
std::vector<FaceSet> edge_joined_parts(const Provider& provider, const FaceSet& region) {
    const auto parts = joined_parts(std::vector<Id>(region.begin(), region.end()), [&](Id f, const auto& join) {
        for (const Id g : qel::at(provider.neighbours, f)) join(g);
    });
    std::vector<FaceSet> out;
    for (const std::vector<Id>& part : parts) out.emplace_back(part.begin(), part.end());
    return out;
}

// Whether the field leaves the band of its points' heights along n, seen
// over a grid of kStrayGrid x kStrayGrid points of its patch, by more than the
// patch's larger side.
bool field_strays(const HeightField& hf, const std::vector<Vec3>& points, const Vec3& n, const Vec3& origin) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const Vec3& q : points) {
        const double h = dot(sub(q, origin), n);
        lo = std::min(lo, h);
        hi = std::max(hi, h);
    }
    const double margin = std::max(hf.u[1], hf.v[1]);
    for (int i = 0; i < kStrayGrid; ++i)
        for (int j = 0; j < kStrayGrid; ++j) {
            const double h = heightfield_height(hf, static_cast<double>(i) / (kStrayGrid - 1),
                                                static_cast<double>(j) / (kStrayGrid - 1));
            if (!(h >= lo - margin && h <= hi + margin)) return true;
        }
    return false;
}

}  // namespace

double facet_bulge(const Polyhedron& p, const Provider& provider, Id f, const FaceSet& region) {
    const std::vector<Id> own = face_nodes(p, f);
    const ProviderFace& pf = provider_face(provider, f);
    if (f >= provider.neighbours.size()) return 0;
    double worst = 0;
    for (const Id g : provider.neighbours[f]) {
        if (!region.contains(g)) continue;
        std::vector<Id> common;
        for (const Id v : face_nodes(p, g))
            if (std::find(own.begin(), own.end(), v) != own.end()) common.push_back(v);
        if (common.size() != 2) continue;
        const double chord = std::max(norm(sub(qel::at(p.vertices, common[0]), qel::at(p.vertices, common[1]))), 1e-12);
        const double bend = std::acos(std::clamp(dot(pf.normal, provider_face(provider, g).normal), -1.0, 1.0));
        worst = std::max(worst, 2 * pf.area / chord * bend * 0.125);
    }
    return worst;
}

RegionSamples region_samples(const Polyhedron& p, const Provider& provider, const FaceSet& region, double spacing,
                             double tol) {
    RegionSamples out;
    for (const Id v : region_nodes(p, region)) {
        out.points.push_back(qel::at(p.vertices, v));
        out.tolerances.push_back(tol);
    }
    out.vertex_count = out.points.size();
    for (const Id f : region) {
        std::vector<Vec3> q;
        for (const Id v : face_nodes(p, f)) q.push_back(qel::at(p.vertices, v));
        if (q.empty()) fault("free-form region with a removed face");
        Vec3 c{0, 0, 0};
        for (const Vec3& x : q) c = add(c, x);
        c = divide(c, static_cast<double>(q.size()));
        out.points.push_back(c);
        for (std::size_t j = 0; j < q.size(); ++j) {
            add_division(out.points, q[j], q[(j + 1) % q.size()], spacing);
            add_division(out.points, q[j], c, spacing);
        }
        const double t = std::clamp(1.5 * facet_bulge(p, provider, f, region), 4 * tol, 8 * tol) + tol;
        out.tolerances.resize(out.points.size(), t);
    }
    for (const Id e : rim_edges(p, region))
        for (const Vec3& q : sample_edge(p, e, 8)) out.rim_points.push_back(q);
    return out;
}

std::pair<FaceSet, FaceSet> split_region(const Provider& provider, const FaceSet& region) {
    constexpr double big = std::numeric_limits<double>::max();
    Vec3 lo{big, big, big};
    Vec3 hi{-big, -big, -big};
    std::vector<std::pair<Id, Vec3>> centroids;
    for (const Id f : region) {
        const Vec3& c = provider_face(provider, f).centroid;
        centroids.emplace_back(f, c);
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], c[k]);
            hi[k] = std::max(hi[k], c[k]);
        }
    }
    const double sx = hi[0] - lo[0], sy = hi[1] - lo[1], sz = hi[2] - lo[2];
    int axis = sy >= sx ? 1 : 0;
    if (sz >= std::max(sx, sy)) axis = 2;
    std::vector<double> coords;
    for (const auto& [f, c] : centroids) coords.push_back(c[axis]);
    std::sort(coords.begin(), coords.end());
    std::pair<FaceSet, FaceSet> halves;
    if (coords.empty()) return halves;
    const double median = coords[coords.size() / 2];
    for (const auto& [f, c] : centroids) (c[axis] < median ? halves.first : halves.second).insert(f);
    return halves;
}

void freeform_fit(const Polyhedron& p, const Provider& provider, FaceSet region, double tol, std::uint32_t depth,
                  std::vector<FaceRegion>& patches) {
    if (region.size() < 2) return;
    if (region.size() == 2)
        for (const Id f : region)
            if (facet_bulge(p, provider, f, region) > tol) return;
    Vec3 sum{0, 0, 0};
    for (const Id f : region) {
        const ProviderFace& pf = provider_face(provider, f);
        sum = add(sum, scale(pf.normal, pf.area));
    }
    const Vec3 n = normalized(sum);
    const FieldFrame frame = field_frame(n);
    const std::vector<Id> nodes = region_nodes(p, region);
    if (!nodes.empty()) {
        const Vec3 origin = qel::at(p.vertices, nodes.front());
        double w_min = std::numeric_limits<double>::infinity();
        double w_max = -std::numeric_limits<double>::infinity();
        for (const Id v : nodes) {
            const Vec3 d = sub(qel::at(p.vertices, v), origin);
            const double w = dot(d, frame.x) + dot(d, frame.y);
            w_min = std::min(w_min, w);
            w_max = std::max(w_max, w);
        }
        const double spacing = std::max((w_max - w_min) / kSpreadParts, tol);
        const RegionSamples s = region_samples(p, provider, region, spacing, tol);
        auto field = fit_height_field(s.points, s.tolerances, s.vertex_count, s.rim_points, n, origin, tol);
        if (!field) {
            if (switch_on("QF_TRACE")) trace_out("freeform miss: facets " + std::to_string(region.size()));
        } else if (border_samples(p, region, *field)) {
            // A field fitted over parts that meet only at a corner, or not at
            // all, spans the gap between them, where no sample holds it. Where
            // it strays far there, it waves steeply beside the parts' corners,
            // and a reader's projection of their edges onto it loops: each
            // part gets its own field.
            if (std::vector<FaceSet> parts = edge_joined_parts(provider, region);
                parts.size() > 1 && field_strays(std::get<HeightField>(*field), s.points, n, origin)) {
                for (FaceSet& part : parts) freeform_fit(p, provider, std::move(part), tol, depth, patches);
                return;
            }
            patches.push_back({std::move(region), std::move(*field)});
            return;
        }
    }
    if (depth + 1 > kDeepest) return;
    auto [lower, upper] = split_region(provider, region);
    freeform_fit(p, provider, std::move(lower), tol, depth + 1, patches);
    freeform_fit(p, provider, std::move(upper), tol, depth + 1, patches);
}

}  // namespace qel::facet
