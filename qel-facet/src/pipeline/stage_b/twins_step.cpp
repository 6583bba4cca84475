// Twins in stage B.
//
// The provider and the index of recognised faces are taken once, when the step
// starts (the index only when there are candidates); only the edge incidence
// map follows the offers. The candidates are
// the plane faces that look like leftovers. A face that became part of one
// twin region, accepted or not, is never a seed or a candidate again, so two
// seeds never offer overlapping regions.
#include "qel/facet/pipeline/stage_b/twins_step.hpp"

#include <map>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "qel/core/angles.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"
#include "qel/facet/mesh/twins.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/rewrite/offers.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr double kSliverShare = 0.8;               // border share along slivers above which a twin is refused
constexpr double kAreaFactor = 4;                  // a sliver is at most this many times the face it touches

// The polygon's sides as unordered point pairs, the smaller point first.
using TwinSide = std::pair<Vec3, Vec3>;
TwinSide side_of(const Vec3& a, const Vec3& b) { return b < a ? TwinSide{b, a} : TwinSide{a, b}; }

double border_length(const Provider& provider, const FaceSet& region) {
    std::map<TwinSide, int> count;
    for (const Id f : region) {
        const auto& pts = provider_face(provider, f).vertices;
        for (std::size_t i = 0; i < pts.size(); ++i) ++count[side_of(pts[i], pts[(i + 1) % pts.size()])];
    }
    double length = 0;
    for (const auto& [side, n] : count)
        if (n == 1) length += step::norm(step::sub(side.first, side.second));
    return length;
}

double sliver_length(const Provider& provider, const FaceSet& region) {
    double length = 0;
    for (const Id f : region) {
        const ProviderFace& face = provider_face(provider, f);
        for (const Id g : qel::at(provider.neighbours, f)) {
            if (region.contains(g)) continue;
            const ProviderFace& other = provider_face(provider, g);
            std::vector<Vec3> shared;
            for (const Vec3& p : face.vertices)
                for (const Vec3& q : other.vertices)
                    if (p == q) {
                        shared.push_back(p);
                        break;
                    }
            if (shared.size() < 2 || !thin_facet(other) || other.area > kAreaFactor * face.area ||
                !(step::dot(face.normal, other.normal) > kCosThirtyDegrees))
                continue;
            length += step::norm(step::sub(shared[0], shared[1]));
        }
    }
    return length;
}

// Offers the twin's surface for its region. The surface is a copy moved onto
// a congruent region, whose border can lie off it by more than the faces it
// was copied from: laid onto a steep surface, such a border crosses itself,
// and the copy is not taken.
void offer_twin(Polyhedron& model, const Twin& twin, const EdgeIdSet& known_bad, double tol, RecognitionResult& result,
                EdgeFaces& incidence) {
    const Id first_new = model.faces.size();
    RecognitionResult before = result;
    begin(model);
    if (!offer_surface(model, twin.region, twin.surface, known_bad, tol, "twin", result, &incidence)) {
        commit(model);
        return;
    }
    for (Id g = first_new; g < model.faces.size(); ++g)
        if (model.faces[g] && projected_uv_crossings(model, *model.faces[g]) != 0) {
            rollback(model);
            result = std::move(before);
            incidence = edge_faces(model.faces);
            if (switch_on("QF_TRACE")) trace_out("twin refused: its border crosses itself on the surface");
            return;
        }
    commit(model);
}

}  // namespace

bool sliver_bordered(const Provider& provider, const FaceSet& region) {
    const double border = border_length(provider, region);
    if (!(border > 0)) return false;
    return std::min(sliver_length(provider, region) / border, 1.0) > kSliverShare;
}

void twins_step(Polyhedron& model, const EdgeIdSet& known_bad, double tol, double tol2, std::uint8_t flags,
                RecognitionResult& result) {
    const Provider provider = build_provider(model);
    const std::set<Id> refused(result.blend_tris.begin(), result.blend_tris.end());

    FaceSet candidates;
    for (Id f = 0; f < model.faces.size(); ++f) {
        const auto& slot = model.faces[f];
        if (!slot || !std::holds_alternative<step::Plane>(slot->surface)) continue;
        if (sliver_partner(provider, f, tol2) || face_in_set(provider, model.tris, refused, f)) candidates.insert(f);
    }
    // The index holds a signature of every triangle of the recognised faces:
    // on a model whose facets all went into surfaces it is the step's whole
    // cost, and without a candidate nothing would look it up.
    if (candidates.empty()) return;
    const TwinIndex index = index_twins(model, tol, flags);
    EdgeFaces incidence = edge_faces(model.faces);
    const FaceSet walk = candidates;
    for (const Id f : walk) {
        // An accepted offer grows over the faces around its region, so a seed
        // may be gone by its turn.
        if (!candidates.contains(f) || !model.faces[f]) continue;
        std::optional<Twin> twin = find_twins(index, model, f, candidates, incidence, tol);
        if (!twin) continue;
        for (const Id g : twin->region) candidates.erase(g);
        if (sliver_bordered(provider, twin->region)) continue;
        offer_twin(model, *twin, known_bad, tol, result, incidence);
    }
}

}  // namespace qel::facet
