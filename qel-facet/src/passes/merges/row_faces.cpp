// The pass "dissolve_row_planes": faces that recognition leaves between the
// rows of a round (a plane that is not flat, a two-loop cylinder or cone ring)
// whose triangles all lie on the curved faces around them. Each triangle gets
// the neighbouring curved face that carries it, and the face is dissolved into
// those carriers. Every face is taken up once per pass, and a plane that a
// dissolve gives back whole counts as taken up.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_set>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/free_pages.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/passes/row_faces.hpp"
#include "qel/facet/rewrite/face_rewrite.hpp"
#include "qel/facet/segment/merge_same_surface.hpp"
#include "qel/facet/segment/rebuild.hpp"

namespace qel::facet {
namespace {

constexpr double flat_within = 0.002;
constexpr double carried_within = 0.001;
constexpr double row_move_limit = 0.001;  // how far a rebuilt row plane may move a node

bool row_kind(const step::Surface& s) {
    return std::holds_alternative<step::Plane>(s) || std::holds_alternative<step::Cylinder>(s) ||
           std::holds_alternative<step::Cone>(s);
}

bool curved_kind(const step::Surface& s) {
    return std::holds_alternative<step::Cylinder>(s) || std::holds_alternative<step::Cone>(s) ||
           std::holds_alternative<step::Torus>(s) || std::holds_alternative<step::Sphere>(s);
}

bool flat(const Polyhedron& p, const step::Plane& plane, const std::vector<Id>& nodes) {
    return std::all_of(nodes.begin(), nodes.end(), [&](Id v) {
        return std::abs(step::dot(step::sub(qel::at(p.vertices, v), plane.origin), plane.normal)) <= flat_within;
    });
}

}  // namespace

FaceSet curved_neighbours(const Polyhedron& p, const EdgeFaces& incidence, Id f) {
    FaceSet out;
    for (const step::Loop& loop : qel::at(p.faces, f)->loops)
        for (const step::EdgeUse& use : loop) {
            const auto it = incidence.find(use.edge);
            if (it == incidence.end()) continue;
            for (const FaceUse& u : it->second) {
                const auto& g = qel::at(p.faces, u.face);
                if (u.face != f && g && curved_kind(g->surface)) out.insert(u.face);
            }
        }
    return out;
}

namespace {

// The largest corner distance of t from the surface: NaN left out, undefined infinite.
double corner_distance(const Polyhedron& p, const Triangle& t, const step::Surface& surface) {
    double worst = 0;
    for (const Id v : t) {
        const std::optional<double> d = surface_distance(surface, qel::at(p.vertices, v));
        if (!d) return std::numeric_limits<double>::infinity();
        if (*d > worst) worst = *d;
    }
    return worst;
}

// The trace form of a rebuild's outcome.
std::string outcome_text(const std::variant<RebuildResult, std::string>& r) {
    if (const auto* reason = std::get_if<std::string>(&r)) return "Err(\"" + *reason + "\")";
    const auto& done = std::get<RebuildResult>(r);
    return "Ok((" + id_list_text(done.piece_faces) + ", " + real_text(done.max_move) + ", " +
           std::to_string(done.attempts) + "))";
}

}  // namespace

void dissolve_row_plane(Polyhedron& p, Id f, const CarrierList& carriers, const std::vector<Id>& receivers,
                        double tol) {
    std::vector<Piece> pieces;
    for (const Id g : receivers) {
        // The receiver's triangles, then those it carries, in a list of the exact size.
        const std::vector<Id>& own = qel::at(p.tris, g);
        const auto carried = static_cast<std::size_t>(
            std::count_if(carriers.begin(), carriers.end(), [&](const auto& c) { return c.second == g; }));
        Piece piece{{}, qel::at(p.faces, g)->surface};
        piece.tris.reserve(own.size() + carried);
        piece.tris.assign(own.begin(), own.end());
        for (const auto& [t, carrier] : carriers)
            if (carrier == g) piece.tris.push_back(t);
        pieces.push_back(std::move(piece));
    }
    std::vector<Id> region{f};
    region.insert(region.end(), receivers.begin(), receivers.end());
    // Only a clean rebuild is kept: a refusal leaves the solid as it was, and
    // one that had to drop a piece is put back.
    std::vector<bool> live(p.faces.size());
    for (Id g = 0; g < p.faces.size(); ++g) live[g] = p.faces[g].has_value();
    const auto outcome = rebuild(p, region, std::move(pieces), row_move_limit, tol, OnDrop::restore);
    // Nothing names the faces the rebuild removed (the dissolved plane, the
    // receivers it replaced, the cut parts it merged again), so their triangle
    // lists go: the next rebuild's copy of the solid does not carry them.
    if (!p.journal)
        for (Id g = 0; g < p.faces.size(); ++g)
            if (!p.faces[g] && (g >= live.size() || live[g])) std::vector<Id>().swap(p.tris[g]);
    if (switch_on("QF_TRACE")) {
        std::string into = "{";
        for (std::size_t i = 0; i < receivers.size(); ++i) into += (i ? ", " : "") + std::to_string(receivers[i]);
        trace_out("row plane " + std::to_string(f) + " into " + into + "}: " + outcome_text(outcome));
    }
}

std::optional<CarrierList> row_carriers(const Polyhedron& p, const EdgeFaces& incidence, Id f) {
    const FaceSet neighbours = curved_neighbours(p, incidence, f);
    CarrierList carriers;
    for (const Id t : qel::at(p.tris, f)) {
        const Triangle& tri = qel::at(p.triangles, t);
        std::optional<Id> best;
        double best_d = carried_within;
        for (const Id g : neighbours) {
            const double d = corner_distance(p, tri, p.faces[g]->surface);
            if (d <= carried_within && (!best || d < best_d)) {
                best = g;
                best_d = d;
            }
        }
        if (!best) return std::nullopt;
        carriers.emplace_back(t, *best);
    }
    return carriers;
}

void dissolve_row_planes(Polyhedron& p, double tol) {
    // Every dissolve into a large torus or sphere face regrows that face, so
    // its triangles' sense terms are kept for the whole pass.
    const SideTerms terms(p);
    // Each dissolve copies the vertex table and the large face's triangle
    // lists several times over: the pages they free are kept for the next one.
    const KeepFreePages keep_pages;
    std::unordered_set<Id, IdHash> tried;
    for (bool rescan = true; rescan;) {
        rescan = false;
        const EdgeFaces incidence = edge_faces(p.faces);
        std::vector<Id> candidates;
        for (Id f = 0; f < p.faces.size(); ++f)
            if (p.faces[f] && row_kind(p.faces[f]->surface) && !tried.contains(f)) candidates.push_back(f);
        for (const Id f : candidates) {
            tried.insert(f);
            const step::Face copy = *p.faces[f];
            if (const auto* plane = std::get_if<step::Plane>(&copy.surface))
                if (flat(p, *plane, face_tri_corners(p, f))) continue;
            const std::optional<CarrierList> carriers = row_carriers(p, incidence, f);
            if (!carriers) continue;
            std::set<Id> distinct;
            for (const auto& [t, g] : *carriers) distinct.insert(g);
            const std::vector<Id> receivers(distinct.begin(), distinct.end());
            if (std::holds_alternative<step::Plane>(copy.surface)) {
                const Id first_new = p.faces.size();
                std::vector<Id> own = qel::at(p.tris, f);
                dissolve_row_plane(p, f, *carriers, receivers, tol);
                // A rebuild that cannot hand the triangles over can still
                // succeed: the plane's cut parts merge again into a new face
                // with all of its triangles. That face is the same plane and
                // would come back the same way on every try, so it counts as
                // tried; a smaller remainder is taken up again.
                std::sort(own.begin(), own.end());
                for (Id g = first_new; g < p.faces.size(); ++g) {
                    if (!p.faces[g] || p.tris[g].size() != own.size()) continue;
                    std::vector<Id> now = p.tris[g];
                    std::sort(now.begin(), now.end());
                    if (now == own) tried.insert(g);
                }
            } else {
                if (copy.loops.size() != 2 || receivers.size() != 2) continue;
                dissolve_row_ring(p, f, copy, *carriers, receivers);
            }
            rescan = true;
            break;
        }
    }
}

}  // namespace qel::facet
