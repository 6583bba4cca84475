// The decimation exports: decimate (down to an error bound) and decimate_to (down
// to a share of the triangles). Both weld the current mesh, thin it and install
// the result as a new mesh, which drops the model, the undo history, the
// selection and the body ids like a new parse.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "boundary.hpp"
#include "dovrakin_core.h"
#include "loading.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/scale.hpp"
#include "qel/facet/mesh/decimate.hpp"
#include "qel/facet/mesh/weld.hpp"

namespace dovrakin {
namespace {

std::int32_t count_of(std::uint32_t n) {
    return static_cast<std::int32_t>(std::min<std::uint32_t>(n, std::numeric_limits<std::int32_t>::max()));
}

// STL triangles of the decimated mesh at the host's scale, installed under the
// current mesh's name.
std::uint32_t mesh_from_facets(State& s, std::string name, const qel::facet::DecimatedMesh& mesh) {
    std::vector<float> positions;
    positions.reserve(9 * mesh.triangles.size());
    for (const auto& t : mesh.triangles) {
        for (const std::uint64_t v : t) {
            const auto& p = qel::at(mesh.vertices, v);
            for (int c = 0; c < 3; ++c) positions.push_back(static_cast<float>(qel::to_mm(p[c])));
        }
    }
    return install_positions(s, std::move(name), std::move(positions));
}

qel::facet::FacetMesh welded_mesh(const State& s) { return qel::facet::weld_positions(s.positions); }

}  // namespace
}  // namespace dovrakin

using dovrakin::State;

extern "C" {

int32_t decimate(double tol_mm) {
    return dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        State& s = dovrakin::state();
        if (!s.mesh) return -1;
        // No cost exceeds a bound that is not a number: it would thin without limit.
        if (std::isnan(tol_mm)) return -1;
        const qel::facet::FacetMesh welded = dovrakin::welded_mesh(s);
        const qel::facet::DecimatedMesh thinned =
            qel::facet::decimate_mesh(welded.vertices, welded.triangles, 0, qel::from_mm(tol_mm));
        const std::uint64_t n = dovrakin::triangle_count(s);
        // Installed only when it keeps at most 30 percent of the triangles.
        if (10 * static_cast<std::uint64_t>(thinned.triangles.size()) > 3 * n)
            return dovrakin::count_of(dovrakin::count32(n));
        return dovrakin::count_of(dovrakin::mesh_from_facets(s, s.mesh->name, thinned));
    });
}

int32_t decimate_to(double fraction) {
    return dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        State& s = dovrakin::state();
        if (!s.mesh) return -1;
        const qel::facet::FacetMesh welded = dovrakin::welded_mesh(s);
        const double wanted = std::ceil(fraction * static_cast<double>(welded.triangles.size()));
        const std::uint64_t target = wanted > 0 ? qel::saturating_cast<std::uint64_t>(wanted) : 0;
        const qel::facet::DecimatedMesh thinned = qel::facet::decimate_mesh(
            welded.vertices, welded.triangles, target, std::numeric_limits<double>::infinity());
        return dovrakin::count_of(dovrakin::mesh_from_facets(s, s.mesh->name, thinned));
    });
}

}  // extern "C"
