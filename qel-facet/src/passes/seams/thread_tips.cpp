// Splitting the chords at the thin tips of helicoid faces onto the curves
// their faces meet along. Where a flank ends at an end plane, its corner with
// the crest or root meets the plane at the helix angle, a few degrees: the
// flank ends in a wedge that, a sixteenth of a turn from the tip, is no wider
// than the sag of a chord over that sixteenth. The chords along the end plane
// and along the corner then cross once laid onto the helicoid. On a flank
// whose loops cross, a node at the middle of each chord at such a tip, placed
// where the chord's two surfaces meet, takes the sag off; the half at the tip,
// where the wedge is thinnest, is split again. A node on the true curve can
// still come to lie past another chord of a face beside the tip, so a tip's
// splits stand only when none of the faces they touch crosses itself.
#include "qel/facet/passes/thread_tips.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qel/core/env.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_split.hpp"
#include "qel/step/surface_eval.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr double kTipEdgeCos = 0.966;      // two chords at a node within 15 degrees make a tip
constexpr double kTipFirstSag = 0.5;       // a chord at a tip sagging more than this share of tol is split,
constexpr double kTipSagShare = 0.125;     // ... and its half at the tip again while it sags more than this,
constexpr double kTipMoveShare = 0.25;     // ... unless its middle would move more than this share of its length
constexpr double kTipEndPlaneCos = 0.999;  // a plane whose normal is this near the axis lies across it
constexpr int kTipRounds = 3;              // splits of the half at the tip at most
constexpr int kMeetSteps = 64;             // alternating projections onto the two surfaces at most
constexpr double kMeetStep = 1e-9;         // a step this short (model units) has reached both surfaces

// The point of the surface near q: the closest point of an analytic surface,
// for a helicoid the point at q's own surface coordinates.
std::optional<Vec3> onto(const step::Surface& s, const Vec3& q) {
    if (std::holds_alternative<step::Helicoid>(s)) {
        const std::optional<step::Vec2> uv = step::helicoid_uv(s, q);
        if (!uv) return std::nullopt;
        const std::optional<step::HelicoidPoint> h = step::helicoid_point(s, (*uv)[0], (*uv)[1]);
        if (!h) return std::nullopt;
        return h->point;
    }
    return project_to_surface(s, q);
}

// Where the two surfaces meet near q, by projecting onto each in turn.
std::optional<Vec3> meeting(const step::Surface& a, const step::Surface& b, Vec3 q) {
    for (int i = 0; i < kMeetSteps; ++i) {
        const std::optional<Vec3> qa = onto(a, q);
        if (!qa) return std::nullopt;
        const std::optional<Vec3> qb = onto(b, *qa);
        if (!qb) return std::nullopt;
        const double step = step::norm(step::sub(*qb, q));
        q = *qb;
        if (step < kMeetStep && step::norm(step::sub(*qa, *qb)) < kMeetStep) return q;
    }
    return std::nullopt;
}

// The straight edges of the live faces with an end at v, ascending.
std::vector<Id> straight_edges_at(const Polyhedron& p, const EdgeFaces& incidence, Id v) {
    std::vector<Id> out;
    for (const auto& [edge, uses] : incidence) {
        const step::Edge& e = qel::at(p.edges, edge);
        if ((e.a == v || e.b == v) && step::holds_alternative<step::Line>(e.curve) && uses.size() == 2)
            out.push_back(edge);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Whether the face's loops, laid onto its surface, cross.
bool crosses(const Polyhedron& p, Id f) {
    const auto& face = qel::at(p.faces, f);
    if (!face) return false;
    const std::uint64_t n = projected_uv_crossings(p, *face);
    return n > 0 && n != winds_alone;
}

// The tips of helicoid faces whose loops cross: the nodes at which the
// outline turns back within the tip angle, each with the helicoid's axis.
std::map<Id, Vec3> tips(const Polyhedron& p) {
    std::map<Id, Vec3> out;
    for (Id f = 0; f < p.faces.size(); ++f) {
        const auto& face = p.faces[f];
        if (!face || !std::holds_alternative<step::Helicoid>(face->surface) || !crosses(p, f)) continue;
        for (const step::Loop& loop : face->loops) {
            const std::size_t n = loop.size();
            if (n < 3) continue;
            for (std::size_t i = 0; i < n; ++i) {
                const step::EdgeUse& in = loop[i];
                const step::EdgeUse& out_use = loop[(i + 1) % n];
                const Id v = step::use_end(qel::at(p.edges, in.edge), in);
                const Id before = step::use_start(qel::at(p.edges, in.edge), in);
                const Id after = step::use_end(qel::at(p.edges, out_use.edge), out_use);
                const Vec3& x = qel::at(p.vertices, v);
                const Vec3 d1 = step::unit_or_zero(step::sub(qel::at(p.vertices, before), x));
                const Vec3 d2 = step::unit_or_zero(step::sub(qel::at(p.vertices, after), x));
                if (step::dot(d1, d2) > kTipEdgeCos)
                    out.emplace(v, step::unit_or_zero(std::get<step::Helicoid>(face->surface).axis));
            }
        }
    }
    return out;
}

// Whether a face at a tip carries a surface of the thread: a helicoid, a
// cylinder (crest or root), or an end plane across the axis. A plane along
// the axis is a leftover of facets, whose outline a node on its meeting with
// the flank can leave.
bool thread_surface(const step::Surface& s, const Vec3& axis) {
    if (std::holds_alternative<step::Helicoid>(s) || std::holds_alternative<step::Cylinder>(s)) return true;
    const auto* plane = std::get_if<step::Plane>(&s);
    return plane && std::abs(step::dot(step::unit_or_zero(plane->normal), axis)) >= kTipEndPlaneCos;
}

}  // namespace

unsigned split_thread_tips(Polyhedron& p, double tol) {
    const std::map<Id, Vec3> at = tips(p);
    if (at.empty()) return 0;
    const bool trace = switch_on("QF_TRACE");
    unsigned count = 0;
    for (const auto& [v, axis] : at) {
        const EdgeFaces incidence = edge_faces(p.faces);
        // The splits at one tip are one trial edit, kept only when no face
        // on a split edge crosses itself afterwards: a node on the true curve
        // can come to lie past another chord of a face beside the tip.
        begin(p);
        std::set<Id> touched;
        unsigned here = 0;
        for (Id edge : straight_edges_at(p, incidence, v)) {
            const auto& uses = incidence.at(edge);
            const auto& fa = qel::at(p.faces, uses[0].face);
            const auto& fb = qel::at(p.faces, uses[1].face);
            if (!fa || !fb || !thread_surface(fa->surface, axis) || !thread_surface(fb->surface, axis)) continue;
            const Id face_a = uses[0].face, face_b = uses[1].face;
            const step::Surface sa = fa->surface, sb = fb->surface;
            for (int round = 0; round < kTipRounds; ++round) {
                const step::Edge& e = qel::at(p.edges, edge);
                const Id w = e.a == v ? e.b : e.a;
                const Vec3& x = qel::at(p.vertices, v);
                const Vec3& y = qel::at(p.vertices, w);
                const Vec3 mid = step::scale(step::add(x, y), 0.5);
                const std::optional<Vec3> t = meeting(sa, sb, mid);
                if (!t) break;
                const double sag = step::norm(step::sub(*t, mid));
                const double least = (round == 0 ? kTipFirstSag : kTipSagShare) * tol;
                if (!(sag > least) || sag > kTipMoveShare * step::norm(step::sub(x, y))) break;
                const Id node = p.vertices.size();
                p.vertices.push_back(*t);
                split_edge(p, edge, node);
                touched.insert(face_a);
                touched.insert(face_b);
                ++here;
                if (trace)
                    trace_out("thread tip " + std::to_string(v) + ": edge " + std::to_string(edge) + " split at node " +
                              std::to_string(node) + ", sag " + fixed_text(sag / tol, 2) + " tol");
                const auto half = p.edge_map.find(pair_key(v, node));
                if (half == p.edge_map.end()) break;
                edge = half->second;
            }
        }
        const bool sound = std::none_of(touched.begin(), touched.end(), [&](Id f) { return crosses(p, f); });
        if (here > 0 && sound) {
            commit(p);
            count += here;
        } else {
            rollback(p);
        }
    }
    return count;
}

}  // namespace qel::facet
