// The face queries: bore, bore_geo and element. They read the model where it
// lies and replace only the numeric result list and the id list.
#include <cstdint>

#include "boundary.hpp"
#include "dovrakin_core.h"
#include "face_region.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/scale.hpp"
#include "qel/facet/force/bore.hpp"
#include "qel/facet/force/element_faces.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace dovrakin {
namespace {

// A double because it goes straight into the numeric result list, next to real class bytes.
constexpr double kNoTriangleLabel = 5.0;  // the class byte reported for a face without triangles

// The bore at the region's smallest face, when it goes all the way round.
std::optional<qel::facet::Bore> full_bore(const Model& m, const qel::facet::FaceSet& region) {
    qel::facet::Bore b = qel::facet::find_bore(m.polyhedron, *region.begin(), qel::from_mm(m.tol_mm));
    if (b.full != 1) return std::nullopt;
    return b;
}

}  // namespace
}  // namespace dovrakin

using dovrakin::State;

extern "C" {

// Returns how many bores like_bores finds for this one, 0 when the face is no full bore, or -1
// without a region. Only a positive path reaches the write to nbs, so after 0 or -1 the list still
// holds an earlier result.
int32_t bore(uint32_t tri) {
    return dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        State& s = dovrakin::state();
        // face_region yields a region only when a model exists, which is why s.model is
        // dereferenced below without a check. Unlike the edits, a query does not ask for a mesh.
        const auto region = dovrakin::face_region(s, tri);
        if (!region) return -1;
        const auto b = dovrakin::full_bore(*s.model, *region);
        if (!b) return 0;
        const auto like = qel::facet::like_bores(s.model->polyhedron, *b, qel::from_mm(s.model->tol_mm));
        // Three numbers: the diameter in mm, the length in mm, and 1 for an internal bore or 0
        // otherwise.
        s.nbs = {qel::to_mm(2 * b->r), qel::to_mm(b->length), b->internal ? 1.0 : 0.0};
        return static_cast<std::int32_t>(like.size());
    });
}

// Writes eight numbers per bore to nbs: origin (3), axis (3), radius and triangle count. The
// triangles of all bores follow one another in sel, so the counts are needed to split it. Two
// bores with 12 and 20 triangles give 16 numbers and 32 ids, the second bore's ids starting at
// index 12.
int32_t bore_geo(uint32_t tri, int32_t all) {
    return dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        State& s = dovrakin::state();
        const auto region = dovrakin::face_region(s, tri);
        if (!region) return -1;
        const dovrakin::Model& m = *s.model;
        const auto b = dovrakin::full_bore(m, *region);
        if (!b) return 0;
        const std::vector<qel::facet::Bore> bores =
            all != 0 ? qel::facet::like_bores(m.polyhedron, *b, qel::from_mm(m.tol_mm)) : std::vector<qel::facet::Bore>{*b};
        std::vector<double> numbers;
        std::vector<std::int32_t> ids;
        for (const qel::facet::Bore& x : bores) {
            const std::vector<qel::facet::Id> tris = qel::facet::tris_of_faces(m.polyhedron.tris, x.faces);
            for (int i = 0; i < 3; ++i) numbers.push_back(qel::to_mm(x.origin[i]));
            // The axis is a direction, so it is not converted to mm as the origin and the radius
            // are.
            for (int i = 0; i < 3; ++i) numbers.push_back(x.axis[i]);
            numbers.push_back(qel::to_mm(x.r));
            numbers.push_back(static_cast<double>(tris.size()));
            // tri_origin turns the model's own triangle index into the STL triangle that the host
            // knows.
            for (const qel::facet::Id t : tris)
                ids.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(qel::at(m.tri_origin, t))));
        }
        // Both lists are built in locals and moved in last, so a fault in the loop cannot leave
        // new numbers beside old ids.
        s.nbs = std::move(numbers);
        s.sel = std::move(ids);
        return static_cast<std::int32_t>(bores.size());
    });
}

// Writes three numbers per pair to nbs: face id, class byte and value in mm. The return value
// counts these pairs, while sel holds the region's face ids, not triangles, and can differ in
// length.
int32_t element(uint32_t tri) {
    return dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        State& s = dovrakin::state();
        const auto region = dovrakin::face_region(s, tri);
        if (!region) return -1;
        const dovrakin::Model& m = *s.model;
        const auto pairs = qel::facet::element_faces(m.polyhedron, *region);
        std::vector<double> numbers;
        for (const auto& [face, value] : pairs) {
            const auto& tris = qel::at(m.polyhedron.tris, face);
            numbers.push_back(static_cast<double>(face));
            // The first triangle's class byte stands for the whole face. The empty test must come
            // first, since front() on an empty list is undefined.
            numbers.push_back(tris.empty() ? dovrakin::kNoTriangleLabel
                                           : static_cast<double>(qel::at(m.tri_labels, tris.front())));
            numbers.push_back(qel::to_mm(value));
        }
        std::vector<std::int32_t> ids;
        for (const qel::facet::Id f : *region) ids.push_back(static_cast<std::int32_t>(f));
        s.nbs = std::move(numbers);
        s.sel = std::move(ids);
        return static_cast<std::int32_t>(pairs.size());
    });
}

}  // extern "C"
