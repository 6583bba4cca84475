// Cutting recognised faces along a line the host draws over the mesh, and the
// per-face step that turns a face's parts into faces of their own.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qel/facet/polyhedron.hpp"

namespace qel::facet {

struct LineCut {
    double moved = 0;          // the largest displacement a rebuild reported, 0 when none did
    std::uint64_t faces_cut = 0;
};

// Cuts every face whose inside the line (polylines of welded vertex ids, each
// consecutive pair one line edge) runs through into the parts the line
// separates, in ascending face id. A line that stops inside a face is carried
// on over the face's mesh edges, in its own direction, to the face's rim; parts
// of one or two triangles go to the neighbouring face they share most edges
// with. On a refusal no face was cut. `tol` is the model's tolerance.
std::variant<LineCut, std::string> cut_along(Polyhedron& p, const std::vector<std::vector<Id>>& polylines,
                                             double tol);

// What apply_cut did: cut, with the distance a rebuild reported (none when the
// faces were regrouped directly).
struct FaceCutDone {
    std::optional<double> moved;
};

// Makes the parts of face f (on surface s) faces of their own: each big part
// (largest first) on a surface fitted to it, and each sliver given to its
// target face (ascending target id), first by regrouping, then by rebuilds
// with the plain surface and with settled slivers as fall-backs. `axes` are
// the axis directions the fits try.
std::variant<FaceCutDone, std::string> apply_cut(Polyhedron& p, Id f, const step::Surface& s,
                                                 const std::vector<Id>& face_tris,
                                                 const std::vector<std::vector<Id>>& big_parts,
                                                 const std::map<Id, std::vector<Id>>& slivers,
                                                 const std::vector<step::Vec3>& axes, double tol);

// Hands the triangles at a vertex where a part's corner angles sum to under
// 2.5 degrees to the part beside it there, until no such vertex is left (at
// most 100 moves); empty parts are dropped.
std::vector<std::vector<Id>> settle_slivers(const Polyhedron& p, std::vector<std::vector<Id>> parts);

}  // namespace qel::facet
