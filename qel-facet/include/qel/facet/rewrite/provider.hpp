// The recognisers' read-only view of the plane faces of a Polyhedron: per
// face its vertex polygon, unit normal, area and centroid, and the plane faces
// that share an edge with it. A snapshot: later edits do not reach it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

struct Provider;
class EdgeUseTable;
// The provider of `p`, with the model's edge use table built by the caller.
Provider build_provider(const Polyhedron& p, const EdgeUseTable& incidence);

struct ProviderFace {
    std::span<const step::Vec3> vertices;  // start vertex of every use, loop after loop
    Id face = 0;
    step::Vec3 normal{};                   // the plane's normal as stored
    double area = 0;                       // the largest Newell area among the loops
    step::Vec3 centroid{};                 // mean of `vertices`
};

// The entries of a provider by face slot. The live plane faces sit in one dense
// array in ascending slot order, their vertex points in one shared array (so
// an entry's `vertices` views that array), and each slot holds the index of its
// entry. Copies point their entries at their own points.
class ProviderFaces {
public:
    ProviderFaces() = default;
    ProviderFaces(const ProviderFaces& other);
    ProviderFaces& operator=(const ProviderFaces& other);
    ProviderFaces(ProviderFaces&&) noexcept = default;
    ProviderFaces& operator=(ProviderFaces&&) noexcept = default;
    ~ProviderFaces() = default;

    // Number of face slots.
    std::size_t size() const { return slot_.size(); }
    bool empty() const { return slot_.empty(); }
    // The entry of a slot; null when the slot has none or is beyond the table.
    const ProviderFace* operator[](Id f) const {
        return f < slot_.size() && slot_[f] != kNone ? &entries_[slot_[f]] : nullptr;
    }
    ProviderFace* operator[](Id f) {
        return f < slot_.size() && slot_[f] != kNone ? &entries_[slot_[f]] : nullptr;
    }
    // Every vertex point, entry after entry in slot order.
    std::span<const step::Vec3> points() const { return points_; }

    // Assembling and adjusting a table by hand (the builder fills it directly).
    // Appends a slot whose entry is a copy of `entry`, its vertex points included.
    void push_back(const ProviderFace& entry);
    // Appends or drops slots; added slots have no entry.
    void resize(std::size_t slots);
    // Takes the entry out of slot `f`.
    void reset(Id f);
    // The points themselves, for a caller that moves vertices of the snapshot.
    std::span<step::Vec3> edit_points() { return points_; }
    std::span<step::Vec3> edit_vertices(Id f);

private:
    friend Provider build_provider(const Polyhedron& p, const EdgeUseTable& incidence);
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    // Points every entry's view from `from` (the old points) at the same place in points_.
    void rebase(const step::Vec3* from);

    std::vector<std::uint32_t> slot_;  // per face slot: index into entries_, or kNone
    std::vector<ProviderFace> entries_;
    std::vector<step::Vec3> points_;
};

// The plane neighbours of every face slot in one compressed table: the lists
// one after the other, with the start of each.
class ProviderNeighbours {
public:
    ProviderNeighbours() = default;
    // A table of the given lists, one per slot.
    explicit ProviderNeighbours(const std::vector<std::vector<Id>>& lists);

    // Number of face slots.
    std::size_t size() const { return first_.empty() ? 0 : first_.size() - 1; }
    bool empty() const { return size() == 0; }
    std::span<const std::uint32_t> operator[](Id f) const { return {ids_.data() + first_[f], first_[f + 1] - first_[f]}; }
    // Checked like std::vector::at.
    std::span<const std::uint32_t> at(Id f) const;

    // Assembling a table by hand (the builder fills it directly); each step
    // moves the lists after it.
    // Appends a slot with the given list.
    void push_back(std::span<const Id> list = {});
    // Appends `g` to the list of slot `f`.
    void add(Id f, Id g);
    // Replaces the list of slot `f`.
    void assign(Id f, std::span<const Id> list);

private:
    friend Provider build_provider(const Polyhedron& p, const EdgeUseTable& incidence);
    std::vector<std::uint32_t> first_;  // per slot: start of its list, then an end marker
    std::vector<std::uint32_t> ids_;
};

struct Provider {
    ProviderFaces faces;            // one per face slot; live plane faces only
    ProviderNeighbours neighbours;  // per slot: plane faces across each shared edge use
    std::vector<Id> ids;            // slots with an entry, ascending
};

// The provider of `p`, its edge use table built here.
Provider build_provider(const Polyhedron& p);

// The live faces' edge uses in one flat table, without an allocation per edge:
// the same uses, in the same order, as edge_faces gives each edge.
class EdgeUseTable {
public:
    explicit EdgeUseTable(const Polyhedron& p);
    // The uses of an edge; empty when no live face uses it.
    std::span<const FaceUse> uses(Id edge) const;
    // Edges in the order the face scan first meets them.
    std::size_t records() const { return first_.size() - 1; }
    std::span<const FaceUse> record(std::size_t r) const {
        return {uses_.data() + first_[r], first_[r + 1] - first_[r]};
    }

private:
    // Edge ids index a flat table; ids beyond the edge table, which only a
    // broken model has, go to a map.
    std::vector<std::size_t> record_of_;
    std::unordered_map<Id, std::size_t, IdHash> record_beyond_;
    std::vector<std::size_t> first_;  // per record: its first use, then an end marker
    std::vector<FaceUse> uses_;
};

// The entry of a face: internal fault "provider face" when it has none.
const ProviderFace& provider_face(const Provider& provider, Id face);

// Length of the closed polygon (the last point back to the first included).
double perimeter(std::span<const step::Vec3> pts);

// A narrow facet: a polygon of at most 16 vertices, or of at most 64 whose
// area over its squared closed perimeter is below 0.02.
bool thin_facet(const ProviderFace& face);

// Unit normal (counter-clockwise seen from its tip) and area of a closed
// polygon by Newell's sums; both zero for a degenerate polygon.
struct NewellArea {
    step::Vec3 normal{};
    double area = 0;
};
NewellArea newell_area(std::span<const step::Vec3> points);

// True when the face is thin and has a thin, slightly bent plane neighbour of
// comparable area; `angle_deg` (at most 0.5) is the smallest bend that counts.
bool sliver_partner(const Provider& provider, Id face, double angle_deg);

// True when all of the face's mesh triangles are in `tri_set` and it has no
// plane neighbour or one within 30 degrees.
bool face_in_set(const Provider& provider, const TriLists& tris, const std::set<Id>& tri_set, Id face);

// Whether the bends between the faces of `group`, weighted by the faces' width
// across each shared edge, have a median above 8 x row_tol. `row_tol`, `tol` and
// `polygon_flag` are the recognition result's reference sagitta, tolerance and
// flag; a set flag answers true.
bool border_median_check(const Polyhedron& p, const Provider& provider, const FaceSet& group,
                         const EdgeFaces& incidence, double row_tol, double tol, bool polygon_flag);
bool border_median_check(const Polyhedron& p, const Provider& provider, const FaceSet& group,
                         const EdgeUseTable& incidence, double row_tol, double tol, bool polygon_flag);
// The same for a group given as its faces in ascending order, without duplicates,
// and a flag per face slot that is set exactly for them (no set built per group).
bool border_median_check(const Polyhedron& p, const Provider& provider, std::span<const Id> group,
                         const std::vector<char>& member, const EdgeUseTable& incidence, double row_tol, double tol,
                         bool polygon_flag);

}  // namespace qel::facet
