// Rim crossing check: every rim edge becomes a polyline (its ends, and for a
// curved edge the seven samples between them), projected onto the field's
// plane; every pair of segments that shares no end is tested for a proper
// crossing. Interior samples get fresh negative ids so that no two share one.
#include "qel/facet/freeform/rim_crossing.hpp"

#include <algorithm>
#include <cstdint>
#include <map>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/edge_sampling.hpp"

namespace qel::facet {

using namespace qel::step;

std::vector<Id> rim_edges(const Polyhedron& p, const FaceSet& faces) {
    std::map<Id, std::uint64_t> uses;
    for (const Id f : faces) {
        const auto& slot = qel::at(p.faces, f);
        if (!slot) fault("rim of a removed face");
        for (const Loop& loop : slot->loops)
            for (const EdgeUse& u : loop) ++uses[u.edge];
    }
    std::vector<Id> out;
    for (const auto& [e, n] : uses)
        if (n == 1) out.push_back(e);
    return out;
}

bool border_samples(const Polyhedron& p, const FaceSet& faces, const Surface& surface) {
    const auto* hf = std::get_if<HeightField>(&surface);
    if (!hf) return false;
    struct Segment {
        std::int64_t id[2];
        Vec2 end[2];
    };
    auto project = [&](const Vec3& q) {
        const Vec3 d = sub(q, hf->origin);
        return Vec2{dot(d, hf->x), dot(d, hf->y)};
    };
    std::vector<Segment> segments;
    std::int64_t fresh = 0;
    for (const Id e : rim_edges(p, faces)) {
        const Edge& edge = qel::at(p.edges, e);
        std::vector<std::int64_t> ids{static_cast<std::int64_t>(edge.a)};
        std::vector<Vec2> pts{project(qel::at(p.vertices, edge.a))};
        if (!holds_alternative<Line>(edge.curve))
            for (const Vec3& q : sample_edge(p, e, 8)) {
                ids.push_back(--fresh);
                pts.push_back(project(q));
            }
        ids.push_back(static_cast<std::int64_t>(edge.b));
        pts.push_back(project(qel::at(p.vertices, edge.b)));
        for (std::size_t i = 0; i + 1 < pts.size(); ++i)
            segments.push_back({{ids[i], ids[i + 1]}, {pts[i], pts[i + 1]}});
    }
    for (std::size_t i = 0; i < segments.size(); ++i)
        for (std::size_t j = i + 1; j < segments.size(); ++j) {
            const Segment& s = segments[i];
            const Segment& t = segments[j];
            if (s.id[0] == t.id[0] || s.id[0] == t.id[1] || s.id[1] == t.id[0] || s.id[1] == t.id[1]) continue;
            if (segments_cross(s.end[0], s.end[1], t.end[0], t.end[1])) return false;
        }
    return true;
}

}  // namespace qel::facet
