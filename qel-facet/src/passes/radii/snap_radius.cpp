// Radius snapping. Candidates are tried coarsest step first and the first one
// that carries every node within a quarter of the tolerance wins; a cylinder
// keeps its axis direction but has its axis position refitted for the new
// radius. Next to a height field or tube field, cylinder nodes near the shared
// border are exempt from the fit; the face's triangles that end up off the
// snapped surface go over to the free-form neighbour, which is fitted again.
#include "qel/core/sorting.hpp"
#include "qel/facet/passes/snap_radius.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "qel/core/env.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"
#include "qel/facet/freeform/plane_field.hpp"
#include "qel/facet/freeform/rim_crossing.hpp"
#include "qel/facet/passes/border_runs.hpp"
#include "qel/facet/geometry/fillet_services.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {
namespace {

constexpr std::array<double, 5> kSteps{0.1, 0.05, 0.025, 0.01, 0.005};

constexpr std::size_t kFitStretch = 8192;  // vertices per worker job when a large face is tested

bool within(const Polyhedron& p, Id v, const step::Surface& s, double limit) {
    const auto d = surface_distance(s, p.vertices[v]);
    return d && !(*d > limit);
}

// Whether every node lies within limit of s. A large face's nodes are tested
// in stretches on the workers: the answer does not depend on the order.
bool fits(const Polyhedron& p, const std::vector<Id>& nodes, const step::Surface& s, double limit) {
    return parallel_all_of(nodes.size(), kFitStretch, [&](std::size_t i) { return within(p, nodes[i], s, limit); });
}

// Whether every corner of the triangles lies within limit of s.
bool corners_fit(const Polyhedron& p, const std::vector<Id>& tris, const step::Surface& s, double limit) {
    return parallel_all_of(tris.size(), kFitStretch / 3, [&](std::size_t i) {
        const Triangle& t = p.triangles[tris[i]];
        return within(p, t[0], s, limit) && within(p, t[1], s, limit) && within(p, t[2], s, limit);
    });
}

// A snapped radius: positive, not too far from x and, unless `same_ok`, new.
std::optional<double> candidate(double x, double s, bool same_ok) {
    const double c = round_to_step(x, s);
    if (c <= 0.0 || std::abs(c - x) > 0.2 * x || (!same_ok && c == x)) return std::nullopt;
    return c;
}

bool freeform(const step::Surface& s) {
    const auto k = step::kind_of(s);
    return k == step::SurfaceKind::HeightField || k == step::SurfaceKind::TubeField;
}

}  // namespace

std::vector<Id> freeform_neighbours(const Polyhedron& p, Id f, const EdgeFaces& map) {
    std::vector<Id> out;
    for (const auto& loop : p.faces[f]->loops)
        for (const auto& use : loop)
            for (const auto& u : edge_uses(map, use.edge))
                if (u.face != f && p.faces[u.face] && freeform(p.faces[u.face]->surface)) out.push_back(u.face);
    return out;
}

bool off_new_surface(const SnapBorder& c, const Polyhedron& p, Id t, std::uint8_t side) {
    return side == 0 && triangle_distance(p, c.surface, t) > c.limit;
}

namespace {

// The node test of a candidate: nodes marked exempt may lie off it.
bool fits_except(const Polyhedron& p, const std::vector<Id>& nodes, const std::vector<bool>& exempt,
                 const step::Surface& s, double limit) {
    return parallel_all_of(nodes.size(), kFitStretch,
                           [&](std::size_t i) { return exempt[i] || within(p, nodes[i], s, limit); });
}

struct Snap {
    step::Surface surface;
    double dev = 0.0;
};

std::optional<Snap> snapped(const Polyhedron& p, const step::Surface& s, const std::vector<Id>& nodes,
                            const std::vector<bool>& exempt, bool has_freeform, double limit) {
    if (const auto* sp = std::get_if<step::Sphere>(&s)) {
        for (double st : kSteps) {
            const auto c = candidate(sp->r, st, false);
            if (!c) continue;
            step::Surface t = step::Sphere{sp->center, *c};
            if (fits(p, nodes, t, limit)) return Snap{t, limit};
        }
    } else if (const auto* to = std::get_if<step::Torus>(&s)) {
        for (double s1 : kSteps) {
            const auto c1 = candidate(to->minor, s1, true);
            if (!c1) continue;
            for (double s2 : kSteps) {
                const auto c2 = candidate(to->major, s2, true);
                if (!c2 || (*c2 == to->major && *c1 == to->minor)) continue;
                step::Surface t = step::Torus{to->center, to->axis, *c2, *c1};
                if (fits(p, nodes, t, limit)) return Snap{t, limit};
            }
        }
    } else if (const auto* cy = std::get_if<step::Cylinder>(&s)) {
        std::vector<Id> fit_nodes;
        for (std::size_t i = 0; i < nodes.size(); ++i)
            if (!exempt[i]) fit_nodes.push_back(nodes[i]);
        if (fit_nodes.size() < 8) return std::nullopt;
        for (double st : kSteps) {
            const auto c = candidate(cy->r, st, has_freeform);
            if (!c) continue;
            const step::Surface t = refit_axis_fixed_radius(p, *cy, fit_nodes, *c);
            double dev = 0.0;
            for (Id v : fit_nodes) dev = std::max(dev, surface_distance(t, p.vertices[v]).value_or(dev));
            if (fits_except(p, nodes, exempt, t, limit)) return Snap{t, dev};
        }
    }
    return std::nullopt;
}

}  // namespace

double round_to_step(double x, double s) { return std::round(x / s) / (1.0 / s); }

step::Cylinder refit_axis_fixed_radius(const Polyhedron& p, const step::Cylinder& cyl,
                                       const std::vector<Id>& nodes, double r) {
    const PlaneFrame fr = plane_frame(cyl.axis);
    std::vector<step::Vec2> q;
    q.reserve(nodes.size());
    for (Id v : nodes) {
        const step::Vec3 d = step::sub(p.vertices[v], cyl.origin);
        q.push_back({step::dot(fr.e1, d), step::dot(fr.e2, d)});
    }
    double cx = 0.0, cy = 0.0;
    for (int it = 0; it < 10; ++it) {
        double a11 = 0, a12 = 0, a22 = 0, b1 = 0, b2 = 0;
        for (const auto& pt : q) {
            const double dx = pt[0] - cx, dy = pt[1] - cy;
            const double d = std::hypot(dx, dy);
            if (d < 1e-12) continue;
            const double gx = -dx / d, gy = -dy / d, res = d - r;
            a11 += gx * gx;
            a12 += gx * gy;
            a22 += gy * gy;
            b1 -= gx * res;
            b2 -= gy * res;
        }
        const double det = a11 * a22 - a12 * a12;
        if (std::abs(det) < 1e-18) break;
        cx += (b1 * a22 - b2 * a12) / det;
        cy += (a11 * b2 - a12 * b1) / det;
    }
    step::Cylinder out = cyl;
    out.origin = step::add(cyl.origin, step::add(step::scale(fr.e1, cx), step::scale(fr.e2, cy)));
    out.r = r;
    return out;
}

void snap_radius(Polyhedron& p, double tol) {
    const double limit = 0.25 * tol;
    std::vector<Id> listed;
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        const auto k = step::kind_of(p.faces[f]->surface);
        if (k == step::SurfaceKind::Cylinder || k == step::SurfaceKind::Torus || k == step::SurfaceKind::Sphere)
            listed.push_back(f);
    }
    EdgeFaces map = edge_faces(p.faces);
    for (Id f : listed) {
        if (!p.faces[f]) continue;
        const std::vector<Id> nodes = face_vertex_ids(p, f);
        if (nodes.empty()) continue;
        std::vector<Id> neighbours = freeform_neighbours(p, f, map);
        sort_distinct(neighbours);
        const step::Surface before = p.faces[f]->surface;
        std::vector<bool> exempt(nodes.size(), false);
        if (!neighbours.empty() && std::holds_alternative<step::Cylinder>(before)) {
            std::vector<Id> theirs;
            for (Id n : neighbours)
                for (Id v : face_nodes(p, n)) theirs.push_back(v);
            std::sort(theirs.begin(), theirs.end());
            std::vector<step::Vec3> shared;
            for (Id v : face_nodes(p, f))
                if (std::binary_search(theirs.begin(), theirs.end(), v)) shared.push_back(p.vertices[v]);
            for (std::size_t i = 0; i < nodes.size(); ++i)
                for (const auto& q : shared)
                    if (step::norm(step::sub(p.vertices[nodes[i]], q)) <= 0.25) {
                        exempt[i] = true;
                        break;
                    }
        }
        const auto cand = snapped(p, before, nodes, exempt, !neighbours.empty(), limit);
        if (!cand) continue;
        // Never a clamp whose bounds cross: below tol 0.0004 the limit is L itself.
        const SnapBorder border{cand->surface, std::min(std::max(2.0 * cand->dev, 1e-4), limit)};

        // The journal restores loops but not triangle lists: keep them here.
        std::vector<std::pair<Id, std::vector<Id>>> kept_tris{{f, p.tris[f]}};
        for (Id n : neighbours) kept_tris.emplace_back(n, p.tris[n]);

        begin(p);
        face_mut(p, f).surface = cand->surface;
        bool ok = true;
        for (Id n : neighbours) {
            if (!ok) break;
            std::uint64_t moved = 0;
            for (int pass = 0; pass < 5; ++pass) {
                const auto r = replace_border_run(p, n, f, false, [&border](const Polyhedron& m, Id t, std::uint8_t s) {
                    return off_new_surface(border, m, t, s);
                });
                const auto* count = std::get_if<std::uint64_t>(&r);
                if (!count) {
                    ok = false;
                    break;
                }
                moved += *count;
                if (*count == 0) break;
            }
            if (!ok || moved == 0) continue;
            const auto field = mean_plane_field(p, FaceSet{n}, face_tris(p.tris, n), tol);
            const auto* fitted = std::get_if<step::Surface>(&field);
            if (!fitted || !border_samples(p, FaceSet{n}, *fitted)) {
                ok = false;
                continue;
            }
            face_mut(p, n).surface = *fitted;
        }
        // Every corner of the face's triangles and every loop node must stay on it.
        ok = ok && fits(p, face_nodes(p, f), cand->surface, limit) &&
             corners_fit(p, face_tris(p.tris, f), cand->surface, limit);
        if (switch_on("QF_TRACE"))
            trace_out("snap radius " + std::to_string(f) + ": " + step::to_text(before) + " -> " +
                      step::to_text(cand->surface) + ": " + (ok ? "true" : "false"));
        if (ok) {
            commit(p);
            if (!neighbours.empty()) map = edge_faces(p.faces);
        } else {
            for (auto& [id, list] : kept_tris) p.tris[id] = std::move(list);
            rollback(p);
        }
    }
}

}  // namespace qel::facet
