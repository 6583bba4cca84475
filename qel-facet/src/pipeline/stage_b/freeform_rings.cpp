// The free-form ring step of stage B. Scattered tori that the round screening
// set aside often are pieces of one ring of varying section (a handle, a
// rounded rim): nearly equal ones form a cluster, and the leftover faces lying
// on some member of a cluster are fitted as one TubeField round the
// representative's centre circle. Each cluster sees the model as the rings
// before it left it.
#include "qel/facet/pipeline/stage_b/freeform_rings.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "qel/core/fault.hpp"
#include "qel/facet/freeform/freeform_ring.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/rewrite/offers.hpp"
#include "qel/facet/rewrite/provider.hpp"

namespace qel::facet {
namespace {

constexpr double kClusterShare = 0.1;  // tori closer than this share of the minor radius cluster
constexpr std::size_t kMinRingFaces = 3;

bool near_torus(const step::Torus& a, const step::Torus& b) {
    double limit = std::min(a.minor, b.minor);
    if (std::isnan(limit)) limit = a.minor;
    const double gap = step::norm(step::sub(a.center, b.center)) + std::abs(a.major - b.major) +
                       std::abs(a.minor - b.minor);
    return gap < kClusterShare * limit;
}

// Every vertex of the face's polygon lies strictly within the carry tolerance
// of some member's surface, members tried in cluster order.
bool on_cluster(const ProviderFace& face, const std::vector<ScatteredTorus>& scattered,
                const std::vector<std::size_t>& cluster) {
    return std::all_of(face.vertices.begin(), face.vertices.end(), [&](const step::Vec3& q) {
        return std::any_of(cluster.begin(), cluster.end(), [&](std::size_t m) {
            const auto d = surface_distance(scattered[m].surface, q);
            return d && *d < scattered[m].carry_tol;
        });
    });
}

}  // namespace

std::vector<std::vector<std::size_t>> torus_clusters(const std::vector<ScatteredTorus>& scattered) {
    std::vector<std::vector<std::size_t>> out;
    std::vector<bool> done(scattered.size(), false);
    for (std::size_t i = 0; i < scattered.size(); ++i) {
        if (done[i]) continue;
        done[i] = true;
        std::vector<std::size_t> cluster;
        for (std::size_t j = 0; j < scattered.size(); ++j)
            if (j == i || (!done[j] && near_torus(scattered[i].surface, scattered[j].surface))) cluster.push_back(j);
        for (std::size_t j : cluster) done[j] = true;
        out.push_back(std::move(cluster));
    }
    return out;
}

void freeform_rings(Polyhedron& model, const std::vector<ScatteredTorus>& scattered, const EdgeIdSet& known_bad,
                    double tol, double angle, RecognitionResult& result) {
    for (const std::vector<std::size_t>& cluster : torus_clusters(scattered)) {
        const Provider provider = build_provider(model);
        const std::set<Id> refused(result.blend_tris.begin(), result.blend_tris.end());
        FaceSet ring;
        for (Id f : provider.ids) {
            const bool leftover =
                sliver_partner(provider, f, angle) || face_in_set(provider, model.tris, refused, f);
            if (leftover && on_cluster(provider_face(provider, f), scattered, cluster)) ring.insert(f);
        }
        if (ring.size() < kMinRingFaces) continue;
        const step::Surface representative = scattered[cluster.front()].surface;
        if (const auto s = freeform_ring(model, provider, ring, representative, tol))
            offer_surface(model, ring, *s, known_bad, tol, "freeform ring", result);
    }
}

}  // namespace qel::facet
