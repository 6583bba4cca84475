// The thread exports: thread_info reads the numbers of the thread a face
// belongs to, thread_norm proposes how its nodes would move onto an ideal ISO
// 60 degree or trapezoidal 30 degree profile, and rethread re-meshes the ends of
// an external thread as exact helical rows for display. None of them changes
// the model: they read it in place and write only their output lists, in
// millimetres. The geometry is qel-facet's (thread/thread_operations.hpp).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "boundary.hpp"
#include "dovrakin_core.h"
#include "face_region.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/scale.hpp"
#include "qel/facet/thread/thread_collect.hpp"
#include "qel/facet/thread/thread_operations.hpp"

namespace dovrakin {
namespace {

// The thread of the region's smallest face.
std::optional<qel::facet::ThreadProfile> region_thread(const Model& m, const qel::facet::FaceSet& region) {
    // An empty region has no first element, so it counts as having no thread; begin() is read only
    // after this test.
    if (region.empty()) return std::nullopt;
    return qel::facet::collect_thread(m.polyhedron, *region.begin());
}

}  // namespace
}  // namespace dovrakin

using dovrakin::State;

extern "C" {

// Returns -1 when tri gives no region, 0 when the region holds no thread, and 1 once six numbers
// are in s.nbs. The first two returns leave s.nbs as it was, so a caller reads the numbers only
// after a 1.
int32_t thread_info(uint32_t tri) {
    return dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        State& s = dovrakin::state();
        const auto region = dovrakin::face_region(s, tri);
        if (!region) return -1;
        const auto t = dovrakin::region_thread(*s.model, *region);
        if (!t) return 0;
        const auto [zmin, zmax] = qel::facet::axial_extent(s.model->polyhedron, *t);
        const qel::facet::RadialSpan r = qel::facet::profile_radii(t->polygon);
        // The order is fixed for the reader: larger diameter, smaller diameter, pitch, 1 for
        // internal or 0 for external, flank angle, axial length. Radii are doubled here, and the
        // flank angle is the one measured value that skips to_mm, since it is not a length.
        s.nbs = {qel::to_mm(2 * r.hi), qel::to_mm(2 * r.lo), qel::to_mm(t->pitch), t->internal ? 1.0 : 0.0,
                 qel::facet::flank_angle(t->polygon), qel::to_mm(zmax - zmin)};
        return 1;
    });
}

// Returns -1 without a region or thread, 1 when the request is refused with the reason in s.why,
// and 0 when the move lists were replaced. A 0 can still come with empty lists, if no node has to
// move.
int32_t thread_norm(uint32_t tri, uint32_t kind, double diameter_mm, double pitch_mm) {
    return dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        State& s = dovrakin::state();
        const auto region = dovrakin::face_region(s, tri);
        if (!region) return -1;
        const dovrakin::Model& m = *s.model;
        const auto t = dovrakin::region_thread(m, *region);
        if (!t) return -1;
        const double D = qel::from_mm(diameter_mm), P = qel::from_mm(pitch_mm);
        // Written as a negated conjunction so that a NaN diameter or pitch is refused too: every
        // comparison with NaN is false.
        if (!(D > P && D > 0 && P > 0)) {
            s.why = "no such thread";
            return 1;
        }
        // The comparison is relative and ignores the sign of the measured pitch. Asking for 1.5 mm
        // where 1.25 mm was measured gives 1.5 / 1.25 - 1 = 0.2, which is held against the slack.
        if (std::abs(P / std::abs(t->pitch) - 1) > qel::facet::kThreadPitchSlack) {
            s.why = "the pitch differs too much";
            return 1;
        }
        const auto moves = qel::facet::norm_moves(m.polyhedron, *t, kind, D, P, qel::from_mm(m.tol_mm));
        // Keyed by node id, so the loop below can test each triangle corner with one lookup.
        std::unordered_map<qel::facet::Id, qel::step::Vec3> target(moves.begin(), moves.end());
        std::vector<std::int32_t> idx;
        std::vector<float> pos;
        double moved = 0;
        const auto& p = m.polyhedron;
        // A node is written once for every triangle corner that uses it, because the display mesh
        // does not share corners: a node where six triangles meet yields six entries with the same
        // position.
        for (std::size_t i = 0; i < p.triangles.size(); ++i) {
            const auto stl = static_cast<std::uint32_t>(qel::at(m.tri_origin, i));
            for (std::uint32_t k = 0; k < 3; ++k) {
                const auto it = target.find(p.triangles[i][k]);
                if (it == target.end()) continue;
                // The index counts corners of the STL mesh, not model nodes: corner 2 of STL
                // triangle 7 becomes 3 * 7 + 2 = 23. Each index is matched by three floats in pos,
                // so the two lists must grow together.
                idx.push_back(static_cast<std::int32_t>(3u * stl + k));
                for (int c = 0; c < 3; ++c) pos.push_back(static_cast<float>(qel::to_mm(it->second[c])));
                const double d = qel::to_mm(qel::step::norm(qel::step::sub(it->second, qel::at(p.vertices, it->first))));
                moved = std::max(moved, d);
            }
        }
        // The session is written only after the whole walk, so a fault in the loop leaves the
        // earlier lists and distance in place.
        s.moves_idx = std::move(idx);
        s.moves_pos = std::move(pos);
        s.moved = moved;
        return 0;
    });
}

// Returns -1 without a region, mesh or thread, 0 with the reason in s.why when the rebuild is
// refused, and otherwise the number of triangles written.
int32_t rethread(uint32_t tri) {
    return dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        State& s = dovrakin::state();
        const auto region = dovrakin::face_region(s, tri);
        if (!region || !s.mesh) return -1;
        const auto t = dovrakin::region_thread(*s.model, *region);
        if (!t) return -1;
        auto result =
            qel::facet::rethread_mesh(s.model->polyhedron, s.model->tri_origin, s.positions, *t, *region->begin());
        if (auto* why = std::get_if<std::string>(&result)) {
            s.why = std::move(*why);
            return 0;
        }
        const auto& mesh = std::get<qel::facet::RebuiltMesh>(result);
        std::vector<float> out;
        // Nine floats for each triangle: three corners of x, y and z, with shared points written
        // out again for each corner.
        out.reserve(mesh.triangles.size() * 9);
        for (const auto& corners : mesh.triangles)
            for (const qel::facet::Id v : corners)
                for (const double x : qel::at(mesh.points, v)) out.push_back(static_cast<float>(qel::to_mm(x)));
        // Only the positions are replaced. They form a plain triangle list, which the corner
        // indices left in s.moves_idx by thread_norm do not describe.
        s.moves_pos = std::move(out);
        return static_cast<std::int32_t>(s.moves_pos.size() / 9);
    });
}

}  // extern "C"
