/*
 * Collects the edge ids face by face in loop order, keeping repeats: an edge shared by two given
 * faces is listed twice.
 */
#include "qel/facet/arcs/edges_of_faces.hpp"

#include "qel/core/fault.hpp"

namespace qel::facet {

std::vector<Id> edges_of_faces(const Polyhedron& p, const std::vector<Id>& faces) {
    std::vector<Id> out;
    for (Id f : faces) {
        const auto& slot = qel::at(p.faces, f);
        if (!slot) fault("edges of a removed face");
        for (const auto& loop : slot->loops)
            for (const auto& use : loop) out.push_back(use.edge);
    }
    return out;
}

}  // namespace qel::facet
