#include "qel/core/sorting.hpp"
#include "qel/facet/pipe/late_pipes.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_set>
#include <variant>
#include <vector>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/face_deviation.hpp"
#include "qel/facet/geometry/parallel_index.hpp"
#include "qel/facet/pipe/pipe_fit.hpp"
#include "qel/facet/pipe/tube_groups.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

using step::Surface;
using step::Vec3;

namespace {

bool is_tube_face(const Polyhedron& p, Id f) {
    const auto& slot = qel::at(p.faces, f);
    return slot && is_tube_surface(slot->surface);
}

// The distinct plane normals of the model: in face order, each kept unless
// parallel to one kept before.
std::vector<Vec3> distinct_plane_normals(const Polyhedron& p) {
    ParallelIndex normals;
    for (const auto& slot : p.faces)
        if (slot)
            if (const auto* plane = std::get_if<step::Plane>(&slot->surface)) normals.add_unless_parallel(plane->normal);
    return normals.items();
}

// The axes and the plane normals and their crossings that a sound cylinder
// may follow: the axes, then per normal in order the normal and its crossings
// with the later normals, each kept unless parallel to one kept before.
ParallelIndex reference_directions(const std::vector<Vec3>& normals) {
    ParallelIndex dirs;
    for (const Vec3& d : {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}) dirs.add_unless_parallel(d);
    for (std::size_t i = 0; i < normals.size(); ++i) {
        dirs.add_unless_parallel(step::unit_or_zero(normals[i]));
        for (std::size_t j = i + 1; j < normals.size(); ++j) {
            const Vec3 c = step::cross(normals[i], normals[j]);
            const double len = step::norm(c);
            if (len > 0.1) dirs.add_unless_parallel(step::scale(c, 1 / len));
        }
    }
    return dirs;
}

// What the alignment test of a candidate tube reads. The reference directions
// come from the plane normals the model had at the start; crossing every pair
// of them costs the square of their number, so they are made when a tube
// first asks. The round faces' axes (cylinders, cones, tori), tagged by face,
// hold for the model as it stands: the caller drops them when it changes.
struct Alignment {
    std::vector<Vec3> normals;
    std::optional<ParallelIndex> dirs;
    std::optional<ParallelIndex> round_axes;

    const ParallelIndex& directions() {
        if (!dirs) dirs = reference_directions(normals);
        return *dirs;
    }
    const ParallelIndex& axes(const Polyhedron& p) {
        if (!round_axes) {
            round_axes.emplace();
            for (Id f = 0; f < p.faces.size(); ++f) {
                if (!p.faces[f]) continue;
                const Surface& s = p.faces[f]->surface;
                if (const auto* o = std::get_if<step::Cylinder>(&s)) round_axes->add(o->axis, f);
                if (const auto* o = std::get_if<step::Cone>(&s)) round_axes->add(o->axis, f);
                if (const auto* o = std::get_if<step::Torus>(&s)) round_axes->add(o->axis, f);
            }
        }
        return *round_axes;
    }
};

// The vertex ids of the border edges face x shares with face y.
std::vector<Id> shared_border_nodes(const Polyhedron& p, const EdgeFaces& edge_faces, Id x, Id y) {
    std::vector<Id> nodes;
    for (const step::Loop& loop : qel::at(p.faces, x)->loops)
        for (const step::EdgeUse& use : loop)
            for (const FaceUse& u : edge_uses(edge_faces, use.edge))
                if (u.face == y) {
                    const step::Edge& e = qel::at(p.edges, use.edge);
                    nodes.push_back(e.a);
                    nodes.push_back(e.b);
                }
    sort_distinct(nodes);
    return nodes;
}

double upper_median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Every face across an edge of face a, in loop, use and entry order (repeats kept).
template <class Visit>
void across_edges(const Polyhedron& p, const EdgeFaces& edge_faces, Id a, Visit visit) {
    for (const step::Loop& loop : qel::at(p.faces, a)->loops)
        for (const step::EdgeUse& use : loop)
            for (const FaceUse& u : edge_uses(edge_faces, use.edge)) visit(u.face);
}

// Whether a face of the set borders a helicoid: a thread's crest or root piece,
// which lies on the thread's own cylinder and meets the flanks along helices;
// a pipe through such pieces would bend that cylinder and leave the flanks'
// seams with it as chords.
bool borders_helicoid(const Polyhedron& p, const EdgeFaces& edge_faces, const FaceSet& members) {
    bool found = false;
    for (const Id f : members)
        across_edges(p, edge_faces, f, [&](Id g) {
            const auto& slot = qel::at(p.faces, g);
            if (slot && std::holds_alternative<step::Helicoid>(slot->surface)) found = true;
        });
    return found;
}

// Grows `members` over neighbouring tube faces of radius r whose spines meet
// at the shared border, starting from the faces on `stack`.
void grow_tube(const Polyhedron& p, const EdgeFaces& edge_faces, double r, const std::unordered_set<Id, IdHash>& done,
               FaceSet& members, std::vector<Id> stack) {
    while (!stack.empty()) {
        const Id a = stack.back();
        stack.pop_back();
        const Surface& sa = qel::at(p.faces, a)->surface;
        across_edges(p, edge_faces, a, [&](Id g) {
            if (members.count(g) || done.count(g) || !is_tube_face(p, g)) return;
            const Surface& sg = p.faces[g]->surface;
            if (std::fabs(tube_radius(sg) - r) > 0.05 * r) return;
            const std::vector<Id> shared = shared_border_nodes(p, edge_faces, g, a);
            if (shared.empty()) return;
            std::vector<double> d;
            for (Id v : shared) {
                const Vec3& q = qel::at(p.vertices, v);
                d.push_back(step::norm(step::sub(tube_spine_point(sa, q), tube_spine_point(sg, q))));
            }
            if (upper_median_of(std::move(d)) <= 0.15 * r) {
                members.insert(g);
                stack.push_back(g);
            }
        });
    }
}

// A cylinder whose axis follows no reference direction and no other round face.
bool unaligned_cylinder(const Polyhedron& p, Id m, Alignment& alignment) {
    const auto* c = std::get_if<step::Cylinder>(&qel::at(p.faces, m)->surface);
    if (!c) return false;
    if (alignment.directions().any_parallel(c->axis)) return false;
    return !alignment.axes(p).any_parallel(c->axis, m);
}

bool lossy(const Polyhedron& p, const FaceSet& members, Alignment& alignment, double tol) {
    if (members.size() < 2) return false;
    for (Id m : members)
        if (face_nodes_deviation(p, m) > tol || unaligned_cylinder(p, m, alignment)) return true;
    return false;
}

// +r when the members' normals point towards the spine on balance, -r when away.
std::optional<double> signed_radius(const Polyhedron& p, const FaceSet& members, double r) {
    double sum = 0;
    std::size_t n = 0;
    for (Id m : members) {
        const Surface& s = p.faces[m]->surface;
        const auto normals = late_pipe_face_normals(p, m);
        n += normals.size();
        for (const auto& [v, normal] : normals) {
            const Vec3& q = qel::at(p.vertices, v);
            sum += step::dot(step::sub(tube_spine_point(s, q), q), normal);
        }
    }
    if (n == 0 || sum == 0) return std::nullopt;
    return sum > 0 ? r : -r;
}

bool side_kind(const Polyhedron& p, Id f) {
    const Surface& s = p.faces[f]->surface;
    if (std::holds_alternative<step::Cone>(s) || std::holds_alternative<step::HeightField>(s) ||
        std::holds_alternative<step::TubeField>(s))
        return true;
    return std::holds_alternative<step::Plane>(s) && qel::at(p.tris, f).size() < 3;
}

using Offsets = std::map<Id, std::map<Id, Vec3>>;

// The faces beside the tube whose offset points continue its spine, in order
// of acceptance; `offsets` receives their offset points by vertex.
std::vector<BesideFace> side_faces(const Polyhedron& p, const EdgeFaces& edge_faces, const FaceSet& members,
                                   const std::unordered_set<Id, IdHash>& done, double rho, double r, Offsets& offsets) {
    offsets.clear();
    std::vector<BesideFace> beside;
    std::vector<Id> work(members.begin(), members.end());
    while (!work.empty()) {
        const Id w = work.back();
        work.pop_back();
        const auto own = offsets.find(w);
        across_edges(p, edge_faces, w, [&](Id f) {
            if (members.count(f) || offsets.count(f) || done.count(f) || !qel::at(p.faces, f)) return;
            if (!side_kind(p, f)) return;
            std::map<Id, Vec3> offset;
            for (const auto& [v, normal] : late_pipe_face_normals(p, f))
                offset[v] = step::add(qel::at(p.vertices, v), step::scale(normal, rho));
            std::vector<double> d;
            for (Id v : shared_border_nodes(p, edge_faces, f, w)) {
                const auto o = offset.find(v);
                if (o == offset.end()) continue;
                Vec3 e;
                if (own != offsets.end()) {
                    const auto it = own->second.find(v);
                    if (it == own->second.end()) continue;
                    e = it->second;
                } else {
                    e = tube_spine_point(p.faces[w]->surface, qel::at(p.vertices, v));
                }
                d.push_back(step::norm(step::sub(o->second, e)));
            }
            if (d.empty() || !(upper_median_of(std::move(d)) <= 0.15 * r)) return;
            BesideFace b{f, {}};
            for (const auto& [v, q] : offset) b.points.push_back(q);
            beside.push_back(std::move(b));
            offsets.emplace(f, std::move(offset));
            work.push_back(f);
        });
    }
    return beside;
}

// The tube faces past the side faces where the tube runs on: a face of the
// tube's radius whose spine meets the offset points of a side face at their
// shared border, as a side face must meet the tube.
std::vector<Id> tube_past_sides(const Polyhedron& p, const EdgeFaces& edge_faces, const FaceSet& members,
                                const std::vector<BesideFace>& beside, const Offsets& offsets,
                                const std::unordered_set<Id, IdHash>& done, double r) {
    std::vector<Id> found;
    for (const BesideFace& b : beside) {
        const std::map<Id, Vec3>& offset = offsets.at(b.face);
        across_edges(p, edge_faces, b.face, [&](Id g) {
            if (members.count(g) || done.count(g) || !is_tube_face(p, g)) return;
            if (std::find(found.begin(), found.end(), g) != found.end()) return;
            const Surface& sg = p.faces[g]->surface;
            if (std::fabs(tube_radius(sg) - r) > 0.05 * r) return;
            std::vector<double> d;
            for (Id v : shared_border_nodes(p, edge_faces, g, b.face)) {
                const auto o = offset.find(v);
                if (o != offset.end())
                    d.push_back(step::norm(step::sub(o->second, tube_spine_point(sg, qel::at(p.vertices, v)))));
            }
            if (!d.empty() && upper_median_of(std::move(d)) <= 0.15 * r) found.push_back(g);
        });
    }
    return found;
}

std::string bracketed_ids(const auto& ids, char open, char close) {
    std::string out(1, open);
    bool first = true;
    for (const auto& x : ids) {
        if (!first) out += ", ";
        first = false;
        if constexpr (requires { x.face; }) out += std::to_string(x.face);
        else out += std::to_string(x);
    }
    return out + close;
}

// Hands a lossy tube with its side faces to the pipe fit; the side faces are
// done from here on. The number of pipes written.
std::uint64_t fit_lossy_tube(Polyhedron& p, Id s, const FaceSet& members, const std::vector<BesideFace>& beside,
                             double tol, std::unordered_set<Id, IdHash>& done) {
    for (const BesideFace& b : beside) done.insert(b.face);
    if (switch_on("QF_TRACE"))
        trace_out("lossy tube from " + std::to_string(s) + ": " + bracketed_ids(members, '{', '}') + ", beside " +
                  bracketed_ids(beside, '[', ']'));
    std::vector<TubePiece> pieces;
    for (Id m : members) pieces.push_back({{m}, p.faces[m]->surface});
    return fit_pipe(p, pieces, tol, &beside).pipes;
}

}  // namespace

std::map<Id, Vec3> late_pipe_face_normals(const Polyhedron& p, Id face) {
    std::map<Id, Vec3> sums;
    for (Id t : qel::at(p.tris, face)) {
        const Triangle& tri = qel::at(p.triangles, t);
        const TriangleNormal tn = triangle_normal(
            p.vertices, {static_cast<std::uint32_t>(tri[0]), static_cast<std::uint32_t>(tri[1]),
                         static_cast<std::uint32_t>(tri[2])});
        if (!tn.normal) continue;
        const Vec3 weighted = step::scale(*tn.normal, tn.area);
        for (Id v : tri) {
            auto [it, fresh] = sums.try_emplace(v, Vec3{0, 0, 0});
            it->second = step::add(it->second, weighted);
        }
    }
    std::map<Id, Vec3> out;
    for (const auto& [v, s] : sums) {
        const double len2 = step::dot(s, s);
        if (len2 > 0) out.emplace(v, step::scale(s, 1 / std::sqrt(len2)));
    }
    return out;
}

std::uint64_t late_pipes(Polyhedron& p, double tol) {
    std::vector<Id> seeds;
    for (Id f = 0; f < p.faces.size(); ++f)
        if (is_tube_face(p, f) && face_nodes_deviation(p, f) > 0.5 * tol) seeds.push_back(f);
    if (seeds.empty()) return 0;
    Alignment alignment{distinct_plane_normals(p), std::nullopt, std::nullopt};
    std::unordered_set<Id, IdHash> done;
    std::uint64_t count = 0;
    // The edge map and the round axes hold until a pipe fit may have changed the model.
    std::optional<EdgeFaces> current;
    for (Id s : seeds) {
        if (done.count(s) || !is_tube_face(p, s)) continue;
        const double r = tube_radius(p.faces[s]->surface);
        if (!current) current = qel::facet::edge_faces(p.faces);
        const EdgeFaces& edge_faces = *current;
        const auto fitted = [&] {
            current.reset();
            alignment.round_axes.reset();
        };
        FaceSet members{s};
        grow_tube(p, edge_faces, r, done, members, {s});
        done.insert(members.begin(), members.end());
        if (!lossy(p, members, alignment, tol) || borders_helicoid(p, edge_faces, members)) continue;
        const std::optional<double> rho = signed_radius(p, members, r);
        if (!rho) continue;
        Offsets offsets;
        std::vector<BesideFace> beside = side_faces(p, edge_faces, members, done, *rho, r, offsets);
        std::vector<Id> past = tube_past_sides(p, edge_faces, members, beside, offsets, done, r);
        if (past.empty()) {
            fitted();
            count += fit_lossy_tube(p, s, members, beside, tol, done);
            continue;
        }
        const FaceSet own = members;
        const std::vector<BesideFace> own_beside = beside;
        const std::unordered_set<Id, IdHash> done_own = done;
        // A ring of side faces need not end the tube: it goes on with the tube
        // faces past them, so that one pipe fit sees the whole run.
        do {
            members.insert(past.begin(), past.end());
            grow_tube(p, edge_faces, r, done, members, past);
            done.insert(members.begin(), members.end());
            beside = side_faces(p, edge_faces, members, done, *rho, r, offsets);
            past = tube_past_sides(p, edge_faces, members, beside, offsets, done, r);
        } while (!past.empty());
        fitted();
        std::uint64_t pipes = fit_lossy_tube(p, s, members, beside, tol, done);
        // When the whole run takes no pipe, its own stretch is fitted alone and
        // the faces past its side faces are left to later seeds.
        if (pipes == 0) {
            done = done_own;
            pipes = fit_lossy_tube(p, s, own, own_beside, tol, done);
        }
        count += pipes;
    }
    return count;
}

}  // namespace qel::facet
