// Circle, cone-section and torus fits to points. The circle fits use at most 400
// points (a longer list is thinned to every ceil(n/400)-th point from the first)
// and at most 10 Gauss-Newton steps.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "qel/step/geometry.hpp"

namespace qel::facet {

struct Circle2 {
    step::Vec2 center{};
    double r = 0;
};

// Algebraic (Kasa) fit; nothing for fewer than 3 points, a singular system or
// a non-positive squared radius.
std::optional<Circle2> fit_circle_kasa(std::span<const step::Vec2> points);

// Geometric least-squares fit started from the algebraic one; radius >= 0.
std::optional<Circle2> fit_circle(std::span<const step::Vec2> points);

// The stride at which the fits above thin n points: they use every
// stride-th point from the first (stride 1 up to 400 points). A caller that
// builds its points only to fit them can build just those.
std::size_t circle_fit_stride(std::size_t n);

// Circle whose radius varies linearly with height: radius r0 + k (h - h0) about
// `center`, fitted to points (x, y, h). Refined from the plain circle fit of the
// (x, y) points and, where the heights vary, also from an algebraic fit that
// lets the radius change with the height; the second wins only when it fits
// clearly better. Nothing when r0 comes out <= 0.
struct ConeCircle {
    step::Vec2 center{};
    double r0 = 0;
    double k = 0;
};
std::optional<ConeCircle> fit_cone_circle(std::span<const step::Vec3> points, double h0);

// Gauss-Newton refinement (at most 12 steps) of a torus to points, from the start
// centre c, unit axis a, major and minor radius. The refined centre and axis are
// also written back into c and a; the minor radius comes back as a magnitude.
struct TorusFit {
    step::Vec3 center{};
    step::Vec3 axis{};
    double major = 0;
    double minor = 0;
};
TorusFit refine_axis(std::span<const step::Vec3> points, step::Vec3& c, step::Vec3& a, double major,
                     double minor);

}  // namespace qel::facet
