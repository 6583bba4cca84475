/*
 * Collects the pieces of one tube by a breadth-first walk over faces, starting at a seed piece. A
 * map from face to piece index, built beforehand from the same piece list, lets the walk pull in a
 * whole piece as soon as one of its faces is reached. Connecting faces outside the accepted pieces
 * carry the walk on to further pieces. The caller keeps the set of used pieces from call to call,
 * so a piece taken by one group is closed to later walks.
 */
#include "qel/facet/pipe/tube_groups.hpp"

#include <cmath>
#include <variant>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/face_sets.hpp"

namespace qel::facet {

using step::Cylinder;
using step::Surface;
using step::Torus;
using step::Vec3;

bool is_tube_surface(const Surface& s) {
    return std::holds_alternative<Cylinder>(s) || std::holds_alternative<Torus>(s);
}

double tube_radius(const Surface& s) {
    if (const auto* c = std::get_if<Cylinder>(&s)) return c->r;
    if (const auto* t = std::get_if<Torus>(&s)) return t->minor;
    fault("internal error: entered unreachable code");
}

// The projection on a cylinder is exact only for a unit axis, since the dot product is used
// directly as a length.
Vec3 tube_spine_point(const Surface& s, const Vec3& p) {
    if (const auto* c = std::get_if<Cylinder>(&s))
        return step::add(c->origin, step::scale(c->axis, step::dot(step::sub(p, c->origin), c->axis)));
    if (const auto* t = std::get_if<Torus>(&s)) {
        const Vec3 d = step::sub(p, t->center);
        const Vec3 w = step::sub(d, step::scale(t->axis, step::dot(d, t->axis)));
        const double w2 = step::dot(w, w);
        // A point on the torus axis is equally far from the whole spine circle and has no radial
        // direction, so the centre stands in and the division by zero is avoided.
        if (w2 == 0) return t->center;
        return step::add(t->center, step::scale(w, t->major / std::sqrt(w2)));
    }
    fault("internal error: entered unreachable code");
}

FaceToPiece face_to_piece(const std::vector<TubePiece>& pieces) {
    FaceToPiece owner;
    // If two pieces list the same face, the later piece owns it.
    for (std::size_t i = 0; i < pieces.size(); ++i)
        for (Id f : pieces[i].faces) owner[f] = i;
    return owner;
}

namespace {

// A face that may lie between two pieces of one tube.
bool between_face(const Polyhedron& p, Id f) {
    const auto& slot = qel::at(p.faces, f);
    if (!slot) return false;
    const Surface& s = slot->surface;
    if (std::holds_alternative<step::Cone>(s) || std::holds_alternative<step::HeightField>(s) ||
        std::holds_alternative<step::TubeField>(s))
        return true;
    return std::holds_alternative<step::Plane>(s) && qel::at(p.tris, f).size() <= 2;
}

}  // namespace

TubeGroup form_tube_group(const Polyhedron& p, const EdgeFaces& edge_faces, const std::vector<TubePiece>& pieces,
                          const FaceToPiece& owner, std::set<std::size_t>& used, std::size_t seed) {
    TubeGroup g;
    const TubePiece& first = qel::at(pieces, seed);
    g.r0 = tube_radius(first.surface);
    g.pieces.insert(seed);
    g.faces.insert(first.faces.begin(), first.faces.end());
    FaceSet frontier = g.faces;
    while (!frontier.empty()) {
        FaceSet next;
        for (Id f : set_neighbours(p, edge_faces, frontier)) {
            if (g.faces.count(f)) continue;
            const auto it = owner.find(f);
            if (it != owner.end()) {
                const TubePiece& piece = pieces[it->second];
                // The radius is compared with the seed's, not the neighbour's, so it cannot drift
                // along the tube: a seed of 2 admits 1.7 to 2.3 throughout.
                if (is_tube_surface(piece.surface) &&
                    std::fabs(tube_radius(piece.surface) - g.r0) <= 0.15 * g.r0 && !used.count(it->second)) {
                    if (g.pieces.insert(it->second).second)
                        for (Id h : piece.faces)
                            if (g.faces.insert(h).second) next.insert(h);
                    continue;
                }
            }
            // Faces of a refused piece also arrive here and may still join as connecting faces.
            if (between_face(p, f)) {
                g.faces.insert(f);
                next.insert(f);
            }
        }
        frontier = std::move(next);
    }
    used.insert(g.pieces.begin(), g.pieces.end());
    for (std::size_t i : g.pieces) g.piece_faces.insert(pieces[i].faces.begin(), pieces[i].faces.end());
    std::vector<Vec3> axes;
    for (std::size_t i : g.pieces)
        if (const auto* t = std::get_if<Torus>(&pieces[i].surface)) axes.push_back(t->axis);
    g.tori = axes.size();
    // The absolute value lets opposite axes agree, and the negated comparison makes a NaN clear
    // the flag.
    for (const Vec3& a : axes)
        for (const Vec3& b : axes)
            if (!(std::fabs(step::dot(a, b)) >= 0.9961946980917455)) g.coaxial_tori = false;
    return g;
}

}  // namespace qel::facet
