// Surface offers: one face rewrite per offer, traced and counted.
#include "qel/facet/rewrite/offers.hpp"

#include <string>

#include "qel/core/env.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/rewrite/face_rewrite.hpp"

namespace qel::facet {
namespace {

// Indexed by surface.index() in the trace line, so these words must stay in the order of the
// alternatives of step::Surface.
constexpr const char* kind_words[] = {"plane",     "cylinder",  "cone",      "torus", "sphere",
                                      "helicoid",  "heightfield", "tubefield", "pipe", "extrusion"};

std::string extra_text(const step::Surface& s) {
    if (const auto* c = std::get_if<step::Cylinder>(&s)) return " r " + fixed_text(c->r * 10, 3);
    if (const auto* t = std::get_if<step::Torus>(&s))
        return " R " + fixed_text(t->major * 10, 3) + " r " + fixed_text(t->minor * 10, 3);
    return {};
}

// The counter an accepted surface raises; none for Plane and Helicoid.
std::uint64_t* counter_of(const step::Surface& s, RecognitionResult& r) {
    switch (step::kind_of(s)) {
    case step::SurfaceKind::Cylinder: return &r.cylinders;
    case step::SurfaceKind::Cone: return &r.cones;
    case step::SurfaceKind::Torus: return &r.tori;
    case step::SurfaceKind::Sphere: return &r.spheres;
    // The four free-form kinds share one counter, so the result can't tell them apart.
    case step::SurfaceKind::HeightField:
    case step::SurfaceKind::TubeField:
    case step::SurfaceKind::Pipe:
    case step::SurfaceKind::Extrusion: return &r.freeform;
    case step::SurfaceKind::Plane:
    case step::SurfaceKind::Helicoid: break;
    }
    return nullptr;
}

}  // namespace

// The rewrite reports an error or nothing: an empty outcome means the model took the surface. Only
// then is a counter raised and true returned; a refused offer leaves the counts as they were.
bool offer_surface(Polyhedron& model, const FaceSet& faces, const step::Surface& surface, const EdgeIdSet& known_bad,
                   double tol, std::string_view label, RecognitionResult& result, EdgeFaces* edge_faces) {
    const RewriteResult outcome = rewrite_faces(model, faces, surface, known_bad, tol, edge_faces);
    if (switch_on("QF_TRACE")) {
        trace_out(std::string(label) + " n=" + std::to_string(faces.size()) + " " + kind_words[surface.index()] +
                  extra_text(surface) + " " + (outcome ? "reject " + outcome->message : std::string("ok")));
    }
    if (outcome) return false;
    // A plane or helicoid has no counter, yet its offer still returns true.
    if (std::uint64_t* counter = counter_of(surface, result)) ++*counter;
    return true;
}

}  // namespace qel::facet
