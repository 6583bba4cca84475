// The pass loft_tubes. Member faces (cylinders, cones, height fields and planes
// that are not quite flat) are linked where they share at least three mesh
// edges, most of them smooth; the largest family of three or more coaxial
// rounds leaves the graph, since a plain tube of one axis needs no loft. Each
// connected group whose cylinder and cone axes spread by 1 to 30 degrees is a
// candidate: when its points go all the way round the mean axis, a Pipe with a
// straight spine and a grid of radius offsets is fitted to it, grown over the
// faces it carries and written as one face; the faces beside it that follow the
// same tube over part of its turn then become one partial Pipe face.
#include "qel/facet/blends/loft_tubes.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <numbers>
#include <string>
#include <variant>

#include "qel/core/angles.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/blends/loft_sections.hpp"
#include "qel/facet/freeform/ring_fit.hpp"
#include "mesh/triangle_sides.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/rewrite/own_triangles.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/face_rewrite.hpp"
#include "qel/step/bspline.hpp"
#include "qel/step/surface_eval.hpp"

namespace qel::facet {
namespace {

constexpr double kFlatPlane = 0.002;                      // a plane face this flat is no member
constexpr double kSmoothCos = 0.99026806874157;           // cos 8 degrees
constexpr double kTubeCoaxialCos = 0.9999619230641713;        // cos 0.5 degrees
constexpr double kMinSpreadDegrees = 1.0;                        // degrees
constexpr double kMaxSpreadDegrees = 30.0;                       // degrees
constexpr double kSpineMargin = 0.1;                      // the spine reaches this share of L beyond the points
// Ten degrees per bin. The trace text in tube_frame spells out the 36 as well, so the two change
// together.
constexpr std::size_t kAngleBins = 36;
// Each failed fit in loft_side prunes the set and tries again; this bounds those rounds.
constexpr int kSideAttempts = 3;

// Height fields and planes have no axis here: they count towards the size of a group but have no
// say in its spread or its mean axis.
std::optional<step::Vec3> round_axis_dir(const step::Surface& s) {
    if (const auto* c = std::get_if<step::Cylinder>(&s)) return c->axis;
    if (const auto* c = std::get_if<step::Cone>(&s)) return c->axis;
    return std::nullopt;
}

// The face must be present, since its entry is dereferenced unchecked. Cylinders, cones and height
// fields qualify by kind alone; a plane has to prove by its mesh that it is not flat.
bool member(const Polyhedron& p, Id f) {
    const step::Surface& s = p.faces[f]->surface;
    if (std::holds_alternative<step::Cylinder>(s) || std::holds_alternative<step::Cone>(s) ||
        std::holds_alternative<step::HeightField>(s))
        return true;
    if (!std::holds_alternative<step::Plane>(s)) return false;
    // One vertex further than kFlatPlane from the plane is enough, and so is one whose distance
    // cannot be computed. A plane with no triangles is no member.
    for (Id t : face_tris(p.tris, f))
        for (Id v : at(p.triangles, t)) {
            const auto d = surface_distance(s, at(p.vertices, v));
            if (!d || *d > kFlatPlane) return true;
        }
    return false;
}

// The table is indexed by the position of the alternative in the step::Surface variant, so its
// order and length must follow that type.
const char* kind_head(const step::Surface& s) {
    static constexpr const char* heads[] = {"Plan", "Cyli", "Cone", "Toru", "Sphe",
                                            "Heli", "Heig", "Tube", "Pipe", "Extr"};
    return heads[s.index()];
}

}  // namespace

// Works in four steps: count the mesh edges shared by pairs of member faces, turn the strong pairs
// into a graph, take the largest family of like axes out, then walk the connected groups. The
// solid is only read, so the face ids returned hold until the caller's first rewrite.
std::vector<TubeCandidate> tube_candidates(const Polyhedron& p, bool trace) {
    // Mesh triangle -> member face, by triangle id (kNone: no member's).
    constexpr Id kNone = ~Id{0};
    std::vector<Id> owner(p.triangles.size(), kNone);
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f] && member(p, f))
            for (Id t : p.tris[f]) at(owner, t) = f;
    // The mesh sides of the members' triangles, each with its triangle, by
    // side and then by triangle.
    std::vector<std::pair<PairKey, Id>> sides;
    for (Id t = 0; t < owner.size(); ++t) {
        if (owner[t] == kNone) continue;
        const Triangle& tri = p.triangles[t];
        for (int k = 0; k < 3; ++k) sides.emplace_back(pair_key(tri[k], tri[(k + 1) % 3]), t);
    }
    // Sorting brings the entries of one mesh side together, so the loop below can take them as
    // runs. The triangle id as second key makes the order within a run fixed.
    std::sort(sides.begin(), sides.end(), [](const auto& a, const auto& b) {
        return a.first < b.first || (!(b.first < a.first) && a.second < b.second);
    });
    struct Counts {
        std::uint64_t shared = 0;
        std::uint64_t smooth = 0;
    };
    std::map<PairKey, Counts> pairs;
    // i marks the start of a run and j is moved to the first entry with another side, so j - i is
    // the number of member triangles on that side.
    for (std::size_t i = 0, j = 0; i < sides.size(); i = j) {
        while (j < sides.size() && !(sides[i].first < sides[j].first)) ++j;
        // A side with one member triangle borders something outside the members, and one with
        // three or more has no clear pair of faces. Neither links anything.
        if (j - i != 2) continue;
        const Id list[2] = {sides[i].second, sides[i + 1].second};
        const Id f1 = owner[list[0]], f2 = owner[list[1]];
        if (f1 == f2) continue;
        Counts& c = pairs[pair_key(f1, f2)];
        ++c.shared;
        const auto n1 = mesh_triangle_normal(p.vertices, at(p.triangles, list[0])).normal, n2 = mesh_triangle_normal(p.vertices, at(p.triangles, list[1])).normal;
        // A triangle without a normal still leaves the side counted as shared, but not as smooth,
        // so degenerate triangles weigh against a link.
        if (n1 && n2 && step::dot(*n1, *n2) >= kSmoothCos) ++c.smooth;
    }
    std::map<Id, std::vector<Id>> graph;
    // Strictly more than half of the shared sides must be smooth: with 3 shared, 2 smooth suffice
    // (3 < 4), while 4 shared with 2 smooth fail (4 < 4).
    for (const auto& [key, c] : pairs)
        if (c.shared >= 3 && c.shared < 2 * c.smooth) {
            graph[key.lo].push_back(key.hi);
            graph[key.hi].push_back(key.lo);
        }

    // The largest family of coaxial rounds (a tie to the later one) leaves the graph.
    std::vector<std::pair<Id, step::Vec3>> rounds;
    for (const auto& [f, list] : graph)
        if (const auto a = round_axis_dir(p.faces[f]->surface)) rounds.emplace_back(f, *a);
    std::vector<Id> family;
    // Each round face in turn gathers the rounds whose axis lies within half a degree of its own,
    // itself included. The absolute value lets opposite axes match. Only directions are compared,
    // not positions, so parallel axes standing apart fall into one family.
    for (std::size_t i = 0; i < rounds.size(); ++i) {
        std::vector<Id> fam;
        for (const auto& [g, a] : rounds)
            if (std::abs(step::dot(a, rounds[i].second)) >= kTubeCoaxialCos) fam.push_back(g);
        if (i == 0 || fam.size() >= family.size()) family = std::move(fam);
    }
    if (family.size() >= 3) {
        // The family goes both as nodes and as neighbours. Without the second step the walk below
        // would still reach its faces through the lists of the faces that stay.
        for (Id f : family) graph.erase(f);
        for (auto& [f, list] : graph)
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [&](Id g) { return std::find(family.begin(), family.end(), g) != family.end(); }),
                       list.end());
    }

    std::vector<TubeCandidate> out;
    std::set<Id> visited;
    // The graph is ordered by face id, so each group starts at its lowest face and the candidates
    // come out in a repeatable order.
    for (const auto& [seed, unused] : graph) {
        if (visited.count(seed)) continue;
        visited.insert(seed);
        std::vector<Id> group{seed};
        // The group is walked by index because it grows during the walk, which would invalidate
        // iterators. A face enters it when it is first put into visited, so cycles in the graph
        // end.
        for (std::size_t i = 0; i < group.size(); ++i) {
            const auto it = graph.find(group[i]);
            if (it == graph.end()) continue;
            for (Id g : it->second)
                if (visited.insert(g).second) group.push_back(g);
        }
        std::vector<step::Vec3> axes;
        for (Id f : group)
            if (const auto a = round_axis_dir(p.faces[f]->surface)) axes.push_back(*a);
        if (group.size() < 4 || axes.size() < 2) continue;
        // The spread is the largest angle to the first axis, not between two arbitrary axes: with
        // the first at 0 and others at -10 and +10 degrees it is 10. Capping the cosine at 1 keeps
        // rounding from turning acos into NaN.
        double spread = 0;
        for (const auto& a : axes) {
            const double angle = std::acos(std::min(1.0, std::abs(step::dot(axes[0], a)))) * 180 / std::numbers::pi;
            if (angle > spread) spread = angle;
        }
        if (trace)
            trace_out("loft? " + std::to_string(group.size()) + " faces, " + std::to_string(axes.size()) +
                      " axes, spread " + fixed_text(spread, 1) + "°");
        if (!(spread >= kMinSpreadDegrees && spread <= kMaxSpreadDegrees)) continue;
        step::Vec3 sum{0, 0, 0};
        // An axis may point either way along the same line, so those against the first are flipped
        // before summing; otherwise opposite axes would cancel out. Each axis has the same weight,
        // whatever the size of its face.
        for (const auto& a : axes) sum = step::add(sum, step::dot(axes[0], a) < 0 ? step::scale(a, -1) : a);
        const double len = step::norm(sum);
        out.push_back({group, len > 0 ? step::scale(sum, 1 / len) : step::Vec3{0, 0, 0}});
    }
    return out;
}

// The plain tube of constant radius r0 over the full turn, without offsets. It serves as the
// yardstick for angles and nearness, not as a surface written to the solid.
step::Surface TubeFrame::reference_pipe() const {
    return step::Pipe{spine, r0, ref_dir, false, {-std::numbers::pi, std::numbers::pi}, 0, 0, {}};
}

bool TubeFrame::full_turn() const {
    return std::all_of(bins.begin(), bins.end(), [](bool b) { return b; });
}

// Lays a straight spine along the candidate's axis through the centroid of its mesh points and
// takes the mean radius, a zero direction for the angle and the occupied bins from the same
// points. Faces that are gone are passed over.
TubeFrame tube_frame(const Polyhedron& p, const TubeCandidate& candidate, bool trace) {
    TubeFrame fr;
    for (Id f : candidate.faces)
        if (at(p.faces, f)) fr.triangles.insert(fr.triangles.end(), p.tris[f].begin(), p.tris[f].end());
    for (Id v : tri_vertex_ids(p, fr.triangles)) fr.points.push_back(at(p.vertices, v));
    const double n = static_cast<double>(fr.points.size());
    step::Vec3 c{0, 0, 0};
    for (const auto& q : fr.points) c = step::add(c, q);
    fr.centroid = step::scale(c, 1 / n);
    fr.axis = candidate.axis;
    const step::Vec3& a = fr.axis;
    fr.t_min = std::numeric_limits<double>::infinity();
    fr.t_max = -fr.t_min;
    std::vector<double> dist;
    double rsum = 0;
    for (const auto& q : fr.points) {
        const step::Vec3 d = step::sub(q, fr.centroid);
        const double t = step::dot(a, d);
        fr.t_min = std::min(fr.t_min, t);
        fr.t_max = std::max(fr.t_max, t);
        dist.push_back(step::norm(step::sub(d, step::scale(a, t))));
        rsum += dist.back();
    }
    const double L = fr.t_max - fr.t_min;
    const double m = kSpineMargin * L;
    // Four evenly spaced points from one margin before the lowest point to one margin past the
    // highest. With t from -5 to 5, L is 10 and m is 1, which puts them at -6, -2, 2 and 6.
    for (int k = 0; k < 4; ++k)
        fr.spine.push_back(step::add(fr.centroid, step::scale(a, fr.t_min - m + k * (L + 2 * m) / 3)));
    fr.r0 = rsum / n;
    // Picks the coordinate axis along which a has its smallest component, so that the cross
    // product stays well away from zero. For a = (0, 0, 1) this is x, and ref_dir becomes (0, -1,
    // 0).
    step::Vec3 e{0, 1, 0};
    if (std::abs(a[0]) <= std::abs(a[1]) && std::abs(a[0]) <= std::abs(a[2]))
        e = {1, 0, 0};
    else if (std::abs(a[2]) < std::abs(a[1]))
        e = {0, 0, 1};
    const step::Vec3 x = step::cross(e, a);
    const double xl = step::norm(x);
    fr.ref_dir = xl == 0 ? step::Vec3{0, 0, 0} : step::scale(x, 1 / xl);
    const step::Vec3 y = step::cross(a, fr.ref_dir);
    for (const auto& q : fr.points) {
        const step::Vec3 d = step::sub(q, fr.centroid);
        const double phi = std::atan2(step::dot(d, y), step::dot(d, fr.ref_dir));
        // Maps -π..π to 0..36: an angle of 5 degrees gives 18.5 and lands in bin 18. An angle of
        // exactly π gives 36 and is held back to the last bin, 35.
        const double b = kAngleBins * (phi + std::numbers::pi) / kTwoPi;
        std::size_t bin = 0;
        if (b > 0) bin = std::min<std::size_t>(static_cast<std::size_t>(b), kAngleBins - 1);
        fr.bins[bin] = true;
    }
    if (trace) {
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (double d : dist) lo = std::min(lo, d), hi = std::max(hi, d);
        std::string kinds = "[";
        for (std::size_t i = 0; i < candidate.faces.size(); ++i) {
            const auto& f = at(p.faces, candidate.faces[i]);
            if (!f) continue;
            if (kinds.size() > 1) kinds += ", ";
            kinds += std::string("\"") + kind_head(f->surface) + "\"";
        }
        const auto set = std::count(fr.bins.begin(), fr.bins.end(), true);
        trace_out("  cand: c " + fixed_point_text(step::scale(fr.centroid, 10), 2) + " mm, len " + fixed_text(L * 10, 2) + " mm, r " +
                  fixed_text(fr.r0 * 10, 2) + " (" + fixed_text(lo * 10, 2) + ".." + fixed_text(hi * 10, 2) +
                  "), phi bins " + std::to_string(set) + "/36, kinds " + kinds + "]");
    }
    return fr;
}

// Starts from the neighbours of the pipe's faces that lie in the tube zone and spreads from there.
// It must run before the pipe is written, while pipe_set still names faces of the solid.
FaceSet find_side_faces(const Polyhedron& p, const FaceSet& pipe_set, const TubeFrame& frame) {
    const EdgeFaces map = edge_faces(p.faces);
    const TubeZone zone{frame.reference_pipe(), frame.centroid, frame.axis, frame.r0};
    const std::vector<Id> first = tube_zone_neighbours(p, map, pipe_set, pipe_set, {}, zone);
    FaceSet side(first.begin(), first.end());
    FaceSet frontier = side;
    // The frontier only tells when to stop; each round asks again from the whole side set, and the
    // first round that returns nothing ends the search.
    while (!frontier.empty()) {
        const std::vector<Id> next = tube_zone_neighbours(p, map, side, side, pipe_set, zone);
        frontier = FaceSet(next.begin(), next.end());
        side.insert(frontier.begin(), frontier.end());
    }
    return side;
}

// Takes the set by value because it shrinks from attempt to attempt. One surface that fits settles
// the matter: whether the growth or the rewrite then succeeds or not, no further attempt follows.
void loft_side(Polyhedron& p, FaceSet side, const TubeFrame& frame, double tol) {
    const bool trace = switch_on("QF_TRACE");
    const step::Surface reference = frame.reference_pipe();
    for (int attempt = 0; attempt < kSideAttempts; ++attempt) {
        if (side.size() < 2) return;
        std::vector<Id> tris;
        for (Id f : side)
            if (at(p.faces, f)) tris.insert(tris.end(), p.tris[f].begin(), p.tris[f].end());
        // Faces without triangles give no angle range to loft over.
        if (tris.empty()) return;
        const step::Vec2 range = ring_angle_range(p, tris, reference);
        const auto surface = loft_section(p, tris, frame.spine, frame.ref_dir, frame.r0, range, tol);
        if (surface) {
            const auto grown = grow_on_surface(p, side, *surface, tol);
            if (!grown) return;
            // Gathered afresh, since writing the pipe has changed the solid's edges since the
            // caller's list was made.
            const std::vector<Id> bad = bad_edges(p.faces);
            const EdgeIdSet known_bad(bad.begin(), bad.end());
            const RewriteResult r = rewrite_faces(p, *grown, *surface, known_bad, tol);
            if (trace)
                trace_out("  loft side: " + std::to_string(grown->size()) + " faces -> " +
                          (r ? "rejected " + r->message : std::string("one")));
            return;
        }
        // No section carries them all: prune the faces off a coarse ring fit.
        step::Pipe q0{frame.spine, frame.r0, frame.ref_dir, false, range, 0, 0, {}};
        std::vector<RingSample> samples;
        for (Id v : tri_vertex_ids(p, tris)) {
            const step::Vec3& q = at(p.vertices, v);
            const step::Vec2 uv = step::pipe_uv(q0, q);
            if (!std::isfinite(uv[0]) || !std::isfinite(uv[1])) return;
            const step::SpinePoint s = step::pipe_spine_at(q0, uv[1]);
            // The angle becomes a fraction of a turn in 0..1: -π/2 gives -0.25 and then 0.75. The
            // third value is how far the point lies outside or inside the mean radius.
            double u = std::fmod(uv[0] / kTwoPi, 1.0);
            if (u < 0) u += 1;
            samples.push_back({u, uv[1], step::norm(step::sub(q, s.point)) - frame.r0});
        }
        // The grid size set on the pipe has to agree with the one passed to ring_fit, whose result
        // becomes its offsets.
        q0.nu = 64;
        q0.nv = 12;
        q0.rho = ring_fit(samples, samples.size(), 64, 12);
        const std::vector<Id> near = near_surface_faces(p, side, q0, tol);
        // With nothing pruned the next attempt would repeat the same fit on the same faces, so it
        // stops here.
        if (near.size() == side.size()) return;
        side = FaceSet(near.begin(), near.end());
    }
}

void loft_tubes(Polyhedron& p, double tol) {
    own_triangles(p, tol);
    const bool trace = switch_on("QF_TRACE");
    // The candidates are found once, before the first rewrite, and each frame is then built from
    // the faces still present. The axis remains the one of the full group.
    for (TubeCandidate candidate : tube_candidates(p, trace)) {
        // Faces an earlier candidate's rewrite took are no longer there.
        std::erase_if(candidate.faces, [&](Id f) { return !p.faces[f]; });
        const TubeFrame frame = tube_frame(p, candidate, trace);
        if (!frame.full_turn()) continue;
        const auto surface = loft_section(p, frame.triangles, frame.spine, frame.ref_dir, frame.r0,
                                          {-std::numbers::pi, std::numbers::pi}, tol);
        if (!surface) continue;
        const auto pipe_set =
            grow_on_surface(p, FaceSet(candidate.faces.begin(), candidate.faces.end()), *surface, tol);
        if (!pipe_set) continue;
        // The order matters: the side faces are looked up on the solid as it stands before the
        // pipe replaces its faces.
        const FaceSet side = find_side_faces(p, *pipe_set, frame);
        const std::vector<Id> bad = bad_edges(p.faces);
        const EdgeIdSet known_bad(bad.begin(), bad.end());
        const RewriteResult r = rewrite_faces(p, *pipe_set, *surface, known_bad, tol);
        if (trace)
            trace_out("  loft pipe: " + std::to_string(pipe_set->size()) + " faces -> " +
                      (r ? "rejected " + r->message : std::string("one")));
        // A set result means the rewrite was rejected. The side is lofted only beside a pipe that
        // was really written, and needs two faces to merge.
        if (!r && side.size() >= 2) loft_side(p, side, frame, tol);
    }
}

}  // namespace qel::facet
