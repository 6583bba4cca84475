#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qel/facet/extrude/extrusion_finding.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "solid_builders.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_extrude_finding_test {

using namespace qel::facet;
using qel::step::Extrusion;
using qel::step::Plane;
using qel::step::Vec2;
using qel::step::Vec3;

namespace {

constexpr double kTol = 0.005;
constexpr double pi = std::numbers::pi;

std::vector<Vec2> circle(std::size_t n, double r) {
    std::vector<Vec2> out;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = 2 * pi * double(i) / double(n);
        out.push_back({r * std::cos(t), r * std::sin(t)});
    }
    return out;
}

// Two half circles of radius r about (0, 0) and (len, 0), joined by straight sides.
std::vector<Vec2> slot(double len, double r, std::size_t half) {
    std::vector<Vec2> out;
    for (std::size_t i = 0; i <= half; ++i) {
        const double t = -pi / 2 + pi * double(i) / double(half);
        out.push_back({len + r * std::cos(t), r * std::sin(t)});
    }
    for (std::size_t i = 0; i <= half; ++i) {
        const double t = pi / 2 + pi * double(i) / double(half);
        out.push_back({r * std::cos(t), r * std::sin(t)});
    }
    return out;
}

struct Traced {
    ExtrusionsFound found;
    std::string out;
};

Traced find_traced(Polyhedron& p) {
    Traced t;
    t.out = qel::test::traced([&] { t.found = find_extrusions(p, {}, kTol); });
    return t;
}

std::size_t live_faces(const Polyhedron& p) {
    std::size_t n = 0;
    for (const auto& f : p.faces) n += f.has_value();
    return n;
}

}  // namespace

TEST(ExtrusionFinding, CamPrismBecomesOneExtrusionBetweenItsCaps) {
    Polyhedron p = qel::test::prism_polyhedron(qel::test::cam_outline(), 1.5);
    const Traced t = find_traced(p);
    EXPECT_EQ(t.found.count, 1u) << t.out;
    EXPECT_EQ(t.found.taken.size(), 192u);
    EXPECT_EQ(live_faces(p), 3u);
    ASSERT_TRUE(p.faces[0] && p.faces[1]);
    EXPECT_TRUE(std::holds_alternative<Plane>(p.faces[0]->surface));
    EXPECT_TRUE(std::holds_alternative<Plane>(p.faces[1]->surface));
    ASSERT_TRUE(p.faces.back());
    const auto* e = std::get_if<Extrusion>(&p.faces.back()->surface);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->closed);
    EXPECT_NEAR(std::fabs(e->dir[2]), 1.0, 1e-12);
    EXPECT_GE(e->curve.size(), 6u);
    EXPECT_TRUE(bad_edges(p.faces).empty());
    EXPECT_NE(t.out.find(" radii, closed, "), std::string::npos) << t.out;
    EXPECT_NE(t.out.find(" control points -> ok"), std::string::npos) << t.out;
}

// The same cam as a triangle mesh, through the first polyhedron build: the
// side's coplanar quads merge into plane faces of their own first.
TEST(ExtrusionFinding, CamMeshThroughTheFirstPolyhedron) {
    const Polyhedron faces = qel::test::prism_polyhedron(qel::test::cam_outline(), 1.5);
    Polyhedron p = build_polyhedron(faces.vertices, faces.triangles, kTol);
    const std::size_t before = live_faces(p);
    ASSERT_GT(before, 3u);
    const ExtrusionsFound found = find_extrusions(p, {}, kTol);
    EXPECT_EQ(found.count, 1u);
    EXPECT_EQ(found.taken.size(), before - 2);
    EXPECT_EQ(live_faces(p), 3u);
    std::size_t planes = 0, extrusions = 0;
    for (const auto& f : p.faces) {
        if (!f) continue;
        planes += std::holds_alternative<Plane>(f->surface);
        extrusions += std::holds_alternative<Extrusion>(f->surface);
    }
    EXPECT_EQ(planes, 2u);
    EXPECT_EQ(extrusions, 1u);
    EXPECT_TRUE(bad_edges(p.faces).empty());
}

TEST(ExtrusionFinding, PlainPrismsAreRefusedWithTheirCause) {
    struct Case {
        const char* name;
        std::vector<Vec2> outline;
        const char* cause;
    };
    const std::vector<Case> cases{
        {"cylinder", circle(64, 2.0), "[0.000, 0.000, -1.000]: 64 facets, a circle r 20.000 mm"},
        {"slot", slot(3.0, 1.0, 24), "50 facets, 2 radii"},
        {"rectangle", {{0, 0}, {4, 0}, {4, 2}, {0, 2}}, "4 facets, a corner in its profile"},
    };
    for (const Case& c : cases) {
        Polyhedron p = qel::test::prism_polyhedron(c.outline, 1.5);
        const Polyhedron before = clone_polyhedron(p);
        const Traced t = find_traced(p);
        EXPECT_EQ(t.found.count, 0u) << c.name;
        EXPECT_TRUE(t.found.taken.empty()) << c.name;
        EXPECT_NE(t.out.find(c.cause), std::string::npos) << c.name << ":\n" << t.out;
        std::string what;
        EXPECT_TRUE(qel::test::same_solid(p, before, &what)) << c.name << ": " << what;
    }
}

// A prism of more side faces than one stretch of the face scans: every side
// face is a candidate, taken in face order, at one and at eight threads.
TEST(ExtrusionFinding, ScansOverManyFacesMissNoCandidate) {
    std::string first;
    for (const char* threads : {"1", "8"}) {
        const char* old = std::getenv("QF_THREADS");
        const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("QF_THREADS", threads, 1);
        Polyhedron p = qel::test::prism_polyhedron(circle(9000, 2.0), 1.5);
        const Traced t = find_traced(p);
        if (saved) setenv("QF_THREADS", saved->c_str(), 1);
        else unsetenv("QF_THREADS");
        EXPECT_EQ(t.found.count, 0u) << threads;
        EXPECT_NE(t.out.find("9000 facets, a circle r 20.000 mm"), std::string::npos) << threads << ":\n" << t.out;
        if (first.empty()) first = t.out;
        EXPECT_EQ(t.out, first) << threads;
    }
}

TEST(ExtrusionFinding, NoPlaneFacesNoDirections) {
    Polyhedron p = qel::test::prism_polyhedron(qel::test::cam_outline(), 1.5);
    for (auto& f : p.faces) f->surface = qel::step::Sphere{{0, 0, 0}, 5};
    const Polyhedron before = clone_polyhedron(p);
    const ExtrusionsFound found = find_extrusions(p, {}, kTol);
    EXPECT_EQ(found.count, 0u);
    EXPECT_TRUE(found.taken.empty());
    EXPECT_TRUE(qel::test::same_solid(p, before));
}

// The fit reads the positions of the build: here the side's vertices have
// since moved outwards by 6 tol, and the profile still follows the cam as built.
TEST(ExtrusionFinding, FitReadsTheBuildPositions) {
    Polyhedron p = qel::test::prism_polyhedron(qel::test::cam_outline(), 15.0);
    p.orig = std::make_shared<const Points>(p.vertices);
    for (std::size_t i = 0; i < 2 * 192; ++i) {
        Vec3& v = p.vertices[i];
        const double r = std::hypot(v[0], v[1]);
        v[0] += v[0] / r * 6 * kTol;
        v[1] += v[1] / r * 6 * kTol;
    }
    const ExtrusionsFound found = find_extrusions(p, {}, kTol);
    ASSERT_EQ(found.count, 1u);
    const qel::step::Surface& s = p.faces.back()->surface;
    ASSERT_TRUE(std::holds_alternative<Extrusion>(s));
    for (std::size_t i = 0; i < 192; i += 5) {
        EXPECT_LE(*surface_distance(s, (*p.orig)[i]), 0.7 * kTol) << i;
        EXPECT_GE(*surface_distance(s, p.vertices[i]), 3 * kTol) << i;
    }
}

// A region mostly on rounds along the direction needs four pairs of
// neighbouring rounds with clearly different radii.
TEST(ExtrusionFinding, RegionOnRoundsIsRefusedByItsRoundShare) {
    Polyhedron p = qel::test::prism_polyhedron(qel::test::cam_outline(), 1.5);
    std::vector<RoundAxisRecord> rounds{{{}, {0, 0, 1}, 2.0}};
    for (Id f = 2; f < 2 + 192; ++f) rounds[0].faces.push_back(f);
    const Polyhedron before = clone_polyhedron(p);
    ExtrusionsFound found;
    const std::string out = qel::test::traced([&] { found = find_extrusions(p, rounds, kTol); });
    EXPECT_EQ(found.count, 0u);
    EXPECT_NE(out.find("192 facets, 100.0 % on cylinders, 0 pairs"), std::string::npos) << out;
    EXPECT_TRUE(qel::test::same_solid(p, before));

    // Eight rounds of alternating radius 1 and 2 around the wall make eight
    // pairs: the region goes on to the fit. A round across d is not looked at.
    std::vector<RoundAxisRecord> steps(8);
    for (std::size_t i = 0; i < 8; ++i) {
        steps[i] = {{}, {0, 0, -1}, i % 2 ? 2.0 : 1.0};
        for (Id f = 2 + 24 * i; f < 2 + 24 * (i + 1); ++f) steps[i].faces.push_back(f);
    }
    steps.push_back({rounds[0].faces, {1, 0, 0}, 3.0});
    EXPECT_EQ(find_extrusions(p, steps, kTol).count, 1u);
}

}  // namespace facet_extrude_finding_test
