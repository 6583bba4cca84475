/*
 * Sorts rounds into groups linked by facets that touch, and straightens each group. Relations are
 * measured once on the rounds as passed in, and the connected components of those relations become
 * the groups. In a group of two or more, every round is detected again about the axis of the
 * largest one, coaxial runs then go through chain_elements, and tangent pairs are listed by
 * position in the group. Later steps look relations up by the original round indices, so members
 * and group.rounds must keep the same order.
 */
#include "qel/facet/rounds/group_rounds.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <unordered_map>

#include "qel/facet/revolve/axis_snap.hpp"
#include "qel/facet/rounds/describe.hpp"
#include "qel/facet/rounds/detect.hpp"

namespace qel::facet {
namespace {

constexpr double kDiameterGrid = 0.001;

enum class Relation { coaxial, tangent };
using RelationMap = std::map<std::pair<std::size_t, std::size_t>, Relation>;

// The relation of round j to round i, tested from the side of i.
std::optional<Relation> relate(const Shape& a, const Shape& b, double tol, double cos_angle) {
    const double c = step::dot(a.axis, b.axis);
    // The absolute value lets axes pointing opposite ways count as parallel. The comparison with a
    // cosine takes both axes to be unit vectors.
    if (std::fabs(c) < cos_angle) return std::nullopt;
    const double d = step::distance_from_line(b.centre, a.centre, a.axis);
    // Must come before the tangent test: two equal radii differ by 0, so a distance near 0 would
    // also pass there as inner tangency.
    if (d <= tol) return Relation::coaxial;
    const double s = c < 0 ? -1.0 : 1.0;
    const double rb = b.r + b.taper * s * step::dot(b.axis, step::sub(a.centre, b.centre));
    // Outer contact puts the axes a.r + rb apart, inner contact the difference of the two. With
    // radii 10 and 4, distances of 14 and 6 both count, each within 2 * tol.
    if (std::fabs(d - (a.r + rb)) <= 2 * tol || std::fabs(d - std::fabs(a.r - rb)) <= 2 * tol)
        return Relation::tangent;
    return std::nullopt;
}

// Connected components depth-first over `nodes` in ascending order, each sorted.
std::vector<std::vector<std::size_t>> components(std::size_t n, const std::vector<std::set<std::size_t>>& adjacency) {
    std::vector<std::vector<std::size_t>> out;
    std::vector<bool> marked(n, false);
    for (std::size_t start = 0; start < n; ++start) {
        if (marked[start]) continue;
        std::vector<std::size_t> group, stack{start};
        marked[start] = true;
        while (!stack.empty()) {
            const std::size_t k = stack.back();
            stack.pop_back();
            group.push_back(k);
            for (const std::size_t m : adjacency[k])
                if (!marked[m]) {
                    // Marked when pushed, not when popped, so an index reachable by several paths
                    // enters the stack and the group once.
                    marked[m] = true;
                    stack.push_back(m);
                }
        }
        // group_rounds builds its relation keys from two members in this order, smaller index
        // first; unsorted members would miss entries in the map.
        std::sort(group.begin(), group.end());
        out.push_back(std::move(group));
    }
    return out;
}

// The round detected again about the group's axis, or the round unchanged.
Shape redetect(const Provider& provider, const Shape& round, const step::Vec3& axis, double tol, double angle) {
    const FaceSet allowed(round.facets.begin(), round.facets.end());
    DetectHints hints;
    hints.axis = axis;
    if (round.ambiguous()) hints.point = round.centre;
    // The hints keep a pointer, so the set has to outlive the detect_round call.
    hints.allowed = &allowed;
    // front() needs a facet. Only members of groups of two or more get here, and a relation arises
    // only between rounds that both own facets.
    DetectResult found = detect_round(provider, round.facets.front(), tol, angle, false, kDiameterGrid, hints);
    auto* shape = std::get_if<Shape>(&found);
    if (!shape || shape->full != round.full || std::fabs(shape->r_mid - round.r_mid) > 5 * tol) return round;
    // A detection that reached fewer facets takes back the full list, so the round does not shrink
    // before its profile is measured.
    if (shape->facets.size() < round.facets.size()) shape->facets = round.facets;
    return detect_profile(provider, *shape, false, tol, angle, kDiameterGrid);
}

}  // namespace

ElementDetection group_detection() {
    ElementDetection d;
    d.round = [](const Provider& provider, Id seed, double tol, double angle, double grid, const step::Vec3& axis,
                 const std::optional<step::Vec3>& point, const std::vector<Id>& allowed) -> std::optional<Shape> {
        const FaceSet set(allowed.begin(), allowed.end());
        DetectHints hints;
        hints.axis = axis;
        hints.point = point;
        hints.allowed = &set;
        DetectResult found = detect_round(provider, seed, tol, angle, false, grid, hints);
        if (auto* s = std::get_if<Shape>(&found)) return std::move(*s);
        // A refused detection becomes an empty optional, on which the chain keeps the element it
        // had.
        return std::nullopt;
    };
    d.profile = [](const Provider& provider, const Shape& shape, double tol, double angle, double grid) {
        return detect_profile(provider, shape, false, tol, angle, grid);
    };
    return d;
}

std::vector<RoundGroup> group_rounds(const Provider& provider, const std::vector<Shape>& rounds, double tol,
                                     double angle) {
    const double cos_angle = std::cos(angle * std::numbers::pi / 180.0);
    std::unordered_map<Id, std::size_t, IdHash> owner;
    // A facet listed by several rounds belongs to the last of them.
    for (std::size_t i = 0; i < rounds.size(); ++i)
        for (const Id f : rounds[i].facets) owner[f] = i;

    RelationMap relations;
    std::vector<std::set<std::size_t>> adjacency(rounds.size());
    for (std::size_t i = 0; i < rounds.size(); ++i)
        for (const Id f : rounds[i].facets) {
            if (f >= provider.neighbours.size()) continue;
            for (const Id g : provider.neighbours[f]) {
                const auto it = owner.find(g);
                if (it == owner.end() || it->second == i) continue;
                const std::size_t j = it->second;
                const auto kind = relate(rounds[i], rounds[j], tol, cos_angle);
                if (!kind) continue;
                // relate is not symmetric, and a pair can be met from both sides and over several
                // facets. The last relation found stands, and a later test that finds none does
                // not remove it.
                relations[{std::min(i, j), std::max(i, j)}] = *kind;
                adjacency[i].insert(j);
                adjacency[j].insert(i);
            }
        }

    std::vector<RoundGroup> groups;
    const ElementDetection detection = group_detection();
    for (const auto& members : components(rounds.size(), adjacency)) {
        RoundGroup group;
        for (const std::size_t k : members) group.rounds.push_back(rounds[k]);
        if (members.size() >= 2) {
            std::size_t dominant = 0;
            double best = -1;
            for (std::size_t p = 0; p < members.size(); ++p) {
                const Shape& s = rounds[members[p]];
                const double size = s.len * s.r_mid * s.sweep;
                // On equal sizes the later member wins, as in chain_elements: sizes 30, 50, 50
                // choose position 2.
                if (size >= best) {
                    best = size;
                    dominant = p;
                }
            }
            const step::Vec3 axis = rounds[members[dominant]].axis;
            for (Shape& s : group.rounds) s = redetect(provider, s, axis, tol, angle);

            // Coaxial runs over the group's positions.
            std::vector<std::set<std::size_t>> coaxial(members.size());
            for (std::size_t p = 0; p < members.size(); ++p)
                for (std::size_t q = p + 1; q < members.size(); ++q) {
                    const auto it = relations.find({members[p], members[q]});
                    if (it == relations.end()) continue;
                    if (it->second == Relation::coaxial) {
                        coaxial[p].insert(q);
                        coaxial[q].insert(p);
                    }
                }
            // Runs hold positions in the group, not round indices. Coaxiality carries through
            // neighbours, so a run may join two rounds that do not touch each other.
            for (const auto& run : components(members.size(), coaxial)) {
                if (run.size() < 2) continue;
                std::vector<Shape> elements;
                for (const std::size_t p : run) elements.push_back(group.rounds[p]);
                const std::vector<Shape> chained = chain_elements(provider, elements, tol, angle, detection);
                // The chain returns its elements in the order given, so result k belongs to
                // position run[k].
                for (std::size_t k = 0; k < std::min(run.size(), chained.size()); ++k)
                    group.rounds[run[k]] = chained[k];
            }
            // Tangent pairs in the order of the relation map.
            for (const auto& [key, kind] : relations) {
                if (kind != Relation::tangent) continue;
                const auto p = std::find(members.begin(), members.end(), key.first);
                const auto q = std::find(members.begin(), members.end(), key.second);
                // Skips pairs of other groups. For members 2, 5, 9 the key {5, 9} gives the pair
                // (1, 2).
                if (p == members.end() || q == members.end()) continue;
                group.tangent_pairs.emplace_back(p - members.begin(), q - members.begin());
            }
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

std::vector<AxisAlignedRound> axis_aligned_rounds(const std::vector<RoundGroup>& groups, std::uint8_t flags) {
    std::vector<AxisAlignedRound> out;
    if (flags & 0x40) return out;
    for (const RoundGroup& g : groups)
        for (const Shape& s : g.rounds)
            if (const auto axis = snap_to_coordinate_axis(s.axis)) out.push_back({s.centre, *axis, s.facets});
    return out;
}

}  // namespace qel::facet
