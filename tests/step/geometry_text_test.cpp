/*
 * Pins the exact text that to_text gives for surfaces, curves, edges, edge uses, faces and
 * vectors. Structures print as a name with labelled fields, and nested values print inside them in
 * the same style, so a change in number format or field order shows up in many of these strings.
 * Reals keep a decimal point or an exponent, while counts and indices print as bare integers.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qel/step/geometry.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace step_geometry_text_test {

using namespace qel::step;

TEST(GeometryText, AnalyticSurfacesPrintTheirFieldsInOrder) {
    EXPECT_EQ(to_text(Surface{Cylinder{{0, 0, 0}, {0, 0, 1}, 2.5}}),
              "Cylinder { origin: [0.0, 0.0, 0.0], axis: [0.0, 0.0, 1.0], r: 2.5 }");
    // The radius is given as the integer 1 but printed as 1.0, because the field holds a real.
    EXPECT_EQ(to_text(Surface{Cone{{1, 2, 3}, {1, 0, 0}, 1, -0.5}}),
              "Cone { origin: [1.0, 2.0, 3.0], axis: [1.0, 0.0, 0.0], r: 1.0, taper: -0.5 }");
    // Together with the torus below, this brackets the switch to exponents: 1e-5 and 1e16 use one,
    // while 0.0001 and 1e15 are written out in full.
    EXPECT_EQ(to_text(Surface{Sphere{{0, 0, 1e-5}, 1e16}}), "Sphere { center: [0.0, 0.0, 1e-5], r: 1e16 }");
    EXPECT_EQ(to_text(Surface{Torus{{0, 0, 0}, {0, 0, -1}, 1e15, 0.0001}}),
              "Torus { center: [0.0, 0.0, 0.0], axis: [0.0, 0.0, -1.0], major: 1000000000000000.0, minor: 0.0001 }");
    // NaN prints as a word, so a broken surface can still be shown in a message.
    EXPECT_EQ(to_text(Surface{Plane{{std::nan(""), 0, 0}, {0, 0, 1}}}),
              "Plane { origin: [NaN, 0.0, 0.0], normal: [0.0, 0.0, 1.0] }");
}

TEST(GeometryText, SampledSurfacesPrintEveryListElement) {
    Helicoid h{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 1.5, {{0, 1}, {0.5, 2}}, {0, 6.5}, {0, 0}};
    EXPECT_EQ(to_text(Surface{h}),
              "Helicoid { origin: [0.0, 0.0, 0.0], axis: [0.0, 0.0, 1.0], ref_dir: [1.0, 0.0, 0.0], pitch: 1.5, "
              "profile: [[0.0, 1.0], [0.5, 2.0]], range: [0.0, 6.5], taper: [0.0, 0.0] }");
    // The counts nu and nv print without a decimal point, and the empty rho list prints as [].
    Pipe p{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, 0.5, {0, 0, 1}, true, {0, 1}, 0, 0, {}};
    EXPECT_EQ(to_text(Surface{p}),
              "Pipe { spine: [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [2.0, 0.0, 0.0], [3.0, 0.0, 0.0]], r: 0.5, "
              "ref_dir: [0.0, 0.0, 1.0], upright: true, phi: [0.0, 1.0], nu: 0, nv: 0, rho: [] }");
    // The 4 by 4 grid holds 16 heights, and all of them must appear in the text with no
    // shortening.
    HeightField hf{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 2}, {-1, 2}, 4, 4, std::vector<double>(16, 0.25)};
    std::string want =
        "HeightField { origin: [0.0, 0.0, 0.0], x: [1.0, 0.0, 0.0], y: [0.0, 1.0, 0.0], u: [0.0, 2.0], "
        "v: [-1.0, 2.0], nu: 4, nv: 4, h: [0.25";
    // Starts at 1 because the prefix already ends with the first height.
    for (int i = 1; i < 16; ++i)
        want += ", 0.25";
    EXPECT_EQ(to_text(Surface{hf}), want + "] }");
    // A closed curve of a single point is printed as it stands; printing doesn't check that the
    // shape makes sense.
    EXPECT_EQ(to_text(Surface{Extrusion{{{1, 1, 0}}, true, {0, 0, 1}, {-1, 2}}}),
              "Extrusion { curve: [[1.0, 1.0, 0.0]], closed: true, dir: [0.0, 0.0, 1.0], h: [-1.0, 2.0] }");
    EXPECT_EQ(to_text(Surface{TubeField{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 3, {-1, 1}, 1, 4, {1, 1, 1, 1}}}),
              "TubeField { center: [0.0, 0.0, 0.0], axis: [0.0, 0.0, 1.0], ref_dir: [1.0, 0.0, 0.0], major: 3.0, "
              "phi: [-1.0, 1.0], nu: 1, nv: 4, rho: [1.0, 1.0, 1.0, 1.0] }");
}

TEST(GeometryText, CurvesEdgesAndUses) {
    // A kind without fields prints its bare name, with no braces.
    EXPECT_EQ(to_text(Curve{Line{}}), "Line");
    EXPECT_EQ(to_text(Curve{Circle{{0, 0, 0}, {0, 0, 1}, 2}}),
              "Circle { center: [0.0, 0.0, 0.0], axis: [0.0, 0.0, 1.0], r: 2.0 }");
    EXPECT_EQ(to_text(Curve{Spline{{{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 0, 0}}}}),
              "Spline { poles: [[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [2.0, 1.0, 0.0], [3.0, 0.0, 0.0]] }");
    // The sweep is a quarter turn, pi/2. Its 17 digits are what it takes to read back the same
    // double, so the text loses nothing.
    const Edge e{3, 7, Arc{{0, 0, 0}, {0, 0, 1}, 1, {1, 0, 0}, 1.5707963267948966}};
    EXPECT_EQ(to_text(e),
              "Edge { a: 3, b: 7, curve: Arc { center: [0.0, 0.0, 0.0], axis: [0.0, 0.0, 1.0], r: 1.0, "
              "ref_dir: [1.0, 0.0, 0.0], sweep: 1.5707963267948966 } }");
    // An edge use prints as a bare pair, without a type name or labels.
    EXPECT_EQ(to_text(EdgeUse{3, true}), "(3, true)");
    EXPECT_EQ(to_text(Vec2{1, -2}), "[1.0, -2.0]");
    // The sign of negative zero is kept, so 0.0 and -0.0 give different texts although they
    // compare equal.
    EXPECT_EQ(to_text(Vec3{0.5, 1e-7, -0.0}), "[0.5, 1e-7, -0.0]");
}

TEST(GeometryText, FacesPrintLoopsAndTheOptionalSense) {
    // The sense has three states: absent prints None, and a present value is wrapped in Some, so
    // an unknown sense can't be mistaken for false.
    Face f{Plane{{0, 0, 0}, {0, 0, 1}}, {}, std::nullopt};
    EXPECT_EQ(to_text(f),
              "Face { surface: Plane { origin: [0.0, 0.0, 0.0], normal: [0.0, 0.0, 1.0] }, loops: [], sense: None }");
    // Two loops, of two uses and of one, show that the inner brackets keep the loops apart.
    f.loops = {{{0, true}, {4, false}}, {{7, true}}};
    f.sense = true;
    EXPECT_EQ(to_text(f),
              "Face { surface: Plane { origin: [0.0, 0.0, 0.0], normal: [0.0, 0.0, 1.0] }, "
              "loops: [[(0, true), (4, false)], [(7, true)]], sense: Some(true) }");
    f.sense = false;
    // Only the tail is searched for, as the rest of the text is already pinned above.
    EXPECT_NE(to_text(f).find("sense: Some(false) }"), std::string::npos);
}

}  // namespace step_geometry_text_test
