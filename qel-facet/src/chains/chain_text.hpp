// Text pieces of the chain trace lines: optional ids as None or Some(id), lists
// in brackets and sets in braces with ", " between the items.
#pragma once

#include <cmath>
#include <optional>
#include <string>

#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/facet/chains/corners.hpp"
#include "qel/facet/chains/link.hpp"

namespace qel::facet::chain_text {

// An axial position in millimetres, rounded to 4 decimals.
inline std::string end_mm(double z) { return real_text(std::round(z * 100000) / 10000); }

inline std::string opt(const std::optional<Id>& x) {
    return x ? "Some(" + std::to_string(*x) + ")" : std::string("None");
}

inline std::string opt_pair(const PerEnd<std::optional<Id>>& x) { return "[" + opt(x[0]) + ", " + opt(x[1]) + "]"; }

inline std::string bool_pair(const PerEnd<bool>& x) {
    return std::string("[") + (x[0] ? "true" : "false") + ", " + (x[1] ? "true" : "false") + "]";
}

template <class Items, class Text>
std::string joined(const Items& items, const char* open, const char* close, Text text) {
    std::string out = open;
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ", ";
        first = false;
        out += text(item);
    }
    return out + close;
}

template <class Items>
std::string id_list(const Items& items) {
    return joined(items, "[", "]", [](Id x) { return std::to_string(x); });
}

template <class Items>
std::string id_set(const Items& items) {
    return joined(items, "{", "}", [](Id x) { return std::to_string(x); });
}

inline std::string side_faces(const std::vector<SideRecord>& sides) {
    return joined(sides, "[", "]", [](const SideRecord& s) { return std::to_string(s.face); });
}

inline std::string tangent_pairs(const std::map<Id, Id>& tangent) {
    return joined(tangent, "[", "]", [](const std::pair<const Id, Id>& t) {
        return "(" + std::to_string(t.first) + ", " + std::to_string(t.second) + ")";
    });
}

// A point in millimetres, each coordinate rounded to 3 decimals, as a list.
inline std::string point_mm(const step::Vec3& p) {
    return joined(p, "[", "]", [](double c) { return real_text(std::round(c * 10000) / 1000); });
}

// A node as its point in millimetres and its angle about the link: "[x, y, z]@a".
inline std::string node_at(const Link& link, const Points& vertices, Id n) {
    return point_mm(qel::at(vertices, n)) + "@" + fixed_text(node_angle(link, vertices, n), 1);
}

// The kind word of a neighbour face: "plane", "cyl", "cone", "other", or "?"
// for a removed face.
inline const char* kind_word(const FaceTable& faces, Id g) {
    const auto& slot = qel::at(faces, g);
    if (!slot) return "?";
    switch (slot->surface.index()) {
        case 0:
            return "plane";
        case 1:
            return "cyl";
        case 2:
            return "cone";
        default:
            return "other";
    }
}

}  // namespace qel::facet::chain_text
