// recognise and remodel: the two edits that cut the mesh under a region afresh.
// recognise runs the whole pipeline on the region of a face with the host's own
// tolerance and flags; remodel segments the part around a face (or the whole
// model) into fitted pieces. Both go through the face-edit frame: kept only
// when the region got simpler, with undo, and a fault leaves the session as it
// was before the call.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <variant>

#include "boundary.hpp"
#include "dovrakin_core.h"
#include "face_edit.hpp"
#include "qel/core/scale.hpp"
#include "qel/facet/pipeline/recognise_region.hpp"
#include "qel/facet/remodel/remodel_parts.hpp"

namespace dovrakin {
namespace {

constexpr std::uint32_t kMaxRings = 3;  // rings of neighbours a recognise adds at most
constexpr double kMaxMoveMm = 1.0;      // how far a recognise may move a node at most

// The larger of two tolerances; a NaN on one side gives the other.
double larger_tol(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::max(a, b);
}

std::int32_t face_drop(std::uint64_t before, std::uint64_t after) {
    return static_cast<std::int32_t>(static_cast<std::int64_t>(before) - static_cast<std::int64_t>(after));
}

}  // namespace
}  // namespace dovrakin

using dovrakin::EditDone;
using dovrakin::EditOutcome;
using dovrakin::Model;

extern "C" {

int32_t recognise(uint32_t tri, double tol_mm, double angle, int32_t flags, int32_t keep_planes, double move_limit_mm,
                  uint32_t rings) {
    // Like convert, a tolerance that is not a positive length or an angle that
    // is not a number is refused before anything is taken out: the pipeline
    // works with the tolerance as a width and the angle as a limit.
    if (!(tol_mm > 0) || !std::isfinite(tol_mm) || !std::isfinite(angle)) return -1;
    return dovrakin::region_edit(tri, [&](const qel::facet::FaceSet& region, Model& m) -> EditOutcome {
        const double limit = qel::from_mm(std::min(dovrakin::kMaxMoveMm, std::max(0.0, move_limit_mm)));
        auto r = qel::facet::recognise_region(m.polyhedron, region, std::min(rings, dovrakin::kMaxRings),
                                              qel::from_mm(tol_mm), angle, static_cast<std::uint8_t>(flags & 0xFF),
                                              keep_planes != 0, limit);
        if (auto* why = std::get_if<std::string>(&r)) return std::move(*why);
        const auto& done = std::get<qel::facet::RecogniseDone>(r);
        // The model's angle stays: the given one only steered this run.
        return EditDone{qel::to_mm(done.displacement), dovrakin::larger_tol(m.tol_mm, tol_mm), true,
                        dovrakin::face_drop(done.faces_before, done.faces_after)};
    });
}

int32_t remodel(uint32_t tri, uint32_t mode) {
    return dovrakin::region_edit(tri, [&](const qel::facet::FaceSet& region, Model& m) -> EditOutcome {
        auto r = qel::facet::remodel_parts(m.polyhedron, *region.begin(), mode != 0, qel::from_mm(m.tol_mm));
        if (auto* why = std::get_if<std::string>(&r)) return std::move(*why);
        const auto& done = std::get<qel::facet::RemodelDone>(r);
        // The model keeps the tolerance it was made with: the rebuild's wider
        // working tolerance is not passed on, so a second remodel works as the first.
        return EditDone{qel::to_mm(done.report.max_move), m.tol_mm, true,
                        dovrakin::face_drop(done.faces_before, done.faces_after)};
    });
}

}  // extern "C"
