// The simple face edits: force, fix, grow, snap and resize. Each names its face
// by an STL triangle, runs one backend through the face-edit frame and reports
// 0 done, 1 refused (reason in `why`), -1 without a mesh, a model or a face.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <variant>

#include "boundary.hpp"
#include "dovrakin_core.h"
#include "face_edit.hpp"
#include "qel/core/scale.hpp"
#include "qel/facet/force/bore.hpp"
#include "qel/facet/force/resize_bore.hpp"
#include "qel/facet/force/snap_faces.hpp"
#include "qel/facet/freeform/force_target.hpp"
#include "qel/facet/freeform/grow_face.hpp"
#include "qel/facet/tidy/fix_face.hpp"

namespace dovrakin {
namespace {

using qel::facet::FaceSet;
using qel::facet::ForceResult;
using qel::facet::Id;

// The cap applies to the raised rungs only; the model's own tolerance is tried even when it is
// larger. A tolerance of 0.03 gives the rungs 0.03, 0.06 and 0.12, since 0.24 is over the cap, and
// one of 0.3 gives 0.3 alone.
constexpr double kLadderTop = 0.2;  // mm: raised rungs of a tolerance ladder stay at or below this

// The face id of the STL triangle as the last commit wrote it.
std::optional<Id> committed_face(const State& s, std::uint32_t tri) {
    // The id 0xFFFFFFFF marks a triangle without a face. The range check comes before the index,
    // as tri is whatever number the host passed.
    if (!s.mesh || tri >= s.face_ids.size() || s.face_ids[tri] == 0xFFFFFFFFu) return std::nullopt;
    return s.face_ids[tri];
}

}  // namespace
}  // namespace dovrakin

using dovrakin::EditDone;
using dovrakin::EditOutcome;
using dovrakin::Model;
using dovrakin::State;

extern "C" {

// A target of 0 or more is a face id to force onto, and -1 to -4 pick the ForceKind with the value
// 1 to 4. So 7 means face 7, and -2 means kind 2 with no face named.
int32_t force(uint32_t tri, int32_t target) {
    return dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        State& s = dovrakin::state();
        const auto region = dovrakin::edit_region(s, tri);
        // The lower bound has to be tested before the next line negates target, because negating
        // the smallest int32_t would overflow.
        if (!region || target < -4) return -1;
        const auto kind = target < 0 ? static_cast<qel::facet::ForceKind>(-target) : qel::facet::ForceKind::Face;
        const qel::facet::Id face = target >= 0 ? static_cast<qel::facet::Id>(target) : 0;
        // On a refusal run_edit puts the model back just as the backend left it, so a backend that
        // returns a text must leave the model unchanged.
        return dovrakin::run_edit(s, [&](Model& m) -> EditOutcome {
            const double t = m.tol_mm;
            std::string why;
            // The tightest tolerance goes first and the first success ends the ladder. With a
            // tolerance of 0.05 the tries run at 0.05, 0.1 and 0.2.
            for (const double r : dovrakin::tolerance_rungs(t, dovrakin::kLadderTop)) {
                qel::facet::ForceResult res = qel::facet::force_faces(m.polyhedron, *region, kind, face, qel::from_mm(r));
                // The rung that worked becomes the model's new tolerance, so an edit that needed a
                // raised rung leaves the model looser than before. The false means that run_edit
                // does not rebuild the moved-corner lists.
                if (qel::facet::forced(res)) return EditDone{qel::to_mm(std::get<double>(res)), r, false, std::nullopt};
                why = std::get<std::string>(std::move(res));
            }
            // Each refusal overwrites the one before, so the host reads the reason from the
            // loosest rung tried.
            return why;
        });
    });
}

int32_t fix(uint32_t tri) {
    // This first hold only turns away a triangle without a committed face; nothing it reads is
    // carried over to the second hold.
    const std::int32_t first = dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        return dovrakin::committed_face(dovrakin::state(), tri) ? 0 : -1;
    });
    if (first != 0) return first;
    // The face id is read again in the hold that runs the edit: another call may
    // have changed the model in between.
    return dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        State& s = dovrakin::state();
        const auto face = dovrakin::committed_face(s, tri);
        // The region itself is not used. The call makes sure that there is a model, which run_edit
        // dereferences and committed_face does not check, and that a live face still covers the
        // triangle.
        if (!face || !dovrakin::edit_region(s, tri)) return -1;
        return dovrakin::run_edit(s, [&](Model& m) -> EditOutcome {
            // fix_face hands back a text only when it refuses; an empty optional means that the
            // face was fixed.
            if (auto why = qel::facet::fix_face(m.polyhedron, *face, qel::from_mm(m.tol_mm))) return std::move(*why);
            // The displacement is reported as 0, while the corners that did move are still found
            // by comparing the vertices with those from before the edit.
            return EditDone{0, dovrakin::kept_tol(m), true, std::nullopt};
        });
    });
}

int32_t grow(uint32_t tri, int32_t neighbour, double reach) {
    return dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        State& s = dovrakin::state();
        const auto region = dovrakin::edit_region(s, tri);
        if (!region) return -1;
        // A region of several faces is a group of strips, which has no single face to grow. The
        // refusal is written here, before run_edit, so the model is never taken out of the
        // session.
        if (region->size() != 1) {
            s.why = "only a recognised face grows";
            return 1;
        }
        const qel::facet::Id face = *region->begin();
        // The reach is held to 0 to 1 mm: 2.5 becomes 1 and -3 becomes 0. NaN is passed on by hand
        // because std::max(0.0, NaN) yields 0, which would turn a bad reach into a valid one.
        const double w = std::isnan(reach) ? reach : std::min(1.0, std::max(0.0, reach));
        // A negative neighbour means that the caller names no face to grow into.
        const std::optional<qel::facet::Id> into =
            neighbour >= 0 ? std::optional<qel::facet::Id>(static_cast<qel::facet::Id>(neighbour)) : std::nullopt;
        return dovrakin::run_edit(s, [&](Model& m) -> EditOutcome {
            const double t = m.tol_mm;
            // Raised rungs may go up to the reach. A tolerance of 0.02 with a reach of 0.05 gives
            // 0.02 and 0.04; a reach at or below the tolerance leaves the first rung alone.
            double top = w > t ? w : t;
            if (std::isnan(top)) top = w;
            std::string why;
            for (const double r : dovrakin::tolerance_rungs(t, top)) {
                // Both modes are tried at one tolerance before the next rung, so a tighter result
                // without through wins over a looser one with it.
                for (const bool through : {true, false}) {
                    auto res = qel::facet::grow_face(m.polyhedron, face, into, qel::from_mm(w), qel::from_mm(r), through);
                    // The first of the pair is a face id, which run_edit stores in grown; the
                    // second is the displacement in model units.
                    if (const auto* done = std::get_if<std::pair<std::uint64_t, double>>(&res))
                        return EditDone{qel::to_mm(done->second), r, false, static_cast<std::int32_t>(done->first)};
                    why = std::get<std::string>(std::move(res));
                }
            }
            return why;
        });
    });
}

// Only tri is looked up as an STL triangle, by region_edit; other goes to snap_faces as it came.
// The model keeps its tolerance, and the moved corners are reported.
int32_t snap(uint32_t tri, uint32_t other) {
    return dovrakin::region_edit(tri, [&](const qel::facet::FaceSet& region, Model& m) {
        return dovrakin::kept_tol_outcome(m, qel::facet::snap_faces(m.polyhedron, region, other, qel::from_mm(m.tol_mm)));
    });
}

int32_t resize(uint32_t tri, double diameter, int32_t all) {
    return dovrakin::region_edit(tri, [&](const qel::facet::FaceSet& region, Model& m) -> EditOutcome {
        const double tol = qel::from_mm(m.tol_mm);
        // In a region of several faces the first one alone decides which bore is meant.
        const qel::facet::Bore bore = qel::facet::find_bore(m.polyhedron, *region.begin(), tol);
        if (bore.full != 1) return std::string("no bore here");
        const std::vector<qel::facet::Bore> bores =
            all != 0 ? qel::facet::like_bores(m.polyhedron, bore, tol) : std::vector<qel::facet::Bore>{bore};
        // The host gives a diameter in mm and resize_bore takes a radius in model units, hence the
        // half: 6 mm becomes the equivalent of 3 mm. One call takes the whole list, so all the
        // bores share one outcome and one undo entry.
        return dovrakin::kept_tol_outcome(m, qel::facet::resize_bore(m.polyhedron, bores, qel::from_mm(diameter) / 2, tol));
    });
}

}  // extern "C"
