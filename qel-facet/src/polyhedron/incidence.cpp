#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

namespace {

template <class Visit>
void for_each_use(const step::Face& face, Visit visit) {
    for (const auto& loop : face.loops)
        for (const auto& use : loop) visit(use);
}

}  // namespace

EdgeFaces edge_faces(const FaceTable& faces) {
    EdgeFaces map;
    for (Id f = 0; f < faces.size(); ++f)
        if (faces[f]) for_each_use(*faces[f], [&](const step::EdgeUse& u) { map[u.edge].push_back({f, u.forward}); });
    return map;
}

const std::vector<FaceUse>& edge_uses(const EdgeFaces& map, Id edge) {
    const auto it = map.find(edge);
    if (it == map.end()) fault("no entry found for key");
    return it->second;
}

void refresh_edge_faces(const FaceTable& faces, EdgeFaces& map, const std::vector<Id>& face_ids,
                        std::vector<Id> edge_ids) {
    // Sorted id lists, not node sets: a trial edit that replaced much of the
    // solid hands in hundreds of thousands of faces and edges. The faces are
    // entered in ascending id, each once; the uses of an edge are sorted by
    // face below, so the order the faces were listed in does not matter.
    std::vector<Id> changed(face_ids);
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    std::map<Id, std::vector<FaceUse>> fresh;
    for (const Id f : changed) {
        if (f >= faces.size() || !faces[f]) continue;
        for_each_use(*faces[f], [&](const step::EdgeUse& u) { fresh[u.edge].push_back({f, u.forward}); });
    }
    edge_ids.reserve(edge_ids.size() + fresh.size());
    for (const auto& entry : fresh) edge_ids.push_back(entry.first);
    std::sort(edge_ids.begin(), edge_ids.end());
    edge_ids.erase(std::unique(edge_ids.begin(), edge_ids.end()), edge_ids.end());
    const auto was_changed = [&](Id f) { return std::binary_search(changed.begin(), changed.end(), f); };
    for (const Id e : edge_ids) {
        std::vector<FaceUse> uses;
        if (auto it = map.find(e); it != map.end()) {
            uses = std::move(it->second);
            map.erase(it);
        }
        std::erase_if(uses, [&](const FaceUse& u) { return was_changed(u.face); });
        if (auto it = fresh.find(e); it != fresh.end()) uses.insert(uses.end(), it->second.begin(), it->second.end());
        if (uses.empty()) continue;
        std::stable_sort(uses.begin(), uses.end(), [](const FaceUse& x, const FaceUse& y) { return x.face < y.face; });
        map.emplace(e, std::move(uses));
    }
}

void check_edge_faces(const Polyhedron& p, const EdgeFaces& map) {
    // Read once per process: the switch keeps its first answer.
    if (!switch_on_once("QF_JOURNAL_CHECK")) return;
    const EdgeFaces now = edge_faces(p.faces);
    bool same = now.size() == map.size();
    for (auto it = map.begin(); same && it != map.end(); ++it) {
        const auto found = now.find(it->first);
        same = found != now.end() && found->second == it->second;
    }
    if (!same) fault("edge_faces out of date");
}

std::vector<Id> bad_edges(const FaceTable& faces) {
    // Per edge id: its number of uses (counted up to three) and the direction of
    // the first two, in flat tables; edge ids far beyond the number of uses (a
    // broken model) take the incidence map instead.
    std::size_t uses = 0;
    Id top = 0;
    for (const auto& face : faces)
        if (face)
            for_each_use(*face, [&](const step::EdgeUse& u) {
                ++uses;
                top = std::max<Id>(top, u.edge);
            });
    std::vector<Id> bad;
    if (uses == 0) return bad;
    if (top > 4 * uses + 1024) {
        for (const auto& [edge, list] : edge_faces(faces))
            if (list.size() != 2 || list[0].forward == list[1].forward) bad.push_back(edge);
        std::sort(bad.begin(), bad.end());
        return bad;
    }
    std::vector<std::uint8_t> count(top + 1, 0), first(top + 1, 0), second(top + 1, 0);
    for (const auto& face : faces)
        if (face)
            for_each_use(*face, [&](const step::EdgeUse& u) {
                std::uint8_t& n = count[u.edge];
                if (n == 0) first[u.edge] = u.forward;
                if (n == 1) second[u.edge] = u.forward;
                if (n < 3) ++n;
            });
    for (Id e = 0; e <= top; ++e)
        if (count[e] != 0 && (count[e] != 2 || first[e] == second[e])) bad.push_back(e);
    return bad;
}

ChangedFaces changed_faces(std::uint64_t face_table_length, const Journal* journal) {
    if (!journal) fault("no journal");
    ChangedFaces out;
    for (const auto& entry : journal->saved_faces) out.faces.push_back(entry.first);
    std::sort(out.faces.begin(), out.faces.end());
    // Walk the saved copies in ascending id, so the edge list is repeatable.
    for (const Id f : out.faces)
        if (const auto& slot = journal->saved_faces.at(f))
            for_each_use(*slot, [&](const step::EdgeUse& u) { out.edges.push_back(u.edge); });
    for (Id f = journal->face_count; f < face_table_length; ++f) out.faces.push_back(f);
    return out;
}

}  // namespace qel::facet
