// Corner blends: which faces are corner pieces, which clusters of them are kept,
// and the replacement of a kept cluster by one ball (or a height field when the
// fillets around it differ in radius).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <string>
#include <variant>

#include "qel/facet/blends/corner_blends.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/checks.hpp"
#include "corner_solids.hpp"
#include "seam_solids.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_blends_corner_test {

namespace {

using qel::facet::CornerCluster;
using qel::facet::corner_blends;
using qel::facet::corner_clusters;
using qel::facet::corner_piece;
using qel::facet::edge_faces;
using qel::facet::FaceSet;
using qel::facet::Id;
using qel::facet::Polyhedron;
namespace step = qel::step;
using qel::test::box_surfaces;
using qel::test::rounded_box;
using qel::test::RoundedBox;

// The rounded box with its (+, +, +) corner in pieces: the two triangles of the
// patch cell nearest the box corner on the z side become single-triangle plane
// faces; with `split` the rest of the z side's patch is a second ball piece.
// Face ids: 25 the corner ball, then (with `split`) 26 the second piece, then
// the two planes.
Polyhedron corner_box(double a, std::array<double, 3> r, unsigned m, unsigned n, bool split) {
    RoundedBox box = rounded_box({a, a, a}, r, m, n);
    std::vector<step::Surface> surfaces = box_surfaces({a, a, a}, r);
    const unsigned corner = 25;
    const double h = a + std::max({r[0], r[1], r[2]});
    std::size_t best = 0;
    double far = -1;
    for (std::size_t t = 0; t < box.labels.size(); ++t) {
        if (box.labels[t] != corner || box.centres[t][2] != h) continue;
        if (split) box.labels[t] = 26;
        const double d = box.centres[t][0] + box.centres[t][1];
        if (d > far) far = d, best = t & ~std::size_t{1};
    }
    if (split) surfaces.push_back(surfaces[corner]);
    const unsigned plane = split ? 27 : 26;
    box.labels[best] = plane;
    box.labels[best + 1] = plane + 1;
    for (int k = 0; k < 2; ++k) surfaces.push_back(step::Plane{{a, a, a + r[2]}, {0, 0, 1}});
    return qel::test::labelled_solid(box.vertices, box.triangles, box.labels, surfaces);
}

std::size_t live_faces(const Polyhedron& p) {
    std::size_t n = 0;
    for (const auto& f : p.faces) n += f.has_value();
    return n;
}

TEST(CornerBlends, ThreeFilletsAtABallBecomeOneSphere) {
    Polyhedron p = corner_box(0.5, {0.5, 0.5, 0.5}, 4, 8, true);
    const std::size_t before = live_faces(p);
    const auto clusters = corner_clusters(p, false);
    ASSERT_EQ(clusters.size(), 1u);
    EXPECT_EQ(clusters[0].faces, (FaceSet{25, 26, 27, 28}));
    EXPECT_EQ(clusters[0].fillets, 3u);
    EXPECT_FALSE(clusters[0].mixed);
    EXPECT_DOUBLE_EQ(clusters[0].rmax, 0.5);

    qel::facet::RecognitionResult result;
    FaceSet made;
    const std::string out = qel::test::traced([&] { made = corner_blends(p, 0.01, result); });
    ASSERT_EQ(made.size(), 1u) << out;
    const Id f = *made.begin();
    ASSERT_TRUE(p.faces[f]);
    const auto* ball = std::get_if<step::Sphere>(&p.faces[f]->surface);
    ASSERT_NE(ball, nullptr);
    EXPECT_NEAR(ball->r, 0.5, 1e-6);
    EXPECT_EQ(live_faces(p), before - 3);
    EXPECT_EQ(result.spheres, 1u);
    EXPECT_NE(out.find("corner: 4 faces (96 tris) between 3 fillets r ≤ 5.00 mm -> true"), std::string::npos) << out;
    EXPECT_NE(out.find("corner cluster at ["), std::string::npos) << out;
    EXPECT_TRUE(qel::facet::bad_edges(p.faces).empty());
}

// A corner whose radii differ (1.0 and 1.03): no ball carries it, so a height
// field over the cluster's mean plane is tried.
TEST(CornerBlends, MixedRadiiTryAHeightField) {
    Polyhedron p = corner_box(1.0, {1.0, 1.0, 1.03}, 4, 4, true);
    const auto clusters = corner_clusters(p, false);
    ASSERT_EQ(clusters.size(), 1u);
    EXPECT_TRUE(clusters[0].mixed);
    EXPECT_DOUBLE_EQ(clusters[0].rmax, 1.03);
    qel::facet::RecognitionResult result;
    FaceSet made;
    const std::string out = qel::test::traced([&] { made = corner_blends(p, 0.002, result); });
    ASSERT_EQ(made.size(), 1u) << out;
    EXPECT_TRUE(std::holds_alternative<step::HeightField>(p.faces[*made.begin()]->surface));
    EXPECT_NE(out.find("between 3 fillets r ≤ 10.30 mm -> true"), std::string::npos) << out;
    EXPECT_TRUE(qel::facet::bad_edges(p.faces).empty());
}

TEST(CornerBlends, OneRadiusWithoutABallChangesNothing) {
    // The corner is squashed along z, so no ball fits, but the fillet radii agree.
    Polyhedron p = corner_box(1.0, {1.0, 1.0, 1.03}, 4, 4, true);
    for (auto& f : p.faces)
        if (f)
            if (auto* c = std::get_if<step::Cylinder>(&f->surface)) c->r = 1.0;
    const auto clusters = corner_clusters(p, false);
    ASSERT_EQ(clusters.size(), 1u);
    EXPECT_FALSE(clusters[0].mixed);
    qel::facet::RecognitionResult result;
    FaceSet made;
    const std::size_t faces = p.faces.size();
    const std::string out = qel::test::traced([&] { made = corner_blends(p, 0.002, result); });
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(p.faces.size(), faces);
    EXPECT_NE(out.find("corner: 4 faces, fillets of one radius, no ball"), std::string::npos) << out;
}

TEST(CornerBlends, OneBallHoldingMostIsLeftAlone) {
    // The corner ball with its two plane triangles only: the ball holds 94 of 96.
    Polyhedron p = corner_box(0.5, {0.5, 0.5, 0.5}, 4, 8, false);
    ASSERT_EQ(corner_clusters(p, false).size(), 1u);
    qel::facet::RecognitionResult result;
    FaceSet made;
    const std::string out = qel::test::traced([&] { made = corner_blends(p, 0.01, result); });
    EXPECT_TRUE(made.empty());
    EXPECT_NE(out.find("corner: 3 faces, one ball holds most"), std::string::npos) << out;
}

// Schematic clusters in the plane z = 0: two pieces side by side, w x h in all,
// split at half height, with up to three long cylinder fillets along their
// bottom, right and top sides. Only the faces' shapes and surfaces matter here.
struct Schematic {
    step::Surface lower = step::Sphere{{0, 0, 0}, 0.3125};
    step::Surface upper = step::Sphere{{0, 0, 0}, 0.3125};
    double w = 0.75;
    double h = 1.0;
    double r = 0.3125;
    std::array<step::Vec3, 3> axes{{{1, 0, 0}, {0, 1, 0}, {1, 0, 0}}};
    std::array<double, 3> radii{{0.3125, 0.3125, 0.3125}};
    bool top = true;
    std::size_t upper_tris = 1;

    Polyhedron build() const {
        Polyhedron p({{0, 0, 0}, {w, 0, 0}, {w, h / 2, 0}, {w, h, 0}, {0, h, 0}, {0, h / 2, 0},
                      {-3, -1, 0}, {w + 3, -1, 0}, {w + 1, -3, 0}, {w + 1, h + 3, 0}, {w + 3, h + 1, 0},
                      {-3, h + 1, 0}});
        auto cyl = [&](int k) { return step::Cylinder{{0, 0, 0}, axes[k], radii[k]}; };
        qel::facet::add_face_from_nodes(p, lower, {{0, 1, 2, 5}}, {0});
        qel::facet::add_face_from_nodes(p, upper, {{5, 2, 3, 4}}, std::vector<Id>(upper_tris, 1));
        qel::facet::add_face_from_nodes(p, cyl(0), {{6, 7, 1, 0}}, {2, 3, 4});
        qel::facet::add_face_from_nodes(p, cyl(1), {{8, 9, 3, 2, 1}}, {5, 6, 7});
        const step::Surface third = top ? step::Surface{cyl(2)} : step::Surface{step::Plane{{0, 0, 0}, {0, 0, 1}}};
        qel::facet::add_face_from_nodes(p, third, {{4, 3, 10, 11}}, {8, 9, 10});
        return p;
    }
};

TEST(CornerClusters, ScreensTheirClusters) {
    struct Case {
        const char* what;
        Schematic s;
        std::size_t clusters;
    };
    std::vector<Case> cases;
    cases.push_back({"three fillets, 4 rmax across exactly", Schematic{}, 1});
    Schematic two;
    two.top = false;
    cases.push_back({"two fillets", two, 0});
    Schematic parallel;
    parallel.axes = {{{1, 0, 0}, {0.95, 0.3122498999, 0}, {1, 0, 0}}};
    cases.push_back({"parallel fillets", parallel, 0});
    Schematic no_ball;
    no_ball.lower = step::Cylinder{{0, 0, 0}, {0, 0, 1}, 0.3125};
    no_ball.upper = no_ball.lower;
    cases.push_back({"no ball or torus piece", no_ball, 0});
    Schematic lone;
    lone.upper = step::Plane{{0, 0, 0}, {0, 0, 1}};
    lone.upper_tris = 3;
    cases.push_back({"a lone ball piece", lone, 0});
    Schematic wide;
    wide.w = 0.9375;
    wide.h = 1.25;
    cases.push_back({"5 rmax across", wide, 0});
    Schematic tiny_plane;
    tiny_plane.upper = step::Plane{{0, 0, 0}, {0, 0, 1}};
    tiny_plane.upper_tris = 2;
    cases.push_back({"a ball and a tiny plane", tiny_plane, 1});
    for (const auto& c : cases) {
        const Polyhedron p = c.s.build();
        const auto found = corner_clusters(p, false);
        EXPECT_EQ(found.size(), c.clusters) << c.what;
        if (found.size() == 1) {
            EXPECT_EQ(found[0], (CornerCluster{{0, 1}, 3, false, 0.3125})) << c.what;
        }
    }
    const Polyhedron p = wide.build();
    const std::string out = qel::test::traced([&] { corner_clusters(p, true); });
    EXPECT_NE(out.find("corner cluster at [4.7, 6."), std::string::npos) << out;
    EXPECT_NE(out.find(", 0.0]: [\"0:4:1\", \"1:4:1\"]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("corner: 2 faces, extent 15.6"), std::string::npos) << out;
    EXPECT_NE(out.find(" mm > 4 x r 3.1"), std::string::npos) << out;
}

TEST(CornerClusters, MixedRadiiAndAHeightFieldFillet) {
    Schematic s;
    s.radii = {{0.3125, 0.3125, 0.31}};
    auto found = corner_clusters(s.build(), false);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0].mixed);  // 0.0025 is within 2 % of 0.3125
    s.radii = {{0.3125, 0.3125, 0.30}};
    found = corner_clusters(s.build(), false);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].mixed);
}

TEST(CornerPiece, Bounds) {
    // One face of each kind, alone or beside a cylinder of radius 1, with nodes
    // on a square of side `side` in the plane z = 0 (or spread along z for the
    // axis span of a cylinder).
    struct Case {
        const char* what;
        step::Surface surface;
        std::size_t tris;
        double side;
        bool beside_round;
        bool piece;
    };
    const step::Surface plane = step::Plane{{0, 0, 0}, {0, 0, 1}};
    const std::vector<Case> cases = {
        {"plane of 2 triangles", plane, 2, 1.0, true, true},
        {"plane of 3 triangles", plane, 3, 1.0, true, false},
        {"lone plane", plane, 1, 1.0, false, false},
        {"sphere within 4 r", step::Sphere{{0, 0, 0}, 0.25}, 9, 0.7, false, true},
        {"sphere beyond 4 r", step::Sphere{{0, 0, 0}, 0.25}, 9, 0.71, false, false},
        {"height field beside a round", step::HeightField{}, 9, 1.0, true, true},
        {"torus 1.2 minor = major", step::Torus{{0, 0, 0}, {0, 0, 1}, 1.2, 1.0}, 9, 1.0, false, false},
        {"torus 1.2 minor > major", step::Torus{{0, 0, 0}, {0, 0, 1}, 1.2, 1.0001}, 9, 1.0, false, true},
        {"cylinder spanning 1.5 r", step::Cylinder{{0, 0, 0}, {1, 0, 0}, 1.0}, 9, 1.5, false, true},
        {"cylinder spanning more", step::Cylinder{{0, 0, 0}, {1, 0, 0}, 1.0}, 9, 1.5000001, false, false},
        {"pipe", step::Pipe{}, 9, 0.1, true, false},
    };
    for (const auto& c : cases) {
        Polyhedron p({{0, 0, 0}, {c.side, 0, 0}, {c.side, c.side, 0}, {0, c.side, 0}, {0, -5, 0}, {c.side, -5, 0}});
        qel::facet::add_face_from_nodes(p, c.surface, {{0, 1, 2, 3}}, std::vector<Id>(c.tris, 0));
        if (c.beside_round)
            qel::facet::add_face_from_nodes(p, step::Cylinder{{0, 0, 0}, {1, 0, 0}, 1.0}, {{1, 0, 4, 5}}, {1});
        const auto map = edge_faces(p.faces);
        EXPECT_EQ(corner_piece(map, p, 0), c.piece) << c.what;
    }
    Polyhedron p({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    qel::facet::add_face_from_nodes(p, step::Sphere{{0, 0, 0}, 1}, {{0, 1, 2}}, {0});
    qel::facet::remove_face(p, 0);
    EXPECT_FALSE(corner_piece(edge_faces(p.faces), p, 0));
    EXPECT_THROW(corner_piece(edge_faces(p.faces), p, 7), qel::InternalFault);
}

}  // namespace

}  // namespace facet_blends_corner_test
