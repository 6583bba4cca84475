// The split of a neighbouring face by a planned cut. Only the cut that takes the
// whole face is carried out here (it changes nothing); a cut of part of a face
// is refused, and the proposal then goes on without it.
#include <algorithm>

#include "qel/core/fault.hpp"
#include "qel/facet/tidy/tidy_apply.hpp"

namespace qel::facet {

std::optional<std::vector<Id>> split_by_cut(Polyhedron& p, Id g, const std::set<Id>& cut, double /*t*/) {
    if (g >= p.tris.size() || g >= p.faces.size() || !p.faces[g]) return std::nullopt;
    std::vector<Id> own = p.tris[g];
    std::sort(own.begin(), own.end());
    own.erase(std::unique(own.begin(), own.end()), own.end());
    if (cut.empty() || !std::includes(own.begin(), own.end(), cut.begin(), cut.end())) return std::nullopt;
    if (cut.size() == own.size()) return std::vector<Id>{g};
    return std::nullopt;
}

}  // namespace qel::facet
