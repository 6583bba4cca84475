#include <algorithm>
#include <cmath>
#include <tuple>

#include "polyhedron/ids.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/large_arrays.hpp"
#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_face_copy.hpp"

namespace qel::facet {

step::Face& face_mut(Polyhedron& p, Id f) {
    save_face(p, f);
    auto& slot = qel::at(p.faces, f);
    if (!slot) fault("face_mut on a removed face");
    return *slot;
}

step::EdgeUse edge_between(Polyhedron& p, Id a, Id b) {
    const PairKey key = pair_key(a, b);
    const Id n = p.edges.size();
    PairMap::iterator it;
    if (p.journal) {
        // The journal notes the key as it was, so the lookup comes before the insert.
        it = p.edge_map.find(key);
        if (it == p.edge_map.end()) {
            p.edges.push_back(step::Edge{id32(key.lo), id32(key.hi), step::Line{}});
            note_edge_key(p, key.lo, key.hi);
            p.edge_map.insert_or_assign(key, n);
            return {id32(n), a <= b};
        }
    } else {
        // Outside a trial edit (the first build) one lookup finds or inserts.
        // The ids are checked before the map changes; the edge is made only
        // when it is new.
        const std::uint32_t lo = id32(key.lo), hi = id32(key.hi);
        bool fresh = false;
        std::tie(it, fresh) = p.edge_map.try_emplace(key, n);
        if (fresh) {
            try {
                p.edges.push_back(step::Edge{lo, hi, step::Line{}});
            } catch (...) {
                p.edge_map.erase(it);
                throw;
            }
            return {id32(n), a <= b};
        }
    }
    // The direction comes from the edge's own ends: an edge re-keyed by
    // dissolve_node may run from the larger id to the smaller.
    const step::Edge& e = qel::at(p.edges, it->second);
    const bool forward = e.a == a ? true : e.b == a ? false : a <= b;
    return {id32(it->second), forward};
}

namespace {

// The capacity a table of n face slots grows to: an eighth more, not twice as
// many, since the old table and the new one are alive at once while it grows.
std::size_t face_room(std::size_t n) { return n + n / 8 + 16; }

// Room for one more entry.
template <class T>
void make_room(std::vector<T>& table) {
    if (table.size() < table.capacity()) return;
    table.reserve(face_room(table.size()));
}

}  // namespace

void reserve_faces(Polyhedron& p, std::size_t n) {
    reserve_large(p.faces, face_room(n));
    reserve_large(p.tris, face_room(n));
}

Id add_face(Polyhedron& p, step::Face face, std::vector<Id> tris) {
    const Id id = p.faces.size();
    make_room(p.faces);
    make_room(p.tris);
    p.faces.emplace_back(std::move(face));
    p.tris.push_back(std::move(tris));
    return id;
}

Id add_face_from_nodes(Polyhedron& p, step::Surface surface, const std::vector<std::vector<Id>>& loops,
                       std::vector<Id> tris) {
    step::Face face;
    face.surface = std::move(surface);
    face.loops.reserve(loops.size());
    for (const auto& cycle : loops) {
        step::Loop loop;
        loop.reserve(cycle.size());
        for (std::size_t i = 0; i < cycle.size(); ++i)
            loop.push_back(edge_between(p, cycle[i], cycle[i + 1 == cycle.size() ? 0 : i + 1]));
        face.loops.push_back(std::move(loop));
    }
    return add_face(p, std::move(face), std::move(tris));
}

namespace {

// The sum over the face's mesh triangles of each one's doubled area vector
// dotted with `toward` of its first corner.
template <class Toward>
double triangles_facing(const Polyhedron& p, Id f, const Toward& toward) {
    double s = 0;
    for (const Id t : qel::at(p.tris, f)) {
        const Triangle& tri = qel::at(p.triangles, t);
        const step::Vec3& p0 = qel::at(p.vertices, tri[0]);
        const step::Vec3& p1 = qel::at(p.vertices, tri[1]);
        const step::Vec3& p2 = qel::at(p.vertices, tri[2]);
        s += step::dot(step::area_vector(p0, p1, p2), toward(p0));
    }
    return s;
}

// Six times the signed volume of the cone from the sphere's centre over the
// face's mesh triangles: positive when they face away from the centre.
double cone_volume(const Polyhedron& p, Id f, const step::Vec3& center) {
    return triangles_facing(p, f, [&](const step::Vec3& q) { return step::sub(q, center); });
}

// Twice the mesh triangles' area projected on the direction in which the
// height field's parameters turn positively: positive when they face that way.
double field_side(const Polyhedron& p, Id f, const step::HeightField& field) {
    const step::Vec3 up = step::scale(step::cross(field.x, field.y), field.u[1] * field.v[1] < 0 ? -1.0 : 1.0);
    return triangles_facing(p, f, [&](const step::Vec3&) { return up; });
}

}  // namespace

std::optional<bool> settled_sense(const Polyhedron& p, Id f) {
    const step::Face& face = *qel::at(p.faces, f);
    std::optional<bool> sense = face.sense;
    const auto* sphere = std::get_if<step::Sphere>(&face.surface);
    if (!sense && sphere && !qel::at(p.tris, f).empty()) {
        const double s = cone_volume(p, f, sphere->center);
        if (s > 0)
            sense = true;
        else if (s < 0 || std::isnan(s))
            sense = false;
    }
    // A height field face takes its side from its mesh triangles: the
    // winding of a thin outline that folds over itself in (u,v) can point
    // the wrong way, and a sense set when the face was larger can be stale.
    const auto* field = std::get_if<step::HeightField>(&face.surface);
    if (field && !qel::at(p.tris, f).empty()) {
        const double s = field_side(p, f, *field);
        if (s > 0)
            sense = true;
        else if (s < 0)
            sense = false;
    }
    return sense;
}

std::vector<step::Face> copy_face(const Polyhedron& p) {
    std::vector<step::Face> out;
    // Faces are large records: growing the vector step by step would move every
    // one of them again at each doubling.
    qel::reserve_large(out, static_cast<std::size_t>(std::count_if(
                                p.faces.begin(), p.faces.end(), [](const auto& slot) { return slot.has_value(); })));
    for (Id f = 0; f < p.faces.size(); ++f) {
        const auto& slot = p.faces[f];
        if (!slot) continue;
        step::Face copy = *slot;
        copy.sense = settled_sense(p, f);
        out.push_back(std::move(copy));
    }
    return out;
}

}  // namespace qel::facet
