// Junction detection.
//
// Stage B's candidate regions (spheres, tori, and the cylinder and cone rounds
// of its groups) are still sets of facets. Where two of them meet tangentially
// along a circle the facet border between them zigzags across that circle.
// This step walks the region pairs in order, keeps those whose faces share an
// edge, and recognises four tangent meetings:
//  - a sphere capping a round (same radius, centre on the axis at an end);
//  - a sphere lying in a torus tube (centre on the centre circle);
//  - a torus elbow continuing a cylinder (tube radius = cylinder radius, axes
//    perpendicular, the cylinder axis tangent to the centre circle);
//  - a torus fillet round a cylinder (coaxial, touching at its inner or outer
//    equator, at an end of the cylinder).
// Each found joint (centre and direction of the joint plane) goes to the joint
// cut, which moves the border onto the plane.
#include "qel/core/sorting.hpp"
#include "qel/facet/pipeline/stage_b/junctions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <iterator>
#include <variant>

#include "qel/core/env.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/pipeline/stage_b/joint_cut.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/torus/candidate_filters.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr double kMatch = 2;            // centres, radii: within this many tol
constexpr double kEnd = 10;             // axial positions at an end: within this many tol
constexpr double kPerpendicular = 0.05; // largest |cos| of an elbow's axes
constexpr double kJunctionAxisCos = 0.9999;    // smallest |cos| of coaxial axes
constexpr double kSmallestTurn = 60;    // border points must cover this many degrees

struct Joint {
    Vec3 centre{};
    Vec3 dir{};
};

using Extent = std::optional<std::pair<double, double>>;

struct PairInput {
    const std::vector<Vec3>& border;
    double tol;
};

std::optional<Joint> sphere_on_round(const Sphere& s, const Vec3& origin, const Vec3& axis, double r,
                                     const Extent& ext, const PairInput& in) {
    const double m = kMatch * in.tol;
    if (!(distance_from_line(s.center, origin, axis) <= m) || !(std::fabs(s.r - r) <= m)) return std::nullopt;
    if (!joint_at_end(origin, axis, s.center, in.border, ext->first, ext->second, in.tol, false)) return std::nullopt;
    return Joint{s.center, axis};
}

std::optional<Joint> sphere_in_torus(const Sphere& s, const Torus& t, double tol) {
    const double m = kMatch * tol;
    const Vec3 d = sub(s.center, t.center);
    const double h = dot(d, t.axis);
    if (!(std::fabs(h) <= m)) return std::nullopt;
    if (!(std::fabs(std::sqrt(std::max(0.0, dot(d, d) - h * h)) - t.major) <= m)) return std::nullopt;
    if (!(std::fabs(s.r - t.minor) <= m)) return std::nullopt;
    const Vec3 c = cross(t.axis, d);
    const double len = norm(c);
    return Joint{s.center, len == 0 ? Vec3{0, 0, 0} : scale(c, 1 / len)};
}

std::optional<Joint> torus_and_cylinder(const Torus& t, const Cylinder& y, const Extent& ext, const PairInput& in) {
    const double m = kMatch * in.tol;
    const Vec3 q = add(y.origin, scale(y.axis, dot(sub(t.center, y.origin), y.axis)));
    const bool elbow = std::fabs(y.r - t.minor) <= m && std::fabs(dot(t.axis, y.axis)) <= kPerpendicular &&
                       std::fabs(norm(sub(q, t.center)) - t.major) <= m &&
                       joint_at_end(y.origin, y.axis, q, in.border, ext->first, ext->second, in.tol, true);
    if (elbow) return Joint{q, y.axis};
    const bool around = std::fabs(dot(t.axis, y.axis)) >= kJunctionAxisCos &&
                        (std::fabs(y.r - (t.major + t.minor)) <= m || std::fabs(y.r - std::fabs(t.major - t.minor)) <= m) &&
                        distance_from_line(t.center, y.origin, y.axis) <= m && t.minor >= kEnd * in.tol &&
                        joint_at_end(y.origin, y.axis, t.center, in.border, ext->first, ext->second, in.tol, true);
    if (around) return Joint{t.center, y.axis};
    return std::nullopt;
}

// The joint of surfaces x (extent ex) and y (extent ey), in either role.
std::optional<Joint> classify(const Surface& x, const Extent& ex, const Surface& y, const Extent& ey,
                              const PairInput& in) {
    const auto sphere_round = [&](const Sphere& s, const Surface& r, const Extent& er) -> std::optional<Joint> {
        if (const auto* c = std::get_if<Cylinder>(&r)) return sphere_on_round(s, c->origin, c->axis, c->r, er, in);
        if (const auto* c = std::get_if<Cone>(&r)) return sphere_on_round(s, c->origin, c->axis, c->r, er, in);
        return std::nullopt;
    };
    if (const auto* s = std::get_if<Sphere>(&x)) {
        if (const auto* t = std::get_if<Torus>(&y)) return sphere_in_torus(*s, *t, in.tol);
        return sphere_round(*s, y, ey);
    }
    if (const auto* s = std::get_if<Sphere>(&y)) {
        if (const auto* t = std::get_if<Torus>(&x)) return sphere_in_torus(*s, *t, in.tol);
        return sphere_round(*s, x, ex);
    }
    if (const auto* t = std::get_if<Torus>(&x))
        if (const auto* c = std::get_if<Cylinder>(&y)) return torus_and_cylinder(*t, *c, ey, in);
    if (const auto* t = std::get_if<Torus>(&y))
        if (const auto* c = std::get_if<Cylinder>(&x)) return torus_and_cylinder(*t, *c, ex, in);
    return std::nullopt;
}

// Whether classify can find a joint between surfaces of these kinds: a
// sphere with a torus, cylinder or cone, or a torus with a cylinder. Other
// pairs (two tori, say) never meet in one of the recognised ways, so the
// walk skips them before it gathers their border.
bool may_join(const Surface& x, const Surface& y) {
    const auto joins = [](const Surface& a, const Surface& b) {
        if (std::holds_alternative<Sphere>(a))
            return std::holds_alternative<Torus>(b) || std::holds_alternative<Cylinder>(b) ||
                   std::holds_alternative<Cone>(b);
        return std::holds_alternative<Torus>(a) && std::holds_alternative<Cylinder>(b);
    };
    return joins(x, y) || joins(y, x);
}

// The edges of a region's live faces, ascending, each once.
std::vector<Id> region_edges(const Polyhedron& model, const FaceSet& faces) {
    std::vector<Id> edges;
    for (const Id f : faces)
        if (const auto& slot = qel::at(model.faces, f))
            for (const Loop& loop : slot->loops)
                for (const EdgeUse& use : loop) edges.push_back(use.edge);
    sort_distinct(edges);
    return edges;
}

// The end points of the edges two regions share, by ascending edge. The
// incidence map follows the model's loops, so these are the edges that a face
// of each region uses, and a pair without one has no face beside the other:
// the walk needs the map only for a cut.
std::vector<Vec3> border_points(const Polyhedron& model, const std::vector<Id>& edges_i,
                                const std::vector<Id>& edges_j) {
    std::vector<Id> shared;
    std::set_intersection(edges_i.begin(), edges_i.end(), edges_j.begin(), edges_j.end(), std::back_inserter(shared));
    std::vector<Vec3> out;
    for (const Id e : shared) {
        const Edge& edge = qel::at(model.edges, e);
        out.push_back(qel::at(model.vertices, edge.a));
        out.push_back(qel::at(model.vertices, edge.b));
    }
    return out;
}

Vec3 mean_node(const Polyhedron& model, const FaceSet& faces) {
    Vec3 sum{0, 0, 0};
    double n = 0;
    for (const Id v : nodes_of_faces(model, faces)) {
        sum = add(sum, qel::at(model.vertices, v));
        n += 1;
    }
    return scale(sum, 1 / n);
}

Surface round_surface(const Shape& s) {
    if (s.is_cone()) return Cone{s.centre, s.axis, s.r, s.taper};
    return Cylinder{s.centre, s.axis, s.r};
}

}  // namespace

std::optional<std::pair<double, double>> round_extent(const Polyhedron& model, const FaceSet& faces,
                                                      const Surface& surface) {
    Vec3 axis;
    if (const auto* c = std::get_if<Cylinder>(&surface))
        axis = c->axis;
    else if (const auto* c = std::get_if<Cone>(&surface))
        axis = c->axis;
    else
        return std::nullopt;
    double lo = std::numeric_limits<double>::max(), hi = -lo;
    for (const Id v : nodes_of_faces(model, faces)) {
        const double t = dot(qel::at(model.vertices, v), axis);
        if (std::isnan(t)) continue;
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    }
    return std::pair{lo, hi};
}

bool joint_at_end(const Vec3& origin, const Vec3& axis, const Vec3& centre, const std::vector<Vec3>& points, double lo,
                  double hi, double tol, bool allow_span) {
    const double d = kEnd * tol;
    const double c = dot(centre, axis);
    double pmin = std::numeric_limits<double>::max(), pmax = -pmin;
    for (const Vec3& p : points) {
        const double t = dot(p, axis);
        if (std::isnan(t)) continue;
        pmin = std::min(pmin, t);
        pmax = std::max(pmax, t);
    }
    const bool span = (std::fabs(pmin - lo) <= d && std::fabs(c - pmax) <= d) ||
                      (std::fabs(pmax - hi) <= d && std::fabs(c - pmin) <= d);
    if (points.size() < 2) return false;

    const double ax = std::fabs(axis[0]), ay = std::fabs(axis[1]), az = std::fabs(axis[2]);
    const Vec3 e = ax <= ay && ax <= az ? Vec3{1, 0, 0} : (az < ay ? Vec3{0, 0, 1} : Vec3{0, 1, 0});
    Vec3 u = cross(e, axis);
    const double len = norm(u);
    u = len == 0 ? Vec3{0, 0, 0} : scale(u, 1 / len);
    const Vec3 v = cross(axis, u);
    std::vector<double> angles;
    for (const Vec3& p : points) {
        const Vec3 q = sub(p, origin);
        double a = std::fmod(std::atan2(dot(v, q), dot(u, q)) * 180 / std::numbers::pi, 360.0);
        if (a < 0) a += 360;
        angles.push_back(a);
    }
    std::sort(angles.begin(), angles.end());
    double gap = angles.front() + 360 - angles.back();
    for (std::size_t k = 1; k < angles.size(); ++k) gap = std::max(gap, angles[k] - angles[k - 1]);
    if (360 - gap < kSmallestTurn) return false;
    if (std::fabs(c - lo) <= d || std::fabs(c - hi) <= d) return true;
    return allow_span && span;
}

void junction(Polyhedron& model, std::vector<FaceRegion>& regions, double tol, const std::vector<std::uint64_t>* owners) {
    if (regions.empty()) return;
    std::optional<EdgeFaces> incidence;
    for (std::size_t i = 0; i + 1 < regions.size(); ++i) {
        std::optional<std::vector<Id>> edges_i;
        for (std::size_t j = i + 1; j < regions.size(); ++j) {
            if (owners && qel::at(*owners, i) == qel::at(*owners, j)) continue;
            if (!may_join(regions[i].surface, regions[j].surface)) continue;
            const FaceSet& fj = regions[j].faces;
            if (!edges_i) edges_i = region_edges(model, regions[i].faces);
            const std::vector<Vec3> border = border_points(model, *edges_i, region_edges(model, fj));
            if (border.empty()) continue;
            const Extent ei = round_extent(model, regions[i].faces, regions[i].surface);
            const Extent ej = round_extent(model, fj, regions[j].surface);
            std::optional<Joint> joint =
                classify(regions[i].surface, ei, regions[j].surface, ej, PairInput{border, tol});
            if (!joint) continue;
            if (dot(sub(mean_node(model, regions[i].faces), joint->centre), joint->dir) > 0)
                joint->dir = scale(joint->dir, -1);
            if (!incidence) incidence = edge_faces(model.faces);
            joint_cut(model, *incidence, regions[i].faces, regions[j].faces, joint->centre, joint->dir, tol);
            edges_i.reset();
        }
    }
}

void smooth_junctions(Polyhedron& model, std::vector<TorusCandidate>& tori, std::vector<TorusCandidate>& spheres,
                      std::vector<Chain>& chains, double tol) {
    std::vector<FaceRegion> regions;
    std::vector<std::uint64_t> owners;
    for (auto* list : {&spheres, &tori})
        for (TorusCandidate& c : *list) {
            const std::vector<Id>& faces = candidate_faces(c);
            owners.push_back(regions.size());
            regions.push_back({FaceSet(faces.begin(), faces.end()), candidate_surface(c)});
        }
    const std::uint64_t round_owner = regions.size();
    for (const Chain& chain : chains)
        for (const Shape& s : chain.links) {
            owners.push_back(round_owner);
            regions.push_back({FaceSet(s.facets.begin(), s.facets.end()), round_surface(s)});
        }

    junction(model, regions, tol, &owners);

    if (switch_on("QF_TRACE")) {
        std::string sizes;
        for (const FaceRegion& r : regions) sizes += (sizes.empty() ? "" : ", ") + std::to_string(r.faces.size());
        std::size_t live = 0;
        for (const auto& f : model.faces) live += f.has_value();
        trace_out("regions after smooth: [" + sizes + "] faces " + std::to_string(live) + " nodes " +
                  std::to_string(model.vertices.size()) + " bad edges " +
                  std::to_string(bad_edges(model.faces).size()));
    }

    std::size_t k = 0;
    for (auto* list : {&spheres, &tori}) {
        for (TorusCandidate& c : *list) {
            const FaceSet& faces = qel::at(regions, k++).faces;
            candidate_faces(c).assign(faces.begin(), faces.end());
        }
        std::erase_if(*list, [](TorusCandidate& c) { return candidate_faces(c).empty(); });
    }
    for (Chain& chain : chains)
        for (Shape& s : chain.links) {
            const FaceSet& faces = qel::at(regions, k++).faces;
            s.facets.assign(faces.begin(), faces.end());
        }
}

}  // namespace qel::facet
