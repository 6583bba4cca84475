// The thread operations: thread_info reads the numbers of the thread a face
// belongs to, thread_norm proposes how its nodes would move onto an ideal ISO
// 60 degree or trapezoidal 30 degree profile, and rethread re-meshes the ends of
// an external thread as exact helical rows for display. None of them changes
// the model: they read it in place and write only their output lists.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "boundary.hpp"
#include "dovrakin_core.h"
#include "face_region.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/mesh/weld.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/thread/thread_collect.hpp"
#include "qel/facet/thread/thread_detect.hpp"
#include "qel/facet/thread/thread_rebuild.hpp"

namespace dovrakin {
namespace {

using qel::facet::Id;
using qel::facet::ThreadProfile;
using qel::step::Vec2;
using qel::step::Vec3;

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kFlankShare = 0.3;       // a profile edge rising more than this share of the depth is a flank
constexpr double kPitchSlack = 0.03;      // a nominal pitch this far from the measured one is refused
constexpr int kToothSamples = 720;        // phase samples that locate the tooth
constexpr double kIsoHeight = 0.8660254037844386;  // H / P of the ISO 60 degree triangle
constexpr double kTan15 = 0.2679491924311227;      // flank slope of the 30 degree trapezoidal profile
constexpr double kPointGap = 4e-4;        // profile points closer than this to a line or a neighbour go
constexpr double kFlatShare = 0.02;       // a profile edge rising less than this share of the depth is flat
constexpr double kFlatReach = 0.03;       // flat ends move to mesh nodes within this share of a pitch
constexpr double kEndAlign = 0.999;       // |normal . axis| of an end plane

// The thread of the region's smallest face.
std::optional<ThreadProfile> region_thread(const Model& m, const qel::facet::FaceSet& region) {
    if (region.empty()) return std::nullopt;
    return qel::facet::collect_thread(m.polyhedron, *region.begin());
}

struct Extent {
    double lo = std::numeric_limits<double>::quiet_NaN();
    double hi = std::numeric_limits<double>::quiet_NaN();
};
// Smallest and largest radius of a profile, NaN passed over.
Extent radii(const std::vector<Vec2>& profile) {
    Extent e;
    for (const Vec2& q : profile) {
        e.lo = std::fmin(e.lo, q[1]);
        e.hi = std::fmax(e.hi, q[1]);
    }
    return e;
}

// The included flank angle in degrees: the two steepest-rising edges' half
// angles from the radial direction, summed (one flank counts twice); NaN
// without a flank.
double flank_angle(const std::vector<Vec2>& poly) {
    const Extent r = radii(poly);
    const double h = kFlankShare * (r.hi - r.lo);
    std::vector<std::pair<double, double>> flanks;  // (dr, dx)
    for (std::size_t i = 0; i + 1 < poly.size(); ++i) {
        const double dr = std::abs(poly[i + 1][1] - poly[i][1]), dx = std::abs(poly[i + 1][0] - poly[i][0]);
        if (dr > h) flanks.emplace_back(dr, dx);
    }
    if (flanks.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::stable_sort(flanks.begin(), flanks.end(),
                     [](const auto& a, const auto& b) { return qel::total_less(b.first, a.first); });
    const std::size_t taken = std::min<std::size_t>(flanks.size(), 2);
    double sum = 0;
    for (std::size_t i = 0; i < taken; ++i) sum += std::atan2(flanks[i].second, flanks[i].first);
    return 2 * sum / static_cast<double>(taken) * 180 / std::numbers::pi;
}

// Radius of a polyline profile of period T at phase u: the first segment that
// reaches u shifted up by whole periods to its start; `fallback` when none.
double radius_at(const std::vector<Vec2>& pts, double T, double u, double fallback) {
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        const Vec2 a = pts[i], b = pts[i + 1];
        const double s = std::ceil((a[0] - u) / T) * T + u;
        if (b[0] >= s) return a[1] + (s - a[0]) * (b[1] - a[1]) / std::max(b[0] - a[0], 1e-300);
    }
    return fallback;
}

// The phase of the tooth's middle: the circular mean of the phases where the
// measured profile stands out (external) or in (internal).
double tooth_phase(const ThreadProfile& t, double a, double rmid) {
    double ss = 0, sc = 0;
    for (int k = 0; k < kToothSamples; ++k) {
        const double s = t.polygon[0][0] + a * k / kToothSamples;
        const double r = radius_at(t.polygon, a, s, t.polygon[0][1]);
        if (t.internal ? !(r > rmid) : r > rmid) {
            ss += std::sin(kTwoPi * s / a);
            sc += std::cos(kTwoPi * s / a);
        }
    }
    double c = std::fmod(std::atan2(ss, sc) / kTwoPi * a, a);
    if (c < 0) c += a;
    return c;
}

// The six corners of the ideal profile over one pitch P centred on phase ap.
std::vector<Vec2> ideal_corners(std::uint32_t kind, double R, double P, double ap, bool internal) {
    double minor, flat_major, flat_minor;
    if (kind == 1) {
        minor = R - P / 2;
        flat_major = P / 2 - kTan15 * P / 2;
        flat_minor = flat_major;
    } else {
        minor = R - 5.0 / 8 * kIsoHeight * P;
        flat_major = P / 8;
        flat_minor = P / 4;
    }
    const double r_mid = internal ? minor : R, f_mid = internal ? flat_minor : flat_major;
    const double r_end = internal ? R : minor, f_end = internal ? flat_major : flat_minor;
    return {{ap - P / 2, r_end},         {ap - P / 2 + f_end / 2, r_end}, {ap - f_mid / 2, r_mid},
            {ap + f_mid / 2, r_mid},     {ap + P / 2 - f_end / 2, r_end}, {ap + P / 2, r_end}};
}

Vec3 radial_of(const ThreadProfile& t, const Vec3& q) {
    const Vec3 d = qel::step::sub(q, t.origin);
    return qel::step::sub(d, qel::step::scale(t.axis, qel::step::dot(t.axis, d)));
}

// thread_norm after its argument checks: the moves of the thread's nodes and of
// the thin facets' nodes around it, as (node, new position).
std::vector<std::pair<Id, Vec3>> norm_moves(const Model& m, const ThreadProfile& t, std::uint32_t kind, double D,
                                            double P) {
    const auto& p = m.polyhedron;
    const double pm = t.pitch, a = std::abs(pm);
    const auto [zmin, zmax] = qel::facet::axial_extent(p, t);
    const double zmid = (zmin + zmax) / 2;
    const double tol = m.tol_mm / 10;
    const Extent r = radii(t.polygon);
    const double rmid = (r.lo + r.hi) / 2;
    const double c = tooth_phase(t, a, rmid);
    const double ps = std::isnan(pm) ? pm : std::copysign(P, pm);
    const double ap = zmid - ps * (zmid - c) / pm;
    const std::vector<Vec2> ideal = ideal_corners(kind, D / 2, P, ap, t.internal);
    const qel::facet::Helix measured{t.origin, t.axis, pm}, fresh{t.origin, t.axis, ps};

    // Substantial faces per node: what a moved node must not leave.
    const qel::facet::Provider provider = qel::facet::build_provider(p);
    const std::set<Id> thread_faces(t.faces.begin(), t.faces.end());
    std::unordered_map<Id, std::vector<Id>, qel::facet::IdHash> holders;
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f] || thread_faces.contains(f)) continue;
        const bool thin = f < provider.faces.size() && provider.faces[f] && qel::facet::thin_facet(*provider.faces[f]);
        if (thin) continue;
        for (const Id v : qel::facet::face_nodes(p, f)) holders[v].push_back(f);
    }
    const auto stays_on_faces = [&](Id v, const Vec3& q) {
        const auto it = holders.find(v);
        if (it == holders.end()) return true;
        for (const Id f : it->second) {
            const auto d = qel::facet::surface_distance(qel::at(p.faces, f)->surface, q);
            if (!d || *d > tol / 10) return false;
        }
        return true;
    };

    std::vector<Id> thread_nodes;
    for (const Id f : t.faces) {
        const auto nodes = qel::facet::face_nodes(p, f);
        thread_nodes.insert(thread_nodes.end(), nodes.begin(), nodes.end());
    }
    std::sort(thread_nodes.begin(), thread_nodes.end());
    thread_nodes.erase(std::unique(thread_nodes.begin(), thread_nodes.end()), thread_nodes.end());
    const std::set<Id> thread_set(thread_nodes.begin(), thread_nodes.end());
    std::vector<Id> around = qel::facet::ids_not_in(p, provider, thread_faces, thread_set);
    std::sort(around.begin(), around.end());
    around.erase(std::unique(around.begin(), around.end()), around.end());
    const double hw = (r.hi - r.lo) / 2;
    around = qel::facet::nodes_in_band(p.vertices, measured, {zmin, zmax}, {r.lo, r.hi}, hw, around);

    std::vector<std::pair<Id, Vec3>> moves;
    for (const Id v : around) {
        const Vec3& q = qel::at(p.vertices, v);
        const double u_m = qel::facet::helix_coords(measured, q).phase;
        const double u_n = qel::facet::helix_coords(fresh, q).phase;
        const double r_ideal = radius_at(ideal, P, u_n, ideal[0][1]);
        const double r_meas = radius_at(t.polygon, a, u_m, t.polygon[0][1]);
        if (std::abs(r_ideal - r_meas) <= tol / 2) continue;
        const Vec3 radial = radial_of(t, q);
        const double len = qel::step::norm(radial);
        if (len < 1e-12) continue;
        const Vec3 moved = qel::step::add(q, qel::step::scale(radial, (r_ideal - r_meas) / len));
        if (stays_on_faces(v, moved)) moves.emplace_back(v, moved);
    }
    for (const Id v : thread_nodes) {
        const Vec3& q = qel::at(p.vertices, v);
        const Vec3 radial = radial_of(t, q);
        const double len = qel::step::norm(radial);
        if (len < 1e-12) continue;
        const auto [u, rq] = qel::facet::helix_coords(fresh, q);
        std::optional<std::size_t> best;
        double best_d = 0, best_w = 0;
        for (std::size_t k = 0; k < ideal.size(); ++k) {
            double w = std::fmod(ideal[k][0] - u + P / 2, P);
            if (w < 0) w += P;
            w -= P / 2;
            const double d = std::hypot(w, ideal[k][1] - rq);
            if (d <= tol && (!best || d < best_d)) {
                best = k;
                best_d = d;
                best_w = w;
            }
        }
        double axial = qel::step::dot(t.axis, qel::step::sub(q, t.origin));
        double radius;
        if (best) {
            axial += best_w;
            radius = ideal[*best][1];
        } else {
            radius = radius_at(ideal, P, u, ideal[0][1]);
        }
        const Vec3 moved = qel::step::add(qel::step::add(t.origin, qel::step::scale(t.axis, axial)),
                                          qel::step::scale(radial, radius / len));
        if (stays_on_faces(v, moved)) moves.emplace_back(v, moved);
    }
    return moves;
}

// Points x 10 as the rethread traces print them: [[phase, radius], ...].
std::string profile_text(const std::vector<Vec2>& pts) {
    std::string out = "[";
    for (std::size_t i = 0; i < pts.size(); ++i) {
        if (i) out += ", ";
        out += "[" + qel::real_text(pts[i][0] * 10) + ", " + qel::real_text(pts[i][1] * 10) + "]";
    }
    return out + "]";
}

// The helix frame of rethread, from the thread face's helicoid.
qel::facet::ThreadFrame rethread_frame(const Model& m, const ThreadProfile& t, Id face) {
    const auto& h = std::get<qel::step::Helicoid>(qel::at(m.polyhedron.faces, face)->surface);
    qel::facet::ThreadFrame f;
    f.origin = h.origin;
    f.axis = qel::step::normalized(h.axis);
    f.ref_dir = qel::step::normalized(qel::step::sub(h.ref_dir, qel::step::scale(f.axis, qel::step::dot(h.ref_dir, f.axis))));
    f.pitch = h.pitch;
    if (t.polygon.empty()) qel::fault("thread profile without points");
    f.profile.assign(t.polygon.begin(), t.polygon.end() - 1);
    return f;
}

struct FrameCoords {
    double angle, radius, axial;
};
FrameCoords frame_coords(const qel::facet::ThreadFrame& f, const Vec3& q) {
    const Vec3 d = qel::step::sub(q, f.origin);
    const Vec3 w = qel::step::cross(f.axis, f.ref_dir);
    const double x = qel::step::dot(d, f.ref_dir), y = qel::step::dot(d, w);
    return {std::atan2(y, x), std::hypot(x, y), qel::step::dot(d, f.axis)};
}

// The working profile with points that add nothing removed, down to three.
void clean_profile(std::vector<Vec2>& pts, double P) {
    const auto removable = [&](std::size_t i) {
        const std::size_t n = pts.size();
        const Vec2 prev = i == 0 ? Vec2{pts[n - 1][0] - P, pts[n - 1][1]} : pts[i - 1];
        const Vec2 next = i + 1 == n ? Vec2{pts[0][0] + P, pts[0][1]} : pts[i + 1];
        const Vec2 q = pts[i];
        const double chord = std::hypot(next[0] - prev[0], next[1] - prev[1]);
        const double off = std::abs(qel::step::orient2(prev, next, q)) / std::max(chord, 1e-12);
        return off < kPointGap || std::hypot(q[0] - prev[0], q[1] - prev[1]) < kPointGap;
    };
    if (pts.size() < 4) return;
    bool removed = true;
    while (removed && pts.size() > 3) {
        removed = false;
        for (std::size_t k = 1; k <= pts.size(); ++k) {
            const std::size_t i = k % pts.size();
            if (removable(i)) {
                pts.erase(pts.begin() + static_cast<std::ptrdiff_t>(i));
                removed = true;
                break;
            }
        }
    }
}

// The pitch that lays the mesh nodes at the profile corners best on their
// helices: for every corner, the nodes within kPointGap of its radius whose
// helix passes within kFlatReach pitches of it, each at its unwrapped turn
// (angle / 2 pi plus its whole turns from the corner); the slope of the
// least-squares lines of axial position over turn, one line per corner with a
// common slope. The helicoid's pitch comes from a fit that can be a thousandth
// of its length off; over a few turns that moves the rows off the corners'
// helices by more than the rebuild's row test allows, while the rows
// themselves give the pitch to rounding. `pitch` stays when no corner has nodes
// spanning a turn or the slope is more than kPitchSlack away from it.
double row_pitch(const std::vector<Vec2>& pts, double pitch, const std::vector<FrameCoords>& nodes) {
    const double P = std::abs(pitch);
    double stt = 0, stz = 0;
    std::vector<std::pair<double, double>> row;  // (turn, axial)
    for (const Vec2& k : pts) {
        row.clear();
        for (const FrameCoords& c : nodes) {
            if (!(std::abs(c.radius - k[1]) < kPointGap)) continue;
            const double u = c.angle * pitch / -kTwoPi + c.axial;  // where the node's helix crosses angle 0
            const double turns = std::round((u - k[0]) / P);
            if (!(std::abs(u - k[0] - turns * P) <= kFlatReach * P)) continue;
            row.emplace_back(c.angle / kTwoPi + (pitch < 0 ? -turns : turns), c.axial);
        }
        if (row.empty()) continue;
        double mt = 0, mz = 0;
        for (const auto& [t, z] : row) {
            mt += t;
            mz += z;
        }
        mt /= static_cast<double>(row.size());
        mz /= static_cast<double>(row.size());
        for (const auto& [t, z] : row) {
            stt += (t - mt) * (t - mt);
            stz += (t - mt) * (z - mz);
        }
    }
    if (!(stt > 0)) return pitch;
    const double fitted = stz / stt;
    return std::abs(fitted / pitch - 1) <= kPitchSlack ? fitted : pitch;
}

// Crest and root flats widened to the mesh nodes found at their ends.
void refine_flats(std::vector<Vec2>& pts, double P, double p, const std::vector<FrameCoords>& nodes) {
    const Extent r = radii(pts);
    const double flat = kFlatShare * (r.hi - r.lo);
    const std::size_t n = pts.size();
    for (std::size_t i = 0; i < n; ++i) {
        const bool last = i + 1 == n;
        const double xi = pts[i][0], ri = pts[i][1];
        const double xj = last ? pts[0][0] + P : pts[i + 1][0], rj = last ? pts[0][1] : pts[i + 1][1];
        if (!(std::abs(ri - rj) <= flat)) continue;
        const double mid = (xi + xj) / 2;
        std::optional<double> start, end;
        for (const FrameCoords& c : nodes) {
            if (!(std::abs(c.radius - ri) <= kPointGap)) continue;
            double ph = std::fmod(c.angle * p / -kTwoPi + c.axial - mid + P / 2, P);
            if (ph < 0) ph += P;
            ph = ph - P / 2 + mid;
            if (std::abs(ph - xi) <= kFlatReach * P && (!start || ph < *start)) start = ph;
            if (std::abs(ph - xj) <= kFlatReach * P && (!end || ph > *end)) end = ph;
        }
        if (!start || !end) continue;
        pts[i][0] = *start;
        if (last) pts[0][0] = *end - P;
        else pts[i + 1][0] = *end;
    }
}

struct EndPlane {
    bool top = false;
    double at = 0;
};

// rethread after the thread was found: the new triangles, or a refusal.
std::variant<std::vector<float>, std::string> rethread_mesh(const State& s, const Model& m, const ThreadProfile& t,
                                                            Id face) {
    const auto& p = m.polyhedron;
    std::unordered_set<std::uint64_t> stl_set;
    for (const Id f : t.faces)
        for (const Id tri : qel::at(p.tris, f)) stl_set.insert(qel::at(m.tri_origin, tri));
    const qel::facet::FacetMesh weld = qel::facet::weld_positions(s.positions);
    std::vector<Id> seeds;
    for (Id i = 0; i < weld.triangles.size(); ++i)
        if (stl_set.contains(weld.origin[i])) seeds.push_back(i);
    if (t.internal) return std::string("internal threads are not rebuilt yet");

    qel::facet::ThreadFrame frame = rethread_frame(m, t, face);
    if (qel::switch_on("QF_TRACE")) qel::trace_err("rethread: profile " + profile_text(frame.profile));
    clean_profile(frame.profile, std::abs(frame.pitch));

    std::set<Id> vertex_ids;
    for (const Id i : seeds)
        for (const auto v : weld.triangles[i]) vertex_ids.insert(v);
    std::vector<FrameCoords> nodes;
    nodes.reserve(vertex_ids.size());
    for (const Id v : vertex_ids) nodes.push_back(frame_coords(frame, qel::at(weld.vertices, v)));
    // Nodes that only thread facets use: the rows, without the rims where the
    // thread meets its end planes.
    std::vector<char> elsewhere(weld.vertices.size(), 0);
    std::vector<char> is_seed(weld.triangles.size(), 0);
    for (const Id i : seeds) is_seed[i] = 1;
    for (Id i = 0; i < weld.triangles.size(); ++i)
        if (!is_seed[i])
            for (const auto v : weld.triangles[i]) qel::at(elsewhere, v) = 1;
    std::vector<FrameCoords> inner;
    for (const Id v : vertex_ids)
        if (!elsewhere[v]) inner.push_back(frame_coords(frame, qel::at(weld.vertices, v)));
    frame.pitch = row_pitch(frame.profile, frame.pitch, inner);
    const double pitch = frame.pitch, P = std::abs(pitch);
    refine_flats(frame.profile, P, pitch, nodes);
    std::stable_sort(frame.profile.begin(), frame.profile.end(),
                     [](const Vec2& a, const Vec2& b) { return qel::total_less(a[0], b[0]); });
    if (qel::switch_on("QF_TRACE")) qel::trace_err("rethread: refined " + profile_text(frame.profile));

    double zlo = std::numeric_limits<double>::quiet_NaN(), zhi = zlo;
    for (const FrameCoords& c : nodes) {
        zlo = std::fmin(zlo, c.axial);
        zhi = std::fmax(zhi, c.axial);
    }
    const Extent r = radii(frame.profile);
    const double r_out = r.hi + (r.hi - r.lo) / 2;
    std::vector<EndPlane> ends;
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        const auto* plane = std::get_if<qel::step::Plane>(&p.faces[f]->surface);
        if (!plane || !(std::abs(qel::step::dot(plane->normal, frame.axis)) >= kEndAlign)) continue;
        const auto fn = qel::facet::face_nodes(p, f);
        const bool across = std::any_of(fn.begin(), fn.end(), [&](Id v) {
            const double rv = frame_coords(frame, qel::at(p.vertices, v)).radius;
            return rv > r.lo && rv < r_out;
        });
        if (!across) continue;
        const double e = qel::step::dot(qel::step::sub(plane->origin, frame.origin), frame.axis);
        if (zhi - P / 2 < e && e < zhi + P) ends.push_back({true, e});
        else if (zlo - P < e && e < zlo + P / 2) ends.push_back({false, e});
    }
    std::stable_sort(ends.begin(), ends.end(), [](const EndPlane& a, const EndPlane& b) {
        if (a.top != b.top) return a.top;
        return qel::total_less(a.at, b.at);
    });
    ends.erase(std::unique(ends.begin(), ends.end(), [](const EndPlane& a, const EndPlane& b) { return a.top == b.top; }),
               ends.end());
    if (ends.empty()) return std::string("no end plane across the thread");

    qel::facet::Points points = weld.vertices;
    std::vector<qel::facet::Triangle> tris(weld.triangles.begin(), weld.triangles.end());
    for (const EndPlane& end : ends) {
        qel::facet::ThreadFrame pass = frame;
        double at = end.at;
        if (!end.top) {
            for (Vec2& q : pass.profile) q[0] = -q[0];
            std::stable_sort(pass.profile.begin(), pass.profile.end(),
                             [](const Vec2& a, const Vec2& b) { return qel::total_less(a[0], b[0]); });
            pass.axis = qel::step::scale(pass.axis, -1);
            at = -at;
        }
        auto result = qel::facet::rebuild_thread(points, tris, seeds, pass, at);
        if (auto* why = std::get_if<std::string>(&result)) return std::move(*why);
        auto& mesh = std::get<qel::facet::RebuiltMesh>(result);
        points = std::move(mesh.points);
        tris = std::move(mesh.triangles);
        seeds.resize(tris.size());
        for (Id i = 0; i < tris.size(); ++i) seeds[i] = i;
    }
    std::vector<float> out;
    out.reserve(tris.size() * 9);
    for (const auto& tri : tris)
        for (const Id v : tri)
            for (const double x : qel::at(points, v)) out.push_back(static_cast<float>(x * 10));
    return out;
}

}  // namespace
}  // namespace dovrakin

using dovrakin::State;

extern "C" {

int32_t thread_info(uint32_t tri) {
    return dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        State& s = dovrakin::state();
        const auto region = dovrakin::face_region(s, tri);
        if (!region) return -1;
        const auto t = dovrakin::region_thread(*s.model, *region);
        if (!t) return 0;
        const auto [zmin, zmax] = qel::facet::axial_extent(s.model->polyhedron, *t);
        const dovrakin::Extent r = dovrakin::radii(t->polygon);
        s.nbs = {20 * r.hi, 20 * r.lo, 10 * t->pitch, t->internal ? 1.0 : 0.0, dovrakin::flank_angle(t->polygon),
                 10 * (zmax - zmin)};
        return 1;
    });
}

int32_t thread_norm(uint32_t tri, uint32_t kind, double diameter_mm, double pitch_mm) {
    return dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        State& s = dovrakin::state();
        const auto region = dovrakin::face_region(s, tri);
        if (!region) return -1;
        const dovrakin::Model& m = *s.model;
        const auto t = dovrakin::region_thread(m, *region);
        if (!t) return -1;
        const double D = diameter_mm / 10, P = pitch_mm / 10;
        if (!(D > P && D > 0 && P > 0)) {
            s.why = "no such thread";
            return 1;
        }
        if (std::abs(P / std::abs(t->pitch) - 1) > dovrakin::kPitchSlack) {
            s.why = "the pitch differs too much";
            return 1;
        }
        const auto moves = dovrakin::norm_moves(m, *t, kind, D, P);
        std::unordered_map<qel::facet::Id, qel::step::Vec3> target(moves.begin(), moves.end());
        std::vector<std::int32_t> idx;
        std::vector<float> pos;
        double moved = 0;
        const auto& p = m.polyhedron;
        for (std::size_t i = 0; i < p.triangles.size(); ++i) {
            const auto stl = static_cast<std::uint32_t>(qel::at(m.tri_origin, i));
            for (std::uint32_t k = 0; k < 3; ++k) {
                const auto it = target.find(p.triangles[i][k]);
                if (it == target.end()) continue;
                idx.push_back(static_cast<std::int32_t>(3u * stl + k));
                for (int c = 0; c < 3; ++c) pos.push_back(static_cast<float>(it->second[c] * 10));
                const double d = 10 * qel::step::norm(qel::step::sub(it->second, qel::at(p.vertices, it->first)));
                moved = std::max(moved, d);
            }
        }
        s.moves_idx = std::move(idx);
        s.moves_pos = std::move(pos);
        s.moved = moved;
        return 0;
    });
}

int32_t rethread(uint32_t tri) {
    return dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        State& s = dovrakin::state();
        const auto region = dovrakin::face_region(s, tri);
        if (!region || !s.mesh) return -1;
        const auto t = dovrakin::region_thread(*s.model, *region);
        if (!t) return -1;
        auto result = dovrakin::rethread_mesh(s, *s.model, *t, *region->begin());
        if (auto* why = std::get_if<std::string>(&result)) {
            s.why = std::move(*why);
            return 0;
        }
        s.moves_pos = std::move(std::get<std::vector<float>>(result));
        return static_cast<std::int32_t>(s.moves_pos.size() / 9);
    });
}

}  // extern "C"
