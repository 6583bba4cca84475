#include <gtest/gtest.h>

#include "qel/core/fault.hpp"
#include "qel/step/geometry.hpp"

using namespace qel::step;

TEST(GeometryTypes, KindNumbersFollowTheFixedOrder) {
    EXPECT_EQ(kind_of(Surface{Plane{}}), SurfaceKind::Plane);
    EXPECT_EQ(kind_of(Surface{Extrusion{}}), SurfaceKind::Extrusion);
    EXPECT_EQ(Surface{Helicoid{}}.index(), 5u);
    EXPECT_TRUE(is_sampled(Surface{Pipe{}}));
    EXPECT_FALSE(is_sampled(Surface{Sphere{}}));
}

TEST(GeometryTypes, CheckedIndexingRaisesAnInternalFault) {
    std::vector<int> v{1, 2};
    EXPECT_EQ(qel::at(v, 1), 2);
    EXPECT_THROW(qel::at(v, 2), qel::InternalFault);
}
