// Replacing a set of faces by one face on a given surface as one trial edit:
// build the new face from the set's outline, heal and check the result, then
// commit, or roll back and refuse.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/records/face_region.hpp"
#include "qel/facet/rewrite/rewrite_error.hpp"

namespace qel::facet {

// Shapes the raw loops of region `region` into the loops the new face gets.
// Called once per region, in region order; an empty adjuster keeps the loops.
using LoopAdjuster =
    std::function<std::vector<step::Loop>(Polyhedron& p, std::size_t region, std::vector<step::Loop> loops)>;

// The whole rewrite of one face set: its own journal level, then commit on
// success or rollback on a refusal. A given incidence map is kept up to date
// either way; without one the call builds its own. `exempt` edges were bad
// before and are not held against the result.
RewriteResult rewrite_faces(Polyhedron& p, FaceSet faces, step::Surface surface, const EdgeIdSet& exempt,
                            double tol, EdgeFaces* incidence = nullptr);

// The same rewrite inside the trial edit the caller opened, which the caller
// then closes with finish_rewrite.
RewriteResult rewrite_in_edit(Polyhedron& p, FaceSet faces, step::Surface surface, const EdgeIdSet& exempt,
                              double tol, EdgeFaces& incidence);

// Builds one new face per region inside the caller's open trial edit. Nothing
// changes unless every region succeeds; then the regions' faces (with their
// absorbed neighbours) are emptied and the new faces appended in region order.
// The incidence map is only read. An empty face set, or an outline that gives
// the new face no loop, is refused.
RewriteResult build_region_faces(Polyhedron& p, const std::vector<FaceRegion>& regions, const EdgeFaces& incidence,
                                 double tol, const LoopAdjuster& adjust = {});

// Closes the trial edit: commits on success; on a refusal rolls back and
// brings the incidence of the faces it touched (and of `extra_edges`) back to
// the restored solid. Hands the result back unchanged.
RewriteResult finish_rewrite(Polyhedron& p, EdgeFaces& incidence, const std::vector<Id>& extra_edges,
                             RewriteResult result);

// The direction of the surface's positive side near a point (not normalised);
// nothing on Plane, Cylinder and Cone and where the surface has none.
std::optional<step::Vec3> side_direction(const step::Surface& surface, const step::Vec3& point);

// The sense of a new face on a torus or a sphere sums a term over every mesh
// triangle of the faces it replaces, so a run of rewrites that regrow one large
// face pays for all of its triangles each time. While a SideTerms lives, the
// sense sums on the calling thread for solid `p` keep each triangle's term on
// one such surface with the corners and the corner positions it came from, and
// read it back while they are bit for bit unchanged: the same terms added in
// the same order, so the same sense. A triangle whose corner moved is worked
// out again. Terms are kept for faces holding at least a sixteenth of the
// mesh's triangles, on the two most recently used surfaces. Scopes nest; the
// innermost one counts.
class SideTerms {
public:
    explicit SideTerms(const Polyhedron& p);
    ~SideTerms();
    SideTerms(const SideTerms&) = delete;
    SideTerms& operator=(const SideTerms&) = delete;

    struct Table;

private:
    friend struct SideTermsAccess;
    const Polyhedron& p_;
    Points positions_;            // the vertex positions the kept terms were worked out from
    std::vector<Table> tables_;  // one per surface, most recently used last
    SideTerms* outer_;
};

}  // namespace qel::facet
