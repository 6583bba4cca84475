#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "polyhedron/ids.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/sorting.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {

namespace {

// sort_distinct for vertex ids, below vertex_count unless the solid is broken.
// A list long next to the vertex table (the corners of a large face) is marked
// in a byte per vertex and read back in vertex order: a pass over each, where a
// sort takes several over the list. An id beyond the table leaves it to the sort.
void sort_distinct_vertices(std::vector<Id>& ids, std::size_t vertex_count) {
    if (ids.size() < vertex_count / 8) return sort_distinct(ids);
    std::vector<std::uint8_t> used(vertex_count, 0);
    for (const Id v : ids) {
        if (v >= vertex_count) return sort_distinct(ids);
        used[v] = 1;
    }
    ids.clear();
    for (Id v = 0; v < vertex_count; ++v)
        if (used[v]) ids.push_back(v);
}

// Appends the corners of the triangles, repeats and all: the callers make the
// list distinct, so a triangle listed twice needs no sorting out first.
void append_corners(const Polyhedron& p, const std::vector<Id>& tris, std::vector<Id>& out) {
    for (const Id t : tris) {
        const Triangle& tri = qel::at(p.triangles, t);
        out.insert(out.end(), tri.begin(), tri.end());
    }
}

template <class Faces>
std::vector<Id> tris_of(const TriLists& tris, const Faces& faces) {
    // Sized first: the lists of a large region come to millions of ids.
    std::size_t n = 0;
    for (const Id f : faces) n += qel::at(tris, f).size();
    std::vector<Id> out;
    out.reserve(n);
    for (const Id f : faces) {
        const auto& list = qel::at(tris, f);
        out.insert(out.end(), list.begin(), list.end());
    }
    sort_distinct(out);
    return out;
}

}  // namespace

std::vector<Id> loop_nodes(const std::vector<step::Edge>& edges, const step::Loop& loop) {
    std::vector<Id> out;
    out.reserve(loop.size());
    for (const auto& use : loop) out.push_back(use_start_node(edges, use));
    return out;
}

std::vector<Id> face_nodes(const Polyhedron& p, Id f) {
    const auto& slot = qel::at(p.faces, f);
    std::vector<Id> out;
    if (!slot) return out;
    for (const auto& loop : slot->loops)
        for (const auto& use : loop) out.push_back(use_start_node(p.edges, use));
    return out;
}

std::vector<Id> nodes_of_faces(const Polyhedron& p, const FaceSet& faces) {
    std::vector<Id> out;
    for (const Id f : faces) {
        const auto nodes = face_nodes(p, f);
        out.insert(out.end(), nodes.begin(), nodes.end());
    }
    return out;
}

std::vector<Id> face_tris(const TriLists& tris, Id f) { return tris_of(tris, std::vector<Id>{f}); }
std::vector<Id> tris_of_faces(const TriLists& tris, const FaceSet& faces) { return tris_of(tris, faces); }
std::vector<Id> sorted_union(const TriLists& tris, const std::vector<Id>& faces) { return tris_of(tris, faces); }

namespace {

// The distinct vertex ids among `extra` and the corners of the listed
// triangles (`lists` are triangle lists), ascending. Many corners next to the
// vertex table (a large face) are marked straight from the triangles, without
// a list of every corner; few, or an id beyond the table, go through the list.
template <class Lists>
std::vector<Id> corner_ids(const Polyhedron& p, std::vector<Id> extra, const Lists& lists) {
    std::size_t corners = extra.size();
    for (const std::vector<Id>* list : lists) corners += 3 * list->size();
    const std::size_t vertex_count = p.vertices.size();
    const auto by_list = [&] {
        extra.reserve(corners);
        for (const std::vector<Id>* list : lists) append_corners(p, *list, extra);
        sort_distinct_vertices(extra, vertex_count);
        return std::move(extra);
    };
    if (corners < vertex_count / 8) return by_list();
    std::vector<std::uint8_t> used(vertex_count, 0);
    for (const Id v : extra) {
        if (v >= vertex_count) return by_list();
        used[v] = 1;
    }
    for (const std::vector<Id>* list : lists)
        for (const Id t : *list)
            for (const Id v : qel::at(p.triangles, t)) {
                if (v >= vertex_count) return by_list();
                used[v] = 1;
            }
    std::vector<Id> out;
    for (Id v = 0; v < vertex_count; ++v)
        if (used[v]) out.push_back(v);
    return out;
}

}  // namespace

std::vector<Id> face_vertex_ids(const Polyhedron& p, Id f) {
    const std::array<const std::vector<Id>*, 1> lists{&qel::at(p.tris, f)};
    return corner_ids(p, face_nodes(p, f), lists);
}

std::vector<Id> tri_vertex_ids(const Polyhedron& p, const std::vector<Id>& tris) {
    const std::array<const std::vector<Id>*, 1> lists{&tris};
    return corner_ids(p, {}, lists);
}

std::vector<Id> region_vertex_ids(const Polyhedron& p, const FaceSet& faces) {
    std::vector<const std::vector<Id>*> lists;
    for (const Id f : faces) lists.push_back(&qel::at(p.tris, f));
    return corner_ids(p, {}, lists);
}

bool by_shared_edges(const step::Loop& loop, const EdgeFaces& edge_faces, Id current, Id x, Id y) {
    if (loop.empty()) return false;
    const auto count = [&](Id face) {
        std::uint64_t n = 0;
        for (const auto& use : loop) {
            for (const FaceUse& u : edge_uses(edge_faces, use.edge)) {
                if (u.face == current) continue;
                if (u.face == face) ++n;
                break;
            }
        }
        return n;
    };
    return count(y) < count(x);
}

bool nearer_to(const step::Vec3& ref, const step::Vec3& pi, const step::Vec3& pj) {
    return total_less(step::distance(pi, ref), step::distance(pj, ref));
}

double face_mesh_area(const Polyhedron& p, Id face) {
    double area = 0;
    for (Id t : qel::at(p.tris, face)) {
        const Triangle& c = qel::at(p.triangles, t);
        const step::Vec3& a = qel::at(p.vertices, c[0]);
        area += 0.5 * step::norm(step::area_vector(a, qel::at(p.vertices, c[1]), qel::at(p.vertices, c[2])));
    }
    return area;
}

}  // namespace qel::facet
