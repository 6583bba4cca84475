// Component-wise closeness of 3-vectors in tests.
#pragma once

#include <gtest/gtest.h>

#include "qel/step/geometry.hpp"

inline void expect_near(const qel::step::Vec3& a, const qel::step::Vec3& b, double tol) {
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(a[i], b[i], tol) << "component " << i;
}
