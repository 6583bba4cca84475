#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "qel/facet/geometry/parallel_index.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_parallel_index_test {

using namespace qel::facet;
using qel::step::Vec3;

namespace {

bool scan_parallel(const std::vector<Vec3>& kept, const std::vector<std::uint64_t>& tags, const Vec3& d,
                   std::uint64_t skip) {
    for (std::size_t i = 0; i < kept.size(); ++i)
        if ((skip == ParallelIndex::kNoTag || tags[i] != skip) && std::fabs(qel::step::dot(d, kept[i])) >= kParallelCos) return true;
    return false;
}

// u turned by `degrees` about an axis normal to it.
Vec3 turned(const Vec3& u, double degrees, double spin) {
    const Vec3 helper = std::fabs(u[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    const Vec3 a = qel::step::unit_or_zero(qel::step::cross(u, helper));
    const Vec3 b = qel::step::cross(u, a);
    const Vec3 axis = qel::step::add(qel::step::scale(a, std::cos(spin)), qel::step::scale(b, std::sin(spin)));
    const double t = degrees * std::numbers::pi / 180;
    return qel::step::add(qel::step::scale(u, std::cos(t)), qel::step::scale(axis, std::sin(t)));
}

}  // namespace

// The index must answer as the plain scan does, also for vectors just inside
// and just outside 1 degree of a kept one or of its opposite, near the grid's
// cell borders (coordinate planes), for tags passed over, and for vectors that
// are not of unit length.
TEST(ParallelIndex, AnswersAsAScanDoes) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> gauss;
    std::uniform_real_distribution<double> uniform(0, 1);
    const auto random_unit = [&] {
        Vec3 v{gauss(rng), gauss(rng), gauss(rng)};
        // Some lie in a coordinate plane or on an axis, where cells meet.
        const double pick = uniform(rng);
        if (pick < 0.1) v[2] = 0;
        if (pick < 0.03) v[1] = 0;
        return qel::step::unit_or_zero(v);
    };
    ParallelIndex index;
    std::vector<Vec3> kept;
    std::vector<std::uint64_t> tags;
    const auto keep = [&](const Vec3& v, std::uint64_t tag) {
        index.add(v, tag);
        kept.push_back(v);
        tags.push_back(tag);
    };
    // Tags 0 to 3, and some kept with no tag.
    for (int i = 0; i < 400; ++i) keep(random_unit(), i % 5 == 4 ? ParallelIndex::kNoTag : static_cast<std::uint64_t>(i % 5));
    keep({0, 0, 0}, 9);
    keep({0, 0, 2}, 9);       // |d . w| >= cos 1 degree at wider angles
    keep({0.6, 0, 0.6}, 9);   // and short of unit length
    int parallel_answers = 0;
    for (int i = 0; i < 20000; ++i) {
        const Vec3& base = kept[static_cast<std::size_t>(uniform(rng) * 400)];
        Vec3 d;
        switch (i % 4) {
        case 0: d = random_unit(); break;
        case 1: d = turned(base, 1 + (uniform(rng) - 0.5) * 1e-6, uniform(rng) * 6.3); break;
        case 2: d = qel::step::scale(turned(base, uniform(rng) * 1.2, uniform(rng) * 6.3), -1); break;
        default: d = qel::step::scale(random_unit(), i % 8 == 3 ? 0.7 : 1.5);
        }
        const std::uint64_t skip = i % 3 == 0 ? ParallelIndex::kNoTag : static_cast<std::uint64_t>(i % 4);
        const bool want = scan_parallel(kept, tags, d, skip);
        parallel_answers += want;
        ASSERT_EQ(index.any_parallel(d, skip), want) << i;
    }
    // Both answers came up often enough to matter.
    EXPECT_GT(parallel_answers, 2000);
    EXPECT_LT(parallel_answers, 18000);
}

TEST(ParallelIndex, KeepsTheFirstOfEachParallelRunInOrder) {
    ParallelIndex index;
    const Vec3 z{0, 0, 1};
    index.add_unless_parallel(z);
    index.add_unless_parallel(turned(z, 0.9, 0.3));
    index.add_unless_parallel(qel::step::scale(z, -1));
    index.add_unless_parallel(turned(z, 1.1, 0.3));
    index.add_unless_parallel({1, 0, 0});
    ASSERT_EQ(index.items().size(), 3u);
    EXPECT_EQ(index.items()[0], z);
    EXPECT_EQ(index.items()[1], turned(z, 1.1, 0.3));
    EXPECT_EQ(index.items()[2], (Vec3{1, 0, 0}));
}

}  // namespace facet_parallel_index_test
