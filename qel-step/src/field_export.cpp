/*
 * Writes height fields and extrusions as B-spline surfaces. Both functions first check the
 * surface's kind, then write each pole as a point and keep the returned ids in a net indexed by u,
 * then v. The points have to go out first, because write_bspline_surface takes their ids together
 * with the knot texts.
 */
#include "qel/core/fault.hpp"
#include "qel/step/surface_export.hpp"

namespace qel::step {

std::uint64_t write_heightfield_surface(StepWriter& w, const Surface& surface) {
    const auto* hf = std::get_if<HeightField>(&surface);
    if (!hf) fault("unreachable kind");
    const std::size_t nu = hf->nu, nv = hf->nv;
    // The heights are the control values of a clamped cubic grid, so placed
    // at the Greville abscissae they are the poles of the surface itself.
    const Vec3 up = cross(hf->x, hf->y);
    std::vector<std::vector<std::uint64_t>> net(nu);
    for (std::size_t i = 0; i < nu; ++i) {
        const double s = hf->u[0] + hf->u[1] * greville(i, nu);
        for (std::size_t j = 0; j < nv; ++j) {
            const double t = hf->v[0] + hf->v[1] * greville(j, nv);
            // Heights are stored with v running fastest: for nv = 4, pole i = 2, j = 1 takes h[9].
            const Vec3 p = add(add(add(hf->origin, scale(hf->x, s)), scale(hf->y, t)),
                               scale(up, qel::at(hf->h, i * nv + j)));
            net[i].push_back(write_point(w, p));
        }
    }
    BsplineSurfaceText form;
    std::tie(form.u_mults, form.u_knots) = clamped_knot_texts(nu);
    std::tie(form.v_mults, form.v_knots) = clamped_knot_texts(nv);
    return write_bspline_surface(w, net, form);
}

std::uint64_t write_extrusion_surface(StepWriter& w, const Surface& surface) {
    const auto* ex = std::get_if<Extrusion>(&surface);
    if (!ex) fault("unreachable kind");
    const std::size_t n = ex->curve.size();
    if (n == 0) fault("extrusion profile without points");
    // A closed profile repeats its first three points as extra poles, so the cubic runs smoothly
    // over its own start.
    const std::size_t poles = ex->closed ? n + 3 : n;
    BsplineSurfaceText form;
    form.degree_v = 1;
    form.u_closed = ex->closed;
    if (ex->closed) {
        // A cubic needs four more knots than poles, hence n + 7 for n + 3 poles: five points give
        // 8 poles and knots 0 to 11.
        std::vector<std::string> mults(n + 7, "1"), knots;
        for (std::size_t k = 0; k < n + 7; ++k) knots.push_back(step_real(static_cast<double>(k)));
        form.u_mults = join_texts(mults);
        form.u_knots = join_texts(knots);
    } else {
        std::tie(form.u_mults, form.u_knots) = clamped_knot_texts(n);
    }
    // Two poles at degree 1 make a straight ruling, and with h as knots, v is the offset along
    // dir.
    form.v_mults = "2,2";
    form.v_knots = step_real(ex->h[0]) + "," + step_real(ex->h[1]);

    std::vector<std::vector<std::uint64_t>> net(poles);
    for (std::size_t l = 0; l < poles; ++l) {
        const Vec3& p = ex->curve[l % n];
        net[l].push_back(write_point(w, add(p, scale(ex->dir, ex->h[0]))));
        net[l].push_back(write_point(w, add(p, scale(ex->dir, ex->h[1]))));
    }
    return write_bspline_surface(w, net, form);
}

}  // namespace qel::step
