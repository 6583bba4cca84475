// The display rebuild of an external thread's ends: the thread's profile and
// helix are taken from its helicoid face, cleaned of points that add nothing,
// its pitch and flats are corrected from the mesh nodes on the rows, and each
// end next to an end plane across the thread is re-meshed as exact helical rows.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "qel/core/angles.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/scale.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/mesh/weld.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/thread/thread_operations.hpp"

namespace qel::facet {

using step::Vec2;
using step::Vec3;

namespace {

constexpr double kPointGap = 4e-4;        // profile points closer than this to a line or a neighbour go
constexpr double kFlatShare = 0.02;       // a profile edge rising less than this share of the depth is flat
constexpr double kFlatReach = 0.03;       // flat ends move to mesh nodes within this share of a pitch
constexpr double kEndAlign = 0.999;       // |normal . axis| of an end plane

// Points in millimetres as the rethread traces print them: [[phase, radius], ...].
std::string rethread_profile_text(const std::vector<Vec2>& pts) {
    std::string out = "[";
    for (std::size_t i = 0; i < pts.size(); ++i) {
        if (i) out += ", ";
        out += "[" + real_text(to_mm(pts[i][0])) + ", " + real_text(to_mm(pts[i][1])) + "]";
    }
    return out + "]";
}

// The helix frame of rethread, from the thread face's helicoid.
ThreadFrame rethread_frame(const Polyhedron& p, const ThreadProfile& t, Id face) {
    const auto& h = std::get<step::Helicoid>(at(p.faces, face)->surface);
    ThreadFrame f;
    f.origin = h.origin;
    f.axis = step::normalized(h.axis);
    f.ref_dir = step::normalized(step::sub(h.ref_dir, step::scale(f.axis, step::dot(h.ref_dir, f.axis))));
    f.pitch = h.pitch;
    if (t.polygon.empty()) fault("thread profile without points");
    f.profile.assign(t.polygon.begin(), t.polygon.end() - 1);
    return f;
}

struct FrameCoords {
    double angle, radius, axial;
};
FrameCoords frame_coords(const ThreadFrame& f, const Vec3& q) {
    const Vec3 d = step::sub(q, f.origin);
    const Vec3 w = step::cross(f.axis, f.ref_dir);
    const double x = step::dot(d, f.ref_dir), y = step::dot(d, w);
    return {std::atan2(y, x), std::hypot(x, y), step::dot(d, f.axis)};
}

// The working profile with points that add nothing removed, down to three.
void clean_profile(std::vector<Vec2>& pts, double P) {
    const auto removable = [&](std::size_t i) {
        const std::size_t n = pts.size();
        const Vec2 prev = i == 0 ? Vec2{pts[n - 1][0] - P, pts[n - 1][1]} : pts[i - 1];
        const Vec2 next = i + 1 == n ? Vec2{pts[0][0] + P, pts[0][1]} : pts[i + 1];
        const Vec2 q = pts[i];
        const double chord = std::hypot(next[0] - prev[0], next[1] - prev[1]);
        const double off = std::abs(step::orient2(prev, next, q)) / std::max(chord, 1e-12);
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
// spanning a turn or the slope is more than kThreadPitchSlack away from it.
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
    return std::abs(fitted / pitch - 1) <= kThreadPitchSlack ? fitted : pitch;
}

// Crest and root flats widened to the mesh nodes found at their ends.
void refine_flats(std::vector<Vec2>& pts, double P, double p, const std::vector<FrameCoords>& nodes) {
    const RadialSpan r = profile_radii(pts);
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

}  // namespace

std::variant<RebuiltMesh, std::string> rethread_mesh(const Polyhedron& p, std::span<const std::uint32_t> tri_origin,
                                                     std::span<const float> positions, const ThreadProfile& t,
                                                     Id face) {
    std::unordered_set<std::uint64_t> stl_set;
    for (const Id f : t.faces)
        for (const Id tri : at(p.tris, f)) stl_set.insert(at(tri_origin, tri));
    const FacetMesh weld = weld_positions(positions);
    std::vector<Id> seeds;
    for (Id i = 0; i < weld.triangles.size(); ++i)
        if (stl_set.contains(weld.origin[i])) seeds.push_back(i);
    if (t.internal) return std::string("internal threads are not rebuilt yet");

    ThreadFrame frame = rethread_frame(p, t, face);
    if (switch_on("QF_TRACE")) trace_err("rethread: profile " + rethread_profile_text(frame.profile));
    clean_profile(frame.profile, std::abs(frame.pitch));

    std::set<Id> vertex_ids;
    for (const Id i : seeds)
        for (const auto v : weld.triangles[i]) vertex_ids.insert(v);
    std::vector<FrameCoords> nodes;
    nodes.reserve(vertex_ids.size());
    for (const Id v : vertex_ids) nodes.push_back(frame_coords(frame, at(weld.vertices, v)));
    // Nodes that only thread facets use: the rows, without the rims where the
    // thread meets its end planes.
    std::vector<char> elsewhere(weld.vertices.size(), 0);
    std::vector<char> is_seed(weld.triangles.size(), 0);
    for (const Id i : seeds) is_seed[i] = 1;
    for (Id i = 0; i < weld.triangles.size(); ++i)
        if (!is_seed[i])
            for (const auto v : weld.triangles[i]) at(elsewhere, v) = 1;
    std::vector<FrameCoords> inner;
    for (const Id v : vertex_ids)
        if (!elsewhere[v]) inner.push_back(frame_coords(frame, at(weld.vertices, v)));
    frame.pitch = row_pitch(frame.profile, frame.pitch, inner);
    const double pitch = frame.pitch, P = std::abs(pitch);
    refine_flats(frame.profile, P, pitch, nodes);
    std::stable_sort(frame.profile.begin(), frame.profile.end(),
                     [](const Vec2& a, const Vec2& b) { return total_less(a[0], b[0]); });
    if (switch_on("QF_TRACE")) trace_err("rethread: refined " + rethread_profile_text(frame.profile));

    double zlo = std::numeric_limits<double>::quiet_NaN(), zhi = zlo;
    for (const FrameCoords& c : nodes) {
        zlo = std::fmin(zlo, c.axial);
        zhi = std::fmax(zhi, c.axial);
    }
    const RadialSpan r = profile_radii(frame.profile);
    const double r_out = r.hi + (r.hi - r.lo) / 2;
    std::vector<EndPlane> ends;
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        const auto* plane = std::get_if<step::Plane>(&p.faces[f]->surface);
        if (!plane || !(std::abs(step::dot(plane->normal, frame.axis)) >= kEndAlign)) continue;
        const auto fn = face_nodes(p, f);
        const bool across = std::any_of(fn.begin(), fn.end(), [&](Id v) {
            const double rv = frame_coords(frame, at(p.vertices, v)).radius;
            return rv > r.lo && rv < r_out;
        });
        if (!across) continue;
        const double e = step::dot(step::sub(plane->origin, frame.origin), frame.axis);
        if (zhi - P / 2 < e && e < zhi + P) ends.push_back({true, e});
        else if (zlo - P < e && e < zlo + P / 2) ends.push_back({false, e});
    }
    std::stable_sort(ends.begin(), ends.end(), [](const EndPlane& a, const EndPlane& b) {
        if (a.top != b.top) return a.top;
        return total_less(a.at, b.at);
    });
    ends.erase(std::unique(ends.begin(), ends.end(), [](const EndPlane& a, const EndPlane& b) { return a.top == b.top; }),
               ends.end());
    if (ends.empty()) return std::string("no end plane across the thread");

    Points points = weld.vertices;
    std::vector<Triangle> tris(weld.triangles.begin(), weld.triangles.end());
    for (const EndPlane& end : ends) {
        ThreadFrame pass = frame;
        double at = end.at;
        if (!end.top) {
            for (Vec2& q : pass.profile) q[0] = -q[0];
            std::stable_sort(pass.profile.begin(), pass.profile.end(),
                             [](const Vec2& a, const Vec2& b) { return total_less(a[0], b[0]); });
            pass.axis = step::scale(pass.axis, -1);
            at = -at;
        }
        auto result = rebuild_thread(points, tris, seeds, pass, at);
        if (auto* why = std::get_if<std::string>(&result)) return std::move(*why);
        auto& mesh = std::get<RebuiltMesh>(result);
        points = std::move(mesh.points);
        tris = std::move(mesh.triangles);
        seeds.resize(tris.size());
        for (Id i = 0; i < tris.size(); ++i) seeds[i] = i;
    }
    return RebuiltMesh{std::move(points), std::move(tris)};
}

}  // namespace qel::facet
