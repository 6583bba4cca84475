// Moving a seam node. The vertex takes its new position; every arc that ends
// there turns its start direction (at its start vertex) or changes its sweep
// by the nearest whole-turn-equivalent angle (at its end vertex), so that its
// other end stays; every spline moves its end pole and, between two faces whose
// surfaces define a seam it can follow, is fitted to that seam again. A refit
// is kept only when its ends stay on the edge's vertices.
#include "qel/facet/arcs/seam_node.hpp"

#include <cmath>
#include <numbers>

#include "qel/core/angles.hpp"
#include "qel/core/fault.hpp"
#include "qel/facet/arcs/seam_spline.hpp"
#include "qel/step/bspline.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr int kRefitSamples = 16;   // the edited spline is sampled at sixteenths
constexpr double kEndDrift = 1e-9;  // a refit's ends must stay this close to the vertices

step::Arc moved_arc(step::Arc arc, const step::Edge& edge, Id v, const Vec3& p) {
    const Vec3 w = sub(p, arc.center);
    const Vec3 d = normalized(sub(w, scale(arc.axis, dot(w, arc.axis))));
    const double phi = std::atan2(dot(arc.axis, cross(arc.ref_dir, d)), dot(arc.ref_dir, d));
    if (v == edge.a) {
        arc.ref_dir = d;
        arc.sweep -= phi;
    } else {
        const double gap = phi - arc.sweep;
        arc.sweep = arc.sweep + gap - std::round(gap / kTwoPi) * kTwoPi;
    }
    return arc;
}

// The poles of a spline that follows the seam of the edge's two faces from
// vertex a to vertex b, or the edited poles when no such fit is found.
std::vector<Vec3> refit_poles(const Polyhedron& p, const EdgeFaces& edge_faces, Id e, std::vector<Vec3> poles,
                              double tol) {
    const step::Edge& edge = p.edges[e];
    const auto it = edge_faces.find(e);
    if (it == edge_faces.end() || it->second.size() != 2) return poles;
    const auto& s_face = qel::at(p.faces, it->second[0].face);
    const auto& t_face = qel::at(p.faces, it->second[1].face);
    if (!s_face || !t_face || !seam_spline_applies(s_face->surface, t_face->surface)) return poles;
    const step::Surface& s = s_face->surface;
    const step::Surface& t = t_face->surface;

    std::vector<Vec3> samples;
    samples.reserve(kRefitSamples + 1);
    for (int k = 0; k <= kRefitSamples; ++k)
        samples.push_back(step::bspline_point(poles, static_cast<double>(k) / kRefitSamples));
    const Vec3& va = qel::at(p.vertices, edge.a);
    const Vec3& vb = qel::at(p.vertices, edge.b);
    samples.front() = va;
    samples.back() = vb;

    const auto fitted = fit_seam_spline_either(s, t, samples, tol);
    if (fitted && norm(sub(fitted->front(), va)) < kEndDrift && norm(sub(fitted->back(), vb)) < kEndDrift)
        return *fitted;
    return poles;
}

}  // namespace

void move_seam_node(Polyhedron& p, const EdgeFaces& edge_faces, const NodeEdges& node_edges, Id v,
                    const Vec3& position, double tol) {
    qel::at(p.vertices, v) = position;
    const auto listed = node_edges.find(v);
    if (listed == node_edges.end()) return;
    for (const Id e : listed->second) {
        const step::Edge& edge = qel::at(p.edges, e);
        if (const auto* arc = get_if<step::Arc>(&edge.curve)) {
            if (edge.a == edge.b) continue;
            const step::Arc moved = moved_arc(*arc, edge, v, position);
            save_edge(p, e);
            p.edges[e].curve = moved;
        } else if (const auto* spline = get_if<step::Spline>(&edge.curve)) {
            std::vector<Vec3> poles = spline->poles;
            if (poles.empty()) fault("a spline without poles");
            if (v == edge.a) poles.front() = position;
            if (v == edge.b) poles.back() = position;
            poles = refit_poles(p, edge_faces, e, std::move(poles), tol);
            save_edge(p, e);
            p.edges[e].curve = step::Spline{std::move(poles)};
        }
    }
}

}  // namespace qel::facet
