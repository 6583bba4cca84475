// The spline of a seam: the curve where the surfaces of two faces meet, followed
// by a clamped uniform cubic B-spline edge that stays within a small part of the
// tolerance of both surfaces.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "qel/step/geometry.hpp"

namespace qel::facet {

// What moving a point onto a seam needs: the two surfaces (A first), the
// tolerance, the one-surface mode (a curve on A that stays near B) and the share
// of the tolerance the result may stray from B in that mode.
struct SeamContext {
    const step::Surface* a = nullptr;
    const step::Surface* b = nullptr;
    double tol = 0;
    bool one_surface = false;
    double reach = 0;  // 0.3 in the one-surface mode, 0.03 otherwise
};

// A polyline with its cumulative chord lengths (lengths[0] = 0) and its length.
struct ChordPolyline {
    std::vector<step::Vec3> points;
    std::vector<double> lengths;
    double total = 0;
};
ChordPolyline chord_polyline(std::vector<step::Vec3> points);

// The point moved onto the seam (or, in the one-surface mode, projected onto A
// near B); nothing when a distance is undefined, the point does not converge or
// it would have to move more than 10 tol.
std::optional<step::Vec3> seam_point(const step::Vec3& q0, const SeamContext& ctx);

// seam_point of the polyline point at arc-length fraction f; a failure also sets
// `failed`. A polyline of fewer than two points is an internal fault.
std::optional<step::Vec3> seam_point_at(double f, const ChordPolyline& line, const SeamContext& ctx,
                                        bool& failed);

// The poles (6, 9, 15, 27 or 51: the first count that follows the seam within
// the reach) of the spline along the seam of A and B near the run points;
// nothing when no count does. An empty run is an internal fault.
std::optional<std::vector<step::Vec3>> fit_seam_spline(const step::Surface& a, const step::Surface& b,
                                                       std::span<const step::Vec3> run, double tol,
                                                       bool one_surface);

// Whether a spline is fitted to the seam of faces on these surfaces: not
// between two planes, nor between a height field and anything but a pipe or an
// extrusion.
bool seam_spline_applies(const step::Surface& s, const step::Surface& t);

// fit_seam_spline in the two-surface mode and, when that fails beside a pipe or
// an extrusion, in the one-surface mode.
std::optional<std::vector<step::Vec3>> fit_seam_spline_either(const step::Surface& a, const step::Surface& b,
                                                              std::span<const step::Vec3> run, double tol);

}  // namespace qel::facet
