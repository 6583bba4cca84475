// STEP texts of hand-built solids read back by a real STEP reader: they must
// read as valid closed solids with the surfaces written.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <regex>
#include <string>
#include <utility>

#include "qel/step/bspline.hpp"
#include "qel/step/step_writer.hpp"
#include "step_check.hpp"
#include "step_solids.hpp"

namespace qel::step::step_step_readback_test {
namespace {

using qel::test::step_check;
using qel::test::StepReport;

constexpr double pi = std::numbers::pi;

struct SolidCase {
    const char* name;
    Brep brep;
    double volume;
    std::vector<std::string> types;  // in the reader's face order, sorted here
    int solids = 1;
};

// Two unit boxes that touch at one corner only: two shells, two solids.
Brep boxes_touching_at_a_corner() {
    test::BrepBuilder b;
    test::add_box(b, {0, 0, 0}, {1, 1, 1});
    test::add_box(b, {1, 1, 1}, {2, 2, 2});
    return b.brep;
}

// The text read back as `solids` valid closed solids with sound loops, of the
// volume (to the relative `within`) and face types (in any order) expected.
void expect_sound_solids(const StepReport& r, int solids, double volume, double within,
                         std::vector<std::string> types) {
    ASSERT_TRUE(r.ran) << r.output;
    EXPECT_TRUE(r.read) << r.output;
    EXPECT_EQ(r.solids, solids);
    EXPECT_TRUE(r.closed) << r.output;
    EXPECT_TRUE(r.valid) << r.output;
    EXPECT_TRUE(r.faults.empty()) << r.output;
    EXPECT_EQ(r.unclosed_loops + r.pinched_loops, 0) << r.output;
    EXPECT_NEAR(r.volume, volume, within * volume) << r.output;
    std::vector<std::string> read = r.face_types;
    std::sort(read.begin(), read.end());
    std::sort(types.begin(), types.end());
    EXPECT_EQ(read, types);
}

TEST(StepReadBack, AnalyticSolidsReadAsValidClosedSolids) {
    if (!qel::test::step_check_available()) GTEST_SKIP() << "no STEP reader built";
    const SolidCase cases[] = {
        {"cube", test::cube(10), 1000, {"Plane", "Plane", "Plane", "Plane", "Plane", "Plane"}},
        {"block with hole", test::block_with_hole(), 4000 - pi * 16 * 10,
         {"Cylinder", "Plane", "Plane", "Plane", "Plane", "Plane", "Plane"}},
        {"sphere", test::sphere(5), 4.0 / 3.0 * pi * 125, {"Sphere", "Sphere"}},
        {"torus", test::torus(10, 3), 2 * pi * pi * 10 * 9, {"Torus", "Torus"}},
        {"frustum", test::frustum(5, 3, 8), pi * 8 / 3 * (25 + 15 + 9), {"Cone", "Plane", "Plane"}},
        {"boxes at a corner", boxes_touching_at_a_corner(), 2, std::vector<std::string>(12, "Plane"), 2},
        {"pipe cylinder", test::pipe_cylinder(4, 10, 1), pi * 16 * 10, {"BSplineSurface", "Plane", "Plane"}},
        // Closed faces whose seam needs a vertex moved, an edge split or an
        // end at the apex.
        {"pointed cone", test::pointed_cone(5, 8), pi * 25 * 8 / 3, {"Cone", "Plane"}},
        {"two-step shaft", test::two_step_shaft(3, 5, 4), pi * (9 + 25) * 4,
         {"Cylinder", "Cylinder", "Plane", "Plane", "Plane"}},
        {"narrowing shaft", test::two_step_shaft(5, 3, 4), pi * (9 + 25) * 4,
         {"Cylinder", "Cylinder", "Plane", "Plane", "Plane"}},
        {"torus elbow", test::torus_elbow(10, 2), pi * 4 * 10 * pi / 2, {"Plane", "Plane", "Torus"}},
        // The seam must not run along the notch's edge through its corner.
        {"notched shaft", test::notched_shaft(4, 3, 0.5, 1.5), pi * 16 * 6 - 0.5 * 16 * 3,
         {"Cylinder", "Plane", "Plane", "Plane", "Plane", "Plane"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_sound_solids(step_check(write_step(c.brep, c.name, 0.01)), c.solids, c.volume, 1e-3, c.types);
    }
}

// The volume of a solid of revolution about its axis, from the radius at
// each height: Simpson's rule on n intervals.
double revolved_volume(double z0, double z1, const std::function<double(double)>& radius, int n = 4000) {
    const double step = (z1 - z0) / n;
    double sum = 0;
    for (int i = 0; i <= n; ++i) {
        const double w = i == 0 || i == n ? 1 : (i % 2 ? 4 : 2);
        const double rho = radius(z0 + i * step);
        sum += w * pi * rho * rho;
    }
    return sum * step / 3;
}

// Pins whose rounded tip closes on the axis: a closed face reaching the pole
// of its surface, or the axis of a torus whose tube crosses it, is cut along
// a seam that ends there; the loop must close in the surface's parameters
// with no healing. Each tip is also turned over, so that its face lies on the
// other side of its loop.
TEST(StepReadBack, RoundedPinTipsReadAsValidClosedSolids) {
    if (!qel::test::step_check_available()) GTEST_SKIP() << "no STEP reader built";
    using test::PinTip;
    constexpr double r = 0.7, h = 3;
    const double shank = pi * r * r * h;
    // The radius of a tube of radius f round the circle of radius r - f at
    // height z over its centre, on its outer (sign 1) or inner side.
    const auto tube = [&](double f, double sign) {
        return [=](double z) { return (r - f) + sign * std::sqrt(std::max(0.0, f * f - z * z)); };
    };
    constexpr double fillet = 0.25, spindle = 0.4;  // a spindle's tube meets the axis at `lift`
    const double lift = std::sqrt(spindle * spindle - (r - spindle) * (r - spindle));
    // A ball of radius 1.2 less the cap the pin's end cuts off it.
    constexpr double ball = 1.2;
    const double cap = ball - std::sqrt(ball * ball - r * r);
    const double ball_volume = 4.0 / 3.0 * pi * ball * ball * ball - pi * cap * cap * (3 * ball - cap) / 3;
    const struct {
        const char* name;
        PinTip tip;
        double f;
        double volume;
        std::vector<std::string> types;
    } cases[] = {
        {"hemisphere", PinTip::Hemisphere, 0, shank + 2.0 / 3.0 * pi * r * r * r, {"Cylinder", "Plane", "Sphere"}},
        {"fillet and end disc", PinTip::Fillet, fillet, shank + revolved_volume(0, fillet, tube(fillet, 1)),
         {"Cylinder", "Plane", "Plane", "Torus"}},
        {"spindle torus", PinTip::Spindle, spindle,
         shank + revolved_volume(0, spindle, tube(spindle, 1)) - revolved_volume(lift, spindle, tube(spindle, -1)),
         {"Cylinder", "Plane", "Torus"}},
        {"ball", PinTip::Ball, ball, shank + ball_volume, {"Cylinder", "Plane", "Sphere"}},
    };
    // Tilted by a hair, the circles' axes are written snapped to the grid:
    // their vertices must still lie on them as written. Tilted well off the
    // axes, a pole along the pin would be read back a rounding off its place.
    for (const auto& c : cases)
        for (const auto& [s, tilt] : {std::pair{1.0, 0.0}, {-1.0, 0.0}, {1.0, 6e-7}, {1.0, 0.6}, {-1.0, 0.6}}) {
            SCOPED_TRACE(std::string(c.name) + (s > 0 ? " up" : " down") + (tilt > 0 ? ", tilted " + std::to_string(tilt) : ""));
            // Well off the axes the reader integrates over curves on the
            // surface that it fits to the edges, a little less closely.
            expect_sound_solids(step_check(write_step(test::rounded_pin(r, h, c.tip, c.f, s, tilt), c.name, 0.001)),
                                1, c.volume, tilt > 0.1 ? 1e-3 : 1e-4, c.types);
        }
}

// A sphere face bounded by one loop of chords that winds round its pole and
// doubles back over the meridian of its first vertex, closed by a fan of plane
// faces from the centre. The seam the writer cuts from a loop vertex to the
// pole must not cross the loop: from the first vertex it would.
TEST(StepReadBack, SeamToThePoleRunsClearOfAWindingLoop) {
    if (!qel::test::step_check_available()) GTEST_SKIP() << "no STEP reader built";
    constexpr double radius = 10;
    constexpr int n = 48;
    test::BrepBuilder b;
    const auto on_sphere = [&](double lon, double lat) {
        return b.vertex({radius * std::cos(lat) * std::cos(lon), radius * std::cos(lat) * std::sin(lon), radius * std::sin(lat)});
    };
    // Round the equator from longitude 0, the last vertex past a full turn and
    // raised, so that the loop's last side comes back to the start from above.
    std::vector<std::uint32_t> loop;
    for (int i = 0; i < n - 1; ++i) loop.push_back(on_sphere(2 * pi * i / n, 0));
    loop.push_back(on_sphere(2 * pi * (n + 1.5) / n, 0.3));
    const std::uint32_t centre = b.vertex({0, 0, 0});
    b.face(Sphere{{0, 0, 0}, radius}, {b.polygon(loop)}, true);
    for (std::size_t i = 0; i < loop.size(); ++i) {
        const std::uint32_t v = loop[i], w = loop[(i + 1) % loop.size()];
        const Vec3 normal = cross(b.brep.vertices[w], b.brep.vertices[v]);
        b.face(Plane{{0, 0, 0}, scale(normal, 1 / norm(normal))}, {b.polygon({centre, w, v})}, true);
    }
    const StepReport r = step_check(write_step(b.brep, "winding loop", 0.05));
    ASSERT_TRUE(r.ran) << r.output;
    EXPECT_TRUE(r.read) << r.output;
    EXPECT_EQ(r.solids, 1);
    EXPECT_TRUE(r.closed) << r.output;
    EXPECT_TRUE(r.valid) << r.output;
    EXPECT_TRUE(r.faults.empty()) << r.output;
    EXPECT_EQ(r.unclosed_loops + r.pinched_loops, 0) << r.output;
    // The upper half ball, give or take the sliver the last sides cut.
    EXPECT_NEAR(r.volume, 2.0 / 3.0 * pi * radius * radius * radius, 0.05 * r.volume) << r.output;
}

// The numbers of a written triple "(x,y,z)".
Vec3 triple(const std::string& args) {
    Vec3 v{};
    std::size_t at = args.find('(') + 1;
    for (double& x : v) {
        std::size_t used = 0;
        x = std::stod(args.substr(at), &used);
        at += used + 1;
    }
    return v;
}

// The straight edges of a STEP text that start at a point (within 1e-9) and
// run along +z, within `slant` radians.
int lines_up_from(const std::string& text, const Vec3& point, double slant) {
    std::map<std::string, std::string> points, directions, vectors;
    std::vector<std::pair<std::string, std::string>> lines;
    const std::regex entity(R"((#\d+)=(CARTESIAN_POINT|DIRECTION|VECTOR|LINE)\('',([^;]*)\);)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), entity); it != std::sregex_iterator(); ++it) {
        const std::string id = (*it)[1], kind = (*it)[2], args = (*it)[3];
        if (kind == "CARTESIAN_POINT") points[id] = args;
        else if (kind == "DIRECTION") directions[id] = args;
        else if (kind == "VECTOR") vectors[id] = args.substr(0, args.find(','));
        else lines.emplace_back(args.substr(0, args.find(',')), args.substr(args.find(',') + 1));
    }
    int n = 0;
    for (const auto& [at, vector] : lines) {
        if (points.count(at) == 0 || norm(sub(triple(points[at]), point)) > 1e-9) continue;
        n += triple(directions[vectors[vector]])[2] > std::cos(slant) ? 1 : 0;
    }
    return n;
}

// A notched shaft whose notch edge leans off its bottom corner's angle by
// 1e-8 rad: 40 nm at the wall, far inside the tolerance. A seam cut up from
// that corner would run along the notch's edge and pass its top corner within
// the tolerance, a loop touching itself wherever the reader gives the seam's
// edge a tolerance that wide; the seam must start at a corner whose way up is
// clear. Only the notch's edge then runs up from the bottom corner.
TEST(StepReadBack, SeamStaysOffANotchEdgeLeaningWithinTheTolerance) {
    const Brep shaft = test::notched_shaft(4, 3, 0.5, 1.5, 1e-8);
    const std::string text = write_step(shaft, "leaning notch", 0.01);
    EXPECT_EQ(lines_up_from(text, shaft.vertices[0], 1e-3), 1) << text;
    if (!qel::test::step_check_available()) GTEST_SKIP() << "no STEP reader built";
    expect_sound_solids(step_check(text), 1, pi * 16 * 6 - 0.5 * 16 * 3, 1e-3,
                        {"Cylinder", "Plane", "Plane", "Plane", "Plane", "Plane"});
}

// A prism on a circular segment: an arc and the chord across it, meeting at
// an angle. The arc's centre lies within a millionth of a round value and its
// ends do not: the text snaps the centre and leaves the ends, and the reader,
// which gives each vertex a tolerance of 1e-7, would find the chord crossing
// the arc beside their shared end.
TEST(StepReadBack, ArcEndsStayOnTheCircleAsWritten) {
    if (!qel::test::step_check_available()) GTEST_SKIP() << "no STEP reader built";
    const struct {
        Vec3 centre;
        double r, a0, a1;
    } cases[] = {
        {{-2.5000004, -2.5, 1}, 0.34640907248837444, 0.3, 2.0},
        {{0.0000006, 3.0000008, -1}, 2.9, -0.4, 0.7},
    };
    for (const auto& c : cases) {
        constexpr double h = 0.5;
        test::BrepBuilder b;
        const auto dir = [](double a) { return Vec3{std::cos(a), std::sin(a), 0}; };
        const auto at = [&](double a, double z) { return b.vertex(add(add(c.centre, scale(dir(a), c.r)), {0, 0, z})); };
        const std::uint32_t p0 = at(c.a0, 0), p1 = at(c.a1, 0), q0 = at(c.a0, h), q1 = at(c.a1, h);
        const Vec3 top = add(c.centre, {0, 0, h});
        const std::uint32_t base = b.edge(p0, p1, Arc{c.centre, {0, 0, 1}, c.r, dir(c.a0), c.a1 - c.a0});
        const std::uint32_t over = b.edge(q0, q1, Arc{top, {0, 0, 1}, c.r, dir(c.a0), c.a1 - c.a0});
        b.face(Cylinder{c.centre, {0, 0, 1}, c.r}, {{{base, true}, b.line(p1, q1), {over, false}, b.line(q0, p0)}}, true);
        b.face(Plane{c.centre, {0, 0, -1}}, {{b.line(p0, p1), {base, false}}}, true);
        b.face(Plane{top, {0, 0, 1}}, {{{over, true}, b.line(q1, q0)}}, true);
        b.face(Plane{b.brep.vertices[p0], scale(dir((c.a0 + c.a1) / 2), -1)}, {b.polygon({p1, p0, q0, q1})}, true);
        const double sweep = c.a1 - c.a0;
        const double area = c.r * c.r * (sweep - std::sin(sweep)) / 2;
        expect_sound_solids(step_check(write_step(b.brep, "segment prism", 0.001)), 1, h * area, 1e-5,
                            {"Cylinder", "Plane", "Plane", "Plane"});
    }
}

TEST(StepReadBack, ExtrusionFaceInASolid) {
    if (!qel::test::step_check_available()) GTEST_SKIP() << "no STEP reader built";
    // The arch is a cubic Bezier curve: its area over the x axis by the
    // trapezoid rule on a fine sampling.
    const std::vector<Vec3> arch{{0, 0, 0}, {0, 6, 0}, {10, 6, 0}, {10, 0, 0}};
    double area = 0;
    Vec3 prev = arch.front();
    for (int i = 1; i <= 20000; ++i) {
        const Vec3 p = bspline_point(arch, i / 20000.0);
        area += (p[0] - prev[0]) * (p[1] + prev[1]) / 2;
        prev = p;
    }
    const StepReport r = step_check(write_step(test::arch_prism(5), "arch", 0.01));
    ASSERT_TRUE(r.ran) << r.output;
    EXPECT_TRUE(r.read) << r.output;
    EXPECT_EQ(r.solids, 1);
    EXPECT_TRUE(r.closed) << r.output;
    EXPECT_TRUE(r.valid) << r.output;
    EXPECT_NEAR(r.volume, 5 * area, 1e-6 * area);
    auto types = r.face_types;
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, (std::vector<std::string>{"BSplineSurface", "Plane", "Plane", "Plane"}));
}

// Texts that leave the exchange form: the syntax check names each fault, and
// the reader, which would still make a shape of most of them, does not count
// them as read.
TEST(StepReadBack, MalformedTextsAreNotRead) {
    const std::string good = write_step(test::block_with_hole(), "m", 0.01);
    EXPECT_EQ(qel::test::step_syntax_error(good), "");
    const auto edit = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        const auto at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) t.replace(at, from.size(), to);
        return t;
    };
    const struct {
        const char* what;
        std::string text;
        const char* fault;
    } cases[] = {
        {"radius not a number", edit(",4.);\n#", ",inf);\n#"), "unexpected character 'i'"},
        {"forward reference", edit("LINE('',#", "LINE('',#999999,#"), "not an earlier entity"},
        {"gap in the numbering", edit("\n#7=", "\n#8="), "not the entity line #7="},
        {"control byte in a name", edit("FILE_DESCRIPTION(('m')", "FILE_DESCRIPTION(('m\r')"), "outside printable"},
        {"lone backslash", edit("PRODUCT('m'", "PRODUCT('a\\b'"), "backslash without a valid escape"},
        {"apostrophe in a name", edit("PRODUCT('m'", "PRODUCT('O'Brien'"), "keyword without its parameter list"},
        {"no trailer", good.substr(0, good.size() - 26), "data section not closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(qel::test::step_syntax_error(c.text).find(c.fault), std::string::npos)
            << qel::test::step_syntax_error(c.text);
        if (qel::test::step_check_available()) {
            EXPECT_FALSE(step_check(c.text).read);
        }
    }
}

// Two unit boxes that share one vertical edge, their tops and bottoms joined
// into one face each: a bow tie whose loop passes the shared corner twice.
Brep bow_tie_prism() {
    test::BrepBuilder b;
    std::map<std::array<int, 3>, std::uint32_t> ids;
    const auto v = [&](int x, int y, int z) {
        const auto [it, added] = ids.try_emplace({x, y, z}, 0);
        if (added) it->second = b.vertex({double(x), double(y), double(z)});
        return it->second;
    };
    b.face(Plane{{0, 0, 1}, {0, 0, 1}},
           {b.polygon({v(0, 0, 1), v(1, 0, 1), v(1, 1, 1), v(2, 1, 1), v(2, 2, 1), v(1, 2, 1), v(1, 1, 1), v(0, 1, 1)})});
    b.face(Plane{{0, 0, 0}, {0, 0, -1}},
           {b.polygon({v(0, 1, 0), v(1, 1, 0), v(1, 2, 0), v(2, 2, 0), v(2, 1, 0), v(1, 1, 0), v(1, 0, 0), v(0, 0, 0)})});
    for (const int o : {0, 1}) {  // the sides of the box at (o, o)
        b.face(Plane{{0, double(o), 0}, {0, -1, 0}}, {b.polygon({v(o, o, 0), v(o + 1, o, 0), v(o + 1, o, 1), v(o, o, 1)})});
        b.face(Plane{{0, double(o + 1), 0}, {0, 1, 0}},
               {b.polygon({v(o, o + 1, 0), v(o, o + 1, 1), v(o + 1, o + 1, 1), v(o + 1, o + 1, 0)})});
        b.face(Plane{{double(o), 0, 0}, {-1, 0, 0}}, {b.polygon({v(o, o, 0), v(o, o, 1), v(o, o + 1, 1), v(o, o + 1, 0)})});
        b.face(Plane{{double(o + 1), 0, 0}, {1, 0, 0}},
               {b.polygon({v(o + 1, o, 0), v(o + 1, o + 1, 0), v(o + 1, o + 1, 1), v(o + 1, o, 1)})});
    }
    return b.brep;
}

// Faults a healing read would mend silently: the reader reports each as
// written. A cube with one use turned round, for one, reads as valid once
// healed.
TEST(StepReadBack, FaultsAreReportedAsWrittenWithoutHealing) {
    if (!qel::test::step_check_available()) GTEST_SKIP() << "no STEP reader built";
    const auto cube_with = [](auto edit) {
        Brep b = test::cube(10);
        edit(b.faces[1].loops[0]);
        return b;
    };
    Brep open = test::cube(10);
    open.faces.pop_back();
    const struct {
        const char* what;
        Brep brep;
        int unclosed, pinched, open_shells;
        bool valid;
    } cases[] = {
        {"sound cube", test::cube(10), 0, 0, 0, true},
        {"a use turned round", cube_with([](Loop& l) { l[1].forward ^= true; }), 1, 1, 0, false},
        {"two uses swapped", cube_with([](Loop& l) { std::swap(l[1], l[2]); }), 1, 0, 0, false},
        {"a face left out", std::move(open), 0, 0, 1, false},
        {"a loop through one vertex twice", bow_tie_prism(), 0, 2, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const StepReport r = step_check(write_step(c.brep, c.what, 0.01));
        ASSERT_TRUE(r.ran) << r.output;
        ASSERT_TRUE(r.read) << r.output;
        EXPECT_EQ(r.unclosed_loops, c.unclosed) << r.output;
        EXPECT_EQ(r.pinched_loops, c.pinched) << r.output;
        EXPECT_EQ(r.open_shells, c.open_shells) << r.output;
        EXPECT_EQ(r.valid, c.valid) << r.output;
        EXPECT_EQ(r.faults.empty(), c.valid) << r.output;
    }
}

TEST(StepReadBack, ReaderPastItsTimeLimitIsKilled) {
    if (!qel::test::step_check_available()) GTEST_SKIP() << "no STEP reader built";
    const StepReport r = step_check(write_step(test::cube(1), "m", 0.01), {}, 0);
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.ran);
}

TEST(StepReadBack, NamesOutsidePrintableAsciiStillRead) {
    if (!qel::test::step_check_available()) GTEST_SKIP() << "no STEP reader built";
    const std::string name = "Gr\xC3\xBC\xC3\x9F" "e\\part\t'1'\r\n\xFF\xF0\x9F\x98\x80";
    const StepReport r = step_check(write_step(test::cube(2), name, 0.01));
    ASSERT_TRUE(r.ran) << r.output;
    EXPECT_TRUE(r.read);
    EXPECT_EQ(r.solids, 1);
    EXPECT_TRUE(r.valid);
    EXPECT_NEAR(r.volume, 8, 1e-9);
}

}  // namespace
}  // namespace qel::step
