// Absorbing lone facets. Small plane faces standing alone between larger faces
// (narrow strips in strip mode; faces with a sliver partner, faces made of
// reported triangles and tiny faces otherwise) are spliced into one neighbour
// whose surface carries their border: the run of edges the two share goes, the
// neighbour's loop takes the rest of the small face's border, the neighbour
// inherits the triangles, and the small face is removed. The candidates and
// their areas, normals and centroids are taken before the first splice.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/passes/splices.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/provider.hpp"

namespace qel::facet {
namespace {

constexpr double kTinyFaceArea = 0.01;                    // a face of at most 1 mm^2 is tiny
constexpr double kTinyCos = 0.984807753012208;        // cos 10 degrees: a tiny face's largest bend

// The kind is fixed when a face is picked and later decides how strictly carries() tests a
// neighbour.
enum class Kind { strip, partnered, tiny };

struct AbsorbCandidate {
    Id face = 0;
    Kind kind = Kind::strip;
};

// The strip test needs this: the perimeter is summed from node to node, which is the true border
// length only when the sides are lines.
bool straight_sided(const Polyhedron& p, const step::Loop& loop) {
    return std::all_of(loop.begin(), loop.end(), [&](const step::EdgeUse& u) {
        return holds_alternative<step::Line>(qel::at(p.edges, u.edge).curve);
    });
}

// The modulo closes the ring, so the side from the last node back to the first is counted too.
double closed_perimeter(const Points& nodes) {
    double sum = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) sum += step::norm(step::sub(nodes[(i + 1) % nodes.size()], nodes[i]));
    return sum;
}

Points node_points(const Polyhedron& p, const step::Loop& loop) {
    Points out;
    for (const Id v : loop_nodes(p.edges, loop)) out.push_back(qel::at(p.vertices, v));
    return out;
}

// Only reads the model. The faces come out in ascending id, which is also the order in which they
// are spliced.
std::vector<AbsorbCandidate> candidates(const Polyhedron& p, const Provider& provider, double tol, double angle_deg,
                                  const std::set<Id>& reported, bool strip) {
    std::vector<AbsorbCandidate> out;
    for (Id f = 0; f < p.faces.size(); ++f) {
        const auto& slot = p.faces[f];
        // A single loop is required because the splice reads loop 0 alone; the border of a hole
        // would be lost with the face.
        if (!slot || slot->loops.size() != 1 || !std::holds_alternative<step::Plane>(slot->surface)) continue;
        if (strip) {
            const step::Loop& loop = slot->loops[0];
            if (loop.size() < 3 || loop.size() > 8 || !straight_sided(p, loop)) continue;
            // For a long strip of length L and width w this comes to about w < tol / 2. With tol
            // 0.01 and length 1, width 0.004 gives 0.01004 > 0.008 and passes, while width 0.006
            // gives 0.01006 against 0.012 and does not.
            if (0.5 * tol * closed_perimeter(node_points(p, loop)) > 2 * provider_face(provider, f).area)
                out.push_back({f, Kind::strip});
        } else if (sliver_partner(provider, f, angle_deg) || face_in_set(provider, p.tris, reported, f)) {
            // Tested before the area, so a face that is both partnered and tiny counts as
            // partnered and skips the normal check in carries().
            out.push_back({f, Kind::partnered});
        } else if (provider_face(provider, f).area <= kTinyFaceArea) {
            out.push_back({f, Kind::tiny});
        }
    }
    return out;
}

// The candidate's nodes, the midpoints of its sides and its centroid (the mean
// of its nodes, last).
Points samples(const Points& nodes) {
    // Four nodes give nine points: the nodes, four midpoints, the centroid. The trace in
    // absorb_lone_facets reads the centroid with back(), so it must stay last.
    Points out = nodes;
    step::Vec3 sum{0, 0, 0};
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        out.push_back(step::scale(step::add(nodes[i], nodes[(i + 1) % nodes.size()]), 0.5));
        sum = step::add(sum, nodes[i]);
    }
    out.push_back(step::divide(sum, static_cast<double>(nodes.size())));
    return out;
}

// The first face other than c among the uses of edge e.
std::optional<Id> first_other_face(const EdgeFaces& incidence, Id edge, Id c) {
    // An edge used by c alone gives nothing. Where several other faces use the edge, only the
    // first in the list counts, both for the ranking and for the shared flags.
    for (const FaceUse& u : edge_uses(incidence, edge))
        if (u.face != c) return u.face;
    return std::nullopt;
}

// The neighbours along the loop, most shared entries first, loop order on ties.
std::vector<Id> ranked_neighbours(const EdgeFaces& incidence, const step::Loop& loop, Id c) {
    // Edges that meet faces 7, 4, 4, 9 give the counts 7:1, 4:2, 9:1 and the ranking 4, 7, 9. A
    // map keyed by id would lose the loop order that settles ties.
    std::vector<std::pair<Id, std::size_t>> counts;  // in first-met order
    for (const auto& use : loop) {
        const std::optional<Id> g = first_other_face(incidence, use.edge, c);
        if (!g) continue;
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& x) { return x.first == *g; });
        if (it == counts.end()) counts.emplace_back(*g, 1);
        else ++it->second;
    }
    std::stable_sort(counts.begin(), counts.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
    std::vector<Id> out;
    for (const auto& [g, n] : counts) out.push_back(g);
    return out;
}

// Face g must be live, as its slot is read unchecked. A strip needs a plane within a quarter of
// tol; the other kinds take any surface within tol. A point for which no distance can be computed
// counts as not carried.
bool carries(const Polyhedron& p, const ProviderFace& pf, Id g, const Points& points, double tol, Kind kind) {
    const step::Surface& s = qel::at(p.faces, g)->surface;
    if (kind == Kind::strip) {
        if (!std::holds_alternative<step::Plane>(s)) return false;
        return std::all_of(points.begin(), points.end(), [&](const step::Vec3& x) {
            const std::optional<double> d = surface_distance(s, x);
            return d && *d <= 0.25 * tol;
        });
    }
    const bool near = std::all_of(points.begin(), points.end(), [&](const step::Vec3& x) {
        const std::optional<double> d = surface_distance(s, x);
        return d && *d <= tol;
    });
    if (!near || kind != Kind::tiny) return near;
    // On so small a face the distances say little about direction, so the normals must agree as
    // well. The sign is ignored, and a surface without a normal at the centroid is refused.
    const std::optional<step::Vec3> n = surface_normal(s, pf.centroid);
    return n && std::abs(step::dot(pf.normal, *n)) >= kTinyCos;
}

// The receiver's loops after splicing c's loop into it along the run that
// starts at s, or nothing when that start does not fit.
std::optional<std::vector<step::Loop>> spliced(const Polyhedron& p, const step::Loop& loop, std::size_t s,
                                               std::size_t shared, const step::Face& receiver) {
    const std::size_t n = loop.size();
    // Neighbours walk a shared edge in opposite directions, so the last edge of the run in c's
    // loop is the first one the receiver meets.
    const Id e = loop[(s + shared - 1) % n].edge;
    for (std::size_t li = 0; li < receiver.loops.size(); ++li) {
        const step::Loop& l = receiver.loops[li];
        const auto at_e = std::find_if(l.begin(), l.end(), [&](const step::EdgeUse& u) { return u.edge == e; });
        if (at_e == l.end()) continue;
        // Rotates the receiver's loop to begin at e. With c's loop a b c d, run a b, and the
        // receiver's loop a x y b, this gives b a x y; the run b a is then cut off and the joined
        // loop is c d x y.
        step::Loop r(at_e, l.end());
        r.insert(r.end(), l.begin(), at_e);
        // Keeps the comparison below from reading past the end of r.
        if (r.size() < shared) return std::nullopt;
        for (std::size_t k = 0; k < shared; ++k)
            if (r[k].edge != loop[(s + shared - 1 - k) % n].edge) return std::nullopt;
        step::Loop joined;
        for (std::size_t i = 0; i < n - shared; ++i) joined.push_back(loop[(s + shared + i) % n]);
        joined.insert(joined.end(), r.begin() + static_cast<std::ptrdiff_t>(shared), r.end());
        std::vector<step::Loop> loops = receiver.loops;
        // Nothing is left when the run is the whole of both loops, as when the small face fills a
        // hole: that loop goes. Loop 0 is never dropped this way, so the receiver keeps its first
        // loop.
        if (joined.empty()) {
            if (li == 0) return std::nullopt;
            loops.erase(loops.begin() + static_cast<std::ptrdiff_t>(li));
            return loops;
        }
        // Sorting brings equal ids together. A node met twice means the joined loop would touch
        // itself, and the splice is refused.
        std::vector<Id> nodes = loop_nodes(p.edges, joined);
        std::sort(nodes.begin(), nodes.end());
        if (std::adjacent_find(nodes.begin(), nodes.end()) != nodes.end()) return std::nullopt;
        loops[li] = std::move(joined);
        return loops;
    }
    return std::nullopt;
}

std::string flags_text(const std::vector<bool>& flags) {
    std::string out = "[";
    for (std::size_t i = 0; i < flags.size(); ++i) out += std::string(i ? ", " : "") + (flags[i] ? "true" : "false");
    return out + "]";
}

std::string centi(double x) { return real_text(std::round(x * 100) / 100); }

}  // namespace

void absorb_lone_facets(Polyhedron& p, double tol, double angle_deg, const std::vector<Id>& reported, bool strip) {
    const Provider provider = build_provider(p);
    const std::set<Id> reported_set(reported.begin(), reported.end());
    const std::vector<AbsorbCandidate> chosen = candidates(p, provider, tol, angle_deg, reported_set, strip);
    // Built once and refreshed after each splice, so later candidates are ranked against the
    // current neighbours.
    EdgeFaces incidence = edge_faces(p.faces);
    for (const AbsorbCandidate& c : chosen) {
        if (!p.faces[c.face]) continue;
        // Read now and not at selection, since an earlier splice may have changed this face's
        // border. The copy also outlives the removal of the face.
        const step::Loop loop = qel::at(p.faces[c.face]->loops, 0);
        const std::size_t n = loop.size();
        const ProviderFace& pf = provider_face(provider, c.face);
        const Points points = samples(node_points(p, loop));
        std::optional<Id> receiver;
        for (const Id g : ranked_neighbours(incidence, loop, c.face))
            if (qel::at(p.faces, g) && carries(p, pf, g, points, tol, c.kind)) {
                receiver = g;
                break;
            }
        // The first carrying neighbour is the only one tried: if the splice into it fails, the
        // face stays.
        if (!receiver) continue;
        std::vector<bool> flags(n);
        std::size_t shared = 0;
        for (std::size_t i = 0; i < n; ++i) {
            flags[i] = first_other_face(incidence, loop[i].edge, c.face) == receiver;
            shared += flags[i];
        }
        std::optional<std::vector<step::Loop>> loops;
        // A run starts at a shared edge whose predecessor is not shared. Flags T F T T start at
        // index 2 and wrap round to 0. If all edges are shared there is no such gap, so each start
        // is tried until one fits.
        for (std::size_t s = 0; s < n && !loops && shared > 0; ++s) {
            if (!flags[s] || (shared < n && flags[(s + n - 1) % n])) continue;
            bool run = true;
            // All shared edges must lie in one run. Flags T F T F have two starts, but neither is
            // followed by a second shared edge, so there is no splice.
            for (std::size_t k = 0; k < shared; ++k) run = run && flags[(s + k) % n];
            if (!run) continue;
            loops = spliced(p, loop, s, shared, *p.faces[*receiver]);
        }
        if (!loops) {
            if (switch_on("QF_TRACE"))
                trace_out("lone " + std::to_string(c.face) + ": no splice into " + std::to_string(*receiver) +
                          ", shared " + flags_text(flags));
            continue;
        }
        // The factors 100 and 10 print the area in square millimetres and the position in
        // millimetres.
        if (c.kind == Kind::strip && switch_on("QF_TRACE"))
            trace_out("STRIP " + std::to_string(c.face) + " into " + std::to_string(*receiver) + " run " +
                      std::to_string(shared) + "/" + std::to_string(n) + " area " + fixed_text(pf.area * 100, 5) +
                      " at [" + centi(points.back()[0] * 10) + ", " + centi(points.back()[1] * 10) + ", " +
                      centi(points.back()[2] * 10) + "]");
        // Collected before the loops are replaced: the shared edges vanish from the receiver's new
        // loops, yet their incidence entries have to be refreshed too.
        std::vector<Id> edges;
        for (const auto& use : loop) edges.push_back(use.edge);
        for (const auto& l : p.faces[*receiver]->loops)
            for (const auto& use : l) edges.push_back(use.edge);
        face_mut(p, *receiver).loops = std::move(*loops);
        auto& into = qel::at(p.tris, *receiver);
        auto& from = qel::at(p.tris, c.face);
        into.insert(into.end(), from.begin(), from.end());
        // Emptied once copied, so that no triangle is listed under two faces.
        from.clear();
        remove_face(p, c.face);
        // Must follow both the new loops and the removal, as it brings the incidence in line with
        // the faces as they now stand.
        refresh_edge_faces(p.faces, incidence, {*receiver, c.face}, std::move(edges));
    }
}

}  // namespace qel::facet
