#include "corner_solids.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace qel::test {
namespace {

using facet::Id;

unsigned region_label(const std::array<double, 3>& q, const std::array<double, 3>& a) {
    int beyond = 0;
    for (int k = 0; k < 3; ++k) beyond += std::abs(q[k]) > a[k];
    auto sign = [](double x) { return x > 0 ? 1u : 0u; };
    if (beyond == 1)
        for (unsigned k = 0; k < 3; ++k)
            if (std::abs(q[k]) > a[k]) return 2 * k + sign(q[k]);
    if (beyond == 2)
        for (unsigned k = 0; k < 3; ++k)
            if (std::abs(q[k]) <= a[k]) return 6 + 4 * k + 2 * sign(q[(k + 1) % 3]) + sign(q[(k + 2) % 3]);
    return 18 + 4 * sign(q[0]) + 2 * sign(q[1]) + sign(q[2]);
}

}  // namespace

RoundedBox rounded_box(std::array<double, 3> a, std::array<double, 3> r, unsigned m, unsigned n) {
    RoundedBox box;
    const double rm = std::max({r[0], r[1], r[2]});
    std::array<std::vector<double>, 3> g;
    for (int k = 0; k < 3; ++k) {
        for (unsigned i = 0; i <= m; ++i) g[k].push_back(-a[k] - rm + rm * i / m);
        for (unsigned i = 1; i <= n; ++i) g[k].push_back(-a[k] + 2 * a[k] * i / n);
        for (unsigned i = 1; i <= m; ++i) g[k].push_back(a[k] + rm * i / m);
    }
    const unsigned cells = 2 * m + n;
    std::map<std::array<unsigned, 3>, Id> ids;
    auto vertex = [&](std::array<unsigned, 3> x) {
        auto [it, fresh] = ids.emplace(x, box.vertices.size());
        if (fresh) {
            step::Vec3 q{}, c{}, out{};
            for (int k = 0; k < 3; ++k) q[k] = g[k][x[k]];
            for (int k = 0; k < 3; ++k) c[k] = std::clamp(q[k], -a[k], a[k]);
            const step::Vec3 nn = step::unit_or_zero(step::sub(q, c));
            for (int k = 0; k < 3; ++k) out[k] = c[k] + r[k] * nn[k];
            box.vertices.push_back(out);
        }
        return it->second;
    };
    for (int k = 0; k < 3; ++k)
        for (int s = 0; s < 2; ++s) {
            const int i = (k + 1) % 3, j = (k + 2) % 3;
            for (unsigned u = 0; u < cells; ++u)
                for (unsigned v = 0; v < cells; ++v) {
                    auto at = [&](unsigned du, unsigned dv) {
                        std::array<unsigned, 3> x{};
                        x[k] = s ? cells : 0;
                        x[i] = u + du;
                        x[j] = v + dv;
                        return vertex(x);
                    };
                    const Id p00 = at(0, 0), p10 = at(1, 0), p11 = at(1, 1), p01 = at(0, 1);
                    std::array<double, 3> centre{};
                    centre[k] = s ? a[k] + rm : -a[k] - rm;
                    centre[i] = (g[i][u] + g[i][u + 1]) / 2;
                    centre[j] = (g[j][v] + g[j][v + 1]) / 2;
                    for (int t = 0; t < 2; ++t) {
                        facet::Triangle tri =
                            t == 0 ? facet::Triangle{p00, p10, p11} : facet::Triangle{p00, p11, p01};
                        if (!s) std::swap(tri[1], tri[2]);
                        box.triangles.push_back(tri);
                        box.labels.push_back(region_label(centre, a));
                        box.centres.push_back(centre);
                    }
                }
        }
    return box;
}

std::vector<step::Surface> box_surfaces(std::array<double, 3> a, std::array<double, 3> r) {
    std::vector<step::Surface> s;
    for (int k = 0; k < 3; ++k)
        for (int sg = 0; sg < 2; ++sg) {
            step::Vec3 nrm{0, 0, 0};
            nrm[k] = sg ? 1 : -1;
            s.push_back(step::Plane{step::scale(nrm, a[k] + r[k]), nrm});
        }
    for (int k = 0; k < 3; ++k)
        for (int si = 0; si < 2; ++si)
            for (int sj = 0; sj < 2; ++sj) {
                const int i = (k + 1) % 3, j = (k + 2) % 3;
                step::Vec3 o{0, 0, 0}, axis{0, 0, 0};
                o[i] = si ? a[i] : -a[i];
                o[j] = sj ? a[j] : -a[j];
                axis[k] = 1;
                s.push_back(step::Cylinder{o, axis, std::max(r[i], r[j])});
            }
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 2; ++y)
            for (int z = 0; z < 2; ++z)
                s.push_back(step::Sphere{{x ? a[0] : -a[0], y ? a[1] : -a[1], z ? a[2] : -a[2]}, std::max({r[0], r[1], r[2]})});
    return s;
}


}  // namespace qel::test
