// Spreading face checks over the workers. Waking the workers costs more than a
// few small checks, so the checks go to them only when the faces weigh enough
// together. A face heavy enough to spread its own STEP check is checked on
// the calling thread: as an item of a run it would find the workers taken,
// and the large buffers of its checks would grow the workers' heaps and raise
// the peak of the steps after.
#include "qel/facet/geometry/face_checks.hpp"

#include "qel/core/fault.hpp"
#include "qel/facet/parallel/parallel.hpp"

namespace qel::facet {

namespace {

constexpr std::size_t kParallelUses = 2048;  // faces weighing this much in all are checked on the workers
constexpr std::size_t kCurvedUse = 64;       // weight of a curved edge use against a straight one
constexpr std::size_t kSpreadUses = 4096;    // a face of this weight spreads its own STEP check

}  // namespace

std::size_t face_check_weight(const Polyhedron& p, Id face) {
    std::size_t uses = 0;
    if (const auto& slot = qel::at(p.faces, face))
        for (const step::Loop& loop : slot->loops)
            for (const step::EdgeUse& u : loop)
                uses += holds_alternative<step::Line>(qel::at(p.edges, u.edge).curve) ? 1 : kCurvedUse;
    return uses;
}

bool spreads_its_check(const Polyhedron& p, Id face) { return face_check_weight(p, face) >= kSpreadUses; }

std::vector<char> run_face_checks(const Polyhedron& p, std::span<const Id> faces,
                                  const std::function<bool(std::size_t)>& fails) {
    std::vector<char> out(faces.size(), 0);
    std::vector<std::size_t> heavy, items;
    std::size_t weight = 0;
    for (std::size_t k = 0; k < faces.size(); ++k) {
        const std::size_t uses = face_check_weight(p, faces[k]);
        if (uses >= kSpreadUses) {
            heavy.push_back(k);
        } else {
            items.push_back(k);
            weight += uses;
        }
    }
    if (items.size() >= 2 && weight >= kParallelUses) {
        const std::vector<char> found =
            parallel_map(items.size(), [&](std::uint64_t j) -> char { return fails(items[j]) ? 1 : 0; });
        for (std::size_t j = 0; j < items.size(); ++j) out[items[j]] = found[j];
    } else {
        for (const std::size_t k : items) out[k] = fails(k) ? 1 : 0;
    }
    for (const std::size_t k : heavy) out[k] = fails(k) ? 1 : 0;
    return out;
}

std::vector<Id> live_faces_where(const Polyhedron& p, const std::function<bool(Id)>& holds) {
    std::vector<Id> live;
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f]) live.push_back(f);
    const std::vector<char> hit = run_face_checks(p, live, [&](std::size_t k) { return holds(live[k]); });
    std::vector<Id> out;
    for (std::size_t k = 0; k < live.size(); ++k)
        if (hit[k]) out.push_back(live[k]);
    return out;
}

}  // namespace qel::facet
