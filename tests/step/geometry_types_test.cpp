#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "qel/core/fault.hpp"
#include "qel/step/geometry.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace step_geometry_types_test {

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

// A Curve holds one of the four kinds by value: each row's copy must be its
// own (editing it leaves the original alone), equality must tell kinds apart
// even where a circle and an arc share centre, axis and radius, a moved-from
// curve must be a Line, and visit must hand each kind to its own overload.
TEST(GeometryTypes, CurveIsADeepValueOfOneOfFourKinds) {
    struct Row {
        Curve curve;
        std::size_t index;
        const char* kind;
    };
    const std::vector<Row> rows{
        {Line{}, 0, "Line"},
        {Circle{{1, 2, 3}, {0, 0, 1}, 4}, 1, "Circle"},
        {Arc{{1, 2, 3}, {0, 0, 1}, 4, {1, 0, 0}, 1.5}, 2, "Arc"},
        {Spline{{{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 0, 0}}}, 3, "Spline"},
        {Spline{}, 3, "Spline"},
    };
    const auto name = [](const auto& c) -> std::string {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, Line>) return "Line";
        else if constexpr (std::is_same_v<C, Circle>) return "Circle";
        else if constexpr (std::is_same_v<C, Arc>) return "Arc";
        else return "Spline";
    };
    const auto edit = [](auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, Circle> || std::is_same_v<C, Arc>) c.r += 1;
        else if constexpr (std::is_same_v<C, Spline>) c.poles.push_back({9, 9, 9});
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const Curve& original = rows[i].curve;
        EXPECT_EQ(original.index(), rows[i].index);
        EXPECT_EQ(visit(name, original), rows[i].kind);
        for (std::size_t j = 0; j < rows.size(); ++j) EXPECT_EQ(original == rows[j].curve, i == j) << j;

        Curve copy = original;
        EXPECT_EQ(copy, original);
        visit(edit, copy);
        EXPECT_EQ(copy == original, i == 0);  // a Line has nothing to change
        EXPECT_EQ(original, rows[i].curve);
        const Curve edited = copy;

        Curve taken = std::move(copy);
        EXPECT_EQ(taken, edited);
        EXPECT_TRUE(holds_alternative<Line>(copy));
        EXPECT_EQ(copy, Curve{});

        copy = original;  // assignment over a Line, then over another kind
        taken = copy;
        EXPECT_EQ(taken, original);
        taken = std::as_const(taken);
        EXPECT_EQ(taken, original);
    }
    EXPECT_EQ(get<Arc>(rows[2].curve).sweep, 1.5);
    EXPECT_EQ(get_if<Circle>(&rows[2].curve), nullptr);
    EXPECT_THROW((void)get<Spline>(rows[1].curve), std::bad_variant_access);
}

}  // namespace step_geometry_types_test
