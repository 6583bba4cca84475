// Torus finding after round finding: the torus driver's candidates, the
// rounds it left without the cone fans, and the median facet sagitta of a
// sample of rounds, which tells how coarsely the mesh was faceted.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/facet/rounds/rulings.hpp"
#include "qel/facet/torus/find_tori.hpp"
#include "qel/facet/torus/torus_driver.hpp"

namespace qel::facet {
namespace {

constexpr std::size_t kMinSample = 20;  // rounds needed for a median sagitta
constexpr double kMinGap = 0.5;         // degrees: smaller gaps between facet directions are one direction
constexpr double kNoDirection = 1e-9;   // a normal this close to the axis has no direction about it

}  // namespace

TorusFinding find_tori(const Provider& provider, std::vector<Shape> rounds, double tol) {
    TorusResult driven = detect_tori(provider, rounds, tol);
    TorusFinding out;
    for (Shape& r : driven.rounds)
        if (!is_cone_fan(provider, r)) out.rounds.push_back(std::move(r));
    std::vector<const Shape*> sample;
    for (const Shape& r : out.rounds) sample.push_back(&r);
    for (const TorusCandidate& c : driven.tori)
        for (const Id k : std::visit([](const auto& form) -> const std::vector<Id>& { return form.rounds; }, c))
            if (const Shape& r = at(rounds, k); r.len > 2 * r.r) sample.push_back(&r);
    if (sample.size() >= kMinSample) {
        std::vector<double> sagittas;
        sagittas.reserve(sample.size());
        for (const Shape* r : sample) sagittas.push_back(facet_sagitta(provider, *r).second);
        out.median_sagitta = *upper_median(sagittas);
    }
    out.first_blends = std::move(driven.tori);
    out.second_blends = std::move(driven.spheres);
    return out;
}

std::pair<double, double> facet_sagitta(const Provider& provider, const Shape& round) {
    std::vector<double> angles;
    for (const Id f : round.facets) {
        const step::Vec3& n = provider_face(provider, f).normal;
        const double a = step::dot(n, round.u);
        const double b = step::dot(n, round.v);
        if (std::sqrt(a * a + b * b) <= kNoDirection) continue;
        double deg = std::fmod(std::atan2(b, a) * 180 / std::numbers::pi - round.start, 360.0);
        if (deg < 0) deg += 360;
        angles.push_back(deg);
    }
    std::sort(angles.begin(), angles.end());
    if (!angles.empty() && round.full) angles.push_back(angles.front() + 360);
    std::vector<double> gaps;
    for (std::size_t i = 1; i < angles.size(); ++i)
        if (const double g = angles[i] - angles[i - 1]; g > kMinGap) gaps.push_back(g);
    const double step = gaps.empty() ? kMinGap : *upper_median(gaps);
    return {step, round.r_mid * (1 - std::cos(step / 2 * std::numbers::pi / 180))};
}

double lower_quartile(std::vector<double> values) {
    if (values.empty()) fault("lower quartile of no values");
    std::sort(values.begin(), values.end(), total_less);
    return values[(values.size() - 1) / 4];
}

}  // namespace qel::facet
