// Band alignment and torus clean-up. Two bands of one revolution search may
// split a ring of facets between them, each taking the facets it reached
// first. Rings are found as segment groups: facets whose vertices quantise to
// the same two profile points. A ring goes whole to the owner whose surface
// fits it best when that owner already holds most of its area and the move
// pinches no piece. Emptied pieces and torus pieces that nearly, but not
// exactly, repeat another are dropped afterwards.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "qel/core/env.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/sorting.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/face_sets.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/revolve/find_revolution.hpp"
#include "qel/facet/rewrite/provider.hpp"

namespace qel::facet {

using step::Vec2;
using step::Vec3;

namespace {

constexpr double kQuantumTols = 0.2;  // profile points within this many tol quantise together

using QPoint = std::array<std::int64_t, 2>;
using SegmentKey = std::array<QPoint, 2>;

// One facet's membership in a ring. band is an index into pieces, so pieces must keep its order
// and length while groups are in use.
struct BandEntry {
    Id facet = 0;
    std::size_t band = 0;
    // True when the facet has exactly two profile points. Other entries count towards fit and area
    // but are not moved.
    bool full = false;
};

using SegmentGroups = std::map<SegmentKey, std::vector<BandEntry>>;

// With tol 0.01 the step is 0.002, so a coordinate of 1.0031 becomes 502. Sorting gives facets
// with the same two points the same key, whatever their vertex order.
std::vector<QPoint> quantised_points(const ProviderFace& pf, const Vec3& p, const Vec3& a, double step) {
    std::vector<QPoint> out;
    for (const Vec3& v : pf.vertices) {
        const Vec2 q = profile_point(p, a, v);
        out.push_back({saturating_cast<std::int64_t>(round_half_away(q[0] / step)),
                       saturating_cast<std::int64_t>(round_half_away(q[1] / step))});
    }
    sort_distinct(out);
    return out;
}

SegmentGroups segment_groups(const Provider& provider, const Vec3& p, const Vec3& a, double tol,
                             const std::vector<FaceRegion>& pieces) {
    struct Wide {
        Id facet;
        std::size_t band;
        std::vector<QPoint> points;
    };
    SegmentGroups groups;
    std::vector<Wide> wide;
    for (std::size_t j = 0; j < pieces.size(); ++j)
        for (const Id f : pieces[j].faces) {
            auto pts = quantised_points(provider_face(provider, f), p, a, kQuantumTols * tol);
            // A facet that collapses to a single profile point spans no segment and joins no
            // group.
            if (pts.size() == 2)
                groups[{pts[0], pts[1]}].push_back({f, j, true});
            else if (pts.size() >= 3)
                wide.push_back({f, j, std::move(pts)});
        }
    // Wide facets come second because they may join a group but not start one. Points A, B, C are
    // looked up as AB, AC and BC, so one facet can sit in several groups.
    for (const Wide& w : wide)
        for (std::size_t i = 0; i < w.points.size(); ++i)
            for (std::size_t k = i + 1; k < w.points.size(); ++k)
                if (const auto g = groups.find({w.points[i], w.points[k]}); g != groups.end())
                    g->second.push_back({w.facet, w.band, false});
    return groups;
}

// Distance from a point to the unbounded surface. The closed forms rely on unit normals and axes.
double vertex_distance(const step::Surface& s, const Vec3& x) {
    const auto radial = [](const Vec3& d, const Vec3& axis) {
        // Rounding can push the difference slightly below zero for a point on the axis, hence the
        // clamp before the root.
        const double h = step::dot(d, axis);
        return std::pair{std::sqrt(std::max(step::dot(d, d) - h * h, 0.0)), h};
    };
    if (const auto* plane = std::get_if<step::Plane>(&s))
        return std::fabs(step::dot(step::sub(x, plane->origin), plane->normal));
    if (const auto* cyl = std::get_if<step::Cylinder>(&s))
        return std::fabs(radial(step::sub(x, cyl->origin), cyl->axis).first - cyl->r);
    if (const auto* cone = std::get_if<step::Cone>(&s)) {
        const auto [rho, h] = radial(step::sub(x, cone->origin), cone->axis);
        // The radial gap is measured square to the axis; the division turns it into distance
        // square to the slanted side. A gap of 0.5 at taper 0.75 gives 0.5 / 1.25 = 0.4.
        return std::fabs(rho - (cone->r + cone->taper * h)) / std::sqrt(cone->taper * cone->taper + 1);
    }
    // A surface without a distance counts as infinitely far, so its owner cannot pass the
    // tolerance test in align_group.
    return surface_distance_uv(s, x).value_or(std::numeric_limits<double>::infinity());
}

double group_deviation(const Provider& provider, const std::vector<BandEntry>& group, const step::Surface& s) {
    double worst = 0;
    for (const BandEntry& e : group)
        for (const Vec3& v : provider_face(provider, e.facet).vertices) {
            const double d = vertex_distance(s, v);
            if (d > worst) worst = d;
        }
    return worst;
}

void trace_group(std::size_t entries, const std::set<std::size_t>& owners, std::size_t best, double dev) {
    std::string line = "align band: " + std::to_string(entries) + " facets, owners {";
    bool first = true;
    for (const std::size_t o : owners) {
        if (!first) line += ", ";
        first = false;
        line += std::to_string(o);
    }
    line += "} -> " + std::to_string(best) + " (worst ";
    // Lengths are in units of 10 mm, so a deviation of 0.001 prints as 10.0 um.
    append_fixed(line, dev * 10000, 1);
    line += " um)";
    trace_out(line);
}

// Settles one ring: pick the best fitting owner, check tolerance and area share, move the facets,
// then undo the whole move if it pinches a piece.
void align_group(const Polyhedron& model, const Provider& provider, double tol, const std::vector<BandEntry>& group,
                 std::vector<FaceRegion>& pieces) {
    std::set<std::size_t> owners;
    for (const BandEntry& e : group) owners.insert(e.band);
    if (owners.size() < 2) return;
    std::size_t best = *owners.begin();
    double best_dev = 0;
    bool have = false;
    for (const std::size_t j : owners) {
        const double d = group_deviation(provider, group, pieces[j].surface);
        // Owners come in ascending order and the comparison is strict, so on a tie the lower piece
        // index wins.
        if (!have || total_less(d, best_dev)) {
            best = j;
            best_dev = d;
            have = true;
        }
    }
    if (switch_on("QF_TRACE")) trace_group(group.size(), owners, best, best_dev);
    if (!(best_dev <= tol)) return;

    double total = 0, owned = 0;
    for (const BandEntry& e : group) {
        const double area = provider_face(provider, e.facet).area;
        total += area;
        if (e.band == best) owned += area;
    }
    // The best owner needs strictly more than half the ring's area: of 10, owning 5 fails and
    // owning 6 passes. Wide facets count on both sides.
    if (!(total < 2 * owned)) return;

    std::vector<const BandEntry*> moved;
    std::set<std::size_t> old_owners;
    std::set<Id> nodes;
    for (const BandEntry& e : group) {
        // A wide facet also spans other segments, so it stays in its band. A two-point facet
        // belongs to one group, which keeps its recorded band valid when that group's turn comes.
        if (e.band == best || !e.full) continue;
        pieces[e.band].faces.erase(e.facet);
        pieces[best].faces.insert(e.facet);
        moved.push_back(&e);
        old_owners.insert(e.band);
        for (const Id n : face_nodes(model, e.facet)) nodes.insert(n);
    }
    if (moved.empty()) return;
    // The pinch test reads the pieces as they are after the move. Both sides need it, since
    // gaining facets can pinch the new owner and losing them can pinch an old one.
    bool pinched = pinch_in_set(model, pieces, nodes, best);
    for (auto it = old_owners.begin(); !pinched && it != old_owners.end(); ++it)
        pinched = pinch_in_set(model, pieces, nodes, *it);
    if (!pinched) return;
    // All or nothing: each moved facet goes back to the band in its entry.
    for (const BandEntry* e : moved) {
        pieces[best].faces.erase(e->facet);
        pieces[e->band].faces.insert(e->facet);
    }
}

}  // namespace

void align_bands(const Polyhedron& model, const Provider& provider, const Vec3& p, const Vec3& a, double tol,
                 std::vector<FaceRegion>& pieces) {
    const SegmentGroups groups = segment_groups(provider, p, a, tol, pieces);
    for (const auto& [key, group] : groups) align_group(model, provider, tol, group, pieces);

    // Emptied pieces can go now that no group refers to pieces by index. This must precede the
    // torus list, whose indices are used again when the marked pieces are filtered out.
    std::erase_if(pieces, [](const FaceRegion& r) { return r.faces.empty(); });
    std::vector<TorusPiece> tori;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        if (const auto* t = std::get_if<step::Torus>(&pieces[i].surface))
            tori.push_back({i, t->center, t->major, t->minor});
    const auto marked = scattered_torus_pieces(tori, tol);
    if (marked.empty()) return;
    if (switch_on("QF_TRACE"))
        trace_out("revolution: " + std::to_string(marked.size()) + " scattered torus pieces dropped");
    std::vector<FaceRegion> kept;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        if (!marked.contains(i)) kept.push_back(std::move(pieces[i]));
    pieces = std::move(kept);
}

}  // namespace qel::facet
