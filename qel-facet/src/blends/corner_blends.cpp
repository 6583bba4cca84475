// The pass corner_blends. Clusters are grown from small round pieces across
// shared edges through further corner pieces; the non-piece faces met on the
// way that are fillets (long cylinders, slim tori, height fields) are counted
// around it. A cluster is kept only when at least three fillets meet there, not
// all running one way, and it is no more than 4 rmax across. Each kept cluster
// is then offered as one face: a ball when one fits every vertex, else the
// refined torus of its largest torus piece, else (fillets of mixed radii) a
// height field over the cluster's mean plane.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <variant>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/blends/corner_blends.hpp"
#include "qel/facet/force/force_nodes.hpp"
#include "qel/facet/freeform/plane_field.hpp"
#include "qel/facet/freeform/rim_crossing.hpp"
#include "qel/facet/geometry/circle_fit.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/fillet_services.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/offers.hpp"
#include "qel/facet/rewrite/own_triangles.hpp"
#include "qel/facet/rewrite/rewrite_error.hpp"
#include "qel/facet/torus/sphere_fit.hpp"

namespace qel::facet {
namespace {

constexpr double kSameWay = 0.9;      // fillet axes with |cos| at least this run the same way
constexpr double kMixed = 0.02;       // radii further apart than this share of rmax are mixed
constexpr double kClusterRadii = 4.0;  // a cluster is at most this many rmax across
constexpr double kSlimTorus = 1.2;    // a torus with major >= 1.2 minor is a fillet
constexpr double kOneBall = 0.75;     // a ball piece holding this share already is the corner

struct FilletEntry {
    double r = 0;
    step::Vec3 axis{};
};

// The fillet entry of face g, when g is a fillet (and not a corner piece).
std::optional<FilletEntry> fillet_entry(const Polyhedron& p, Id g) {
    const auto& face = p.faces[g];
    if (!face) return std::nullopt;
    const step::Surface& s = face->surface;
    if (std::holds_alternative<step::HeightField>(s)) return FilletEntry{0, {0, 0, 0}};
    if (const auto* t = std::get_if<step::Torus>(&s))
        if (t->major >= kSlimTorus * t->minor) return FilletEntry{t->minor, t->axis};
    if (const auto* c = std::get_if<step::Cylinder>(&s))
        if (!short_along_axis(p, g, c->origin, c->axis, c->r)) return FilletEntry{c->r, c->axis};
    return std::nullopt;
}

bool round_seed_kind(const step::Surface& s) {
    return std::holds_alternative<step::Cylinder>(s) || std::holds_alternative<step::Cone>(s) ||
           std::holds_alternative<step::Torus>(s) || std::holds_alternative<step::Sphere>(s) ||
           std::holds_alternative<step::HeightField>(s);
}

bool ball_or_torus(const step::Surface& s) {
    return std::holds_alternative<step::Torus>(s) || std::holds_alternative<step::Sphere>(s);
}

std::string cluster_line(const Polyhedron& p, const FaceSet& faces, const std::vector<step::Vec3>& points) {
    step::Vec3 mean{0, 0, 0};
    for (const auto& q : points) mean = step::add(mean, q);
    mean = step::scale(mean, 1.0 / static_cast<double>(points.size()));
    std::string line = "corner cluster at [";
    for (int k = 0; k < 3; ++k) {
        if (k) line += ", ";
        append_fixed(line, mean[k] * 10, 1);
    }
    line += "]: [";
    bool first = true;
    for (Id f : faces) {
        if (!first) line += ", ";
        first = false;
        line += "\"" + std::to_string(f) + ":" + std::to_string(p.faces[f]->surface.index()) + ":" +
                std::to_string(p.tris[f].size()) + "\"";
    }
    return line + "]";
}

// Grows, screens and measures the cluster of `seed`; marks its faces visited.
std::optional<CornerCluster> grow_cluster(const Polyhedron& p, const EdgeFaces& map, Id seed,
                                          std::vector<char>& visited, std::vector<signed char>& piece, bool trace) {
    auto is_piece = [&](Id g) {
        if (piece[g] < 0) piece[g] = corner_piece(map, p, g) ? 1 : 0;
        return piece[g] == 1;
    };
    FaceSet faces{seed};
    FaceSet fillets;
    std::vector<Id> stack{seed};
    while (!stack.empty()) {
        const Id f = stack.back();
        stack.pop_back();
        for (Id g : edge_neighbours(p, f, map)) {
            if (faces.count(g)) continue;
            if (is_piece(g)) {
                faces.insert(g);
                stack.push_back(g);
            } else if (fillet_entry(p, g)) {
                fillets.insert(g);
            }
        }
    }
    for (Id f : faces) visited[f] = 1;

    if (std::none_of(faces.begin(), faces.end(), [&](Id f) { return ball_or_torus(p.faces[f]->surface); }))
        return std::nullopt;
    if (faces.size() < 2 || fillets.empty()) return std::nullopt;
    std::vector<FilletEntry> entries;
    for (Id g : fillets) entries.push_back(*fillet_entry(p, g));
    bool same_way = true;
    for (const auto& a : entries)
        for (const auto& b : entries)
            if (!(std::abs(step::dot(a.axis, b.axis)) >= kSameWay)) same_way = false;
    if (same_way || entries.size() < 3) return std::nullopt;
    double rmax = 0, rmin = std::numeric_limits<double>::infinity();
    for (const auto& e : entries) {
        rmax = std::max(rmax, e.r);
        rmin = std::min(rmin, e.r);
    }
    const std::vector<step::Vec3> points = face_set_points(p, faces);
    step::Vec3 lo{}, hi{};
    for (std::size_t i = 0; i < points.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            lo[k] = i == 0 ? points[i][k] : std::min(lo[k], points[i][k]);
            hi[k] = i == 0 ? points[i][k] : std::max(hi[k], points[i][k]);
        }
    if (trace) trace_out(cluster_line(p, faces, points));
    const double diagonal = step::norm(step::sub(hi, lo));
    if (diagonal > kClusterRadii * rmax) {
        if (trace)
            trace_out("corner: " + std::to_string(faces.size()) + " faces, extent " + fixed_text(diagonal * 10, 2) +
                      " mm > 4 x r " + fixed_text(rmax * 10, 2) + " mm");
        return std::nullopt;
    }
    return CornerCluster{faces, entries.size(), rmax - rmin > kMixed * rmax, rmax};
}

// The refined torus of the cluster's largest torus piece, when it carries
// every point within tol.
std::optional<step::Surface> torus_candidate(const Polyhedron& p, const FaceSet& faces,
                                             const std::vector<step::Vec3>& points, double tol) {
    std::optional<Id> best;
    for (Id f : faces)
        if (std::holds_alternative<step::Torus>(p.faces[f]->surface) &&
            (!best || p.tris[f].size() >= p.tris[*best].size()))
            best = f;
    if (!best) return std::nullopt;
    const auto& t = std::get<step::Torus>(p.faces[*best]->surface);
    step::Vec3 c = t.center, a = t.axis;
    const TorusFit fit = refine_axis(points, c, a, t.major, t.minor);
    const step::Surface torus = step::Torus{fit.center, fit.axis, fit.major, fit.minor};
    for (const auto& q : points) {
        const auto d = surface_distance_uv(torus, q);
        if (!d || !(*d <= tol)) return std::nullopt;
    }
    return torus;
}

}  // namespace

std::vector<CornerCluster> corner_clusters(const Polyhedron& p, bool trace) {
    const EdgeFaces map = edge_faces(p.faces);
    std::vector<char> visited(p.faces.size(), 0);
    std::vector<signed char> piece(p.faces.size(), -1);
    std::vector<CornerCluster> out;
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f] || visited[f] || !round_seed_kind(p.faces[f]->surface)) continue;
        if (piece[f] < 0) piece[f] = corner_piece(map, p, f) ? 1 : 0;
        if (!piece[f]) continue;
        if (auto c = grow_cluster(p, map, f, visited, piece, trace)) out.push_back(std::move(*c));
    }
    return out;
}

FaceSet corner_blends(Polyhedron& p, double tol, RecognitionResult& result) {
    const bool trace = switch_on("QF_TRACE");
    FaceSet made;
    const std::vector<CornerCluster> clusters = corner_clusters(p, trace);
    if (clusters.empty()) return made;
    own_triangles(p, tol);
    EdgeFaces map = edge_faces(p.faces);
    const std::vector<Id> bad = bad_edges(p.faces);
    const EdgeIdSet known_bad(bad.begin(), bad.end());

    for (const CornerCluster& cluster : clusters) {
        // A face that an earlier offer took in is no longer the cluster's.
        FaceSet faces;
        for (Id f : cluster.faces)
            if (p.faces[f]) faces.insert(f);
        const std::string head = "corner: " + std::to_string(faces.size()) + " faces";
        const std::vector<Id> T = tris_of_faces(p.tris, faces);
        const std::vector<Id> ids = tri_vertex_ids(p, T);
        if (ids.empty()) continue;
        std::vector<step::Vec3> P;
        for (Id v : ids) P.push_back(at(p.vertices, v));

        const bool one_ball = std::any_of(faces.begin(), faces.end(), [&](Id f) {
            return std::holds_alternative<step::Sphere>(p.faces[f]->surface) &&
                   static_cast<double>(p.tris[f].size()) >= kOneBall * static_cast<double>(T.size());
        });
        if (one_ball) {
            if (trace) trace_out(head + ", one ball holds most");
            continue;
        }
        const std::optional<step::Surface> torus = torus_candidate(p, faces, P, tol);
        std::optional<step::Surface> surface;
        if (const auto ball = fit_sphere(P); ball && ball->max_dev <= tol) {
            surface = step::Sphere{ball->center, ball->r};
        } else if (torus) {
            surface = torus;
        } else if (cluster.mixed) {
            auto field = mean_plane_field(p, faces, T, tol);
            std::string why;
            if (auto* s = std::get_if<step::Surface>(&field)) {
                if (border_samples(p, faces, *s))
                    surface = *s;
                else
                    why = "rim crosses itself over the mean plane";
            } else {
                why = std::get<std::string>(field);
            }
            if (!surface) {
                if (trace) trace_out(head + ", " + why);
                continue;
            }
        } else {
            if (trace) trace_out(head + ", fillets of one radius, no ball");
            continue;
        }
        const std::size_t before = p.faces.size();
        const bool accepted = offer_surface(p, faces, *surface, known_bad, tol, "corner", result, &map);
        if (accepted)
            for (Id f = before; f < p.faces.size(); ++f) made.insert(f);
        if (trace)
            trace_out(head + " (" + std::to_string(T.size()) + " tris) between " + std::to_string(cluster.fillets) +
                      " fillets r ≤ " + fixed_text(cluster.rmax * 10, 2) + " mm -> " + (accepted ? "true" : "false"));
    }
    return made;
}

}  // namespace qel::facet
