// Force targets: each kind makes its surface from the face set (or refuses with
// a short text before anything changes) and hands it to the node-move engine.
#include "qel/facet/freeform/force_target.hpp"

#include "qel/core/fault.hpp"
#include "qel/facet/freeform/freeform_fit.hpp"
#include "qel/facet/freeform/grow_face.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/revolve/fit_revolution.hpp"

namespace qel::facet {

using namespace qel::step;

// False at the start of each thread. While it is false, force_target refuses a Face target that
// lies on a helicoid, so a caller that wants one sets it on the thread that makes the call.
thread_local bool thread_target_allowed = false;

namespace {

// The target surface, or a refusal text.
using Target = std::variant<Surface, std::string>;

Target fitted_plane(const Polyhedron& p, const FaceSet& faces) {
    for (const Id f : faces)
        if (!qel::at(p.faces, f)) return std::string("no such face");
    auto plane = plane_of_faces(p, faces);
    if (!plane) return std::string("no plane");
    return std::move(*plane);
}

// Runs the region fitter and takes its answer only when one patch covers the whole set. A set of
// fewer than two faces yields no patch and is refused.
Target fitted_height_field(const Polyhedron& p, const FaceSet& faces, double tol) {
    for (const Id f : faces) {
        const auto& slot = qel::at(p.faces, f);
        if (!slot || !std::holds_alternative<Plane>(slot->surface))
            return std::string("freeform takes plane facets only");
    }
    const Provider provider = build_provider(p);
    std::vector<FaceRegion> patches;
    freeform_fit(p, provider, faces, tol, 0, patches);
    // The fitter may cut the region and drop a half it cannot fit, so the count alone is not
    // enough: for faces 3, 5 and 8 it may return the single patch {3, 5}, which only the face
    // comparison turns away.
    if (patches.size() != 1 || patches[0].faces != faces) return std::string("no single height field fits");
    return std::move(patches[0].surface);
}

}  // namespace

ForceResult force_target(Polyhedron& p, const FaceSet& faces, ForceKind kind, Id target_face, double tol,
                         bool only_off, EdgeFaces& edge_faces, bool slivers) {
    FaceSet set = faces;
    std::optional<Id> keep;
    Target target = std::string();
    switch (kind) {
    case ForceKind::Face: {
        // The target face joins the set, so it is merged along with the faces forced onto it.
        set.insert(target_face);
        if (target_face >= p.faces.size() || !p.faces[target_face]) return std::string("no such face");
        const Surface& s = p.faces[target_face]->surface;
        if (std::holds_alternative<Helicoid>(s) && !thread_target_allowed)
            return std::string("a thread takes no other faces");
        target = s;
        // Only this kind names a face to keep; the fitted kinds pass none.
        keep = target_face;
        break;
    }
    case ForceKind::Plane: target = fitted_plane(p, set); break;
    case ForceKind::HeightField: target = fitted_height_field(p, set, tol); break;
    case ForceKind::Cylinder:
    case ForceKind::Cone: {
        auto s = fit_revolution(p, set, kind == ForceKind::Cone, tol);
        if (!s) return std::string("no fit");
        target = std::move(*s);
        break;
    }
    default: fault("force: unknown target kind");
    }
    // Refusals from the plane and height-field fits come out here, before force_nodes is called.
    if (auto* text = std::get_if<std::string>(&target)) return std::move(*text);
    return force_nodes(p, std::move(set), std::get<Surface>(std::move(target)), keep, tol, tol, only_off, edge_faces,
                       slivers);
}

// Tries with only_off set, then clear, over the same edge map. When both refuse, the caller gets
// the first refusal's text.
ForceResult force_retry(Polyhedron& p, const FaceSet& faces, ForceKind kind, Id target_face, double tol,
                        EdgeFaces& edge_faces) {
    ForceResult first = force_target(p, faces, kind, target_face, tol, true, edge_faces);
    if (forced(first)) return first;
    ForceResult second = force_target(p, faces, kind, target_face, tol, false, edge_faces);
    return forced(second) ? second : first;
}

ForceResult force_faces(Polyhedron& p, const FaceSet& faces, ForceKind kind, Id target_face, double tol) {
    // Built afresh from the current faces, for callers that hold no edge map of their own.
    EdgeFaces map = edge_faces(p.faces);
    return force_retry(p, faces, kind, target_face, tol, map);
}

}  // namespace qel::facet
