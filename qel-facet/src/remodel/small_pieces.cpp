// Small-piece merge. After every merge the triangle and side maps are built
// again and the walk starts over from the first piece, so a piece that grew can
// take in a small neighbour it could not reach before.
#include "qel/facet/remodel/small_pieces.hpp"

#include <map>
#include <unordered_map>

#include "../mesh/triangle_sides.hpp"
#include "qel/core/fault.hpp"
#include "qel/facet/geometry/distance.hpp"

namespace qel::facet {
namespace {

constexpr double kSmallArea = 0.1;    // 10 mm^2: smaller pieces always count as small
constexpr double kSmallShare = 0.1;   // free-form pieces below this share of the total are small
constexpr double kFitFactor = 3;      // corners within this many tolerances of the surface

double piece_area(const Polyhedron& p, const Piece& piece) {
    double a = 0;
    for (const Id t : piece.tris) a += mesh_triangle_area(p, t);
    return a;
}

// One pass: merges the first small piece that has a qualifying neighbour.
bool merge_one(const Polyhedron& p, std::vector<Piece>& pieces, double tol, double share) {
    std::unordered_map<PairKey, std::vector<std::size_t>, PairKeyHash> side_pieces;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        for (const Id t : pieces[i].tris)
            for (const auto& [a, b] : sides_of(qel::at(p.triangles, t))) side_pieces[pair_key(a, b)].push_back(i);
    std::vector<double> areas;
    for (const Piece& piece : pieces) areas.push_back(piece_area(p, piece));

    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].tris.empty())
            continue;
        const bool small = (!pieces[i].surface && areas[i] < share) || areas[i] < kSmallArea;
        if (!small)
            continue;
        std::map<std::size_t, std::uint64_t> counts;  // ascending piece index
        for (const Id t : pieces[i].tris)
            for (const auto& [a, b] : sides_of(qel::at(p.triangles, t)))
                for (const std::size_t j : side_pieces.at(pair_key(a, b)))
                    if (j != i && pieces[j].surface && areas[j] >= kSmallArea)
                        ++counts[j];
        std::optional<std::size_t> winner;
        std::uint64_t best = 0;
        for (const auto& [j, n] : counts)
            if (n > best && triangles_fit_surface(pieces[i].tris, p, pieces, tol, j)) {
                winner = j;
                best = n;
            }
        if (!winner)
            continue;
        Piece& into = pieces[*winner];
        into.tris.insert(into.tris.end(), pieces[i].tris.begin(), pieces[i].tris.end());
        pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    }
    return false;
}

}  // namespace

double mesh_triangle_area(const Polyhedron& p, Id t) {
    return mesh_triangle_normal(p.vertices, qel::at(p.triangles, t)).area;
}

bool triangles_fit_surface(const std::vector<Id>& tris, const Polyhedron& p, const std::vector<Piece>& pieces,
                           double tol, std::size_t j) {
    if (tris.empty())
        return true;
    const auto& surface = qel::at(pieces, j).surface;
    if (!surface)
        return false;
    for (const Id t : tris)
        for (const Id v : qel::at(p.triangles, t)) {
            const auto d = surface_distance(*surface, qel::at(p.vertices, v));
            if (!d || !(*d <= kFitFactor * tol))
                return false;
        }
    return true;
}

void merge_small_pieces(const Polyhedron& p, std::vector<Piece>& pieces, double tol) {
    double total = 0;
    for (const Piece& piece : pieces) total += piece_area(p, piece);
    const double share = kSmallShare * total;
    while (merge_one(p, pieces, tol, share)) {
    }
}

}  // namespace qel::facet
