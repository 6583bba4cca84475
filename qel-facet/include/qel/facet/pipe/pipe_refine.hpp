// Moving a pipe's spine poles and radius together so that its surface passes
// through given surface points: damped Gauss-Newton on the radial residuals
// with a bending penalty, stopped once every residual is within tol / 2.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qel/step/geometry.hpp"

namespace qel::facet {

// A point's spine parameter v, the unit direction from the spine point S(v)
// towards it, and its radial residual |p - S(v)| - r.
struct PipeResidual {
    double v = 0;
    step::Vec3 dir{};
    double res = 0;
};

// One row per point; nothing when some point has no (u, v) on the pipe.
std::optional<std::vector<PipeResidual>> pipe_residuals(std::span<const step::Vec3> poles, double r,
                                                        const step::Vec3& ref_dir, bool upright,
                                                        std::span<const step::Vec3> points);

// Sum of squared residuals plus w times the squared second differences of the poles.
double pipe_objective(double w, std::span<const step::Vec3> poles, std::span<const PipeResidual> rows);

struct RefinedSpine {
    std::vector<step::Vec3> poles;
    double r = 0;
    double worst = 0;  // largest |res| of the returned pipe
    int steps = 0;     // outer steps taken
};
// At most 25 damped steps. When the residuals of the starting pipe cannot be
// computed the input comes back with worst = +infinity. A caller that takes
// the fit only with worst <= tol passes may_give_up: the fit then also stops
// once it stalls (an accepted step lowers the objective by less than 2 %)
// with some residual still over 4 tol.
RefinedSpine refine_spine(std::vector<step::Vec3> poles, double r, const step::Vec3& ref_dir, bool upright,
                          std::span<const step::Vec3> points, double tol, bool may_give_up = false);

// refine_spine on a Pipe surface: the refined pipe (radius samples dropped) and
// its worst residual; nothing for another kind or a worst that is not finite.
std::optional<std::pair<step::Surface, double>> refine_pipe(const step::Surface& surface,
                                                            std::span<const step::Vec3> points, double tol);

// "[x,y,z]" per point, joined by ",", each coordinate the shortest plain
// decimal that reads back as the same double.
std::string points_json(std::span<const step::Vec3> points);

}  // namespace qel::facet
