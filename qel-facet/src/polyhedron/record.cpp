#include "polyhedron/ids.hpp"
#include "qel/core/hash.hpp"
#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

std::size_t IdHash::operator()(Id id) const noexcept { return IntHash{}(id); }

// The two ids of the key in order, as a pair hashes.
std::size_t PairKeyHash::operator()(const PairKey& k) const noexcept { return IntHash{}(std::pair{k.lo, k.hi}); }

PairKey pair_key(Id a, Id b) { return a <= b ? PairKey{a, b} : PairKey{b, a}; }

Polyhedron::Polyhedron() : Polyhedron(Points{}) {}

Polyhedron::Polyhedron(Points vertices_in)
    : vertices(std::move(vertices_in)), orig(std::make_shared<const Points>()) {}

Polyhedron::~Polyhedron() = default;
Polyhedron::Polyhedron(Polyhedron&&) noexcept = default;
Polyhedron& Polyhedron::operator=(Polyhedron&&) noexcept = default;

namespace {

std::unique_ptr<Journal> clone_journal(const Journal* j) {
    if (!j) return nullptr;
    auto copy = std::make_unique<Journal>();
    copy->old_vertices = j->old_vertices;  // shared, never changed
    copy->saved_faces = j->saved_faces;
    copy->saved_edges = j->saved_edges;
    copy->edge_keys = j->edge_keys;
    copy->arc_keys = j->arc_keys;
    copy->edge_count = j->edge_count;
    copy->face_count = j->face_count;
    if (j->snapshot) copy->snapshot = std::make_unique<Polyhedron>(clone_polyhedron(*j->snapshot));
    copy->parent = clone_journal(j->parent.get());
    return copy;
}

}  // namespace

Polyhedron clone_polyhedron(const Polyhedron& p) {
    Polyhedron c;
    c.vertices = p.vertices;
    c.edges = p.edges;
    c.faces = p.faces;
    c.tris = p.tris;
    c.triangles = p.triangles;
    c.edge_map = p.edge_map;
    c.arc_map = p.arc_map;
    c.orig = p.orig;
    c.merged_tris = p.merged_tris;
    c.journal = clone_journal(p.journal.get());
    return c;
}

step::Vec3 build_position(const Polyhedron& p, Id v) {
    if (p.orig && v < p.orig->size()) return (*p.orig)[v];
    return qel::at(p.vertices, v);
}

}  // namespace qel::facet
