// Seed labels for the rebuild of a snapped thread model, and the groups of
// rebuilt faces that lie on one of a thread's round surfaces.
#include "qel/facet/pipeline/thread_seeds.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <set>

#include "qel/core/fault.hpp"
#include "qel/facet/rewrite/provider.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr double kSeedSpan = 0.01;  // in tol: triangles flatter than this along the axis seed nothing

// The comparison is exact, with no tolerance: a shift in the last bit counts as a move, and so
// does a coordinate that is not a number.
bool differs(const Vec3& a, const Vec3& b) {
    for (std::size_t i = 0; i < 3; ++i)
        if (!(a[i] == b[i])) return true;
    return false;
}

}  // namespace

// Gives each triangle the label of the thread whose snapping moved all three of its corners, or 0
// for none. Label g + 1 stands for threads[g], so the first thread seeds label 1.
Labels mark_moved_nodes(std::span<const CosmeticThread> threads, std::span<const Vec3> old_positions,
                        std::span<const Vec3> new_positions, std::span<const Triangle> triangles, double tol) {
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::vector<std::size_t> mark(new_positions.size(), none);
    // A moved node that two threads list keeps the mark of the later one.
    for (std::size_t g = 0; g < threads.size(); ++g)
        for (const Id v : threads[g].nodes) {
            if (v >= old_positions.size() || v >= new_positions.size()) fault("index out of range");
            if (differs(old_positions[v], new_positions[v])) mark[v] = g;
        }
    Labels labels(triangles.size(), 0);
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        const Triangle& t = triangles[i];
        const std::size_t g = qel::at(mark, t[0]);
        if (g == none || qel::at(mark, t[1]) != g || qel::at(mark, t[2]) != g) continue;
        const ThreadRecord& r = threads[g].record;
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (const Id v : t) {
            const double h = step::dot(step::sub(new_positions[v], r.origin), r.axis);
            lo = std::min(lo, h);
            hi = std::max(hi, h);
        }
        // The corners' heights along the axis must spread by more than a hundredth of tol: with
        // tol 0.1, over 0.001. A triangle lying square to the axis keeps label 0.
        if (hi - lo > kSeedSpan * tol) labels[i] = g + 1;
    }
    return labels;
}

// Keeps the candidates that lie on the cylinder or cone within tol, then floods across provider
// neighbours to split them into connected groups, ordered by their smallest face id. Other
// surfaces give no groups.
std::vector<FaceSet> facets_on_round(const Polyhedron& model, std::span<const Id> candidates,
                                     const step::Surface& surface, double tol) {
    Vec3 origin{}, axis{};
    double r = 0, taper = 0;
    if (const auto* c = std::get_if<step::Cylinder>(&surface)) {
        origin = c->origin;
        axis = c->axis;
        r = c->r;
    } else if (const auto* k = std::get_if<step::Cone>(&surface)) {
        origin = k->origin;
        axis = k->axis;
        r = k->r;
        taper = k->taper;
    } else {
        return {};
    }
    // The gap is measured square to the axis, also on a cone. With r 5 and taper 0.5, the radius
    // at t = 2 is 6, so a point 6.1 from the axis deviates by 0.1.
    auto dev = [&](const Vec3& p) {
        const Vec3 w = step::sub(p, origin);
        const double t = step::dot(w, axis);
        return std::abs(step::norm(step::sub(w, step::scale(axis, t))) - (r + taper * t));
    };
    const Provider provider = build_provider(model);
    std::set<Id> on;
    for (const Id f : candidates) {
        if (f >= provider.faces.size() || !provider.faces[f]) continue;
        const ProviderFace& face = *provider.faces[f];
        // The corners alone don't suffice: a flat face cutting across a cylinder can have them all
        // on it while its centroid is deep inside. The negated test also drops a deviation that is
        // not a number.
        if (!(dev(face.centroid) <= tol)) continue;
        if (std::all_of(face.vertices.begin(), face.vertices.end(), [&](const Vec3& v) { return dev(v) <= tol; }))
            on.insert(f);
    }
    std::vector<FaceSet> groups;
    std::set<Id> visited;
    for (const Id f : on) {
        if (visited.contains(f)) continue;
        visited.insert(f);
        std::vector<Id> queue{f};
        // The queue grows while it is walked, so it is read by index; push_back may move its
        // storage.
        for (std::size_t i = 0; i < queue.size(); ++i) {
            if (queue[i] >= provider.neighbours.size()) continue;
            for (const Id n : provider.neighbours[queue[i]])
                if (on.contains(n) && !visited.contains(n)) {
                    visited.insert(n);
                    queue.push_back(n);
                }
        }
        groups.emplace_back(queue.begin(), queue.end());
    }
    return groups;
}

}  // namespace qel::facet
