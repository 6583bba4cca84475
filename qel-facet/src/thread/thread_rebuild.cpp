// Thread rebuild at one end plane. The thread's triangles near the end form a
// band (grown from the seeds through shared edges, radially within half a depth
// of the profile, plus the end plane's facets). The profile corner whose helix
// the most band nodes lie on is the corner; its lowest node between 1.3 and 1.6
// pitches below the end is the seam node. The band is cut along one turn of the
// corner helix that starts at the seam node, split along the plane through the
// axis and the seam node where the turn closes; the border the cut leaves is
// walked from the seam node up the helix and back down the seam. Columns of
// points on the ideal thread surface stand on the border (one per border node,
// more where a profile corner meets the end plane between two of them), each
// reaching up to the end plane; neighbouring columns are zipped into rows of
// triangles and the column tops are closed by a cap on the end plane.
#include "qel/facet/thread/thread_rebuild.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "qel/core/angles.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"

namespace qel::facet {

using step::Vec2;
using step::Vec3;

namespace {

// Lengths are in tenths of the millimetres the traces print, so this reach is 0.004 mm. The helix
// and end-plane reaches decide which existing nodes count as lying on the ideal thread, while the
// seam reach decides when a node is reused instead of a new one being made beside it.
constexpr double kOnHelix = 4e-4;     // radial and axial reach of the helix test
constexpr double kOnEnd = 1e-4;       // axial reach of the end plane
constexpr double kOnSeam = 1e-5;      // a side this small lies on the seam plane
constexpr double kSeamLow = 1.6;      // seam node window below the end, in pitches
constexpr double kSeamHigh = 1.3;
constexpr double kColumnGap = 3e-4;   // axial spacing below which column points merge
constexpr double kBackStep = 1e-9;    // angle drop that counts as a backward step
constexpr double kZipTie = 1e-12;     // key slack of the zipper
constexpr double kShiftSlack = 1e-9;  // key slack of the last column's copy
constexpr double kFlatNormal = 1e-14; // normals shorter than this make no triangle
constexpr int kTurns = 40;            // profile corners are looked for 40 turns either way

// A point in the thread's frame: x along ref_dir, y along w, z along the axis. theta comes
// straight from atan2, so it jumps at half a turn and must go through unwrap before two angles are
// compared.
struct Cyl {
    double x = 0, y = 0, r = 0, theta = 0, z = 0;
};

// A directed edge a -> b.
PairKey directed(Id a, Id b) { return {a, b}; }

using SidePairSet = std::unordered_set<PairKey, PairKeyHash>;

// A point of a column with its height after the helix rise is taken off, see Rebuild::key. The
// keys let two columns at different angles be compared level by level.
struct Entry {
    double key = 0;
    Id point = 0;
};
// The angle is unwrapped, from the seam angle up to one turn later. Entries ascend by key, from
// the border node to the point on the end plane.
struct Column {
    double angle = 0;
    std::vector<Entry> entries;
};
// Describes how one kept triangle's border edge next -> self is split by extra column starts. The
// fresh points run from next towards self, so the fan made from them keeps the triangle's winding.
struct Subdivision {
    Id next = 0, self = 0;
    std::vector<Id> fresh;  // descending angle
};

// Working state of one rebuild. It keeps a reference to the frame, which must outlive it, and its
// own copy of the points, which only grows, so the indices of the input points stay valid.
struct Rebuild {
    const ThreadFrame& f;
    double end_z;
    Vec3 w{};
    double p = 0, P = 0;
    Points pts;
    // Runs parallel to pts only as far as points were appended with coordinates. Once a point has
    // been appended without them, no later one may ask for them, or its entry would sit at the
    // wrong index; column points and the cap centre therefore come last.
    std::vector<Cyl> cyl;

    Rebuild(const ThreadFrame& frame, double end) : f(frame), end_z(end), w(step::cross(frame.axis, frame.ref_dir)) {
        p = frame.pitch;
        P = std::abs(p);
    }

    Cyl coords(const Vec3& q) const {
        const Vec3 d = step::sub(q, f.origin);
        Cyl c;
        c.x = step::dot(d, f.ref_dir);
        c.y = step::dot(d, w);
        c.r = std::hypot(c.x, c.y);
        c.theta = std::atan2(c.y, c.x);
        c.z = step::dot(d, f.axis);
        return c;
    }
    const Cyl& at_cyl(Id v) const { return qel::at(cyl, v); }
    const Vec3& at_pt(Id v) const { return qel::at(pts, v); }
    Id append(const Vec3& q, bool with_coords) {
        pts.push_back(q);
        if (with_coords) cyl.push_back(coords(q));
        return pts.size() - 1;
    }

    // The corner is a pair of phase and radius. Half a pitch is added before the reduction so that
    // a match lands in the middle of the range, not at its wrap: with P = 0.1 an error of -0.0001
    // gives m = 0.0499, which is 0.0001 from the middle. A zero pitch makes fmod return NaN, so no
    // node matches and the rebuild ends for want of a seam node.
    bool on_helix(const Cyl& c, const Vec2& corner) const {
        if (!(std::abs(c.r - corner[1]) < kOnHelix)) return false;
        double m = std::fmod(c.theta * p / -kTwoPi + c.z - corner[0] + P / 2, P);
        if (m < 0) m += P;
        return std::abs(m - P / 2) < kOnHelix;
    }

    // Reduces s to one pitch from the first corner and interpolates linearly; the segment after
    // the last corner closes onto the first one a pitch later. Corners must ascend in phase. With
    // corners (0, 0.5) and (0.05, 0.4) and P = 0.1, s = 0.175 reduces to 0.075 and gives 0.45.
    // Where two corners share a phase the first one's radius is used, which also avoids dividing
    // by zero.
    double radius_at(double s) const {
        const auto& pr = f.profile;
        const double phi0 = pr[0][0];
        double sp = std::fmod(s - phi0, P);
        if (sp < 0) sp += P;
        sp += phi0;
        const std::size_t n = pr.size();
        for (std::size_t i = 1; i <= n; ++i) {
            const Vec2 a = pr[i - 1];
            const Vec2 b = i < n ? pr[i] : Vec2{phi0 + P, pr[0][1]};
            if (b[0] >= sp) return b[0] > a[0] ? a[1] + (sp - a[0]) / (b[0] - a[0]) * (b[1] - a[1]) : a[1];
        }
        // The closing segment ends at phi0 + P, so this is reached only when no comparison holds,
        // as with a NaN phase.
        return pr[0][1];
    }

    // Point of the ideal thread surface at angle alpha and height z. A full turn more in alpha
    // shifts the phase by one pitch and gives the same radius, so unwrapped angles can be passed
    // as they are.
    Vec3 profile_point(double alpha, double z) const {
        const double rho = radius_at(z - alpha * p / kTwoPi);
        Vec3 q = step::add(f.origin, step::scale(f.axis, z));
        q = step::add(q, step::scale(f.ref_dir, rho * std::cos(alpha)));
        return step::add(q, step::scale(w, rho * std::sin(alpha)));
    }

    // Constant along any helix of this pitch, so a profile corner has the same key in every
    // column. Going once round at the same height lowers the key by p.
    double key(double z, double alpha) const { return z - alpha * p / kTwoPi; }

    // Winds the triangle so that its normal agrees with ref, swapping the first two corners when
    // it does not. Near-zero areas are dropped because they have no usable direction.
    void push_oriented(std::vector<Triangle>& out, Id i, Id j, Id k, const Vec3& ref) const {
        const Vec3& qi = at_pt(i);
        const Vec3 n = step::area_vector(qi, at_pt(j), at_pt(k));
        if (step::norm(n) < kFlatNormal) return;
        if (step::dot(n, ref) >= 0) out.push_back({corner_of(i), corner_of(j), corner_of(k)});
        else out.push_back({corner_of(j), corner_of(i), corner_of(k)});
    }
};

// Brings theta into the turn that starts at from: theta = -3 with from = 3 gives about 3.283. An
// angle that falls short of from by mere rounding lands almost a full turn later, so nodes on the
// seam can come out at either end of the range.
double unwrap(double theta, double from) {
    double d = std::fmod(theta - from, kTwoPi);
    if (d < 0) d += kTwoPi;
    return from + d;
}

// The rebuild of a thread whose pitch is positive or zero.
std::variant<RebuiltMesh, std::string> rebuild_right_handed(const Points& points,
                                                            const std::vector<Triangle>& triangles,
                                                            std::span<const Id> seeds, const ThreadFrame& frame,
                                                            double end_z) {
    Rebuild rb(frame, end_z);
    const double p = rb.p, P = rb.P;
    rb.pts = points;
    rb.cyl.reserve(points.size());
    for (const Vec3& q : points) rb.cyl.push_back(rb.coords(q));

    // Radial band and the region grown from the seeds through shared edges.
    double rmin = std::numeric_limits<double>::quiet_NaN(), rmax = rmin;
    // fmin and fmax ignore a NaN operand, so the first corner replaces the NaN start values. With
    // an empty profile they stay NaN, no triangle passes the band test, and the check below
    // returns.
    for (const Vec2& c : frame.profile) {
        rmin = std::fmin(rmin, c[1]);
        rmax = std::fmax(rmax, c[1]);
    }
    const double hw = (rmax - rmin) / 2, lower = rmin - hw, upper = rmax + hw;
    const auto near_end = [&](Id v) { return std::abs(rb.at_cyl(v).z - end_z) < kOnEnd; };
    // A triangle must lie wholly inside the band. Facets flat on the end plane are excused from
    // the lower bound, since they may reach inwards to the axis, but not from the upper one.
    const auto in_band = [&](const Triangle& t) {
        bool below = true, above = true, on_end = true;
        for (const Id v : t) {
            const double r = rb.at_cyl(v).r;
            below = below && r < upper;
            above = above && r > lower;
            on_end = on_end && near_end(v);
        }
        return below && (above || on_end);
    };
    // Keyed without regard to direction, so the triangles sharing an edge find each other however
    // they are wound.
    std::unordered_map<PairKey, std::vector<Id>, PairKeyHash> by_edge;
    for (Id t = 0; t < triangles.size(); ++t)
        for (int k = 0; k < 3; ++k) by_edge[pair_key(triangles[t][k], triangles[t][(k + 1) % 3])].push_back(t);
    std::vector<char> in_region(triangles.size(), 0);
    std::vector<Id> stack;
    for (const Id s : seeds)
        if (!qel::at(in_region, s) && in_band(triangles[s])) {
            in_region[s] = 1;
            stack.push_back(s);
        }
    // A triangle is marked when it is pushed, not when it is popped, so it enters the stack once
    // and the growth ends.
    while (!stack.empty()) {
        const Triangle& t = triangles[stack.back()];
        stack.pop_back();
        for (int k = 0; k < 3; ++k)
            for (const Id u : by_edge[pair_key(t[k], t[(k + 1) % 3])])
                if (!in_region[u] && in_band(triangles[u])) {
                    in_region[u] = 1;
                    stack.push_back(u);
                }
    }
    // Ordered by index, so when several nodes share the lowest height the seam search settles on
    // the smallest index and the result does not depend on hash order.
    std::set<Id> region_nodes;
    for (Id t = 0; t < triangles.size(); ++t)
        if (in_region[t])
            for (const Id v : triangles[t]) region_nodes.insert(v);

    if (frame.profile.empty()) return std::string("no profile");

    // The corner with the most region nodes on its helix (the later on a tie)
    // and the seam node on it.
    std::size_t corner = frame.profile.size() - 1;
    std::size_t best = 0;
    for (std::size_t k = 0; k < frame.profile.size(); ++k) {
        std::size_t count = 0;
        for (const Id v : region_nodes) count += rb.on_helix(rb.at_cyl(v), frame.profile[k]);
        if (count >= best) {
            best = count;
            corner = k;
        }
    }
    // With P = 0.1 and the end at 1.0 the seam node lies between 0.84 and 0.87. One turn later the
    // helix is at 0.94 to 0.97, still below the end plane, which leaves room for columns all the
    // way round. The thread is always rebuilt towards larger z.
    std::optional<Id> seam;
    for (const Id v : region_nodes) {
        const Cyl& c = rb.at_cyl(v);
        if (!rb.on_helix(c, frame.profile[corner])) continue;
        if (!(c.z > end_z - kSeamLow * P && c.z < end_z - kSeamHigh * P)) continue;
        if (!seam || total_less(c.z, rb.at_cyl(*seam).z)) seam = v;
    }
    if (!seam) return std::string("the thread is too short or its corners are no mesh rows");
    const Id s = *seam;
    // Taken as values, not as a reference to the node's entry, because cyl grows during the cut
    // and may move its storage.
    const double theta_s = rb.at_cyl(s).theta, z_s = rb.at_cyl(s).z;
    // Key of the cut helix: whatever has a larger key, with its angle unwrapped from the seam,
    // lies above the cut.
    const double z0 = z_s + theta_s * p / -kTwoPi;
    const double cs = std::cos(theta_s), sn = std::sin(theta_s);
    // Equals r * sin(theta - theta_s): positive just past the seam, negative just before it. It
    // also vanishes half a turn away, so it tells the seam apart only together with a check of
    // which half the point is in.
    const auto raw_side = [&](Id v) { return rb.at_cyl(v).y * cs - rb.at_cyl(v).x * sn; };
    const auto side = [&](Id v) {
        const double d = raw_side(v);
        return std::abs(d) < kOnSeam ? 0.0 : d;
    };

    // The cut along one turn of the corner helix.
    std::vector<Triangle> cut;
    // cut_nodes lie where split triangles cross the seam plane and gone_nodes are the corners of
    // dropped or split triangles. Together with the directed edges in gone they later separate the
    // border made by the cut from open edges the mesh already had.
    std::set<Id> cut_nodes, gone_nodes;
    SidePairSet gone;
    std::unordered_map<PairKey, Id, PairKeyHash> crossing;
    // Gives the two triangles on an edge the same node, which keeps the cut free of cracks. An end
    // already on the seam plane is reused, so no sliver arises. Otherwise the sides give the
    // place: -0.02 and 0.06 put the node a quarter of the way along. The ends are copied because
    // append may move the points.
    const auto crossing_node = [&](Id a, Id b) {
        const PairKey k = pair_key(a, b);
        if (const auto it = crossing.find(k); it != crossing.end()) return it->second;
        Id node;
        if (std::abs(raw_side(k.lo)) < kOnSeam) node = k.lo;
        else if (std::abs(raw_side(k.hi)) < kOnSeam) node = k.hi;
        else {
            const double si = raw_side(k.lo), sj = raw_side(k.hi);
            const double t = si / (si - sj);
            const Vec3 qi = rb.at_pt(k.lo), qj = rb.at_pt(k.hi);
            node = rb.append(step::add(qi, step::scale(step::sub(qj, qi), t)), true);
        }
        crossing.emplace(k, node);
        return node;
    };
    for (Id ti = 0; ti < triangles.size(); ++ti) {
        const Triangle t = triangles[ti];
        if (!in_region[ti]) {
            cut.push_back(t);
            continue;
        }
        const Vec3 c = step::scale(step::add(step::add(rb.at_pt(t[0]), rb.at_pt(t[1])), rb.at_pt(t[2])), 1.0 / 3);
        const Cyl cc = rb.coords(c);
        const double sd[3] = {side(t[0]), side(t[1]), side(t[2])};
        const bool neg = sd[0] < 0 || sd[1] < 0 || sd[2] < 0, pos = sd[0] > 0 || sd[1] > 0 || sd[2] > 0;
        enum { Keep, Drop, Split } what;
        // The centroid's angle is no guide for a triangle that straddles the seam, because there
        // the helix is at z_s on one side and a pitch higher on the other. With z_s = 0.85 and p =
        // 0.1, a centroid at 0.97 is dropped, one at 0.84 is kept and one at 0.90 is split.
        if (cc.x * cs + cc.y * sn > 0 && neg && pos) {
            if (cc.z - (theta_s + kTwoPi) * p / kTwoPi > z0) what = Drop;
            else if (cc.z - theta_s * p / kTwoPi - z0 <= 0) what = Keep;
            else what = Split;
        } else {
            // Away from the seam the centroid alone decides, so the cut follows whole triangle
            // edges and the corner's nodes should form a row of the mesh.
            what = cc.z - unwrap(cc.theta, theta_s) * p / kTwoPi > z0 ? Drop : Keep;
        }
        if (what == Keep) {
            cut.push_back(t);
            continue;
        }
        if (what == Split) {
            // Clips the triangle to the negative side, where the turn ends and the surface is
            // still below the helix. The polygon has three or four corners in the original
            // winding; a corner on the seam is not added itself but comes back through
            // crossing_node.
            std::vector<Id> poly;
            for (int k = 0; k < 3; ++k) {
                if (sd[k] < 0) poly.push_back(t[k]);
                if ((sd[k] < 0) != (sd[(k + 1) % 3] < 0)) {
                    const Id x = crossing_node(t[k], t[(k + 1) % 3]);
                    cut_nodes.insert(x);
                    poly.push_back(x);
                }
            }
            for (std::size_t k = 2; k < poly.size(); ++k) cut.push_back({corner_of(poly[0]), corner_of(poly[k - 1]), corner_of(poly[k])});
        }
        // A split triangle records its original edges too, so a whole neighbour across one of them
        // still sees its twin as gone.
        for (int k = 0; k < 3; ++k) {
            gone.insert(directed(t[k], t[(k + 1) % 3]));
            gone_nodes.insert(t[k]);
        }
    }

    // End-plane facets next to the cut go as well.
    std::optional<Vec3> end_normal;
    {
        std::vector<Triangle> kept;
        kept.reserve(cut.size());
        // gone_nodes is not extended here, so one ring of facets goes and the removal cannot
        // spread over the end face. The first facet removed supplies the direction the cap has to
        // face.
        for (const Triangle& t : cut) {
            const bool flat = near_end(t[0]) && near_end(t[1]) && near_end(t[2]);
            const bool touches = gone_nodes.contains(t[0]) || gone_nodes.contains(t[1]) || gone_nodes.contains(t[2]);
            if (!(flat && touches)) {
                kept.push_back(t);
                continue;
            }
            for (int k = 0; k < 3; ++k) gone.insert(directed(t[k], t[(k + 1) % 3]));
            if (!end_normal) {
                const Vec3& a = rb.at_pt(t[0]);
                end_normal = step::area_vector(a, rb.at_pt(t[1]), rb.at_pt(t[2]));
            }
        }
        cut = std::move(kept);
    }

    // The border the cut leaves, as a map from each border edge's head to its tail.
    SidePairSet kept_edges;
    for (const Triangle& t : cut)
        for (int k = 0; k < 3; ++k) kept_edges.insert(directed(t[k], t[(k + 1) % 3]));
    // Each key is the head of a border edge, so a walk through the map runs against the direction
    // of the kept edges. A second edge with the same head would leave the walk without a unique
    // next step, and the rebuild gives up.
    std::unordered_map<Id, Id, IdHash> border_map;
    for (const Triangle& t : cut)
        for (int k = 0; k < 3; ++k) {
            const Id a = t[k], b = t[(k + 1) % 3];
            if (kept_edges.contains(directed(b, a))) continue;
            // An edge along the seam never existed in the input, so its twin is not in gone; the
            // test for cut nodes is what admits it.
            if (!(gone.contains(directed(b, a)) || cut_nodes.contains(a) || cut_nodes.contains(b))) continue;
            if (!border_map.emplace(b, a).second) return std::string("border runs twice through a node");
        }

    const auto label = [&](Id v) {
        const Cyl& c = rb.at_cyl(v);
        return std::to_string(v) + "(r" + fixed_text(c.r * 10, 3) + " θ" + fixed_text(degrees(unwrap(c.theta, theta_s)), 2) +
               " z" + fixed_text(c.z * 10, 3) + (cut_nodes.contains(v) ? " cut" : "") + ")";
    };
    if (switch_on("QF_TRACE"))
        for (const Triangle& t : cut)
            for (int k = 0; k < 3; ++k) {
                const Id a = t[k], b = t[(k + 1) % 3];
                if (a != s && b != s) continue;
                trace_err("  kept " + label(a) + " -> " + label(b) + " twin " +
                          (kept_edges.contains(directed(b, a)) ? "true" : "false") + " gone " +
                          (gone.contains(directed(b, a)) ? "true" : "false"));
            }

    // Walk the border from the seam node.
    std::vector<Id> border{s};
    // Two heads may share a tail, so the walk can enter a loop that does not contain the seam
    // node. The length check ends it in that case.
    for (;;) {
        const auto it = border_map.find(border.back());
        if (it == border_map.end()) {
            if (switch_on("QF_TRACE")) {
                const Cyl& c = rb.at_cyl(border.back());
                trace_err("rethread: border breaks off after " + std::to_string(border.size()) + " nodes at r " +
                          fixed_text(c.r * 10, 4) + " θ " + fixed_text(degrees(c.theta), 2) + "° z " +
                          fixed_text(c.z * 10, 4) + ", cut " + (cut_nodes.contains(border.back()) ? "true" : "false"));
            }
            return std::string("border breaks off");
        }
        if (it->second == s) break;
        border.push_back(it->second);
        if (border.size() > rb.pts.size()) return std::string("border does not close");
    }
    // The steps below expect the helix first and the seam last. If the first step from the seam
    // node stays on the seam plane, the loop was walked the other way round and everything after
    // the seam node is reversed.
    if (border.size() > 1 && std::abs(raw_side(border[1])) < kOnSeam) std::reverse(border.begin() + 1, border.end());
    std::vector<double> angle(border.size());
    angle[0] = theta_s;
    for (std::size_t i = 1; i < border.size(); ++i) angle[i] = unwrap(rb.at_cyl(border[i]).theta, theta_s);

    // The helix part runs up to the off-seam node of the largest angle.
    std::optional<std::size_t> top;
    // Nodes on the seam are left out because rounding can place them at either end of the turn.
    // What follows the last helix node is the way down the seam, so border[h] is the node where
    // the turn closes, about a pitch above the seam node.
    for (std::size_t i = 0; i < border.size(); ++i)
        if (std::abs(raw_side(border[i])) > kOnSeam && (!top || !total_less(angle[i], angle[*top]))) top = i;
    if (!top) return std::string("no helix");
    const std::size_t h = *top + 1;
    std::size_t back = 0;
    for (std::size_t i = 1; i < h; ++i) back += angle[i] < angle[i - 1] - kBackStep;
    if (switch_on("QF_TRACE")) {
        const Vec2& k = frame.profile[corner];
        trace_err("rethread: corner " + std::to_string(corner) + " (" + real_text(k[0]) + ", " + real_text(k[1]) +
                  "), seam z " + fixed_text(z_s * 10, 4) + " θ " + fixed_text(degrees(theta_s), 2) + "°, border " +
                  std::to_string(border.size()) + " helix " + std::to_string(h) + " down " +
                  std::to_string(border.size() - h) + ", back " + std::to_string(back));
        for (std::size_t i = 0; i < std::min<std::size_t>(12, border.size()); ++i) {
            const Cyl& c = rb.at_cyl(border[i]);
            trace_err("   " + std::to_string(border[i]) + " r " + fixed_text(c.r * 10, 4) + " θ " +
                      fixed_text(degrees(angle[i]), 3) + " z " + fixed_text(c.z * 10, 4) + " side " +
                      fixed_text(raw_side(border[i]), 2));
        }
    }
    // A non-empty way down is also a precondition for what follows: border[i + 1] is read for the
    // last helix node, and border[h] starts the last column.
    if (h == border.size() || back > 0) return std::string("seam not along one corner");

    // Column starts along the helix part, with extra columns where a profile
    // corner meets the end plane between two border nodes.
    std::unordered_map<PairKey, std::size_t, PairKeyHash> edge_tri;
    for (std::size_t i = 0; i < cut.size(); ++i)
        for (int k = 0; k < 3; ++k) edge_tri[directed(cut[i][k], cut[i][(k + 1) % 3])] = i;
    // The column gap expressed as an angle along the helix: with P = 0.1 it is 0.003 of a turn,
    // about 0.0188 radians.
    const double m = kTwoPi * kColumnGap / P;
    std::vector<Column> starts;
    std::unordered_map<std::size_t, Subdivision> subdivision;
    for (std::size_t i = 0; i < h; ++i) {
        const Id self = border[i];
        const double alpha = angle[i];
        const Id next = border[i + 1];
        // The node after the last helix node is on the seam and may unwrap to the start of the
        // turn, so the end of the turn is set explicitly.
        const double next_angle = i + 1 < h ? angle[i + 1] : theta_s + kTwoPi;
        starts.push_back({alpha, {{0, self}}});
        std::vector<double> betas;
        for (const Vec2& k : frame.profile)
            for (int j = -kTurns; j <= kTurns; ++j) {
                // Angle at which the corner's helix, j pitches up, reaches the end plane. With
                // end_z = 1, k[0] = 0.02, P = 0.1 and j = 9 this is 0.8 of a turn. A column there
                // lets the thread's edge run out exactly at a vertex.
                const double beta = (end_z - k[0] - j * P) * kTwoPi / p;
                if (alpha + m < beta && beta < next_angle - m) betas.push_back(beta);
            }
        std::sort(betas.begin(), betas.end(), TotalLess{});
        std::vector<Id> fresh;
        std::optional<double> last;
        for (const double beta : betas) {
            if (last && !(beta >= *last + m)) continue;
            last = beta;
            // The new start lies on the cut helix itself, between two border nodes. The kept
            // triangle below must be split at the same point, or the edge would have a vertex on
            // one side only.
            const Id q = rb.append(rb.profile_point(beta, z0 + beta * p / kTwoPi), true);
            starts.push_back({beta, {{0, q}}});
            fresh.push_back(q);
        }
        if (fresh.empty()) continue;
        // The walk runs against the kept edges, so the triangle below this step is the one holding
        // next -> self.
        const auto it = edge_tri.find(directed(next, self));
        if (it == edge_tri.end()) return std::string("no facet below the seam");
        std::reverse(fresh.begin(), fresh.end());
        subdivision[it->second] = {next, self, std::move(fresh)};
    }

    // The columns, each from its start up to the end plane.
    const auto build_column = [&](double alpha, const std::vector<Id>& given) {
        // Starts from the given border nodes, which must be non-empty with the highest key last,
        // then adds every corner level between there and the end plane. With p = 0.1, a quarter
        // turn, a last key of 0.8, end_z = 1 and corner phases 0 and 0.05, the levels 0.85, 0.90
        // and 0.95 are added at heights 0.875, 0.925 and 0.975. Levels within the gap of an
        // existing entry are skipped.
        Column col{alpha, {}};
        for (const Id v : given) col.entries.push_back({rb.key(rb.at_cyl(v).z, alpha), v});
        const double g_last = col.entries.back().key;
        for (const Vec2& k : frame.profile)
            for (int j = -kTurns; j <= kTurns; ++j) {
                const double g = j * P + k[0];
                const double t = g + alpha * p / kTwoPi;
                if (!(g > g_last + kColumnGap && t < end_z - kColumnGap)) continue;
                const bool taken = std::any_of(col.entries.begin(), col.entries.end(),
                                               [&](const Entry& e) { return std::abs(e.key - g) <= kColumnGap; });
                if (!taken) col.entries.push_back({g, rb.append(rb.profile_point(alpha, t), false)});
            }
        col.entries.push_back({rb.key(end_z, alpha), rb.append(rb.profile_point(alpha, end_z), false)});
        // The levels were collected corner by corner, while the zipper needs them ascending.
        std::stable_sort(col.entries.begin(), col.entries.end(),
                         [](const Entry& a, const Entry& b) { return total_less(a.key, b.key); });
        return col;
    };
    std::vector<Id> seam_nodes{s};
    // Read backwards, the way down the seam becomes a way up from the seam node to border[h].
    for (std::size_t i = border.size(); i-- > h;) seam_nodes.push_back(border[i]);
    std::vector<Column> columns;
    columns.push_back(build_column(theta_s, seam_nodes));
    for (std::size_t i = 1; i < starts.size(); ++i)
        columns.push_back(build_column(starts[i].angle, {starts[i].entries[0].point}));
    {
        // The last column reuses the first one's points, so the turn closes without duplicate
        // vertices. It starts at border[h], and its keys are a pitch lower because its angle is a
        // turn larger: a node at z 0.95 with p = 0.1 and theta_s = 0 gets key 0.85, level with the
        // start of the helix. The slack keeps border[h] itself from being lost to rounding.
        Column last{theta_s + kTwoPi, {}};
        const double from = rb.key(rb.at_cyl(border[h]).z, theta_s) - kShiftSlack;
        for (const Entry& e : columns[0].entries)
            if (e.key >= from) last.entries.push_back({e.key - P, e.point});
        columns.push_back(std::move(last));
    }

    // The cut list with the subdivided triangles fanned in place.
    std::vector<Triangle> out;
    out.reserve(cut.size() + 4 * subdivision.size());
    for (std::size_t i = 0; i < cut.size(); ++i) {
        const auto it = subdivision.find(i);
        if (it == subdivision.end()) {
            out.push_back(cut[i]);
            continue;
        }
        const Subdivision& sub = it->second;
        std::optional<Id> u;
        for (const Id v : cut[i])
            if (v != sub.next && v != sub.self) {
                u = v;
                break;
            }
        if (!u) fault("subdivided facet without a third vertex");
        // Replaces next, self, u by a fan around u, so n fresh points give n + 1 triangles with
        // the original winding.
        std::vector<Id> q{sub.next};
        q.insert(q.end(), sub.fresh.begin(), sub.fresh.end());
        q.push_back(sub.self);
        for (std::size_t k = 0; k + 1 < q.size(); ++k) out.push_back({corner_of(q[k]), corner_of(q[k + 1]), corner_of(*u)});
    }
    if (switch_on("QF_TRACE")) {
        const std::size_t c = columns.size();
        std::set<std::size_t> shown;
        for (const std::size_t i : {std::size_t{0}, std::size_t{1}, c - 2, c - 1}) {
            if (i >= c || !shown.insert(i).second) continue;
            std::string line = "col " + std::to_string(i) + ": [";
            const auto& es = columns[i].entries;
            for (std::size_t k = 0; k < std::min<std::size_t>(6, es.size()); ++k) {
                const double z = rb.coords(rb.at_pt(es[k].point)).z;
                if (k) line += ", ";
                line += "(" + std::to_string(es[k].point) + ", " + real_text(std::round(es[k].key * 10000) / 1000) +
                        ", " + real_text(std::round(z * 10000) / 1000) + ")";
            }
            trace_err(line + "]");
        }
        std::vector<std::uint64_t> head(seam_nodes.begin(), seam_nodes.begin() + std::min<std::ptrdiff_t>(5, seam_nodes.size()));
        trace_err("v0 " + std::to_string(s) + " seam " + id_list_text(head));
    }

    // Rows between neighbouring columns, facing away from the axis.
    const auto radial_ref = [&](Id a, Id b, Id c) {
        const Vec3 g = step::scale(step::add(step::add(rb.at_pt(a), rb.at_pt(b)), rb.at_pt(c)), 1.0 / 3);
        const Vec3 d = step::sub(g, frame.origin);
        return step::sub(d, step::scale(frame.axis, step::dot(d, frame.axis)));
    };
    for (std::size_t c = 0; c + 1 < columns.size(); ++c) {
        const auto& L = columns[c].entries;
        const auto& R = columns[c + 1].entries;
        std::size_t i = 0, j = 0;
        // Advances whichever column has the lower next key, one triangle per step, until both are
        // at the end plane. Equal keys advance the left side first and the right side next, which
        // gives two triangles per row; the slack makes keys that differ by rounding count as
        // equal, so the diagonals run alike.
        for (;;) {
            const bool more_l = i + 1 < L.size(), more_r = j + 1 < R.size();
            if (!more_l && !more_r) break;
            if (more_l && (!more_r || L[i + 1].key <= R[j + 1].key + kZipTie)) {
                rb.push_oriented(out, L[i].point, R[j].point, L[i + 1].point, radial_ref(L[i].point, R[j].point, L[i + 1].point));
                ++i;
            } else {
                rb.push_oriented(out, L[i].point, R[j].point, R[j + 1].point, radial_ref(L[i].point, R[j].point, R[j + 1].point));
                ++j;
            }
        }
    }

    // The cap on the end plane.
    if (!end_normal) {
        // When no end facet was removed, a flat one from the region gives the direction, and
        // failing that the axis does.
        for (Id t = 0; t < triangles.size() && !end_normal; ++t) {
            const Triangle& tri = triangles[t];
            if (in_region[t] && near_end(tri[0]) && near_end(tri[1]) && near_end(tri[2])) {
                const Vec3& a = rb.at_pt(tri[0]);
                end_normal = step::area_vector(a, rb.at_pt(tri[1]), rb.at_pt(tri[2]));
            }
        }
        if (!end_normal) end_normal = frame.axis;
    }
    struct Rim {
        double angle = 0;
        Id point = 0;
    };
    std::vector<Rim> tops;
    for (std::size_t c = 0; c < columns.size(); ++c)
        tops.push_back({c == 0 ? theta_s : c + 1 == columns.size() ? theta_s + kTwoPi : columns[c].angle,
                        columns[c].entries.back().point});
    const std::set<Id> on_border(border.begin(), border.end());
    std::vector<Id> heads;
    // Picks the border edges on the end plane that the walk did not touch, which outline the
    // opening left in the end face. The map has no fixed order, so the heads are sorted by index
    // before the stable sort by angle to make the result repeatable.
    for (const auto& [b, a] : border_map)
        if (near_end(a) && near_end(b) && !on_border.contains(a)) heads.push_back(b);
    std::sort(heads.begin(), heads.end());
    std::vector<Rim> rim;
    for (const Id b : heads) rim.push_back({unwrap(rb.at_cyl(b).theta, theta_s), b});
    std::stable_sort(rim.begin(), rim.end(), [](const Rim& a, const Rim& b) { return total_less(a.angle, b.angle); });
    if (!rim.empty()) {
        // The first rim node is repeated a turn later, at or beyond the angle of the last column
        // top. The main loop therefore uses up the tops first, and the loop after it adds the
        // remaining rim steps, including the closing one.
        rim.push_back({rim[0].angle + kTwoPi, rim[0].point});
        std::size_t i = 0, j = 0;
        while (i + 1 < tops.size()) {
            if (j + 1 == rim.size() || rim[j + 1].angle >= tops[i + 1].angle) {
                rb.push_oriented(out, tops[i].point, rim[j].point, tops[i + 1].point, *end_normal);
                ++i;
            } else {
                rb.push_oriented(out, tops[i].point, rim[j].point, rim[j + 1].point, *end_normal);
                ++j;
            }
        }
        for (; j + 1 < rim.size(); ++j) rb.push_oriented(out, tops[i].point, rim[j].point, rim[j + 1].point, *end_normal);
    } else {
        // Without a rim nothing of the end face is left to join, so the cap is a fan from the
        // point where the axis meets the end plane.
        const Id centre = rb.append(step::add(frame.origin, step::scale(frame.axis, end_z)), false);
        for (std::size_t i = 1; i < tops.size(); ++i)
            rb.push_oriented(out, centre, tops[i - 1].point, tops[i].point, *end_normal);
    }
    return RebuiltMesh{std::move(rb.pts), std::move(out)};
}

}  // namespace

// Returns the new mesh or a text saying why the thread could not be rebuilt; the input is left
// unchanged in both cases. Input points keep their indices, and new points follow them.
std::variant<RebuiltMesh, std::string> rebuild_thread(const Points& points, const std::vector<Triangle>& triangles,
                                                      std::span<const Id> seeds, const ThreadFrame& frame,
                                                      double end_z) {
    if (!(frame.pitch < 0)) return rebuild_right_handed(points, triangles, seeds, frame, end_z);
    // A left-handed thread is rebuilt as its mirror image in the plane of the
    // axis and ref_dir: a right-handed thread of the same profile (phases keep
    // their values), whose facets are turned over so that they still face out.
    const Vec3 w = step::cross(frame.axis, frame.ref_dir);
    // A reflection is its own inverse, so the same function takes the new points back. It relies
    // on w having unit length.
    const auto mirror = [&](const Vec3& q) {
        return step::sub(q, step::scale(w, 2 * step::dot(step::sub(q, frame.origin), w)));
    };
    Points mirrored;
    mirrored.reserve(points.size());
    for (const Vec3& q : points) mirrored.push_back(mirror(q));
    std::vector<Triangle> turned = triangles;
    // Reflecting turns each facet inside out, and swapping two corners undoes that. The order of
    // the triangles stays the same, so the seeds still name the right ones.
    for (Triangle& t : turned) std::swap(t[1], t[2]);
    ThreadFrame right = frame;
    right.pitch = -frame.pitch;
    auto result = rebuild_right_handed(mirrored, turned, seeds, right, end_z);
    if (auto* m = std::get_if<RebuiltMesh>(&result)) {
        // Input points are restored from the originals, since reflecting them twice could change
        // their last digits. Only points added by the rebuild are reflected back.
        for (std::size_t i = 0; i < m->points.size(); ++i)
            m->points[i] = i < points.size() ? points[i] : mirror(m->points[i]);
        for (Triangle& t : m->triangles) std::swap(t[1], t[2]);
    }
    return result;
}

}  // namespace qel::facet
