// The recognisers' read-only view of the plane faces of a Polyhedron: per
// face its vertex polygon, unit normal, area and centroid, and the plane faces
// that share an edge with it. A snapshot: later edits do not reach it.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

struct ProviderFace {
    std::vector<step::Vec3> vertices;  // start vertex of every use, loop after loop
    Id face = 0;
    step::Vec3 normal{};               // the plane's normal as stored
    double area = 0;                   // the largest Newell area among the loops
    step::Vec3 centroid{};             // mean of `vertices`
};

struct Provider {
    std::vector<std::optional<ProviderFace>> faces;  // one per face slot; live plane faces only
    std::vector<std::vector<Id>> neighbours;         // per slot: plane faces across each shared edge use
    std::vector<Id> ids;                             // slots with an entry, ascending
};

Provider build_provider(const Polyhedron& p);

class EdgeUseTable;
// The same, with the model's edge use table built by the caller.
Provider build_provider(const Polyhedron& p, const EdgeUseTable& incidence);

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
double perimeter(const std::vector<step::Vec3>& pts);

// A narrow facet: a polygon of at most 16 vertices, or of at most 64 whose
// area over its squared closed perimeter is below 0.02.
bool thin_facet(const ProviderFace& face);

// Unit normal (counter-clockwise seen from its tip) and area of a closed
// polygon by Newell's sums; both zero for a degenerate polygon.
struct NewellArea {
    step::Vec3 normal{};
    double area = 0;
};
NewellArea newell_area(const std::vector<step::Vec3>& points);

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
