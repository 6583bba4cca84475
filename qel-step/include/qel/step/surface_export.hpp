// Faces on the five sampled kinds are written as B_SPLINE_SURFACE_WITH_KNOTS
// entities after their control points. Each writer appends to the writer's
// text and returns the number of the surface entity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qel/step/geometry.hpp"
#include "qel/step/step_entity.hpp"

namespace qel::step {

// Greville abscissa of control point i of a clamped uniform cubic direction
// with n control points.
double greville(std::size_t i, std::size_t n);

// The n x n matrix mapping n control points of a clamped uniform cubic
// direction to the curve's points at the n Greville abscissae.
std::vector<std::vector<double>> collocation_rows(std::size_t n);

// Solves rows * X = points by Gaussian elimination with partial pivoting.
// No singularity test: a singular matrix gives values that are not finite.
std::vector<Vec3> solve_points(const std::vector<std::vector<double>>& rows,
                               const std::vector<Vec3>& points);

// (multiplicities, knot values) of a clamped uniform cubic direction with n
// control points, each joined by ",".
std::pair<std::string, std::string> clamped_knot_texts(std::size_t n);

// The B_SPLINE_SURFACE_WITH_KNOTS entity over a net of control-point entities
// (outer list u), not closed in v, without weights.
struct BsplineSurfaceText {
    int degree_u = 3;
    int degree_v = 3;
    bool u_closed = false;
    std::string u_mults, v_mults, u_knots, v_knots;
};
std::uint64_t write_bspline_surface(StepWriter& w, const std::vector<std::vector<std::uint64_t>>& net,
                                    const BsplineSurfaceText& form);

// A surface closed in u: point(u, t) for the angle u in [0, 2 pi) and t in
// [0, 1] is interpolated on an nu x nv grid and written periodic in u.
using SurfacePointRule = std::function<std::optional<Vec3>(double u, double t)>;
std::uint64_t write_periodic_surface(StepWriter& w, std::size_t nu, std::size_t nv,
                                     const SurfacePointRule& point);

std::uint64_t write_tubefield_surface(StepWriter& w, const Surface& surface);
// Whether a pipe is written closed round its spine (its angle range spans a
// full turn); otherwise its patch ends at the range's ends, where a reader
// lays every point beyond them.
bool pipe_written_whole(const Pipe& pipe);
std::uint64_t write_pipe_surface(StepWriter& w, const Surface& surface);
std::uint64_t write_heightfield_surface(StepWriter& w, const Surface& surface);
std::uint64_t write_extrusion_surface(StepWriter& w, const Surface& surface);
std::uint64_t write_helicoid_surface(StepWriter& w, const Surface& surface, double a0, double a1);

}  // namespace qel::step
