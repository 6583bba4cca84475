// The face's (u,v) domain as the STEP writer sees it, and the boundary check
// that finds loops crossing or coming too close in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>
#include <numbers>
#include <string>

#include "qel/core/fault.hpp"
#include "qel/step/check.hpp"
#include "qel/step/face_domain.hpp"
#include "step_solids.hpp"

namespace qel::step::step_step_face_check_test {
namespace {

constexpr double pi = std::numbers::pi;

void expect_point(const Vec3& got, const Vec3& want) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 1e-12) << c;
}

// A square loop in the z = 0 plane, counter-clockwise about +z.
Brep square_face(const Surface& s) {
    test::BrepBuilder b;
    const auto v0 = b.vertex({0, 0, 0}), v1 = b.vertex({10, 0, 0}), v2 = b.vertex({10, 10, 0}),
               v3 = b.vertex({0, 10, 0});
    b.face(s, {b.polygon({v0, v1, v2, v3})});
    return b.brep;
}

TEST(FaceDomain, EdgeAndUsePoints) {
    const std::vector<Vec3> vs{{1, 0, 0}, {5, 5, 5}};
    const Edge circle{0, 0, Circle{{0, 0, 0}, {0, 0, 1}, 1}};
    const auto pts = edge_points(vs, circle, 4);
    ASSERT_EQ(pts.size(), 4u);
    expect_point(pts[1], {0, 1, 0});
    expect_point(pts[2], {-1, 0, 0});
    EXPECT_TRUE(edge_points(vs, circle, 0).empty());

    Brep brep;
    brep.vertices = vs;
    brep.edges = {circle, {0, 1, Line{}}};
    const auto back = use_points(brep, {0, false}, 4);
    ASSERT_EQ(back.size(), 4u);
    expect_point(back[0], {1, 0, 0});
    expect_point(back[1], {0, -1, 0});
    expect_point(back[3], {0, 1, 0});
    EXPECT_EQ(use_points(brep, {1, false}, 8), (std::vector<Vec3>{{5, 5, 5}}));
    EXPECT_EQ(use_points(brep, {1, true}, 8), (std::vector<Vec3>{{1, 0, 0}}));
    EXPECT_THROW(use_points(brep, {2, true}, 8), InternalFault);

    // The streaming form visits exactly the listed points, in order, for both
    // kinds of curve and both directions; a missing edge faults the same way.
    for (const EdgeUse use : {EdgeUse{0, true}, EdgeUse{0, false}, EdgeUse{1, true}, EdgeUse{1, false}}) {
        std::vector<Vec3> seen;
        for_each_use_point(brep, use, 4, [&](const Vec3& p) { seen.push_back(p); });
        EXPECT_EQ(seen, use_points(brep, use, 4)) << use.edge << ' ' << use.forward;
    }
    EXPECT_THROW(for_each_use_point(brep, {2, true}, 8, [](const Vec3&) {}), InternalFault);
}

TEST(FaceDomain, SenseFromTheLoopsArea) {
    Brep brep = square_face(Plane{{0, 0, 0}, {0, 0, 1}});
    EXPECT_TRUE(face_sense(brep, brep.faces[0]));
    Face reversed = brep.faces[0];
    std::reverse(reversed.loops[0].begin(), reversed.loops[0].end());
    for (auto& u : reversed.loops[0]) u.forward = !u.forward;
    EXPECT_FALSE(face_sense(brep, reversed));

    // A cylinder band: the lower rim with growing angle, the upper one back.
    test::BrepBuilder b;
    const auto lo = b.vertex({2, 0, 1}), hi = b.vertex({2, 0, 4});
    const auto e_lo = b.edge(lo, lo, Circle{{0, 0, 1}, {0, 0, 1}, 2});
    const auto e_hi = b.edge(hi, hi, Circle{{0, 0, 4}, {0, 0, 1}, 2});
    b.face(Cylinder{{0, 0, 0}, {0, 0, 1}, 2}, {{{e_lo, true}}, {{e_hi, false}}});
    EXPECT_TRUE(face_sense(b.brep, b.brep.faces[0]));
    b.face(Cylinder{{0, 0, 0}, {0, 0, 1}, 2}, {{{e_lo, false}}, {{e_hi, true}}});
    EXPECT_FALSE(face_sense(b.brep, b.brep.faces[1]));

    // The block's hole wall faces the axis: its sense comes out false.
    const Brep block = test::block_with_hole();
    EXPECT_FALSE(face_sense(block, block.faces[6]));
    const Brep cone = test::frustum(5, 3, 8);
    EXPECT_TRUE(face_sense(cone, cone.faces[2]));
    const Brep pipe = test::pipe_cylinder(4, 10, 1);  // (u,v) from the pipe's own parameters
    EXPECT_TRUE(face_sense(pipe, pipe.faces[2]));

    const Face bare{Plane{{0, 0, 0}, {0, 0, 1}}, {}, std::nullopt};
    EXPECT_FALSE(face_sense(brep, bare));
}

// A pin's cylinder seen from outside: a strip a third of the way round from
// z = 0 up to z = 20, over a full band from z = -2 to 0. One loop goes round
// the strip and along the band's top, the band's lower circle goes round the
// other way. The side must not depend on where either loop starts: unrolled,
// neither loop closes, and the shoelace of an open loop changes with its start.
TEST(FaceDomain, SenseOfAStripOverABandWhereverItsLoopsStart) {
    test::BrepBuilder b;
    const Vec3 z{0, 0, 1};
    const double a = 2 * pi / 3;  // the strip from angle a to 2a
    const auto at = [](double angle, double h) { return Vec3{std::cos(angle), std::sin(angle), h}; };
    const auto p1 = b.vertex(at(2 * a, 20)), p2 = b.vertex(at(a, 20)), p3 = b.vertex(at(a, 0)), p4 = b.vertex(at(2 * a, 0));
    const auto q = b.vertex(at(0, -2));
    const auto top = b.edge(p2, p1, Arc{{0, 0, 20}, z, 1, at(a, 0), a});
    const auto foot = b.edge(p4, p3, Arc{{0, 0, 0}, z, 1, at(2 * a, 0), 2 * a});
    const auto rim = b.edge(q, q, Circle{{0, 0, -2}, z, 1});
    const Loop round{{top, false}, b.line(p2, p3), {foot, false}, b.line(p4, p1)};
    const Loop tip{{rim, true}};
    const Surface cylinder = Cylinder{{0, 0, 0}, z, 1};
    const auto reversed = [](Loop loop) {
        std::reverse(loop.begin(), loop.end());
        for (EdgeUse& u : loop) u.forward = !u.forward;
        return loop;
    };
    for (std::size_t start = 0; start < round.size(); ++start) {
        SCOPED_TRACE(start);
        Loop turned(round.begin() + static_cast<std::ptrdiff_t>(start), round.end());
        turned.insert(turned.end(), round.begin(), round.begin() + static_cast<std::ptrdiff_t>(start));
        EXPECT_TRUE(face_sense(b.brep, Face{cylinder, {turned, tip}, std::nullopt}));
        EXPECT_TRUE(face_sense(b.brep, Face{cylinder, {tip, turned}, std::nullopt}));
        EXPECT_FALSE(face_sense(b.brep, Face{cylinder, {reversed(turned), reversed(tip)}, std::nullopt}));
    }
}

TEST(FaceDomain, SphereFrameFollowsTheBoundary) {
    // One circle edge off the centre: angle 0 points at its vertex.
    const Brep s = test::sphere(5);
    Frame f = face_frame(s, s.faces[0]);
    expect_point(f.x, {1, 0, 0});
    expect_point(f.z, {0, 0, 1});

    // A hemisphere bounded by four quarter arcs of its equator: the vertex
    // mean is the centre, so the pole follows the loop's vector area (here
    // the loop runs clockwise about +z).
    test::BrepBuilder b;
    std::uint32_t v[4];
    for (int i = 0; i < 4; ++i) v[i] = b.vertex({5 * std::cos(i * pi / 2), 5 * std::sin(i * pi / 2), 0});
    Loop loop;
    for (int i = 3; i >= 0; --i) {
        const Vec3 ref{std::cos(i * pi / 2), std::sin(i * pi / 2), 0};
        loop.push_back({b.edge(v[i], v[(i + 1) % 4], Arc{{0, 0, 0}, {0, 0, 1}, 5, ref, pi / 2}), false});
    }
    b.face(Sphere{{0, 0, 0}, 5}, {loop});
    f = face_frame(b.brep, b.brep.faces[0]);
    expect_point(f.z, {0, 0, -1});

    const Face bare{Sphere{{1, 2, 3}, 5}, {}, std::nullopt};
    f = face_frame(b.brep, bare);
    expect_point(f.x, {0, 1, 0});
    expect_point(f.y, {-1, 0, 0});
}

// A face that does not go round its surface is written in a frame whose angle
// 0, where a reader's parameter starts and ends over the turn, lies amid the
// widest gap of the face's border: a reader then lays every edge and loop in
// one turn. A face already clear of angle 0 keeps its own frame, as does a
// plane.
TEST(FaceDomain, WrittenFrameStartsItsTurnAwayFromAnOpenFace) {
    // A quad centred on the face frame's angle `centre`, spanning 0.4 rad either way.
    const auto quad = [](const Surface& s, double centre, double z0, double z1) {
        test::BrepBuilder b;
        const Frame f = face_frame(b.brep, Face{s, {}, std::nullopt});
        const auto at = [&](double angle, double z) {
            const Vec3 r = add(scale(f.x, std::cos(angle)), scale(f.y, std::sin(angle)));
            if (const auto* sphere = std::get_if<Sphere>(&s))
                return add(sphere->center, scale(add(scale(r, std::cos(z)), scale(f.z, std::sin(z))), sphere->r));
            if (const auto* torus = std::get_if<Torus>(&s))
                return add(torus->center, add(scale(r, torus->major + torus->minor * std::cos(z)),
                                              scale(f.z, torus->minor * std::sin(z))));
            return add(scale(r, 5), scale(f.z, z));  // a cylinder of radius 5 about z through 0
        };
        b.face(s, {b.polygon({b.vertex(at(centre - 0.4, z0)), b.vertex(at(centre + 0.4, z0)),
                              b.vertex(at(centre + 0.4, z1)), b.vertex(at(centre - 0.4, z1))})});
        return b.brep;
    };
    // Each face spans 0.8 rad, so angle 0 amid its gap lies over 2.7 rad from
    // it; any frame that leaves it a whole radian clear will do.
    const struct {
        const char* name;
        Surface surface;
        double centre;
        bool turned;
    } cases[] = {
        {"cylinder", Cylinder{{0, 0, 0}, {0, 0, 1}, 5}, 0, true},
        {"sphere", Sphere{{0, 0, 0}, 5}, 0, true},
        {"torus", Torus{{0, 0, 0}, {0, 0, 1}, 5, 1}, 0, true},
        {"cylinder face already clear of angle 0", Cylinder{{0, 0, 0}, {0, 0, 1}, 5}, pi, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Brep b = quad(c.surface, c.centre, 0.1, 0.5);
        const Frame own = face_frame(b, b.faces[0]);
        const Frame written = written_frame(b, b.faces[0]);
        expect_point(written.z, own.z);
        if (!c.turned) {
            expect_point(written.x, own.x);
            continue;
        }
        for (const Vec3& p : loop_points(b, b.faces[0].loops[0]))
            EXPECT_GT(std::fabs(face_uv(c.surface, written, p)[0]), 1.0);
    }
    const Brep plane = square_face(Plane{{0, 0, 0}, {0, 0, 1}});
    expect_point(written_frame(plane, plane.faces[0]).x, face_frame(plane, plane.faces[0]).x);
}

TEST(FaceCheck, BowTieAndCleanLoops) {
    const Brep square = square_face(Plane{{0, 0, 0}, {0, 0, 1}});
    EXPECT_FALSE(check_face(square, square.faces[0], 0.01));

    test::BrepBuilder b;
    const auto v0 = b.vertex({0, 0, 0}), v1 = b.vertex({10, 0, 0}), v2 = b.vertex({0, 10, 0}),
               v3 = b.vertex({10, 10, 0});
    b.face(Plane{{0, 0, 0}, {0, 0, 1}}, {b.polygon({v0, v1, v2, v3})});
    const auto c = check_face(b.brep, b.brep.faces[0], 0.01);
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, (Crossing{1, 2, 3, 0}));

    // Kinds the check leaves alone pass whatever their loops.
    Face pipe = b.brep.faces[0];
    pipe.surface = Pipe{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, 1, {0, 0, 1}, false, {0, pi}, 0, 0, {}};
    EXPECT_FALSE(check_face(b.brep, pipe, 0.01));
    EXPECT_FALSE(check_face(b.brep, b.brep.faces[0], 0.0));  // no margin, nothing to report

    // A full-turn circle on a cylinder unwraps into an open chain and passes.
    const Brep block = test::block_with_hole();
    EXPECT_FALSE(check_face(block, block.faces[6], 0.01));
    const Brep sphere = test::sphere(5);
    EXPECT_FALSE(check_face(sphere, sphere.faces[0], 0.01));
}

// A 10 x 10 plate with a 3 x 3 hole whose left side lies `gap` from the plate's.
Brep plate_with_hole(double gap, const Surface& s) {
    test::BrepBuilder b;
    const auto o0 = b.vertex({0, 0, 0}), o1 = b.vertex({10, 0, 0}), o2 = b.vertex({10, 10, 0}),
               o3 = b.vertex({0, 10, 0});
    const auto h0 = b.vertex({gap, 3, 0}), h1 = b.vertex({gap, 6, 0}), h2 = b.vertex({gap + 3, 6, 0}),
               h3 = b.vertex({gap + 3, 3, 0});
    b.face(s, {b.polygon({o0, o1, o2, o3}), b.polygon({h0, h1, h2, h3})});
    return b.brep;
}

TEST(FaceCheck, HoleTooCloseToItsOuterLoop) {
    const double tol = 1.0;
    const Plane plane{{0, 0, 0}, {0, 0, 1}};
    Brep near = plate_with_hole(0.004 * tol, plane);
    const auto c = check_face(near, near.faces[0], tol);
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, (Crossing{3, 0, 4, 5}));
    Brep clear = plate_with_hole(0.006 * tol, plane);
    EXPECT_FALSE(check_face(clear, clear.faces[0], tol));

    // On a curved kind two loops are never compared.
    const Cylinder wide{{0, 0, -100}, {0, 1, 0}, 100};
    near = plate_with_hole(0.004 * tol, wide);
    EXPECT_FALSE(check_face(near, near.faces[0], tol));
}

// A plate 0..140 square in z = 0 with the given square holes (corner, side)
// first, then, when `fill`, a 14 x 14 grid of 4-unit holes at pitch 10 in the
// cells no given hole lies in: a face with hundreds of segments, most of them
// sharing their u range with a whole column of holes.
Brep plate_with_holes(const std::vector<std::pair<Vec2, double>>& holes, bool fill) {
    test::BrepBuilder b;
    const auto square = [&](double x, double y, double side) {
        return b.polygon({b.vertex({x, y, 0}), b.vertex({x, y + side, 0}), b.vertex({x + side, y + side, 0}),
                          b.vertex({x + side, y, 0})});
    };
    std::vector<Loop> loops{b.polygon(
        {b.vertex({0, 0, 0}), b.vertex({140, 0, 0}), b.vertex({140, 140, 0}), b.vertex({0, 140, 0})})};
    for (const auto& [corner, side] : holes) loops.push_back(square(corner[0], corner[1], side));
    for (int i = 0; fill && i < 14; ++i)
        for (int j = 0; j < 14; ++j) {
            const bool taken = std::any_of(holes.begin(), holes.end(), [&](const auto& h) {
                return std::floor(h.first[0] / 10) == i && std::floor(h.first[1] / 10) == j;
            });
            if (!taken) loops.push_back(square(10.0 * i + 3, 10.0 * j + 3, 4));
        }
    b.face(Plane{{0, 0, 0}, {0, 0, 1}}, std::move(loops));
    return b.brep;
}

TEST(FaceCheck, ManyHolesFindTheCrossingTheFewHolesShow) {
    // A face of hundreds of segments is checked through a grid of cells; it
    // must report what the same face without the filling holes reports (the
    // given holes keep their loop and vertex numbers), or nothing.
    const double tol = 1.0, near = 0.004 * tol, clear = 0.006 * tol;
    struct Case {
        const char* name;
        std::vector<std::pair<Vec2, double>> holes;
        bool crossing;
    };
    std::vector<Case> cases{
        {"clean", {}, false},
        {"pair in a row, near", {{{53, 53}, 4}, {{57 + near, 53}, 2}}, true},
        {"pair in a row, clear", {{{53, 53}, 4}, {{57 + clear, 53}, 2}}, false},
        {"pair in a column, near", {{{53, 53}, 4}, {{53, 57 + near}, 2}}, true},
        {"overlapping pair", {{{83, 23}, 4}, {{86, 24}, 2}}, true},
        {"two pairs, the first in u wins", {{{83, 23}, 4}, {{87 + near, 23}, 2}, {{23, 83}, 4}, {{23, 87 + near}, 2}}, true},
        {"hole near the outer loop", {{{near, 63}, 3}}, true},
    };
    // A near pair slid along each axis in the lane between two rows of holes,
    // over more than a cell, so that its gap falls on cell borders too.
    for (int k = 0; k <= 80; ++k) {
        const double at = 40 + 0.25 * k;
        cases.push_back({"row pair slid", {{{at, 58}, 2}, {{at + 2 + near, 58.5}, 1.5}}, true});
        cases.push_back({"column pair slid", {{{58, at}, 2}, {{58.5, at + 2 + near}, 1.5}}, true});
    }
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        const Brep many = plate_with_holes(c.holes, true);
        const Brep few = plate_with_holes(c.holes, false);
        const auto got = check_face(many, many.faces[0], tol);
        EXPECT_EQ(got.has_value(), c.crossing) << c.name << " (case " << n << ")";
        EXPECT_EQ(got, check_face(few, few.faces[0], tol)) << c.name << " (case " << n << ")";
    }
}

// A plate 0..140 square in z = 0 with a grid of `rows` x 14 round holes of
// radius 1.5 at pitch 10, plus the given round holes (centre, radius): at
// tol 0.01 each circle gives some 90 samples, a face of over 17,000 segments
// with 14 rows.
Brep plate_with_round_holes(const std::vector<std::pair<Vec2, double>>& extra, int rows = 14) {
    test::BrepBuilder b;
    std::vector<Loop> loops{b.polygon(
        {b.vertex({0, 0, 0}), b.vertex({140, 0, 0}), b.vertex({140, 140, 0}), b.vertex({0, 140, 0})})};
    const auto circle = [&](Vec2 c, double r) {
        const auto v = b.vertex({c[0] + r, c[1], 0});
        loops.push_back({{b.edge(v, v, Circle{{c[0], c[1], 0}, {0, 0, -1}, r}), true}});
    };
    for (int i = 0; i < 14; ++i)
        for (int j = 0; j < rows; ++j) circle({10.0 * i + 5, 10.0 * j + 5}, 1.5);
    for (const auto& [c, r] : extra) circle(c, r);
    b.face(Plane{{0, 0, 0}, {0, 0, 1}}, std::move(loops));
    return b.brep;
}

TEST(FaceCheck, ALargeFaceSpreadOverJobsReportsTheCrossingOfTheWholeCheck) {
    // Spread over jobs (run in reverse order, or on threads), a large face is
    // sampled, sorted and searched in parts: the answer must be the one the
    // check gives in one piece, first crossing included, wherever it lies.
    const double tol = 0.01;
    struct Case {
        const char* name;
        std::vector<std::pair<Vec2, double>> extra;
    };
    const std::vector<Case> cases{
        {"clean", {}},
        {"crossing at low u", {{{6.5, 75}, 1}}},
        {"crossing at high u", {{{136.5, 35}, 1}}},
        {"two crossings, the first in u wins", {{{96.5, 15}, 1}, {{46.5, 125}, 1}}},
        {"hole across the outer loop", {{{0.5, 70}, 1}}},
    };
    std::size_t calls = 0;
    const auto reversed = [&](std::size_t n, const std::function<void(std::size_t)>& job) {
        ++calls;
        for (std::size_t k = n; k-- > 0;) job(k);
    };
    const auto threads = [&](std::size_t n, const std::function<void(std::size_t)>& job) {
        ++calls;
        std::vector<std::thread> started;
        for (std::size_t k = 0; k < n; ++k) started.emplace_back(job, k);
        for (std::thread& t : started) t.join();
    };
    // 14 rows of holes make eight sorted parts, 9 rows five: the merges of
    // each round then leave one part over.
    for (const int rows : {14, 9})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", rows " + std::to_string(rows));
            const Brep brep = plate_with_round_holes(c.extra, rows);
            const auto whole = check_face(brep, brep.faces[0], tol);
            EXPECT_EQ(whole.has_value(), !c.extra.empty());
            for (const auto& runner : {std::function(reversed), std::function(threads)}) {
                FaceCheckScratch scratch;
                scratch.spread = runner;
                calls = 0;
                EXPECT_EQ(check_face(brep, brep.faces[0], tol, scratch), whole);
                EXPECT_EQ(calls, 4u);  // sampling with sorting, two rounds of merges, and the search were spread
            }
        }
}

}  // namespace
}  // namespace qel::step
