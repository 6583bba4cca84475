// Corner cuts of a thread band. A facet that lies across a corner of the
// thread profile (where a flank meets the crest, say) has corners on two
// segments and fits neither. Such facets are cut along the corner helix, the
// curve the profile corner traces under the band's screw motion: in the
// (phase, radius) plane near a corner, the line through the corner that bisects
// the angle between its two segments separates them, and an edge whose ends lie
// on both sides of it is split where it crosses, provided the crossing lies
// within tol of the corner helix (a few tol, away from the band's ends, where
// coarse facets sag); the new node is put on the corner helix. The
// cut facet set is then assigned to the profile again, each part of a cut
// facet to the segment on its side of the cut where it fits that one.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <string>

#include "facet_cuts.hpp"
#include "qel/core/env.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/thread/thread_build.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr double kLineTols = 0.02;  // offsets within this many tol lie on the corner line
constexpr double kSnapTols = 0.1;   // a crossing this many tol from an edge end, or an end this near the line: the end
constexpr double kSagTols = 4;       // a crossing this many tol off the corner helix may still lie on the cut,
constexpr double kChordSags = 2;     // ... or this many times its edge's chord sag on the corner's radius,
constexpr double kEndTols = 0.4;     // ... unless its node would come this near the band's end, or past it,
constexpr double kMoveShare = 0.25;  // ... or would move farther than this share of its edge's length
constexpr double kMinTurn = 0.2;    // |u1 + u2| below this: the profile turns back, no corner
constexpr std::size_t kBigGroup = 20;
constexpr double kEndPlaneCos = 0.999;  // an end face's normal this near the axis: a plane across it

struct RowCorner {
    Helix helix;
    std::span<const TaperRamp> ramps;
    double cx = 0, cy = 0;  // the corner in the (phase, radius) plane
    double bx = 0, by = 0;  // the bisector
    double reach = 0;
};

// The offset of p from the corner line, or nothing when p lies beyond reach.
std::optional<double> corner_offset(const RowCorner& k, const Vec3& p) {
    const double ap = std::abs(k.helix.pitch);
    const HelixCoords hc = helix_coords(k.helix, p);
    const double z = step::dot(k.helix.axis, step::sub(p, k.helix.origin));
    const double r = hc.radius - ramp_offset(k.ramps, z);
    const double x = hc.phase + ap * round_half_away((k.cx - hc.phase) / ap);
    if (!(std::hypot(x - k.cx, r - k.cy) <= k.reach)) return std::nullopt;
    return (x - k.cx) * k.bx + (r - k.cy) * k.by;
}

// The point of the corner helix at x's angle, on the turn nearest x along the
// axis.
Vec3 corner_helix_point(const RowCorner& k, const Vec3& x) {
    const double ap = std::abs(k.helix.pitch);
    const HelixFrame frame = helix_frame(k.helix.axis);
    const double theta = helix_angle(k.helix, x);
    const double z0 = k.cx + theta * k.helix.pitch / (2 * std::numbers::pi);
    const double zx = step::dot(k.helix.axis, step::sub(x, k.helix.origin));
    const double zs = z0 + ap * round_half_away((zx - z0) / ap);
    const double rho = k.cy + ramp_offset(k.ramps, zs);
    const Vec3 radial = step::add(step::scale(frame.r1, std::cos(theta)), step::scale(frame.r2, std::sin(theta)));
    return step::add(step::add(k.helix.origin, step::scale(k.helix.axis, zs)), step::scale(radial, rho));
}

// The point of the corner helix at x's height: where the corner crosses the
// plane across the axis through x.
Vec3 corner_point_at_height(const RowCorner& k, const Vec3& x) {
    const HelixFrame frame = helix_frame(k.helix.axis);
    const double zx = step::dot(k.helix.axis, step::sub(x, k.helix.origin));
    const double theta = 2 * std::numbers::pi * (zx - k.cx) / k.helix.pitch;
    const double rho = k.cy + ramp_offset(k.ramps, zx);
    const Vec3 radial = step::add(step::scale(frame.r1, std::cos(theta)), step::scale(frame.r2, std::sin(theta)));
    return step::add(step::add(k.helix.origin, step::scale(k.helix.axis, zx)), step::scale(radial, rho));
}

double length(const ProfileSegment& s) { return std::hypot(s[2] - s[0], s[3] - s[1]); }

}  // namespace

std::optional<ThreadBand> cut_thread_corners(Polyhedron& model, const ThreadBand& band, double tol) {
    FaceSet facets = thread_cuts::band_facets(band);
    const std::size_t n = band.profile.size();
    if (n == 0) return std::nullopt;
    const bool trace = switch_on("QF_TRACE");
    double lo = band.profile[0][1], hi = lo;
    for (const ProfileSegment& s : band.profile) {
        lo = std::min({lo, s[1], s[3]});
        hi = std::max({hi, s[1], s[3]});
    }
    const double half_depth = (hi - lo) / 2;
    // The band's extent along the axis: a crossing taken off the corner helix
    // must not move its node past the band's ends.
    double z_lo = std::numeric_limits<double>::infinity(), z_hi = -z_lo;
    for (const Id f : facets)
        for (const Id v : face_nodes(model, f)) {
            const double z = step::dot(band.axis, step::sub(qel::at(model.vertices, v), band.origin));
            z_lo = std::min(z_lo, z);
            z_hi = std::max(z_hi, z);
        }

    unsigned count = 0;
    std::map<Id, std::size_t> sides;  // a cut part -> the segment on its side of the cut
    for (std::size_t k = 0; k < n; ++k) {
        const ProfileSegment& s1 = band.profile[k];
        const ProfileSegment& s2 = band.profile[(k + 1) % n];
        // A zero-length segment gives NaN directions: its corner cuts nothing.
        const double l1 = length(s1), l2 = length(s2);
        const double sx = (s1[2] - s1[0]) / l1 + (s2[2] - s2[0]) / l2;
        const double sy = (s1[3] - s1[1]) / l1 + (s2[3] - s2[1]) / l2;
        const double sl = std::hypot(sx, sy);
        if (sl < kMinTurn) continue;
        const RowCorner corner{{band.origin, band.axis, band.pitch}, band.ramps, s1[2], s1[3], sx / sl, sy / sl,
                            std::min(std::max(l1, l2), half_depth)};
        // An edge's straight segment sags inside the corner: where the mesh is
        // coarse (an end facet from the rim across the corner to a sample a
        // few slices back) its crossing lies well off the corner helix, and is
        // still taken within a few tol, or within twice the edge's chord sag:
        // a long edge at sixteen sections a turn sags more than 0.1 mm, and
        // where it meets the corner line at a shallow angle its crossing
        // slides along the line by nearly twice that. Refused, it leaves the
        // facets on it whole across the corner, fitting no segment, and they
        // end as planes. Farther off, the mesh triangle across the corner has
        // a corner that far from whichever face it goes to. Such a crossing
        // sits next to the band's end, and its node, moved onto the corner
        // helix, can come to lie a hair short of the end plane or past it: the
        // cut would leave a sliver between the node and the rim (or a node
        // outside the part) that the faces built on either side cannot bound,
        // so such a crossing is refused (a third of tol off the end makes the
        // mesh triangle across the corner stand off its face), unless a facet
        // on its edge is also cut at the end, so that the cut runs on to the
        // rim. A crossing just inside half a tol of the end is cut: in the
        // last part turn before an end face a fine pitch puts the corner's
        // crossings there. So is one refused whose node would move farther
        // than a small share of its edge: the sag of a short edge is no sag.
        //
        // An edge of the end face's outline that runs along an end of the
        // band (the rim of a coarse end facet) is cut all the same:
        // its node goes where the corner helix crosses the end, at the
        // crossing's own height, so it stays on the end face, which only
        // gains the node. Left whole, such a chord joins a flank to the root
        // or crest across the corner, and the flank face built on it would
        // run along the chord, which sags across the corner's own border.
        const EdgeFaces incidence = edge_faces(model.faces);
        const auto along_end = [&](Id edge) {
            const step::Edge& e = qel::at(model.edges, edge);
            const double za = step::dot(band.axis, step::sub(qel::at(model.vertices, e.a), band.origin));
            const double zb = step::dot(band.axis, step::sub(qel::at(model.vertices, e.b), band.origin));
            const bool low = std::abs(za - z_lo) <= tol && std::abs(zb - z_lo) <= tol;
            const bool high = std::abs(za - z_hi) <= tol && std::abs(zb - z_hi) <= tol;
            if (!low && !high) return false;
            const auto it = incidence.find(edge);
            if (it == incidence.end()) return false;
            std::size_t outside = 0;
            for (const FaceUse& u : it->second) {
                if (facets.contains(u.face)) continue;
                const auto& face = qel::at(model.faces, u.face);
                const auto* plane = face ? std::get_if<step::Plane>(&face->surface) : nullptr;
                if (!plane || std::abs(step::dot(step::unit_or_zero(plane->normal), band.axis)) < kEndPlaneCos)
                    return false;
                ++outside;
            }
            return outside > 0;
        };
        // A planar region of a flank can also take in the last triangles of the
        // root or crest where the corner meets an end plane, its outline
        // passing the corner at two mesh nodes with no edge across it: such a
        // facet at the band's end is split between those two nodes.
        const auto at_end = [&](Id f) {
            const std::vector<Id> nodes = face_nodes(model, f);
            return std::any_of(nodes.begin(), nodes.end(), [&](Id v) {
                const double z = step::dot(band.axis, step::sub(qel::at(model.vertices, v), band.origin));
                return std::abs(z - z_lo) <= tol || std::abs(z - z_hi) <= tol;
            });
        };
        const auto target = [&](const Vec3& x, Id edge) {
            return along_end(edge) ? corner_point_at_height(corner, x) : corner_helix_point(corner, x);
        };
        std::set<Id> near_end;  // crossings taken though their nodes come near an end
        const thread_cuts::CutSurface cut{[&corner](const Vec3& p) { return corner_offset(corner, p); },
                                          [&](const Vec3& x, Id edge) {
                                              const bool end = along_end(edge);
                                              const Vec3 h = target(x, edge);
                                              const double d = step::norm(step::sub(h, x));
                                              if (!(d > tol)) return true;
                                              const step::Edge& e = qel::at(model.edges, edge);
                                              const double len = step::norm(step::sub(
                                                  qel::at(model.vertices, e.a), qel::at(model.vertices, e.b)));
                                              const double chord_sag = len * len / (8 * corner.cy);
                                              if (d > std::max(kSagTols * tol, kChordSags * chord_sag)) return false;
                                              const double z = step::dot(band.axis, step::sub(h, band.origin));
                                              if (!end && (z < z_lo + kEndTols * tol || z > z_hi - kEndTols * tol)) {
                                                  if (z < z_lo || z > z_hi) return false;
                                                  near_end.insert(edge);
                                              }
                                              return d <= kMoveShare * len;
                                          },
                                          kLineTols * tol, kSnapTols * tol, along_end, at_end};
        const std::vector<Id> straddling = thread_cuts::crossing_facets(model, facets, cut);
        thread_cuts::Crossings found = thread_cuts::crossings_of(model, facets, straddling, incidence, cut);
        // A crossing whose node comes near an end is kept only where the cut
        // runs on from it to the rim: a facet on its edge has another cut
        // node on the end (a crossing along the end, or a node at the end
        // taken for a crossing), so that the cut ends on the end face and
        // leaves no sliver between the node and the rim.
        const auto cut_at_end = [&](Id f, Id skip) {
            const auto& slot = qel::at(model.faces, f);
            if (!slot) return false;
            for (const step::Loop& loop : slot->loops)
                for (const step::EdgeUse& use : loop) {
                    if (use.edge == skip) continue;
                    if (found.points.contains(use.edge) && along_end(use.edge)) return true;
                    const auto end = found.ends.find(use.edge);
                    if (end == found.ends.end()) continue;
                    const double z =
                        step::dot(band.axis, step::sub(qel::at(model.vertices, end->second), band.origin));
                    if (std::abs(z - z_lo) <= tol || std::abs(z - z_hi) <= tol) return true;
                }
            return false;
        };
        for (const Id edge : near_end) {
            if (!found.points.contains(edge)) continue;
            const auto it = incidence.find(edge);
            if (it == incidence.end() || !std::any_of(it->second.begin(), it->second.end(), [&](const FaceUse& u) {
                    return facets.contains(u.face) && cut_at_end(u.face, edge);
                }))
                found.points.erase(edge);
        }
        // A crossing whose node moves more than tol onto the corner helix must
        // split both facets on its edge: a facet left whole would take the
        // moved node into its outline and bend off its plane, and could then
        // neither be bounded nor go back to its mesh triangles.
        thread_cuts::drop_unsplit(model, facets, found, incidence, cut, [&](Id edge) {
            const Vec3& x = found.points.at(edge);
            return step::norm(step::sub(target(x, edge), x)) > tol;
        });
        // A crossing lies on the edge's straight segment, which cuts across the
        // corner in the (phase, radius) plane and sags inside the helix: the new
        // node goes onto the corner helix itself, so that the faces built on
        // both sides meet on their common border.
        for (auto& [edge, x] : found.points) x = target(x, edge);
        if (trace)
            trace_out("thread corner " + std::to_string(k) + ": c=(" + fixed_text(corner.cx * 10, 3) + "," +
                      fixed_text(corner.cy * 10, 3) + ") straddle " + std::to_string(straddling.size()) + " cross " +
                      std::to_string(found.points.size()));
        std::vector<Id> parts;
        count += thread_cuts::apply_cuts(model, facets, straddling, found, cut, &parts);
        // A part whose nodes off the cut all lie on one side of it belongs to
        // that side: the side before the corner is segment k's, the one after
        // it the next segment's. A part can still reach back across the cut:
        // a node near enough the cut is taken as the cut's end, though it may
        // lie farther off it than the line's tolerance, on the other side
        // (noise leaves a node a hair before a crest corner, inside the
        // crest). Such a part names no side and goes to the first segment it
        // fits, like an uncut facet: named for the far side, that segment
        // would take a node on the near side of the corner helix.
        for (const Id part : parts) {
            double before = 0, after = 0;
            for (const Id v : face_nodes(model, part))
                if (const auto d = corner_offset(corner, qel::at(model.vertices, v))) {
                    before = std::min(before, *d);
                    after = std::max(after, *d);
                }
            const bool on_before = before < -cut.line_tol, on_after = after > cut.line_tol;
            if (on_before && !on_after) sides[part] = k;
            else if (on_after && !on_before) sides[part] = (k + 1) % n;
        }
    }
    if (count == 0) return std::nullopt;
    if (trace) trace_out("thread corners: " + std::to_string(count) + " facets cut");
    std::optional<ThreadBand> out = thread_cuts::reassign(model, band, facets, tol, sides);
    if (out && trace) {
        std::vector<std::uint64_t> big;
        std::size_t small = 0;
        for (const SegmentGroup& g : out->groups) {
            if (g.facets.size() >= kBigGroup) big.push_back(g.facets.size());
            else small += g.facets.size();
        }
        trace_out("thread reassigned: rest " + std::to_string(band.rest.size()) + " -> " +
                  std::to_string(out->rest.size()) + ", bands " + std::to_string(out->groups.size()) + " (" +
                  std::to_string(big.size()) + " big " + id_list_text(big) + "), small-band facets " +
                  std::to_string(small));
    }
    return out;
}

}  // namespace qel::facet
