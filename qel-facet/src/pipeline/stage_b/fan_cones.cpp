// Fan cones.
//
// A cone point (a drill point, a countersink, a shaft's tip) is meshed as a
// fan of thin triangles round one node, which round finding cannot see: the
// facets form no strip. Every node with at least eight triangles round it is
// judged as an apex:
//  1. all its faces are plane triangles and they close round it (every rim
//     node is met twice);
//  2. the area-weighted mean normal, turned to point into the fan, is the axis
//     (set onto a coordinate axis within a degree of it);
//  3. every rim node lies on one cone about that axis with its tip at the node
//     (half angle 10 to 80 degrees, within tol);
//  4. the fan is sharply bounded: the bend across its rim is at least twice the
//     largest bend between its own triangles.
// Candidates are judged on the unchanged model and offered afterwards, lower
// apex first, so that overlapping fans are settled by that order.
#include "qel/facet/pipeline/stage_b/fan_cones.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <span>
#include <string>

#include "qel/core/angles.hpp"
#include "qel/core/env.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/pipeline/checkpoint.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/revolve/axis_snap.hpp"
#include "qel/facet/rewrite/offers.hpp"
#include "qel/facet/rewrite/provider.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr std::size_t kFewestFaces = 8;    // fewer triangles round a node are no fan
constexpr std::size_t kTracedFaces = 20;   // rejected fans this large are traced
constexpr double kCos1Deg = 0.9998476951563913;  // an axis this close to a coordinate axis is set onto it
constexpr double kMinHalf = 10;            // half angles (degrees) a fan cone may have
constexpr double kMaxHalf = 80;

struct Fan {
    FaceSet faces;
    Surface cone;
};

// The fan round apex v, or the reason it is none; nothing when it is silently no fan.
struct Verdict {
    std::optional<Fan> fan;
    std::string reason;
};

// The faces round each node, flat: node v's faces are ids[offsets[v] .. offsets[v + 1]),
// ascending, a face listed once for each time it meets the node. Built by counting
// first and then filling, so that a million-face model needs no map of vectors.
struct NodeFaceTable {
    std::vector<std::size_t> offsets;  // one more entry than there are nodes
    std::vector<Id> ids;

    std::size_t nodes() const { return offsets.size() - 1; }
    std::span<const Id> faces(Id v) const { return {ids.data() + offsets[v], offsets[v + 1] - offsets[v]}; }
};

NodeFaceTable node_face_table(const Polyhedron& model) {
    NodeFaceTable t;
    t.offsets.assign(model.vertices.size() + 1, 0);
    for (Id f = 0; f < model.faces.size(); ++f)
        for (const Id v : face_nodes(model, f)) {
            if (v + 1 >= t.offsets.size()) t.offsets.resize(v + 2, 0);
            ++t.offsets[v + 1];
        }
    for (std::size_t v = 1; v < t.offsets.size(); ++v) t.offsets[v] += t.offsets[v - 1];
    t.ids.resize(t.offsets.back());
    std::vector<std::size_t> next(t.offsets.begin(), t.offsets.end() - 1);
    for (Id f = 0; f < model.faces.size(); ++f)
        for (const Id v : face_nodes(model, f)) t.ids[next[v]++] = f;
    return t;
}

struct FanContext {
    const Polyhedron& model;
    const Provider& provider;
    const EdgeFaces& incidence;
    double tol;
    bool trace;
};

const ProviderFace* plane_face(const Provider& provider, Id f) {
    return f < provider.faces.size() && provider.faces[f] ? &*provider.faces[f] : nullptr;
}

std::optional<Verdict> judge(const FanContext& c, Id v, std::span<const Id> fan) {
    const Vec3 p0 = c.model.vertices.at(v);
    for (const Id f : fan) {
        const ProviderFace* face = plane_face(c.provider, f);
        if (!face || face->vertices.size() != 3) return Verdict{{}, "not all plane triangles"};
    }
    std::map<Id, int> rim;
    for (const Id f : fan)
        for (const Id u : face_nodes(c.model, f))
            if (u != v) ++rim[u];
    if (std::any_of(rim.begin(), rim.end(), [](const auto& e) { return e.second != 2; }))
        return Verdict{{}, "rim not closed"};

    std::vector<Vec3> points;
    Vec3 mean{0, 0, 0}, sum{0, 0, 0};
    for (const auto& [u, count] : rim) {
        points.push_back(c.model.vertices.at(u));
        mean = add(mean, points.back());
    }
    mean = scale(mean, 1.0 / static_cast<double>(points.size()));
    for (const Id f : fan) {
        const ProviderFace& face = provider_face(c.provider, f);
        sum = add(sum, scale(face.normal, face.area));
    }
    const double len = norm(sum);
    Vec3 a = len == 0 ? Vec3{0, 0, 0} : scale(sum, 1 / len);
    if (dot(a, sub(mean, p0)) < 0) a = scale(a, -1);
    if (const auto s = snap_to_coordinate_axis(a); s && dot(*s, a) > kCos1Deg) a = *s;

    std::vector<double> h, rho;
    for (const Vec3& p : points) {
        const Vec3 d = sub(p, p0);
        h.push_back(dot(a, d));
        rho.push_back(norm(sub(d, scale(a, h.back()))));
        if (!(h.back() > 0)) return std::nullopt;
    }
    const double n = static_cast<double>(points.size());
    double t = 0, hbar = 0, worst = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        t += rho[i] / h[i];
        hbar += h[i];
    }
    t /= n;
    hbar /= n;
    for (std::size_t i = 0; i < points.size(); ++i) worst = std::max(worst, std::fabs(rho[i] - t * h[i]));
    const double half = std::atan(t) * kDegreesPerRadian;
    if (half < kMinHalf || half > kMaxHalf || worst > c.tol)
        return Verdict{{}, "half angle " + fixed_text(half, 2) + ", worst " + fixed_text(worst * 10, 4) + " mm"};

    const FaceSet set(fan.begin(), fan.end());
    double inside = 0, at_rim = std::numeric_limits<double>::max();
    for (const Id f : fan) {
        const Vec3& nf = provider_face(c.provider, f).normal;
        const auto& loops = c.model.faces.at(f)->loops;
        if (loops.empty()) fault("fan face without a loop");
        for (const EdgeUse& use : loops.front())
            for (const FaceUse& other : edge_uses(c.incidence, use.edge)) {
                const ProviderFace* g = other.face == f ? nullptr : plane_face(c.provider, other.face);
                if (!g) continue;
                const double angle = std::acos(std::clamp(dot(nf, g->normal), -1.0, 1.0));
                if (set.contains(other.face))
                    inside = std::max(inside, angle);
                else
                    at_rim = std::min(at_rim, angle);
            }
    }
    const std::string bends = fixed_text(inside * kDegreesPerRadian, 1) + "° inside, " + fixed_text(at_rim * kDegreesPerRadian, 1) + "° at the rim";
    if (2 * inside > at_rim) return Verdict{{}, "bends " + bends};

    if (c.trace)
        trace_out("fan cone: apex " + point_mm_text(p0, 3) + " mm, " + std::to_string(fan.size()) +
                  " triangles, half angle " + fixed_text(half, 2) + "°, bends " + bends);
    return Verdict{Fan{set, Cone{add(p0, scale(a, hbar)), a, t * hbar, t}}, {}};
}

}  // namespace

bool fan_cones(Polyhedron& model, double tol, RecognitionResult& result) {
    const bool trace = switch_on("QF_TRACE");
    // The node table serves only the judging: it goes before the offers are
    // made. A model with no node that many triangles meet (a fine mesh of
    // quads, say) has nothing to judge, and the step ends before it builds
    // the rest.
    std::optional<NodeFaceTable> node_faces(node_face_table(model));
    std::vector<Id> apexes;
    for (Id v = 0; v < node_faces->nodes(); ++v)
        if (node_faces->faces(v).size() >= kFewestFaces) apexes.push_back(v);
    if (apexes.empty()) return false;
    const std::vector<Id> bad_list = bad_edges(model.faces);
    const EdgeIdSet bad(bad_list.begin(), bad_list.end());
    EdgeFaces incidence = edge_faces(model.faces);
    std::vector<Fan> offers;
    {
        // So does the provider.
        const Provider provider = build_provider(model);
        const FanContext context{model, provider, incidence, tol, trace};
        for (const Id v : apexes) {
            const std::span<const Id> fan = node_faces->faces(v);
            std::optional<Verdict> verdict = judge(context, v, fan);
            if (!verdict) continue;
            if (verdict->fan) {
                offers.push_back(std::move(*verdict->fan));
            } else if (trace && fan.size() >= kTracedFaces) {
                trace_out("fan? apex " + point_mm_text(model.vertices.at(v), 3) + " mm, " +
                          std::to_string(fan.size()) + " faces: " + verdict->reason);
            }
        }
    }
    node_faces.reset();
    for (const Fan& fan : offers) {
        const bool live = std::all_of(fan.faces.begin(), fan.faces.end(),
                                      [&](Id f) { return f < model.faces.size() && model.faces[f].has_value(); });
        if (live) offer_surface(model, fan.faces, fan.cone, bad, tol, "fan", result, &incidence);
    }
    return !offers.empty();
}

}  // namespace qel::facet
