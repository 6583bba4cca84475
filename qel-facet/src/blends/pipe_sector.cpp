// A ball region as one face on a pipe sector: the centre path fitted with a
// spine (or its corners banned when it cannot be), the sector restricted to
// the angles the region covers, then its borders settled with the sides and
// end faces and its border nodes moved onto the touching and crease curves.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <limits>
#include <unordered_map>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string>
#include <variant>

#include "qel/core/angles.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/blends/ball_border.hpp"
#include "qel/facet/blends/ball_faces.hpp"
#include "qel/facet/blends/ball_moves.hpp"
#include "qel/facet/blends/rolling_balls.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/pipe/pipe_through.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/face_rewrite.hpp"
#include "qel/step/bspline.hpp"
#include "qel/step/surface_eval.hpp"
#include "blends/ball_heads.hpp"

namespace qel::facet::ball {
namespace {

using step::Vec3;

// The shortest text that reads back as x, never with an exponent.
std::string plain_real(double x) {
    // 400 characters are enough for a double in fixed notation: the largest have 309 digits before
    // the point, and the smallest need about 327 characters with sign and leading zeros. So the
    // conversion cannot run out of room.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

double wrap(double x) {
    // fmod keeps the sign of x, so a negative remainder is lifted by one turn: -π/2 becomes 3π/2.
    const double m = std::fmod(x, kTwoPi);
    return m < 0 ? m + kTwoPi : (m >= kTwoPi ? 0.0 : m);
}

// Turns closed-profile angles so that they start and end in the middle of the
// largest stretch of the profile they leave empty.
void shift_profile_angles(std::vector<double>& u) {
    if (u.empty()) return;
    std::vector<double> v = u;
    std::sort(v.begin(), v.end());
    double widest = -1, middle = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const bool last = i + 1 == v.size();
        // The last gap runs from the largest angle over the seam to the smallest. For 0.1, 0.3 and
        // 6.0 the gaps are 0.2, 5.7 and 0.38; the middle of the widest is 3.15, and the angles
        // turn into 3.23, 3.43 and 2.85, which no longer jump at the seam. Of equal gaps the later
        // one wins.
        const double gap = last ? v.front() + kTwoPi - v.back() : v[i + 1] - v[i];
        if (gap >= widest) {
            widest = gap;
            middle = last ? wrap((v.back() + v.front() + kTwoPi) / 2) : (v[i] + v[i + 1]) / 2;
        }
    }
    for (double& x : u) x = wrap(x - middle);
}

// Writes the centre path to "<prefix>.<seed>.<k>" with the first k whose name
// is free. The file is created new (an existing name or a link there is left
// alone and the next k taken); write failures are ignored.
void dump_centres(const std::string& prefix, Id seed, const std::vector<std::pair<Id, Vec3>>& centres,
                  const std::vector<double>* params) {
    // One line per sample: the centre's three coordinates, its spine parameter (0 when there are
    // none) and the node id.
    std::string text;
    for (std::size_t i = 0; i < centres.size(); ++i) {
        const auto& [v, c] = centres[i];
        text += plain_real(c[0]) + " " + plain_real(c[1]) + " " + plain_real(c[2]) + " " +
                plain_real(params ? (*params)[i] : 0.0) + " " + std::to_string(v) + "\n";
    }
    for (std::uint64_t k = 0; k < 100000; ++k) {
        const std::string name = prefix + "." + std::to_string(seed) + "." + std::to_string(k);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            // Only a name already taken leads to the next k; another error, such as a missing
            // directory, ends the dump at once.
            if (errno == EEXIST) continue;
            return;
        }
        std::size_t done = 0;
        // write may take just part of the text, so it is repeated from where it stopped.
        while (done < text.size()) {
            const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
            if (w <= 0) break;
            done += static_cast<std::size_t>(w);
        }
        ::close(fd);
        return;
    }
}

// The same filter serves twice: rolling_balls uses it to pick the sides a ball may touch, and
// finish_sector to pick the end faces whose border with the sector is settled.
bool allowed_side_kind(const step::Surface& s) {
    return std::holds_alternative<step::Plane>(s) || std::holds_alternative<step::Cylinder>(s) ||
           std::holds_alternative<step::Cone>(s) || std::holds_alternative<step::Torus>(s) ||
           std::holds_alternative<step::Sphere>(s) || std::holds_alternative<step::Extrusion>(s);
}

// rolling_balls marks faces of these kinds as swept before its first sector, so that finish_sector
// can tell a newly written one from those already there.
bool sweep_kind(const step::Surface& s) {
    return std::holds_alternative<step::Pipe>(s) || std::holds_alternative<step::Extrusion>(s);
}

// Whether the region closes round its centre path, as the fillet at the foot of
// a post does: then one of its mesh edges runs on from the spine's far end onto
// its start, so that the spine parameter falls by more than half while the edge
// points forwards along the spine. One face on an open pipe cannot carry such a
// ring: its borders would not close in the pipe's (u, v). `spine_at` holds the
// spine parameter of each of the ascending `verts`.
bool wraps_round(const Polyhedron& p, const FaceSet& region, const step::Pipe& pipe, const std::vector<Id>& verts,
                 const std::vector<double>& spine_at) {
    // The binary search relies on the ascending order of verts and on spine_at having been filled
    // in that same order.
    const auto param = [&](Id v) {
        const auto it = std::lower_bound(verts.begin(), verts.end(), v);
        if (it == verts.end() || *it != v) fault("a region node without its spine parameter");
        return spine_at[static_cast<std::size_t>(it - verts.begin())];
    };
    for (Id t : tris_of_faces(p.tris, region)) {
        const Triangle& c = qel::at(p.triangles, t);
        for (std::size_t i = 0; i < 3; ++i) {
            Id hi = c[i], lo = c[(i + 1) % 3];
            // After the swap hi has the larger parameter. Say hi is at 0.95 and lo at 0.05: on an
            // open spine the edge from hi to lo points backwards, against the tangent at hi; when
            // it points forwards, the region has come round to its start.
            if (param(hi) < param(lo)) std::swap(hi, lo);
            if (!(param(hi) - param(lo) > 0.5)) continue;
            const Vec3 on = step::sub(qel::at(p.vertices, lo), qel::at(p.vertices, hi));
            if (step::dot(on, step::pipe_spine_at(pipe, param(hi)).tangent) > 0) return true;
        }
    }
    return false;
}

}  // namespace

// Ends in one of three ways: the sector is written; the spine does not fit and the result tells
// how many new corner nodes were banned; or the region is refused without new corners. The caller
// retries the seed only in the second case. The solid is left alone here until rewrite_faces is
// reached.
SectorFit fit_pipe_sector(Polyhedron& p, const BallContext& ball, const FaceSet& region, const Attempt& at,
                          double tol, PassState& st) {
    const double R = ball.frame.r;
    if (region.size() < 2) {
        if (st.trace) trace_out(radius_head(at.seed, at.a, at.b, R) + ": alone");
        return {};
    }
    const std::vector<Id> verts = region_vertex_ids(p, region);
    const auto centres = spine_samples(verts, ball.frame, p);
    // When a side is an extrusion, its profile gives the spine its parameters; if both are, side a
    // is taken. The spine tolerance is then wider: 0.003 instead of 0.0004 for a tol of 0.01.
    const step::Surface* profile = std::holds_alternative<step::Extrusion>(ball.frame.a)   ? &ball.frame.a
                                   : std::holds_alternative<step::Extrusion>(ball.frame.b) ? &ball.frame.b
                                                                                           : nullptr;
    const double spine_tol = profile ? 0.3 * tol : 0.04 * tol;
    std::optional<std::vector<double>> params;
    if (profile) {
        params.emplace();
        for (const auto& [v, c] : centres) {
            const auto uv = step::extrusion_uv(*profile, c);
            // The parameters are used for the whole path or not at all: one centre without a
            // profile position drops them, and the spine is fitted without given parameters.
            if (!uv) {
                params.reset();
                break;
            }
            params->push_back((*uv)[0]);
        }
        // On a closed profile the path may cross the seam, where the raw parameter would jump by a
        // full turn in the middle of the spine.
        if (params && std::get<step::Extrusion>(*profile).closed) shift_profile_angles(*params);
    }
    const std::vector<double>* weights = params ? &*params : nullptr;
    if (const auto prefix = env_value("QF_BALL_DUMP")) dump_centres(*prefix, at.seed, centres, weights);
    std::vector<Vec3> points;
    for (const auto& sample : centres) points.push_back(sample.second);
    const auto pipe = pipe_through(points, weights, R, 0.04 * tol, spine_tol);
    if (!pipe) {
        const std::vector<bool> flags = spine_corners(points, weights, R);
        std::size_t added = 0;
        // Only nodes not banned before are counted. The caller retries when the count is above
        // zero, so each retry has at least one more banned node and the retries come to an end.
        for (std::size_t i = 0; i < std::min(flags.size(), centres.size()); ++i)
            if (flags[i] && st.corners.insert(centres[i].first).second) ++added;
        if (st.trace)
            trace_out(radius_head(at.seed, at.a, at.b, R) + ": " + std::to_string(region.size()) +
                      " faces, spine does not fit; " + std::to_string(added) + " nodes at its corners");
        return {false, added};
    }
    step::Surface sector = *pipe;
    auto& sp = std::get<step::Pipe>(sector);
    // The pipe is first opened to the full turn and freed of offsets, so that the angles of the
    // nodes can be measured before the sector is cut down to them.
    sp.phi = {-std::numbers::pi, std::numbers::pi};
    sp.nu = sp.nv = 0;
    sp.rho.clear();
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    std::vector<double> spine_at;
    for (Id v : verts) {
        const auto uv = step::pipe_uv(sector, qel::at(p.vertices, v));
        if (!uv) return {};
        lo = std::min(lo, (*uv)[0]);
        hi = std::max(hi, (*uv)[0]);
        // Pushed in the order of verts, which wraps_round needs to find a node's parameter.
        spine_at.push_back((*uv)[1]);
    }
    // More than half a turn is refused, as is a region that closes into a ring.
    if (hi - lo > std::numbers::pi || wraps_round(p, region, sp, verts, spine_at)) return {};
    // A small margin of 0.001 radians at both ends keeps the outermost nodes inside the sector
    // instead of on its very limit.
    sp.phi = {lo - 0.001, hi + 0.001};
    for (Id v : verts) {
        const auto d = surface_distance(sector, qel::at(p.vertices, v));
        // Written as a negated comparison so that a NaN distance is refused too.
        if (!d || !(*d <= tol)) return {};
    }
    // The edge map goes in by address because finish_sector reads st.map right after a successful
    // rewrite, without building it again.
    const RewriteResult r = rewrite_faces(p, region, sector, st.bad, tol, &st.map);
    if (r) {
        if (st.trace)
            trace_out(radius_head(at.seed, at.a, at.b, sp.r) + ": " + std::to_string(region.size()) +
                      " faces, rewrite refused: " + reject_text(*r));
        return {};
    }
    return {true, 0};
}

namespace {

// Where the ball touches side surface s (sign sign) when rolled to x.
std::optional<Vec3> touch_at(const BallFrame& frame, Vec3 x, const step::Surface& s, double sign) {
    // The ball is first rolled to x, then its centre is moved by the radius against the signed
    // normal of s. With r = 2, sign 1, centre (1, 1, 2) and normal (0, 0, 1) the contact is (1, 1,
    // 0).
    const auto c = ball_centre(frame, x);
    const auto sd = c ? signed_distance(s, *c) : std::nullopt;
    if (!sd) return std::nullopt;
    return step::sub(*c, step::scale(sd->normal, sign * frame.r));
}

// Touch points along one loop, smoothed so that each lies between its
// neighbours on the same side.
std::vector<NodeMove> touching_moves(const Polyhedron& p, const BallFrame& f, Id sector, const NodeFaces& nm,
                                     const step::Loop& loop, double limit) {
    const std::vector<Id> nodes = loop_nodes(p.edges, loop);
    const auto sides = node_sides(nodes, nm, sector, p, f.a, f.b);
    const std::pair<step::Surface, double> first{f.a, f.sa}, second{f.b, f.sb};
    auto t = contact_points(sides, f, p, nodes, first, second, 0, nodes.size());
    const std::size_t n = nodes.size();
    // Points are replaced in place, so a later node in the same sweep already sees its neighbour's
    // new position. Ten sweeps bound the work if the points do not settle earlier.
    for (int sweep = 0; sweep < 10 && n > 0; ++sweep) {
        bool changed = false;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t prev = (i + n - 1) % n, next = (i + 1) % n;
            // A node whose neighbour has no contact, or touches the other side, is left as it is,
            // which keeps the places where the loop changes sides.
            if (!t[prev] || !t[i] || !t[next] || sides[prev] != sides[i] || sides[next] != sides[i]) continue;
            const Vec3 u = step::sub(*t[next], *t[prev]);
            // In order means that both steps, from prev to i and from i to next, go forwards along
            // prev to next. With positions 0, 5 and 3 on a line the second step goes back, so the
            // middle point is rolled again from 1.5.
            if (step::dot(step::sub(*t[i], *t[prev]), u) > 0 && step::dot(step::sub(*t[next], *t[i]), u) > 0)
                continue;
            const Vec3 mid = step::scale(step::add(*t[prev], *t[next]), 0.5);
            const auto& [s, sign] = *sides[i] == 0 ? first : second;
            // When the ball cannot be placed at the midpoint, the contact becomes empty and the
            // node gets no move.
            t[i] = touch_at(f, mid, s, sign);
            changed = true;
        }
        if (!changed) break;
    }
    std::vector<NodeMove> moves;
    for (std::size_t i = 0; i < n; ++i)
        if (t[i] && step::norm(step::sub(*t[i], qel::at(p.vertices, nodes[i]))) <= limit)
            moves.push_back({nodes[i], *t[i]});
    return moves;
}

}  // namespace

// Runs right after a successful fit_pipe_sector. It first exchanges triangles with the two sides,
// then with the end faces, and moves nodes last, since an exchange can still change which nodes
// lie on the border. P has to be followed throughout, because each exchange hands back a new id
// for the sector.
void finish_sector(Polyhedron& p, const BallContext& ball, Id seed, double tol, PassState& st) {
    const BallFrame& f = ball.frame;
    const auto newest = newest_sweep_face(p.faces, st.swept);
    if (!newest) fault("no sector face after the rewrite");
    Id P = *newest;
    st.swept.insert(P);
    const ExchangeEnv env{tol, st.trace, seed};
    const FaceSet around_sides = adjacent_faces(p, st.map, P);
    for (int k = 0; k < 2; ++k) {
        // The side being settled comes first in the context and the opposite one second, each with
        // its own sign.
        SideClassCtx ctx{f, k == 0 ? f.a : f.b, k == 0 ? f.sa : f.sb, k == 0 ? f.b : f.a, k == 0 ? f.sb : f.sa};
        const auto n = face_with_surface(around_sides, p, ctx.s);
        if (!n) continue;
        const auto got = exchange_ball_border(env, p, P, *n, [&](const Polyhedron& q, Id tri) {
            return side_face_class(ctx, q, tri);
        });
        if (got) st.swept.insert(P = got->first);
    }
    // The exchanges with the sides may have changed faces and edges, so the neighbours of P are
    // looked up in a fresh map.
    st.map = edge_faces(p.faces);
    for (Id n0 : adjacent_faces(p, st.map, P)) {
        Id N = n0;
        // A copy, not a reference: the exchanges below change the faces while the surface is still
        // needed.
        const step::Surface ns = live(p, N).surface;
        if (surface_eq(ns, f.a) || surface_eq(ns, f.b) || !allowed_side_kind(ns)) continue;
        // An exchange alters the border, so shared nodes, side and level are worked out again for
        // each of at most four rounds.
        for (int attempt = 0; attempt < 4; ++attempt) {
            const std::vector<Id> own = face_nodes(p, P);
            const std::vector<Id> theirs = face_nodes(p, N);
            const NodeSet their_set(theirs.begin(), theirs.end());
            std::vector<Vec3> shared;
            for (Id v : own)
                if (their_set.contains(v)) shared.push_back(qel::at(p.vertices, v));
            std::vector<double> cosines = tangency_cosines(shared, f, ns);
            // With the smallest cosine above 0.9 the end face runs on nearly tangent to the ball,
            // and there is no clear crossing to settle.
            if (cosines.empty() || *std::min_element(cosines.begin(), cosines.end()) > 0.9) break;
            std::size_t defined = 0, positive = 0;
            for (Id v : own)
                if (const auto sd = signed_distance(ns, qel::at(p.vertices, v))) {
                    ++defined;
                    positive += sd->d > 0;
                }
            // The majority of the sector's nodes decides on which side of the end face it lies. A
            // tie goes to the negative side: 5 positive out of 10 gives 10 > 10, which is false.
            const double s = 2 * positive > defined ? 1.0 : -1.0;
            std::optional<double> level;
            // The level is the lowest distance of the shared nodes, counted positive towards the
            // sector's side: with s = 1 and distances 0.02 and -0.01 it is -0.01.
            for (const Vec3& q : shared)
                if (const auto sd = signed_distance(ns, q)) level = std::min(level.value_or(s * sd->d), s * sd->d);
            const CrossClassCtx ctx{their_set, ns, s, level.value_or(0.0), 0.1 * tol};
            const auto got = exchange_ball_border(env, p, P, N, [&](const Polyhedron& q, Id tri) {
                return crossing_face_class(ctx, q, tri);
            });
            if (!got) break;
            st.swept.insert(P = got->first);
            N = got->second;
        }
    }
    // No exchange follows from here on, so the map of nodes to their faces built now serves both
    // rounds of moves.
    st.map = edge_faces(p.faces);
    NodeFaces nm;
    for (Id g = 0; g < p.faces.size(); ++g)
        if (p.faces[g])
            for (Id v : face_nodes(p, g)) nm[v].insert(g);
    const std::vector<Id> own = face_nodes(p, P);
    const MoveEnv menv{faces_of_nodes(own, nm), tol, st.trace, seed};
    // A circle of radius r leaves its tangent by tol after a run of about sqrt(2 r tol), so a node
    // may be that far along the surface from its true contact while still within tolerance. For r
    // = 5 and tol = 0.01 this is about 0.32.
    const double limit = std::max(tol, std::sqrt(2 * f.r * tol));
    std::vector<NodeMove> moves;
    // The moves of all loops are collected before one is applied, so each contact is worked out
    // from nodes that have not moved yet.
    for (const step::Loop& loop : live(p, P).loops)
        for (const NodeMove& m : touching_moves(p, f, P, nm, loop, limit)) moves.push_back(m);
    nodes_onto_ball(menv, p, P, moves, "touching curves");
    moves.clear();
    for (Id v : face_nodes(p, P)) {
        const auto it = nm.find(v);
        if (it == nm.end()) fault("no entry found for key");
        // Just the nodes between the sector and one other face are moved onto a crease. Where
        // three or more faces meet, a move would also pull at the other borders.
        if (it->second.size() != 2 || !it->second.contains(P)) continue;
        const Id h = *it->second.begin() == P ? *it->second.rbegin() : *it->second.begin();
        const step::Surface& hs = live(p, h).surface;
        // Nodes on the two sides were dealt with by the touching curves.
        if (surface_eq(hs, f.a) || surface_eq(hs, f.b)) continue;
        const Vec3 at = qel::at(p.vertices, v);
        Vec3 x = at;
        const auto q = crease_point(f, x, hs);
        if (st.trace && (!q || crease_moved(p, v, tol, *q)))
            trace_out("rolling ball " + std::to_string(seed) + ": crease node " + std::to_string(v) + " face " +
                      std::to_string(h) + " " + point_text(at) + " " +
                      (q ? "Some(" + real_text(crease_shift_um(p.vertices, v, *q)) + ")" : std::string("None")) +
                      " µm");
        if (q && step::norm(step::sub(*q, at)) <= limit) moves.push_back({v, *q});
    }
    nodes_onto_ball(menv, p, P, moves, "crease curves");
}

// Takes round faces as seeds, tries pairs of their larger neighbours as the sides of a ball, and
// replaces the region grown for the first pair that works by one sector. Returns the number of
// sectors made.
std::uint64_t rolling_balls(Polyhedron& p, double tol) {
    PassState st;
    st.trace = switch_on("QF_TRACE");
    st.map = edge_faces(p.faces);
    for (Id e : bad_edges(p.faces)) st.bad.insert(e);
    for (Id g = 0; g < p.faces.size(); ++g)
        if (p.faces[g] && sweep_kind(p.faces[g]->surface)) st.swept.insert(g);
    std::deque<Id> work;
    IdSet seen;
    std::uint64_t count = 0;
    const auto round_kind = [](const step::Surface& s) {
        return std::holds_alternative<step::Cylinder>(s) || std::holds_alternative<step::Torus>(s);
    };
    // Mesh areas of faces while the solid stays as it is: a plate's side is
    // beside every hole and would be summed once per hole. Emptied whenever a
    // ball's region may have changed the solid.
    std::unordered_map<Id, double, IdHash> areas;
    const auto area_of = [&](Id g) {
        const auto [it, fresh] = areas.try_emplace(g, 0.0);
        if (fresh) it->second = face_mesh_area(p, g);
        return it->second;
    };
    for (;;) {
        if (work.empty()) {
            // An empty queue leads to another scan, which picks up round faces that rewrites have
            // added meanwhile. Each id is queued by a scan once, and a scan that finds nothing new
            // ends the pass.
            for (Id g = 0; g < p.faces.size(); ++g)
                if (p.faces[g] && round_kind(p.faces[g]->surface) && seen.insert(g).second) work.push_back(g);
            if (work.empty()) return count;
        }
        const Id seed = work.front();
        work.pop_front();
        // Checked when the seed is taken out, since earlier sectors may have used up or replaced
        // the face while it waited.
        if (st.consumed.contains(seed) || !is_live(p, seed) || !round_kind(p.faces[seed]->surface)) continue;
        const std::vector<Id> nodes = region_vertex_ids(p, FaceSet{seed});
        if (nodes.size() < 8) continue;
        const step::Surface& ss = p.faces[seed]->surface;
        const double r = std::holds_alternative<step::Cylinder>(ss) ? std::get<step::Cylinder>(ss).r
                                                                    : std::get<step::Torus>(ss).minor;
        std::vector<Vec3> points;
        // Points and radius are copied out, so they stay valid when an attempt below changes the
        // solid or puts the backup in its place.
        for (Id v : nodes) points.push_back(qel::at(p.vertices, v));
        const double area = area_of(seed);
        std::vector<Id> sides;
        for (Id g : adjacent_faces(p, st.map, seed))
            if (is_live(p, g)) {
                const step::Surface& gs = p.faces[g]->surface;
                // A side has to be strictly larger in area than the seed, so a neighbour of equal
                // size does not count.
                if (allowed_side_kind(gs) && area_of(g) > area) sides.push_back(g);
            }
        bool next_seed = false;
        for (std::size_t i = 0; i < sides.size() && !next_seed; ++i)
            for (std::size_t j = i + 1; j < sides.size() && !next_seed; ++j) {
                const auto ball = find_ball(p, seed, points, r, sides[i], sides[j], tol, st.trace);
                if (!ball) continue;
                areas.clear();  // the region grown may cut faces
                Attempt at{seed, sides[i], sides[j], std::nullopt};
                const auto region = grow_ball_region(p, *ball, at, nodes.size(), tol, st);
                if (!region) continue;
                const SectorFit fit = fit_pipe_sector(p, *ball, *region, at, tol, st);
                if (!fit.made) {
                    // A set backup holds the solid to go back to. The edge map describes the solid
                    // being dropped, so it is rebuilt along with it.
                    if (at.backup) {
                        p = std::move(*at.backup);
                        st.map = edge_faces(p.faces);
                    }
                    if (fit.new_corners > 0) {
                        // Goes straight to the front of the queue, past the seen check, so the
                        // same seed is tried again at once with the new corners in st. The
                        // remaining pairs are given up for now.
                        if (is_live(p, seed)) work.push_front(seed);
                        next_seed = true;
                    }
                    continue;
                }
                // Marked by their ids from before the rewrite, so that those still waiting in the
                // queue are not taken as seeds.
                st.consumed.insert(region->begin(), region->end());
                finish_sector(p, *ball, at.seed, tol, st);
                if (st.trace)
                    trace_out(radius_head(at.seed, at.a, at.b, ball->frame.r) + ": " +
                              std::to_string(region->size()) + " faces -> one pipe sector");
                ++count;
                next_seed = true;
            }
    }
}

}  // namespace qel::facet::ball
