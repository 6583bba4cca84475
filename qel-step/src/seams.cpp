#include "seams.hpp"

#include <cmath>
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <numbers>

#include "qel/core/fault.hpp"
#include "qel/step/face_domain.hpp"
#include "qel/step/step_entity.hpp"
#include "qel/step/surface_eval.hpp"
#include "qel/step/surface_export.hpp"
#include "step_vectors.hpp"

namespace qel::step {

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;
constexpr std::uint32_t no_vertex = 0xFFFFFFFFu;
// Two parameter values this close (radians) name the same seam.
constexpr double same_angle = 1e-9;

// d moved by whole turns into [-pi, pi].
double wrapped(double d) { return d - two_pi * std::round(d / two_pi); }

// The kinds whose faces are cut here: closed in u, and a torus also in v.
bool closed_analytic(const Surface& s) {
    switch (kind_of(s)) {
        case SurfaceKind::Cylinder:
        case SurfaceKind::Cone:
        case SurfaceKind::Sphere:
        case SurfaceKind::Torus: return true;
        default: return false;
    }
}

// The seam of a sampled surface written closed in u: the angle where its
// written parameter starts, and its curve there from v's start to its end,
// the clamped cubic the surface's net makes at that angle.
struct SampledSeam {
    double angle = 0;
    std::vector<Vec3> poles;
    bool straight = false;  // a line from the first pole to the last
};

std::vector<Vec3> iso_poles(std::size_t n, const std::function<std::optional<Vec3>(double)>& point) {
    std::vector<Vec3> samples;
    for (std::size_t l = 0; l < n; ++l) {
        const std::optional<Vec3> p = point(greville(l, n));
        if (!p) fault("surface point cannot be evaluated");
        samples.push_back(*p);
    }
    return solve_points(collocation_rows(n), samples);
}

std::optional<SampledSeam> sampled_seam(const Surface& s) {
    if (const auto* pipe = std::get_if<Pipe>(&s)) {
        if (!(pipe->phi[1] - pipe->phi[0] >= 6.283185306179586) || pipe->spine.size() < 4) return std::nullopt;
        const std::size_t nv = std::max({std::size_t{16}, 2 * std::size_t{pipe->nv}, 4 * pipe->spine.size()});
        return SampledSeam{pipe->phi[0], iso_poles(nv, [&](double t) { return pipe_point(s, pipe->phi[0], t); })};
    }
    if (const auto* tube = std::get_if<TubeField>(&s)) {
        const std::size_t nv = std::max<std::size_t>(16, 2 * std::size_t{tube->nv});
        const Vec2 phi = tube->phi;
        return SampledSeam{0.0, iso_poles(nv, [&](double t) { return tubefield_point(s, 0.0, phi[0] + t * (phi[1] - phi[0])); })};
    }
    if (const auto* e = std::get_if<Extrusion>(&s)) {
        // Written from the profile's second pole on: its parameter starts
        // one span in.
        if (!e->closed || e->curve.empty()) return std::nullopt;
        const double angle = two_pi / static_cast<double>(e->curve.size());
        const std::optional<Vec3> p0 = extrusion_point(s, angle, e->h[0]), p1 = extrusion_point(s, angle, e->h[1]);
        if (!p0 || !p1) return std::nullopt;
        return SampledSeam{angle, {*p0, *p1}, true};
    }
    return std::nullopt;
}

// Whole turns a loop makes round the surface in parameter c (0: u, 1: v).
long turns(const Brep& brep, const Surface& s, const Frame& frame, const Loop& loop, int c) {
    double total = 0, first = 0, prev = 0;
    bool started = false;
    for (const EdgeUse& use : loop)
        for_each_use_point(brep, use, 8, [&](const Vec3& p) {
            const double a = face_uv(s, frame, p)[c];
            if (!started) {
                first = prev = a;
                started = true;
                return;
            }
            total += wrapped(a - prev);
            prev = a;
        });
    if (!started) return 0;
    total += wrapped(first - prev);
    const double t = std::round(total / two_pi);
    return std::isfinite(t) ? static_cast<long>(t) : 0;
}

// The point where a face bounded by one loop round the axis closes over:
// the pole of a sphere on the side the face lies, the apex of a cone, or
// where the tube of a torus that reaches its axis meets it on that side. The
// seam runs from the loop to there. None for a surface that never meets its
// axis: a loop round a cylinder or a ring torus bounds no face on its own.
// The pole and the apex are placed as the text writes the surface (centre,
// axis and radius snapped to its grid): a frame from a noisy boundary lies a
// hair off the axis it is written along, and a pole that far off the written
// one leaves the loop open there.
std::optional<Vec3> pole(const Surface& surface, const Frame& frame, bool towards_plus) {
    const double side = towards_plus ? 1.0 : -1.0;
    if (const auto* s = std::get_if<Sphere>(&surface))
        return add(written_point(s->center), scale(written_direction(frame.z), side * snap_grid(s->r)));
    if (const auto* k = std::get_if<Cone>(&surface)) {
        if (!(std::fabs(k->taper) > 0)) return std::nullopt;
        return add(written_point(k->origin), scale(written_direction(k->axis), -snap_grid(k->r) / k->taper));
    }
    if (const auto* t = std::get_if<Torus>(&surface)) {
        // v runs up from the outer equator (face_uv measures it from the
        // tube's centre circle), so going up in v first meets the axis above
        // the centre, at the height where the tube crosses it.
        const double h2 = t->minor * t->minor - t->major * t->major;
        if (!(h2 > 0)) return std::nullopt;
        return add(t->center, scale(frame.z, side * std::sqrt(h2)));
    }
    return std::nullopt;
}

// A point along an edge's curve at t in [0, 1] from a to b.
struct EdgeCurveAt {
    const Brep& brep;
    const Edge& edge;
    Vec3 operator()(double t) const {
        const Vec3& pa = qel::at(brep.vertices, edge.a);
        const Vec3& pb = qel::at(brep.vertices, edge.b);
        if (const auto* c = get_if<Circle>(&edge.curve)) {
            const Vec3 ax = unit_or_same(c->axis);
            const Vec3 r = unit_across(sub(pa, c->center), ax);
            return arc_point(c->center, ax, r, c->r, two_pi * t);
        }
        if (const auto* c = get_if<Arc>(&edge.curve)) {
            const Vec3 ax = unit_or_same(c->axis);
            return arc_point(c->center, ax, unit_across(c->ref_dir, ax), c->r, c->sweep * t);
        }
        return add(pa, scale(sub(pb, pa), t));  // a Line (splines are not asked)
    }
    static Vec3 arc_point(const Vec3& c, const Vec3& a, const Vec3& r, double radius, double angle) {
        return add(c, scale(add(scale(r, std::cos(angle)), scale(cross(a, r), std::sin(angle))), radius));
    }
};

class SeamCutter {
public:
    SeamCutter(const Brep& brep, double tol) : out_{brep, {}}, tol_(tol) {
        out_.frames.resize(brep.faces.size());
        // Vertices a single closed circle ends at, and that no other used edge
        // touches, may move along their circle.
        std::vector<std::uint32_t> users(brep.vertices.size(), 0);
        std::vector<char> used(brep.edges.size(), 0);
        for (const Face& f : brep.faces)
            for (const Loop& l : f.loops)
                for (const EdgeUse& u : l) qel::at(used, u.edge) = 1;
        for (std::size_t e = 0; e < brep.edges.size(); ++e) {
            if (!used[e]) continue;
            const Edge& edge = brep.edges[e];
            ++qel::at(users, edge.a);
            if (edge.b != edge.a) ++qel::at(users, edge.b);
        }
        movable_.assign(brep.vertices.size(), 0);
        for (std::size_t e = 0; e < brep.edges.size(); ++e) {
            const Edge& edge = brep.edges[e];
            auto* c = get_if<Circle>(&out_.brep.edges[e].curve);
            if (!used[e] || edge.a != edge.b || !c) continue;
            if (users[edge.a] == 1) movable_[edge.a] = 1;
            // A closed circle's vertex is put on the circle as written: its
            // axis and centre as the text snaps them to the grid. A seam from
            // the vertex meets the circle's ends in the surface's parameters,
            // where the circle tilted by the snap (1e-6 across its radius)
            // leaves a gap wider than the reader's own tolerance.
            c->axis = written_direction(c->axis);
            const Vec3 center = written_point(c->center);
            Vec3& p = out_.brep.vertices[edge.a];
            const Vec3 on = add(center, scale(unit_across(sub(p, center), c->axis), snap_grid(c->r)));
            if (norm(sub(on, p)) <= tol_) p = on;
        }
    }

    bool cut(std::size_t f) {
        Face& face = out_.brep.faces[f];
        if (!closed_analytic(face.surface)) return cut_sampled(f);
        Frame frame = face_frame(out_.brep, face);
        std::vector<long> tu(face.loops.size()), tv(face.loops.size());
        const bool torus = kind_of(face.surface) == SurfaceKind::Torus;
        std::vector<std::size_t> winding;
        bool in_u = false, in_v = false;
        for (std::size_t l = 0; l < face.loops.size(); ++l) {
            tu[l] = turns(out_.brep, face.surface, frame, face.loops[l], 0);
            tv[l] = torus ? turns(out_.brep, face.surface, frame, face.loops[l], 1) : 0;
            if (tu[l] != 0 || tv[l] != 0) winding.push_back(l);
            in_u = in_u || tu[l] != 0;
            in_v = in_v || tv[l] != 0;
        }
        if (winding.size() != 2 && face.loops.size() >= 2)
            if (const auto* s = std::get_if<Sphere>(&face.surface))
                // A band of the ball between two loops round one axis (a rim
                // and the edge of a cap) whose frame, from the loops' mean, lies
                // across that axis: its poles then lie on the face, and a seam
                // to one of them runs across the cap. The frame the loops go
                // round cuts the band between them.
                if (const std::optional<Frame> band = sphere_area_frame(out_.brep, face, *s)) {
                    std::vector<long> t(face.loops.size());
                    std::vector<std::size_t> round;
                    for (std::size_t l = 0; l < face.loops.size(); ++l)
                        if ((t[l] = turns(out_.brep, face.surface, *band, face.loops[l], 0)) != 0) round.push_back(l);
                    if (round.size() == 2 && std::labs(t[round[0]]) == 1 && t[round[1]] == -t[round[0]]) {
                        frame = *band;
                        tu = std::move(t);
                        winding = std::move(round);
                        in_u = true;
                    }
                }
        if (winding.empty() && face.loops.size() == 1 && std::holds_alternative<Sphere>(face.surface) && face.sense &&
            *face.sense != face_sense(out_.brep, face))
            // The face lies on the far side of its one loop, over both poles
            // of its frame: it closes round a pole of a frame the loop goes
            // round.
            if (const std::optional<AxialSeam> axial = axial_seam(face.loops[0], face.surface, frame.z)) {
                frame = axial->frame;
                tu[0] = axial->turns;
                winding.push_back(0);
                in_u = true;
            }
        if (winding.empty() || (in_u && in_v) || winding.size() > 2) return false;
        const int c = in_u ? 0 : 1;
        const std::vector<long>& t = in_u ? tu : tv;
        const std::size_t la = winding[0];
        if (t[la] != 1 && t[la] != -1) return false;
        const bool sense = face.sense ? *face.sense : face_sense(out_.brep, face);
        if (winding.size() == 2) {
            if (t[winding[1]] != -t[la]) return false;
        } else if (!in_u) {
            return false;
        } else if (auto* torus_surface = std::get_if<Torus>(&face.surface)) {
            // The seam ends where the tube meets the axis as written: the
            // text snaps the torus's placement to the grid, and an end off
            // the written axis by that much leaves the loop open there.
            torus_surface->center = written_point(torus_surface->center);
            torus_surface->axis = written_direction(torus_surface->axis);
            frame = face_frame(out_.brep, face);
        }
        const Surface surface = face.surface;
        // The side of loop A the face lies on: with the face's sense, on the
        // left of A's way in the (u,v) plane.
        bool towards_plus = (t[la] > 0) == sense;

        // The seam's parameter: free in u (the frame turns about its axis),
        // fixed at 0 in v (a torus's v starts at its outer equator).
        std::uint32_t va = no_vertex, vb = no_vertex;
        double angle = 0;
        const auto param_of = [&](std::uint32_t v) { return face_uv(surface, frame, out_.brep.vertices[v])[c]; };
        if (winding.size() == 2) {
            const std::size_t lb = winding[1];
            bool found = false;
            // A loop that is one movable circle follows the other loop's
            // vertices rather than have that loop split.
            const int first_pass = free_circle(face.loops[la]) && !free_circle(face.loops[lb]) ? 1 : 0;
            // The first pair whose seam runs across open face; failing that,
            // the first pair at all.
            struct Pair {
                int pass = 0;
                std::uint32_t v = no_vertex;
                SeamPoint w;
                double a = 0;
            };
            std::optional<Pair> chosen, first;
            for (int k = 0; k < 2 && !chosen; ++k) {
                const int pass = (first_pass + k) % 2;
                const std::size_t from = pass == 0 ? la : lb, to = pass == 0 ? lb : la;
                for (const std::uint32_t v : loop_vertices(from)) {
                    const double a = c == 0 ? param_of(v) : 0.0;
                    if (c == 1 && std::fabs(wrapped(param_of(v))) > same_angle) continue;
                    const std::optional<SeamPoint> w = point_at(f, to, surface, frame, c, a);
                    if (!w) continue;
                    const Pair pair{pass, v, *w, a};
                    if (!first) first = pair;
                    if (!seam_clear(face, frame, c, a, out_.brep.vertices[v], w->p)) continue;
                    chosen = pair;
                    break;
                }
            }
            if (!chosen) chosen = first;
            if (chosen) {
                const std::uint32_t w = take(chosen->w);
                (chosen->pass == 0 ? va : vb) = chosen->v;
                (chosen->pass == 0 ? vb : va) = w;
                angle = chosen->a;
                found = true;
            }
            if (!found && c == 1) {
                va = vertex_at(f, la, surface, frame, c, 0.0);
                if (va != no_vertex) vb = vertex_at(f, lb, surface, frame, c, 0.0);
                found = va != no_vertex && vb != no_vertex;
            }
            if (!found) return false;
        } else {
            const std::vector<std::uint32_t> vs = loop_vertices(la);
            if (vs.empty()) return false;
            va = vs.front();
            bool placed = false;
            const Frame own_frame = frame;
            const bool own_towards = towards_plus;
            if (std::holds_alternative<Sphere>(surface)) {
                // The seam runs along the meridian of its vertex to the pole. A
                // loop that meets that meridian anywhere else leaves the face
                // reaching across the seam; and a pole off the coordinate axes
                // is read back a rounding off the pole, where the seam's curve
                // on the surface no longer reads as one line of constant u and
                // the seam as one edge along both sides of the cut. So the
                // pole goes on a coordinate axis the loop goes round, where a
                // vertex's meridian meets the loop there only, failing that
                // the frame stays and the seam takes such a vertex if any.
                std::optional<std::uint32_t> lone = lone_meridian_vertex(face.loops[la], surface, frame);
                if (!lone || !on_an_axis(written_direction(frame.z)))
                    if (const std::optional<AxialSeam> axial = axial_seam(face.loops[la], surface, frame.z)) {
                        frame = axial->frame;
                        towards_plus = (axial->turns > 0) == sense;
                        lone = axial->vertex;
                    }
                if (lone) {
                    va = *lone;
                    placed = true;
                }
            }
            // Otherwise, or where the seam from that vertex is not clear, the
            // first vertex whose seam to the pole runs across open face: the
            // loop may come back across the meridian of another vertex between
            // it and the pole. Failing that, the vertex already chosen.
            std::optional<Vec3> end = pole(surface, frame, towards_plus);
            if (end && placed && !seam_clear(face, frame, c, param_of(va), out_.brep.vertices[va], *end)) {
                frame = own_frame;
                towards_plus = own_towards;
                placed = false;
                end = pole(surface, frame, towards_plus);
            }
            if (end && !placed)
                for (const std::uint32_t v : vs)
                    if (seam_clear(face, frame, c, param_of(v), out_.brep.vertices[v], *end)) {
                        va = v;
                        break;
                    }
            angle = param_of(va);
        }
        if (va == no_vertex) return false;

        // The frame with angle 0 along the seam.
        Frame seam_frame = frame;
        if (c == 0) {
            const Vec3 x = unit_or_same(add(scale(frame.x, std::cos(angle)), scale(frame.y, std::sin(angle))));
            seam_frame = {x, cross(frame.z, x), frame.z};
        }
        // The far end and the seam's curve.
        Curve curve = Line{};
        const Vec3 pa = out_.brep.vertices[va];
        if (winding.size() == 1) {
            const std::optional<Vec3> end = pole(surface, frame, towards_plus);
            if (!end) return false;
            vb = static_cast<std::uint32_t>(out_.brep.vertices.size());
            out_.brep.vertices.push_back(*end);
            movable_.push_back(0);
        }
        const Vec3 pb = out_.brep.vertices[vb];
        if (const auto* s = std::get_if<Sphere>(&surface)) {
            // Along the meridian: the great circle through both ends.
            const Vec3 ra = sub(pa, s->center), rb = sub(pb, s->center);
            const Vec3 axis = unit_or_same(cross(ra, rb));
            const double sweep = std::atan2(norm(cross(ra, rb)), dot(ra, rb));
            curve = Arc{s->center, axis, s->r, unit_or_same(ra), sweep};
        } else if (const auto* s = std::get_if<Torus>(&surface)) {
            const Vec3 axis = unit_or_same(s->axis);
            Vec3 center = s->center, around = axis;
            double radius = s->major + s->minor;
            // Along u the seam is a tube circle, turning about the frame's y;
            // along v it is the outer equator, turning about the axis.
            if (c == 0) {
                center = add(s->center, scale(seam_frame.x, s->major));
                around = seam_frame.y;
                radius = s->minor;
            }
            // Going up in v turns about -y; going up in u turns about the axis.
            const bool plus = c == 0 ? towards_plus : !towards_plus;
            const Vec3 turn = (c == 0) == plus ? scale(around, -1.0) : around;
            const Vec3 ra = sub(pa, center), rb = sub(pb, center);
            double sweep = std::atan2(dot(cross(ra, rb), turn), dot(ra, rb));
            if (sweep <= 0) sweep += two_pi;
            curve = Arc{center, turn, radius, unit_across(ra, turn), sweep};
        }
        const auto seam = static_cast<std::uint32_t>(out_.brep.edges.size());
        out_.brep.edges.push_back({va, vb, std::move(curve)});
        movable_[va] = movable_[vb] = 0;

        join(face, la, va, winding.size() == 2 ? winding[1] : no_loop, vb, seam);
        face.sense = sense;
        out_.frames[f] = seam_frame;
        return true;
    }

    SeamedBrep take() { return std::move(out_); }

    // A sampled face closed in u between two loops: the seam is the
    // surface's own, at the angle its written parameter starts.
    bool cut_sampled(std::size_t f) {
        Face& face = out_.brep.faces[f];
        const std::optional<SampledSeam> seam = sampled_seam(face.surface);
        if (!seam || seam->poles.size() < (seam->straight ? 2u : 4u)) return false;
        const Frame frame = face_frame(out_.brep, face);
        std::vector<std::size_t> winding;
        std::vector<long> t(face.loops.size());
        for (std::size_t l = 0; l < face.loops.size(); ++l) {
            t[l] = turns(out_.brep, face.surface, frame, face.loops[l], 0);
            if (t[l] != 0) winding.push_back(l);
        }
        if (winding.size() != 2 || (t[winding[0]] != 1 && t[winding[0]] != -1) || t[winding[1]] != -t[winding[0]])
            return false;
        const bool sense = face.sense ? *face.sense : face_sense(out_.brep, face);
        std::size_t la = winding[0], lb = winding[1];
        std::uint32_t va = vertex_at(f, la, face.surface, frame, 0, seam->angle);
        std::uint32_t vb = va == no_vertex ? no_vertex : vertex_at(f, lb, face.surface, frame, 0, seam->angle);
        if (va == no_vertex || vb == no_vertex) return false;
        const Vec3 s0 = seam->poles.front(), s1 = seam->poles.back();
        const auto d = [&](std::uint32_t v, const Vec3& p) { return norm(sub(out_.brep.vertices[v], p)); };
        if (d(va, s1) + d(vb, s0) < d(va, s0) + d(vb, s1)) std::swap(va, vb), std::swap(la, lb);
        // The curve's ends are the vertices themselves.
        std::vector<Vec3> poles = seam->poles;
        poles.front() = out_.brep.vertices[va];
        poles.back() = out_.brep.vertices[vb];
        const auto edge = static_cast<std::uint32_t>(out_.brep.edges.size());
        out_.brep.edges.push_back({va, vb, seam->straight ? Curve{Line{}} : Curve{Spline{std::move(poles)}}});
        movable_[va] = movable_[vb] = 0;
        join(face, la, va, lb, vb, edge);
        face.sense = sense;
        return true;
    }

private:
    static constexpr std::size_t no_loop = static_cast<std::size_t>(-1);

    // Loops la (from va) and lb (from vb; no_loop at a pole or apex) made
    // one: A from va, the seam to vb, B from vb, the seam back.
    void join(Face& face, std::size_t la, std::uint32_t va, std::size_t lb, std::uint32_t vb, std::uint32_t seam) {
        Loop joined = rotated(face.loops[la], va);
        joined.push_back({seam, true});
        if (lb != no_loop) {
            const Loop b = rotated(face.loops[lb], vb);
            joined.insert(joined.end(), b.begin(), b.end());
        }
        joined.push_back({seam, false});
        std::vector<Loop> loops;
        for (std::size_t l = 0; l < face.loops.size(); ++l) {
            if (l == la) loops.push_back(std::move(joined));
            else if (l != lb) loops.push_back(std::move(face.loops[l]));
        }
        face.loops = std::move(loops);
    }

    bool free_circle(const Loop& loop) const {
        if (loop.size() != 1) return false;
        const Edge& e = out_.brep.edges[loop[0].edge];
        return e.a == e.b && movable_[e.a] && holds_alternative<Circle>(e.curve);
    }
    std::vector<std::uint32_t> loop_vertices(std::size_t l) const { return loop_vertices_of(current_face_->loops[l]); }
    std::vector<std::uint32_t> loop_vertices_of(const Loop& loop) const {
        std::vector<std::uint32_t> vs;
        for (const EdgeUse& u : loop) vs.push_back(use_start(out_.brep.edges[u.edge], u));
        return vs;
    }

    // The loop turned to start at vertex v.
    Loop rotated(const Loop& loop, std::uint32_t v) const {
        std::size_t k = 0;
        while (k < loop.size() && use_start(out_.brep.edges[loop[k].edge], loop[k]) != v) ++k;
        if (k == loop.size()) fault("seam vertex off its loop");
        Loop out(loop.begin() + static_cast<std::ptrdiff_t>(k), loop.end());
        out.insert(out.end(), loop.begin(), loop.begin() + static_cast<std::ptrdiff_t>(k));
        return out;
    }

    // A vertex of loop l of face f at parameter value a (in c): one already
    // there, a movable circle vertex moved there, or a new one splitting the
    // edge that crosses a. no_vertex when there is none of these.
    std::uint32_t vertex_at(std::size_t f, std::size_t l, const Surface& s, const Frame& frame, int c, double a) {
        const std::optional<SeamPoint> at = point_at(f, l, s, frame, c, a);
        return at ? take(*at) : no_vertex;
    }

    // Where vertex_at would find its vertex, with nothing changed yet: a
    // vertex (to be moved to p when `move`), or edge `edge` to be split at t.
    struct SeamPoint {
        std::uint32_t vertex = no_vertex;
        bool move = false;
        std::uint32_t edge = no_vertex;
        double t = 0;
        Vec3 p{};
    };

    std::uint32_t take(const SeamPoint& at) {
        if (at.vertex == no_vertex) return split(at.edge, at.t, at.p);
        if (at.move) out_.brep.vertices[at.vertex] = at.p;
        return at.vertex;
    }

    // True when the seam from pa to pb at parameter a (in c) meets the face's
    // loops at its ends only: no loop passes a vertex on it or crosses it
    // between them. A seam through a vertex of a loop leaves that loop
    // touching the seam at a point that is no vertex of the seam; one along
    // an edge of a loop doubles that edge. Only the seam across a periodic u
    // whose v is not periodic (a cylinder, cone or sphere) is looked at.
    bool seam_clear(const Face& face, const Frame& frame, int c, double a, const Vec3& pa, const Vec3& pb) const {
        const Surface& s = face.surface;
        if (c != 0 || std::holds_alternative<Torus>(s)) return true;
        const double ea = face_uv(s, frame, pa)[1], eb = face_uv(s, frame, pb)[1];
        const double lo = std::min(ea, eb), hi = std::max(ea, eb);
        const double margin = 1e-9 * std::max(1.0, hi - lo);
        const auto inside = [&](double v) { return v > lo + margin && v < hi - margin; };
        // The seam of a cylinder or cone is written as the straight line from
        // pa to pb. A loop point within the tolerance of that line counts as
        // on it: the reader gives the seam's edge about that tolerance, and a
        // vertex a few microradians off the seam's angle would still leave
        // the loop touching the seam there.
        const bool straight = std::holds_alternative<Cylinder>(s) || std::holds_alternative<Cone>(s);
        const Vec3 along = sub(pb, pa);
        const double length2 = dot(along, along);
        const auto near_seam = [&](const Vec3& x) {
            if (!straight || !(length2 > 0)) return false;
            return segment_distance(x, pa, pb) <= tol_;
        };
        for (const Loop& loop : face.loops) {
            const std::vector<Vec3> points = loop_points(out_.brep, loop);
            for (std::size_t i = 0; i < points.size(); ++i) {
                const Vec2 p = face_uv(s, frame, points[i]), q = face_uv(s, frame, points[(i + 1) % points.size()]);
                const double dp = wrapped(p[0] - a), dq = wrapped(q[0] - a);
                if (std::fabs(dp) <= same_angle || near_seam(points[i])) {
                    if (inside(p[1])) return false;
                    continue;
                }
                if (std::fabs(dq) <= same_angle) continue;  // looked at as the next point
                if ((dp < 0) != (dq < 0) && std::fabs(dp - dq) < std::numbers::pi &&
                    inside(p[1] + (q[1] - p[1]) * dp / (dp - dq)))
                    return false;
            }
        }
        return true;
    }

    // A frame about a coordinate axis that the loop goes round once, with a
    // vertex whose meridian the loop meets there only.
    struct AxialSeam {
        Frame frame;
        long turns = 0;
        std::uint32_t vertex = no_vertex;
    };
    std::optional<AxialSeam> axial_seam(const Loop& loop, const Surface& s, const Vec3& near) const {
        // The axes nearest the face's own pole first: a loop can pass through
        // the pole of another axis, where its turns about it mean nothing.
        std::array<int, 3> order{0, 1, 2};
        std::stable_sort(order.begin(), order.end(),
                         [&](int i, int j) { return std::fabs(near[i]) > std::fabs(near[j]); });
        for (const int k : order) {
            Frame axial{};
            axial.x[(k + 1) % 3] = 1;
            axial.y[(k + 2) % 3] = 1;
            axial.z[k] = 1;
            const long turned = turns(out_.brep, s, axial, loop, 0);
            if (turned != 1 && turned != -1) continue;
            if (const std::optional<std::uint32_t> v = lone_meridian_vertex(loop, s, axial)) return AxialSeam{axial, turned, *v};
        }
        return std::nullopt;
    }

    // Whether a direction is a coordinate axis, either way.
    static bool on_an_axis(const Vec3& d) {
        int zeros = 0;
        for (int k = 0; k < 3; ++k) zeros += d[k] == 0 ? 1 : 0;
        return zeros == 2;
    }

    // The first vertex of the loop whose meridian on the sphere (in frame)
    // the loop meets at that vertex only.
    std::optional<std::uint32_t> lone_meridian_vertex(const Loop& loop, const Surface& s, const Frame& frame) const {
        // The points along the loop, each with the vertex it stands for (the
        // first point of a use is its start vertex) or none.
        std::vector<Vec3> points;
        std::vector<std::uint32_t> point_vertex;
        for (const EdgeUse& u : loop) {
            const std::vector<Vec3> more = use_points(out_.brep, u, 16);
            points.insert(points.end(), more.begin(), more.end());
            point_vertex.push_back(use_start(out_.brep.edges[u.edge], u));
            point_vertex.resize(points.size(), no_vertex);
        }
        // Each point's angle about the axis, taken once for every vertex tried.
        std::vector<double> angle(points.size());
        for (std::size_t i = 0; i < points.size(); ++i) angle[i] = face_uv(s, frame, points[i])[0];
        for (const std::uint32_t v : loop_vertices_of(loop)) {
            const double a = face_uv(s, frame, out_.brep.vertices[v])[0];
            bool lone = true;
            for (std::size_t i = 0; i < points.size() && lone; ++i) {
                const double dp = wrapped(angle[i] - a), dq = wrapped(angle[(i + 1) % points.size()] - a);
                if (std::fabs(dp) <= same_angle) {
                    lone = point_vertex[i] == v;
                    continue;
                }
                if (std::fabs(dq) <= same_angle) continue;  // looked at as the next point
                lone = !((dp < 0) != (dq < 0) && std::fabs(dp - dq) < std::numbers::pi);
            }
            if (lone) return v;
        }
        return std::nullopt;
    }

    std::optional<SeamPoint> point_at(std::size_t f, std::size_t l, const Surface& s, const Frame& frame, int c,
                                      double a) const {
        const auto off = [&](const Vec3& p) { return wrapped(face_uv(s, frame, p)[c] - a); };
        const Loop& loop = out_.brep.faces[f].loops[l];
        for (const EdgeUse& u : loop) {
            const std::uint32_t v = use_start(out_.brep.edges[u.edge], u);
            if (std::fabs(off(out_.brep.vertices[v])) <= same_angle)
                return SeamPoint{v, false, no_vertex, 0, out_.brep.vertices[v]};
        }
        for (const EdgeUse& u : loop) {
            const std::uint32_t e = u.edge;
            const Edge& edge = out_.brep.edges[e];
            if (holds_alternative<Spline>(edge.curve)) continue;
            const EdgeCurveAt at{out_.brep, edge};
            // A crossing of a inside the edge: a change of sign between
            // samples that is not the jump half a turn away.
            constexpr int samples = 64;
            double t0 = 0, d0 = off(at(0));
            for (int i = 1; i <= samples; ++i) {
                const double t1 = static_cast<double>(i) / samples;
                const double d1 = off(at(t1));
                if ((d0 < 0) != (d1 < 0) && std::fabs(d0 - d1) < std::numbers::pi) {
                    double lo = t0, hi = t1, dlo = d0;
                    for (int k = 0; k < 60; ++k) {
                        const double mid = 0.5 * (lo + hi);
                        const double dm = off(at(mid));
                        if ((dm < 0) == (dlo < 0)) lo = mid, dlo = dm;
                        else hi = mid;
                    }
                    const double tc = 0.5 * (lo + hi);
                    const Vec3 p = at(tc);
                    if (edge.a == edge.b && movable_[edge.a]) return SeamPoint{edge.a, true, no_vertex, 0, p};
                    // Within the uncertainty of an end, the end is the seam's
                    // vertex: a split there would leave an edge too short to tell.
                    for (const std::uint32_t end : {edge.a, edge.b})
                        if (norm(sub(p, out_.brep.vertices[end])) <= tol_)
                            return SeamPoint{end, false, no_vertex, 0, out_.brep.vertices[end]};
                    return SeamPoint{no_vertex, false, e, tc, p};
                }
                t0 = t1;
                d0 = d1;
            }
        }
        return std::nullopt;
    }

    // Splits edge e at t (point p) into e from a to the new vertex and a new
    // edge on to b; every face's use of e takes both halves.
    std::uint32_t split(std::uint32_t e, double t, const Vec3& p) {
        Brep& b = out_.brep;
        const auto w = static_cast<std::uint32_t>(b.vertices.size());
        b.vertices.push_back(p);
        movable_.push_back(0);
        Edge& edge = b.edges[e];
        Curve first = Line{}, second = Line{};
        if (const auto* c = get_if<Circle>(&edge.curve)) {
            const Vec3 ax = unit_or_same(c->axis);
            const Vec3 r = unit_across(sub(b.vertices[edge.a], c->center), ax);
            first = Arc{c->center, c->axis, c->r, r, two_pi * t};
            second = Arc{c->center, c->axis, c->r, unit_across(sub(p, c->center), ax), two_pi * (1 - t)};
        } else if (const auto* c = get_if<Arc>(&edge.curve)) {
            const Vec3 ax = unit_or_same(c->axis);
            first = Arc{c->center, c->axis, c->r, c->ref_dir, c->sweep * t};
            second = Arc{c->center, c->axis, c->r, unit_across(sub(p, c->center), ax), c->sweep * (1 - t)};
        }
        const std::uint32_t end = edge.b;
        edge.b = w;
        edge.curve = std::move(first);
        const auto half = static_cast<std::uint32_t>(b.edges.size());
        b.edges.push_back({w, end, std::move(second)});
        for (Face& face : b.faces)
            for (Loop& loop : face.loops)
                for (std::size_t i = 0; i < loop.size(); ++i) {
                    if (loop[i].edge != e) continue;
                    const bool fwd = loop[i].forward;
                    loop[i] = fwd ? EdgeUse{e, true} : EdgeUse{half, false};
                    loop.insert(loop.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                fwd ? EdgeUse{half, true} : EdgeUse{e, false});
                    ++i;
                }
        return w;
    }

public:
    void set_face(std::size_t f) { current_face_ = &out_.brep.faces[f]; }

private:
    SeamedBrep out_;
    double tol_;
    std::vector<char> movable_;
    const Face* current_face_ = nullptr;
};

}  // namespace

std::optional<SeamedBrep> cut_seams(const Brep& brep, double tol) {
    bool any = false;
    for (const Face& f : brep.faces) any = any || closed_analytic(f.surface) || is_sampled(f.surface);
    if (!any) return std::nullopt;
    SeamCutter cutter(brep, tol);
    bool cut = false;
    for (std::size_t f = 0; f < brep.faces.size(); ++f) {
        cutter.set_face(f);
        cut = cutter.cut(f) || cut;
    }
    if (!cut) return std::nullopt;
    return cutter.take();
}

}  // namespace qel::step
