/*
 * Turns a solid into plain text, table after table in a fixed order. The vectors share one
 * template that takes the text form of an entry as a callable, while the hash maps go through a
 * sorted copy.
 */
#include "polyhedron/render.hpp"

#include <algorithm>

#include "qel/core/number_text.hpp"

namespace qel::facet {

namespace {

// An empty slot still yields text, so it shows up in the dump under its own face id.
std::string face_slot_text(const std::optional<step::Face>& slot) { return slot ? step::to_text(*slot) : "None"; }

// One line per entry, so that a difference names its table and entry.
template <class T, class Text>
void dump_table(std::string& out, const char* name, const std::vector<T>& items, Text text) {
    for (std::size_t i = 0; i < items.size(); ++i)
        out += std::string(name) + ' ' + std::to_string(i) + ": " + text(items[i]) + '\n';
    out += std::string(name) + " end\n";
}

void pair_map(std::string& out, const char* name, const PairMap& map) {
    // Map iteration follows the slots, which depend on capacity and insertion order, so equal maps
    // could render differently unsorted. Key {2, 7} with id 5 reads "2,7 -> 5".
    std::vector<std::pair<PairKey, Id>> entries(map.begin(), map.end());
    std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    out += std::string(name) + '\n';
    for (const auto& [key, id] : entries)
        out += std::to_string(key.lo) + ',' + std::to_string(key.hi) + " -> " + std::to_string(id) + '\n';
}

}  // namespace

// `orig` and `journal` are not rendered: solids differing only there give equal text.
std::string render_solid(const Polyhedron& p) {
    std::string out;
    dump_table(out, "vertex", p.vertices, [](const step::Vec3& v) { return step::to_text(v); });
    dump_table(out, "edge", p.edges, [](const step::Edge& e) { return step::to_text(e); });
    dump_table(out, "face", p.faces, face_slot_text);
    dump_table(out, "tris", p.tris, [](const std::vector<Id>& t) { return id_list_text(t); });
    dump_table(out, "triangle", p.triangles, [](const Triangle& t) { return id_list_text(std::array<Id, 3>{t[0], t[1], t[2]}); });
    out += "merged_tris " + std::to_string(p.merged_tris) + '\n';
    pair_map(out, "edge_map", p.edge_map);
    pair_map(out, "arc_map", p.arc_map);
    return out;
}

}  // namespace qel::facet
