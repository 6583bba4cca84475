// Pipes and extrusions in stage B.
//
// The pipe fitter sees every torus candidate and every cylinder round as one
// piece of a possible tube; cones never form a pipe. What it leaves of the
// rounds (cones included) goes on to the extrusion finder, which may also take
// plane facets beside them. Both write their faces themselves. A record that
// lost even one facet to them leaves its list, so that no later step (snapping,
// groups, junctions, spheres and tori) writes over a pipe or an extrusion.
#include "qel/facet/pipeline/stage_b/pipes_extrusions.hpp"

#include <algorithm>
#include <variant>

#include "qel/facet/extrude/extrusion_finding.hpp"
#include "qel/facet/pipe/pipe_fit.hpp"
#include "qel/facet/torus/candidate_filters.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

bool any_taken(const std::vector<Id>& faces, const FaceSet& taken) {
    return std::any_of(faces.begin(), faces.end(), [&](Id f) { return taken.contains(f); });
}

template <class T, class Faces>
void drop_taken(std::vector<T>& list, const FaceSet& taken, Faces faces_of) {
    std::erase_if(list, [&](const T& item) { return any_taken(faces_of(item), taken); });
}

}  // namespace

void pipes_and_extrusions(Polyhedron& model, StageBLists lists, double tol, RecognitionResult& result) {
    std::vector<TubePiece> pieces;
    for (const TorusCandidate& c : lists.tori) pieces.push_back({candidate_faces(c), candidate_surface(c)});
    for (const Shape& s : lists.rounds)
        if (!s.is_cone()) pieces.push_back({s.facets, Cylinder{s.centre, s.axis, s.r}});
    const PipeFitResult pipes = fit_pipe(model, pieces, tol);
    FaceSet taken(pipes.replaced.begin(), pipes.replaced.end());
    std::uint64_t written = pipes.pipes;

    std::vector<RoundAxisRecord> groups;
    for (const Shape& s : lists.rounds)
        if (!any_taken(s.facets, taken)) groups.push_back({s.facets, s.axis, s.r_mid});
    const ExtrusionsFound extrusions = find_extrusions(model, groups, tol);
    taken.insert(extrusions.taken.begin(), extrusions.taken.end());
    written += extrusions.count;

    const auto faces_of = [](const TorusCandidate& c) -> const std::vector<Id>& { return candidate_faces(c); };
    drop_taken(lists.tori, taken, faces_of);
    drop_taken(lists.spheres, taken, faces_of);
    drop_taken(lists.rounds, taken, [](const Shape& s) -> const std::vector<Id>& { return s.facets; });
    result.freeform += written;
}

}  // namespace qel::facet
