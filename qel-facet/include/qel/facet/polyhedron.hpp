// The editable solid of recognition: the three tables of a Brep, the mesh the
// faces cover, the two vertex-pair indexes of edges, the vertex positions as
// built, and the nested journal of trial edits. Also the elementary edits that
// every larger change is made of; each journals what it changes, so it works the
// same inside or outside a trial edit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "qel/step/geometry.hpp"

namespace qel::facet {

// Vertex, edge, face and mesh-triangle ids.
using Id = std::uint64_t;
using Points = std::vector<step::Vec3>;
using Triangle = std::array<Id, 3>;
using FaceTable = std::vector<std::optional<step::Face>>;
using TriLists = std::vector<std::vector<Id>>;
// An ordered set of face ids.
using FaceSet = std::set<Id>;

// The integer-keyed hash of the system: per 64-bit word w,
// h = (rotate-left(h, 5) xor w) * 0x517cc1b727220a95, starting from 0.
struct IdHash {
    std::size_t operator()(Id id) const noexcept;
};

// An unordered vertex pair, smaller id first.
struct PairKey {
    Id lo = 0;
    Id hi = 0;
    bool operator==(const PairKey&) const = default;
    bool operator<(const PairKey& o) const { return lo != o.lo ? lo < o.lo : hi < o.hi; }
};
PairKey pair_key(Id a, Id b);

struct PairKeyHash {
    std::size_t operator()(const PairKey& k) const noexcept;
};

using PairMap = std::unordered_map<PairKey, Id, PairKeyHash>;

struct Journal;

struct Polyhedron {
    Points vertices;
    std::vector<step::Edge> edges;
    FaceTable faces;
    TriLists tris;                 // one entry per face slot, also for removed faces
    std::vector<Triangle> triangles;
    PairMap edge_map;              // vertex pair -> the straight edge between them
    PairMap arc_map;               // vertex pair -> the arc edge the torus-region fit made
    std::shared_ptr<const Points> orig;  // build positions, shared by every copy
    std::uint64_t merged_tris = 0;       // covered triangles minus faces, as the build left it
    std::unique_ptr<Journal> journal;    // the innermost open trial edit

    // The empty solid over no vertices.
    Polyhedron();
    // A new polyhedron over a vertex table: no edges, faces or triangles, empty
    // maps, an empty `orig` and no journal.
    explicit Polyhedron(Points vertices);
    ~Polyhedron();
    Polyhedron(Polyhedron&&) noexcept;
    Polyhedron& operator=(Polyhedron&&) noexcept;
    // Copies are explicit: clone_polyhedron.
    Polyhedron(const Polyhedron&) = delete;
    Polyhedron& operator=(const Polyhedron&) = delete;
};

// The record of one open trial edit: what is needed to put the solid back.
struct Journal {
    std::shared_ptr<Points> old_vertices;  // the vertex table at begin; never changed
    std::unordered_map<Id, std::optional<step::Face>, IdHash> saved_faces;
    std::unordered_map<Id, step::Edge, IdHash> saved_edges;
    std::unordered_map<PairKey, std::optional<Id>, PairKeyHash> edge_keys;
    std::unordered_map<PairKey, std::optional<Id>, PairKeyHash> arc_keys;
    std::uint64_t edge_count = 0;
    std::uint64_t face_count = 0;
    std::unique_ptr<Polyhedron> snapshot;  // full copy at begin, with QF_JOURNAL_CHECK only
    std::unique_ptr<Journal> parent;       // the enclosing trial edit
};

// An independent copy: everything is copied except `orig` and the journals' old
// vertex tables, which the copy shares. The journal chain is copied whole.
Polyhedron clone_polyhedron(const Polyhedron& p);

// The position of vertex v as first built: from `orig` when v lies inside it,
// else its current position.
step::Vec3 build_position(const Polyhedron& p, Id v);

// --- Journal -------------------------------------------------------------
// Opens a trial edit nested inside the one already open.
void begin(Polyhedron& p);
// Closes the innermost trial edit and keeps its changes.
void commit(Polyhedron& p);
// Closes the innermost trial edit and restores the solid as it was at its begin.
void rollback(Polyhedron& p);
// To be called before the first change of an existing face slot / edge.
void save_face(Polyhedron& p, Id face);
void save_edge(Polyhedron& p, Id edge);
// To be called before an edge_map / arc_map key (smaller id, larger id) changes.
void note_edge_key(Polyhedron& p, Id a, Id b);
void note_pair_key(Polyhedron& p, Id a, Id b);

// --- Face and edge edits ---------------------------------------------------
// The live face in slot f, to be changed in place (saved first).
step::Face& face_mut(Polyhedron& p, Id f);
// The straight edge between vertices a and b, appended when the pair has none;
// forward is true when the use from a to b runs along it.
step::EdgeUse edge_between(Polyhedron& p, Id a, Id b);
// Appends a face and its mesh-triangle list; returns the new face id.
Id add_face(Polyhedron& p, step::Face face, std::vector<Id> tris);
// Appends a face whose loops are cycles of vertex ids, each side a use of the
// straight edge between its two vertices; the face's sense is absent.
Id add_face_from_nodes(Polyhedron& p, step::Surface surface,
                       const std::vector<std::vector<Id>>& loops, std::vector<Id> tris);
// Empties face slot f (saved first); its entry of `tris` stays.
void remove_face(Polyhedron& p, Id f);
// A copy of every live face in ascending id order, with the sense of sphere
// faces that have none settled from their mesh triangles.
std::vector<step::Face> copy_face(const Polyhedron& p);

}  // namespace qel::facet
