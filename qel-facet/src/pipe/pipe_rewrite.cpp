// Replacing a tube's face set by faces on its pipe: the whole set as one face,
// else the set cut lengthwise into two halves, each try a trial edit of its own.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <set>
#include <tuple>
#include <variant>

#include "qel/core/angles.hpp"
#include "qel/core/env.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/edge_sampling.hpp"
#include "qel/facet/geometry/face_sets.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/polyhedron_split.hpp"
#include "qel/facet/rewrite/face_rewrite.hpp"
#include "qel/facet/rewrite/healing.hpp"
#include "qel/facet/rewrite/raw_loops.hpp"
#include "qel/step/bspline.hpp"
#include "qel/step/surface_eval.hpp"
#include "pipe_fit_steps.hpp"

namespace qel::facet {

using step::Pipe;
using step::Surface;
using step::Vec3;

namespace {

// The step from angle a to angle b brought into [-pi, pi).
double wrapped_step(double a, double b) {
    double w = std::fmod(kPi + (b - a), 2 * kPi);
    if (w < 0) w += 2 * kPi;
    return w - kPi;
}

double angle_of(const Pipe& pipe, const Vec3& q) { return step::pipe_uv(pipe, q)[0]; }

// The two halves of the set about phase phi, by the side most of each face's
// triangles lie on, moved until neither half pinches its own border.
std::pair<FaceSet, FaceSet> split_halves(const Polyhedron& p, const Pipe& pipe, const FaceSet& s, double phi) {
    FaceSet front, back;
    for (Id f : s) {
        const std::vector<Id> tris = face_tris(p.tris, f);
        std::size_t n_front = 0;
        for (Id t : tris) {
            const Triangle& tri = qel::at(p.triangles, t);
            Vec3 c{0, 0, 0};
            for (Id v : tri) c = step::add(c, qel::at(p.vertices, v));
            if (std::cos(angle_of(pipe, step::scale(c, 1.0 / 3)) - phi) >= 0) ++n_front;
        }
        (2 * n_front < tris.size() ? back : front).insert(f);
    }
    for (int round = 0; round < 8; ++round) {
        bool moved = false;
        for (int side = 0; side < 2; ++side) {
            FaceSet& from = side == 0 ? front : back;
            FaceSet& to = side == 0 ? back : front;
            const std::set<Id> pinch = revolve_regions(p, from);
            if (pinch.empty()) continue;
            std::vector<Id> leaving;
            for (Id f : from)
                for (Id v : face_nodes(p, f))
                    if (pinch.count(v)) {
                        leaving.push_back(f);
                        break;
                    }
            for (Id f : leaving) {
                from.erase(f);
                to.insert(f);
            }
            moved = moved || !leaving.empty();
        }
        if (!moved) break;
    }
    return {std::move(front), std::move(back)};
}

// The regions of a halves attempt with their phase ranges; nothing when the
// attempt is refused before any edit.
std::optional<std::vector<FaceRegion>> halves_regions(const Polyhedron& p, const EdgeFaces& edge_faces,
                                                      const Pipe& pipe, const FaceSet& s, double phi, double tol) {
    auto [front, back] = split_halves(p, pipe, s, phi);
    std::vector<FaceRegion> regions = half_regions(pipe, {front, back}, p, edge_faces);
    std::stable_sort(regions.begin(), regions.end(),
                     [](const FaceRegion& a, const FaceRegion& b) { return a.faces.size() > b.faces.size(); });
    for (std::size_t i = 0; i < regions.size(); ++i) {
        if (regions[i].faces.empty()) continue;
        FaceSet claimed = grow_region(p, regions[i].faces, regions[i].surface, edge_faces, tol);
        for (std::size_t j = i + 1; j < regions.size(); ++j)
            for (Id f : claimed) regions[j].faces.erase(f);
        regions[i].faces = std::move(claimed);
    }
    std::erase_if(regions, [](const FaceRegion& r) { return r.faces.empty(); });
    FaceSet extra;
    for (const FaceRegion& r : regions)
        for (Id f : r.faces)
            if (!s.count(f)) extra.insert(f);
    for (const Vec3& q : node_points(p, extra)) {
        const std::optional<double> d = surface_distance(Surface{pipe}, q);
        if (!d || !(*d <= 3 * tol)) return std::nullopt;
    }
    for (FaceRegion& r : regions) {
        const std::vector<Vec3> nodes = node_points(p, r.faces);
        // Faces without triangles give no angle to bound the region by.
        if (nodes.empty()) return std::nullopt;
        std::vector<double> u;
        double c_sum = 0;
        for (const Vec3& q : nodes) {
            u.push_back(angle_of(pipe, q));
            c_sum += std::cos(u.back() - phi);
        }
        const double c = c_sum >= 0 ? phi : phi + kPi;
        double lo = std::numeric_limits<double>::max(), hi = -lo;
        for (double a : u) {
            const double w = wrapped_step(c, a);
            lo = std::min(lo, w);
            hi = std::max(hi, w);
        }
        if (hi - lo > 4.71238898038469) return std::nullopt;
        std::get<Pipe>(r.surface).phi = {c + lo - 0.05, c + hi + 0.05};
    }
    return regions;
}

// True when the loop's start vertices wind once round the tube.
bool runs_round(const Polyhedron& p, const Pipe& pipe, const step::Loop& loop) {
    const std::vector<Id> nodes = loop_nodes(p.edges, loop);
    if (nodes.empty()) return false;
    std::vector<double> u;
    for (Id v : nodes) u.push_back(angle_of(pipe, qel::at(p.vertices, v)));
    double sum = 0;
    for (std::size_t i = 0; i < u.size(); ++i) sum += wrapped_step(u[i], u[(i + 1) % u.size()]);
    return std::fabs(sum) > kPi;
}

// The new faces must unroll without crossings, and as many of their loops run
// round the tube as the layout allows.
RewriteResult check_new_faces(const Polyhedron& p, std::uint64_t first, bool whole) {
    std::size_t round_loops = 0;
    const RewriteResult refused = RewriteError{std::nullopt, "pipe loops cross or run round the tube"};
    for (Id f = first; f < p.faces.size(); ++f) {
        const auto& face = p.faces[f];
        if (!face) continue;
        if (uv_crossings(p, *face) != 0) return refused;
        const auto* pipe = std::get_if<Pipe>(&face->surface);
        if (!pipe) continue;
        for (const step::Loop& loop : face->loops)
            if (runs_round(p, *pipe, loop)) ++round_loops;
        if (whole ? round_loops > 2 : round_loops > 0) return refused;
    }
    if (whole && round_loops == 1) return refused;
    return std::nullopt;
}

// The largest distance from the pipe of points along the edge; +infinity once
// one has none.
double edge_off_pipe(const Polyhedron& p, const Surface& pipe, Id edge) {
    double worst = 0;
    for (const Vec3& q : sample_edge(p, edge, 16)) {
        const std::optional<double> d = surface_distance(pipe, q);
        if (!d) return std::numeric_limits<double>::infinity();
        worst = std::max(worst, *d);
    }
    return worst;
}

// Distance of q from the circle about `axis` through `centre` with radius r.
double off_circle(const Vec3& q, const Vec3& centre, const Vec3& axis, double r) {
    const Vec3 d = step::sub(q, centre);
    const double h = step::dot(d, axis);
    const double rho = step::norm(step::sub(d, step::scale(axis, h)));
    return std::hypot(h, rho - r);
}

// The circle where the pipe crosses the plane near the edge, on the curve's
// record (arcs take their start direction and sweep from their end vertices);
// nothing when the curve is no circle.
std::optional<step::Curve> rim_circle(const Polyhedron& p, const Pipe& pipe, const step::Plane& plane, Id edge) {
    const step::Edge& e = qel::at(p.edges, edge);
    Vec3 old_axis;
    if (const auto* c = get_if<step::Circle>(&e.curve)) old_axis = c->axis;
    else if (const auto* a = get_if<step::Arc>(&e.curve)) old_axis = a->axis;
    else return std::nullopt;
    const std::vector<Vec3> mid = sample_edge(p, edge, 2);
    if (mid.size() != 1) return std::nullopt;
    const Vec3 n = step::unit_or_zero(plane.normal);
    const Vec3 s = step::bspline_point(pipe.spine, step::pipe_uv(pipe, mid[0])[1]);
    const Vec3 centre = step::sub(s, step::scale(n, step::dot(step::sub(s, plane.origin), n)));
    const Vec3 axis = step::dot(old_axis, n) < 0 ? step::scale(n, -1) : n;
    if (holds_alternative<step::Circle>(e.curve)) return step::Circle{centre, axis, pipe.r};
    step::Edge fitted = e;
    fitted.curve = step::Arc{centre, axis, pipe.r, get<step::Arc>(e.curve).ref_dir, get<step::Arc>(e.curve).sweep};
    fitted = refit_arc_ends(p.vertices, fitted);
    return fitted.curve;
}

// The rims of the new pipe faces on flat ends keep the circles of the faces
// they replaced, which the pipe need not pass through: each circle or arc
// between a new pipe face and a plane moves to where the pipe crosses that
// plane, when its end vertices lie on the new circle and the new curve keeps
// within tol of the pipe and nearer to it than the old one.
void true_rims(Polyhedron& p, const EdgeFaces& edge_faces, std::uint64_t first, double tol) {
    std::set<Id> seen;
    for (Id f = first; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        const auto* pipe = std::get_if<Pipe>(&p.faces[f]->surface);
        if (!pipe) continue;
        const Surface surface{*pipe};
        for (const step::Loop& loop : p.faces[f]->loops)
            for (const step::EdgeUse& use : loop) {
                if (!seen.insert(use.edge).second) continue;
                const FaceUses& uses = edge_uses(edge_faces, use.edge);
                if (uses.size() != 2) continue;
                const Id other = uses[0].face == f ? uses[1].face : uses[0].face;
                if (other == f || !qel::at(p.faces, other)) continue;
                const auto* plane = std::get_if<step::Plane>(&p.faces[other]->surface);
                if (!plane) continue;
                const std::optional<step::Curve> curve = rim_circle(p, *pipe, *plane, use.edge);
                if (!curve) continue;
                step::Edge moved = p.edges[use.edge];
                moved.curve = *curve;
                const auto [centre, axis, r] = visit(
                    [](const auto& c) -> std::tuple<Vec3, Vec3, double> {
                        if constexpr (requires { c.center; }) return {c.center, c.axis, c.r};
                        else return {Vec3{}, Vec3{}, 0.0};
                    },
                    moved.curve);
                if (!(off_circle(qel::at(p.vertices, moved.a), centre, axis, r) <= tol) ||
                    !(off_circle(qel::at(p.vertices, moved.b), centre, axis, r) <= tol))
                    continue;
                const double before = edge_off_pipe(p, surface, use.edge);
                const step::Edge old = p.edges[use.edge];
                save_edge(p, use.edge);
                p.edges[use.edge] = moved;
                const double after = edge_off_pipe(p, surface, use.edge);
                if (!(after <= tol && after < before)) p.edges[use.edge] = old;
            }
    }
}

RewriteResult rewrite_regions(Polyhedron& p, EdgeFaces& edge_faces, const EdgeIdSet& entry_bad,
                              const std::vector<FaceRegion>& regions, bool whole, double tol) {
    begin(p);
    const std::uint64_t first = p.faces.size();
    RewriteResult result = build_region_faces(p, regions, edge_faces, tol);
    if (!result) result = check_new_faces(p, first, whole);
    if (!result) result = heal_rewrite(p, edge_faces, {}, entry_bad, {}, tol);
    if (!result) true_rims(p, edge_faces, first, tol);
    return finish_rewrite(p, edge_faces, {}, std::move(result));
}

}  // namespace

PipeRewrite rewrite_pipe(Polyhedron& p, EdgeFaces& edge_faces, const EdgeIdSet& entry_bad, const PipeRegion& region,
                         double tol) {
    PipeRewrite out;
    Pipe pipe = std::get<Pipe>(region.pipe);
    pipe.phi = {-kPi, kPi};
    auto attempt = [&](const std::vector<FaceRegion>& regions, bool whole) {
        const RewriteResult result = rewrite_regions(p, edge_faces, entry_bad, regions, whole, tol);
        out.regions = regions.size();
        out.ok = !result;
        out.reason = result ? result->message : std::string();
        return out.ok;
    };
    if (attempt({FaceRegion{region.faces, Surface{pipe}}}, true)) return out;
    for (double phi : {kPi / 2, 0.0}) {
        const std::optional<std::vector<FaceRegion>> regions =
            halves_regions(p, edge_faces, pipe, region.faces, phi, tol);
        if (!regions) {
            if (switch_on("QF_TRACE"))
                trace_out("pipe: halves at " + fixed_text(phi, 2) +
                          ": an island off the pipe or a part nearly round");
            continue;
        }
        if (attempt(*regions, false)) return out;
    }
    return out;
}

}  // namespace qel::facet
