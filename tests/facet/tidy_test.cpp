// Tidy proposals on small solids: ranking, the point collector, the plan over a
// prism whose sides carry three cylinders of nearly one radius, refusals that
// leave the solid as it was, and the guards of the cut split.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "journal_check.hpp"
#include "mesh_builders.hpp"
#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/pipeline/driver.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/tidy/tidy_apply.hpp"
#include "qel/facet/tidy/tidy_plan.hpp"
#include "qel/facet/tidy/tidy_smooth.hpp"
#include "solid_builders.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_tidy_test {

namespace {

using qel::facet::FaceSet;
using qel::facet::Id;
using qel::facet::Polyhedron;
using qel::facet::TidyCandidate;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TidyCandidate candidate(FaceSet faces, std::optional<Id> into, qel::step::Surface s, double dev) {
    return {std::move(faces), into, std::move(s), {}, dev, dev};
}

TEST(TidyCandidate, FacesRemovedAndPoints) {
    const qel::step::Plane plane{{0, 0, 0}, {0, 0, 1}};
    EXPECT_EQ(qel::facet::faces_removed(candidate({1, 2, 3}, std::nullopt, plane, 0)), 2u);
    EXPECT_EQ(qel::facet::faces_removed(candidate({1, 2, 3}, 7, plane, 0)), 3u);
    const Polyhedron cube = qel::test::cube_polyhedron(2.0);
    EXPECT_TRUE(qel::facet::tidy_points(cube, {}).empty());
    // bottom 0 3 2 1 and front 0 1 5 4 share the corners 0 and 1: six corners, once each, by id.
    const auto pts = qel::facet::tidy_points(cube, {0, 2});
    ASSERT_EQ(pts.size(), 6u);
    EXPECT_EQ(pts.front(), cube.vertices[0]);
    EXPECT_EQ(pts.back(), cube.vertices[5]);
}

TEST(TidyCandidate, RankingOrder) {
    const double tol = 0.01;
    const qel::step::Plane plane{{0, 0, 0}, {0, 0, 1}};
    const qel::step::HeightField field{};
    struct Case {
        TidyCandidate a, b;
        bool before;
        const char* what;
    };
    const std::vector<Case> cases{
        {candidate({1, 2}, {}, plane, 0.005), candidate({1, 2, 3, 4}, {}, plane, 0.02), true, "within tol first"},
        {candidate({1, 2}, {}, plane, kNaN), candidate({1, 2, 3}, {}, plane, 0.02), true, "NaN counts as within"},
        {candidate({1, 2, 3}, {}, plane, 0.005), candidate({1, 2}, {}, plane, 0.001), true, "more removed"},
        {candidate({1, 2}, 5, plane, 0.005), candidate({1, 2}, {}, plane, 0.001), true, "into removes one more"},
        {candidate({1, 2}, {}, plane, 0.005), candidate({1, 3}, {}, field, 0.001), true, "analytic first"},
        {candidate({1, 2}, {}, plane, 0.001), candidate({1, 3}, {}, plane, 0.002), true, "smaller deviation"},
        {candidate({1, 2}, {}, plane, 0.002), candidate({1, 3}, {}, plane, 0.002), false, "equal"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qel::facet::candidate_order(c.a, c.b, tol), c.before) << c.what;
        if (c.before) {
            EXPECT_FALSE(qel::facet::candidate_order(c.b, c.a, tol)) << c.what;
        }
    }
}

// A 48-sided prism of radius 0.3 about z (side i is face 2 + i, two triangles,
// its corners on the circle); sides 10, 11 and 12 carry Cylinders of radii
// 0.299, 0.300 and 0.301, the others their planes. The caps (48 triangles) are
// too large to be grown into.
Polyhedron wall_prism() {
    std::vector<qel::step::Vec2> outline;
    for (int i = 0; i < 48; ++i)
        outline.push_back({0.3 * std::cos(i * M_PI / 24), 0.3 * std::sin(i * M_PI / 24)});
    Polyhedron p = qel::test::prism_polyhedron(outline, 0.5);
    const double radii[] = {0.299, 0.300, 0.301};
    for (int k = 0; k < 3; ++k) p.faces[12 + k]->surface = qel::step::Cylinder{{0, 0, 0}, {0, 0, 1}, radii[k]};
    return p;
}

TEST(TidyPlan, ThreeCylindersOnOneSurfaceAndModelKept) {
    const qel::test::JournalCheck check;
    Polyhedron p = wall_prism();
    const Polyhedron before = qel::facet::clone_polyhedron(p);
    const auto plan = qel::facet::plan_tidy(p, 13, 0.005, 0.01);
    std::string what;
    EXPECT_TRUE(qel::test::same_solid(p, before, &what)) << what;
    ASSERT_FALSE(plan.empty());
    ASSERT_LE(plan.size(), 3u);
    const TidyCandidate& top = plan.front();
    ASSERT_TRUE(std::holds_alternative<qel::step::Cylinder>(top.surface));
    EXPECT_NEAR(std::get<qel::step::Cylinder>(top.surface).r, 0.3, 1e-6);
    for (const Id f : {12, 13, 14}) EXPECT_TRUE(top.faces.count(f)) << f;
    EXPECT_GE(qel::facet::faces_removed(top), 2u);
    EXPECT_LE(top.dev, 0.005);
    EXPECT_EQ(top.work_tol, 0.005);
    for (std::size_t i = 1; i < plan.size(); ++i)
        EXPECT_FALSE(qel::facet::candidate_order(plan[i], plan[i - 1], 0.005)) << i;
    // The cone and the sphere through the same corners hold the same faces at
    // the same deviation: duplicates of the cylinder. The height field, off by
    // more than 0.01 plan_tol, is offered.
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<qel::step::HeightField>(plan[1].surface));
    EXPECT_EQ(plan[1].faces, top.faces);
}

// The group grows from side 13 into its neighbour 12 only when 12 is small
// enough: below 4000 mesh triangles, and below 40 when it is a plane; never
// into a face without triangles.
TEST(TidyPlan, GroupGrowsOnlyIntoSmallFaces) {
    struct Case {
        bool plane;
        std::size_t tris;
        bool grown;
    };
    for (const Case& c : std::vector<Case>{
             {false, 3999, true}, {false, 4000, false}, {true, 39, true}, {true, 40, false}, {false, 0, false}}) {
        Polyhedron p = wall_prism();
        if (c.plane) p.faces[12]->surface = qel::step::Plane{p.vertices[p.triangles[p.tris[12][0]][0]], {1, 0, 0}};
        const Id t = p.tris[12].front();
        p.tris[12].assign(c.tris, t);
        const FaceSet group = qel::facet::tidy_group(p, 13);
        // Three steps either way round the prism; the caps are too large.
        const FaceSet expected = c.grown ? FaceSet{10, 11, 12, 13, 14, 15, 16} : FaceSet{13, 14, 15, 16};
        EXPECT_EQ(group, expected) << c.plane << " " << c.tris;
    }
}

TEST(TidyPlan, NothingForFacesOutOfReach) {
    Polyhedron p = wall_prism();
    EXPECT_TRUE(qel::facet::plan_tidy(p, p.faces.size(), 0.005, 0.01).empty());
    qel::facet::remove_face(p, 20);
    EXPECT_TRUE(qel::facet::plan_tidy(p, 20, 0.005, 0.01).empty());
}

// A 96-sided prism of radius 0.3 in three rows, recognised without curved
// shapes: its sides come out as plane strips of two or three sides, small
// enough for a tidy group. Two strips next to each other are then given the
// cylinder; a plan around the first groups them with the strips nearby.
struct StripPrism {
    Polyhedron p;
    Id seed = 0;
};
StripPrism strip_prism() {
    const auto mesh = qel::test::cylinder_mesh(96, 0.3, 0.5, 3);
    StripPrism out{qel::facet::build_polyhedron(mesh.vertices, mesh.triangles, 0.005)};
    qel::facet::run_pipeline(out.p, 0.005, 1.0, 0, nullptr);
    // The sides in the order of the angle of their first corner.
    std::vector<std::pair<double, Id>> sides;
    for (const Id f : qel::test::all_faces(out.p)) {
        if (std::fabs(std::get<qel::step::Plane>(out.p.faces[f]->surface).normal[2]) > 0.5) continue;
        const auto& v = out.p.vertices[out.p.triangles[out.p.tris[f].front()][0]];
        sides.emplace_back(std::atan2(v[1], v[0]), f);
    }
    std::sort(sides.begin(), sides.end());
    for (const std::size_t k : {1u, 2u})
        out.p.faces[sides[k].second]->surface = qel::step::Cylinder{{0, 0, 0}, {0, 0, 1}, 0.3};
    out.seed = sides[1].second;
    return out;
}

// A proposal whose trial fails with the triangles it takes from a neighbouring
// strip is still offered, without them, when it applies alone.
TEST(TidyPlan, ProposalFailingWithItsCutsIsOfferedWithout) {
    StripPrism prism = strip_prism();
    Polyhedron& p = prism.p;
    const auto plan = qel::facet::plan_tidy(p, prism.seed, 0.005, 0.01);
    // The height field over the seed's group would also take triangles of the
    // strip beyond it, and with them a node cannot reach the surface.
    const auto field = std::find_if(plan.begin(), plan.end(), [](const TidyCandidate& c) {
        return std::holds_alternative<qel::step::HeightField>(c.surface);
    });
    ASSERT_NE(field, plan.end());
    EXPECT_GT(field->faces.size(), 1u);
    EXPECT_TRUE(field->cuts.empty());
    TidyCandidate with_cuts = *field;
    with_cuts.cuts = qel::facet::plan_cuts(p, *field);
    ASSERT_FALSE(with_cuts.cuts.empty());
    for (const bool cut : {true, false}) {
        Polyhedron trial = qel::facet::clone_polyhedron(p);
        EXPECT_EQ(qel::facet::forced(qel::facet::apply_tidy_candidate(trial, cut ? with_cuts : *field)), !cut) << cut;
    }
}

TEST(TidyApply, RefusalLeavesSolidAsItWas) {
    Polyhedron p = wall_prism();
    const Polyhedron before = qel::facet::clone_polyhedron(p);
    // Three sides onto a far sphere: the move engine refuses.
    const auto r = qel::facet::apply_tidy_candidate(
        p, candidate({12, 13, 14}, std::nullopt, qel::step::Sphere{{0, 0, 5}, 1}, 0.005));
    ASSERT_FALSE(qel::facet::forced(r));
    std::string what;
    EXPECT_TRUE(qel::test::same_solid(p, before, &what)) << what;
}

TEST(TidyApply, MergesThreeCylindersIntoOne) {
    Polyhedron p = wall_prism();
    const auto r = qel::facet::apply_tidy_candidate(
        p, candidate({12, 13, 14}, std::nullopt, qel::step::Cylinder{{0, 0, 0}, {0, 0, 1}, 0.3}, 0.005));
    ASSERT_TRUE(qel::facet::forced(r)) << std::get<std::string>(r);
    // The two-triangle sides next to it are crumbs and join it.
    int cylinders = 0;
    for (const auto& f : p.faces) cylinders += f && std::holds_alternative<qel::step::Cylinder>(f->surface);
    EXPECT_EQ(cylinders, 1);
    EXPECT_GE(std::get<double>(r), 0.0);
}

// The sides 11 and 15 next to the merged wall are crumbs and join it, the
// second one after the first has made another face of the wall.
TEST(TidyApply, CrumbsOnBothSidesJoinTheNewFace) {
    Polyhedron p = wall_prism();
    const std::string out = qel::test::traced([&] {
        const auto r = qel::facet::apply_tidy_candidate(
            p, candidate({12, 13, 14}, std::nullopt, qel::step::Cylinder{{0, 0, 0}, {0, 0, 1}, 0.3}, 0.005));
        ASSERT_TRUE(qel::facet::forced(r)) << std::get<std::string>(r);
    });
    EXPECT_FALSE(p.faces[11].has_value()) << out;
    EXPECT_FALSE(p.faces[15].has_value()) << out;
    const Id wall = p.faces.size() - 1;
    ASSERT_TRUE(p.faces[wall].has_value());
    EXPECT_EQ(p.tris[wall].size(), 10u);
    EXPECT_TRUE(qel::facet::bad_edges(p.faces).empty());
    // The smoothing ran on the face the crumbs made, not on a removed one.
    EXPECT_NE(out.find("smooth " + std::to_string(wall) + ": border nodes 12, free 8"), std::string::npos) << out;
}

// Side `face` of the wall prism meshed again into `count` (11 or 12) triangles on
// its own plane: five mesh vertices up the middle of the side, fanned to both
// upright sides. For 11 the lowest of them lies on the bottom edge, and the
// bottom cap's triangle along that edge is split there; for 12 it lies inside
// and one more triangle closes the bottom.
void remesh_side(Polyhedron& p, Id face, std::size_t count) {
    const Id n = 48, i = face - 2, j = (i + 1) % n;
    const qel::step::Vec3 a = p.vertices[i], b = p.vertices[j];
    const double h = p.vertices[n + i][2];
    const bool odd = count % 2 == 1;
    std::vector<Id> mid;
    for (int k = 0; k < 5; ++k) {
        const double z = odd ? h * k / 5 : h * (k + 1) / 6;
        mid.push_back(p.vertices.size());
        p.vertices.push_back({(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, z});
    }
    std::vector<qel::facet::Triangle> tris;
    for (int k = 0; k < 4; ++k) {
        tris.push_back(qel::facet::triangle_of(i, mid[k], mid[k + 1]));
        tris.push_back(qel::facet::triangle_of(j, mid[k + 1], mid[k]));
    }
    tris.push_back(qel::facet::triangle_of(i, mid[4], n + i));
    tris.push_back(qel::facet::triangle_of(j, n + j, mid[4]));
    tris.push_back(qel::facet::triangle_of(mid[4], n + j, n + i));
    if (odd) {
        const Id bottom = 2 * i;  // (centre, j, i) of the bottom cap
        p.triangles[bottom] = qel::facet::triangle_of(2 * n, j, mid[0]);
        p.triangles.push_back(qel::facet::triangle_of(2 * n, mid[0], i));
        p.tris[0].push_back(p.triangles.size() - 1);
    } else {
        tris.push_back(qel::facet::triangle_of(i, j, mid[0]));
    }
    std::vector<Id> ids = p.tris[face];
    for (std::size_t k = 2; k < tris.size(); ++k) {
        ids.push_back(p.triangles.size());
        p.triangles.push_back(tris[k]);
    }
    p.triangles[ids[0]] = tris[0];
    p.triangles[ids[1]] = tris[1];
    p.tris[face] = ids;
}

// A neighbour of the merged wall with 11 mesh triangles is a crumb and joins it;
// one with 12 is not and stays.
TEST(TidyApply, CrumbsHaveFewerThanTwelveTriangles) {
    for (const std::size_t count : {11u, 12u}) {
        Polyhedron p = wall_prism();
        remesh_side(p, 11, count);
        ASSERT_EQ(p.tris[11].size(), count);
        const std::string out = qel::test::traced([&] {
            const auto r = qel::facet::apply_tidy_candidate(
                p, candidate({12, 13, 14}, std::nullopt, qel::step::Cylinder{{0, 0, 0}, {0, 0, 1}, 0.3}, 0.005));
            ASSERT_TRUE(qel::facet::forced(r)) << std::get<std::string>(r);
        });
        EXPECT_EQ(p.faces[11].has_value(), count == 12) << count << out;
        EXPECT_EQ(out.find("crumb 11 (11 tris)") != std::string::npos, count == 11) << count << out;
        EXPECT_FALSE(p.faces[15].has_value()) << count;  // the two-triangle side beyond the wall
        EXPECT_TRUE(qel::facet::bad_edges(p.faces).empty()) << count;
    }
}

// The cylinder face the three sides become, and its id.
Id merged_wall(Polyhedron& p) {
    const auto r = qel::facet::apply_tidy_candidate(
        p, candidate({12, 13, 14}, std::nullopt, qel::step::Cylinder{{0, 0, 0}, {0, 0, 1}, 0.3}, 0.005));
    EXPECT_TRUE(qel::facet::forced(r));
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f] && std::holds_alternative<qel::step::Cylinder>(p.faces[f]->surface)) return f;
    ADD_FAILURE() << "no cylinder";
    return 0;
}

TEST(TidySmooth, NodeOffTheCreaseGoesBack) {
    Polyhedron p = wall_prism();
    const Id wall = merged_wall(p);
    // The apply's own smoothing (at 0.005) drew the border nodes towards the
    // chords of their neighbours; start again from the prism's corners.
    const Polyhedron prism = wall_prism();
    std::copy(prism.vertices.begin(), prism.vertices.end(), p.vertices.begin());
    // Bottom outline vertex 13 lies between sides 12 and 13, inside the wall's
    // border with the bottom cap: push it 0.002 outward in the cap's plane.
    const qel::step::Vec3 home = p.vertices[13];
    p.vertices[13] = {home[0] * (0.302 / 0.3), home[1] * (0.302 / 0.3), 0};
    double moved = -1;
    const std::string out = qel::test::traced([&] { moved = qel::facet::smooth_borders(p, wall, 0.002); });
    EXPECT_NEAR(moved, 0.002, 1e-9) << out;
    EXPECT_NEAR(p.vertices[13][0], home[0], 1e-9);
    EXPECT_NEAR(p.vertices[13][1], home[1], 1e-9);
    // The crumbs on either side joined the wall: five sides, eight free nodes.
    EXPECT_NE(out.find(": border nodes 12, free 8"), std::string::npos) << out;
    EXPECT_NE(out.find("{\"crease\": "), std::string::npos) << out;
    EXPECT_EQ(out.find("flip"), std::string::npos) << out;
}

TEST(TidySmooth, OtherSurfacesAndLoneFacesStay) {
    Polyhedron p = wall_prism();
    p.faces[13]->surface = qel::step::Sphere{{0, 0, 0}, 0.3};
    const std::string out = qel::test::traced([&] { EXPECT_EQ(qel::facet::smooth_borders(p, 13, 0.005), 0.0); });
    EXPECT_TRUE(out.empty()) << out;
    // A side: each border node also touches the next side, so none is free.
    const std::string side = qel::test::traced([&] { EXPECT_EQ(qel::facet::smooth_borders(p, 20, 0.005), 0.0); });
    EXPECT_NE(side.find("smooth 20: {}"), std::string::npos) << side;
}

TEST(TidySplit, WholeForeignAndEmptyCuts) {
    Polyhedron p = qel::test::cube_polyhedron(1.0);
    const auto whole = qel::facet::split_by_cut(p, 0, {p.tris[0].begin(), p.tris[0].end()}, 0.01);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(*whole, std::vector<Id>{0});
    EXPECT_FALSE(qel::facet::split_by_cut(p, 0, {p.tris[1].front()}, 0.01).has_value());
    EXPECT_FALSE(qel::facet::split_by_cut(p, 0, {}, 0.01).has_value());
}

TEST(TidySplit, OneTriangleOfASquareBecomesItsOwnFace) {
    Polyhedron p = qel::test::cube_polyhedron(1.0);
    const Id taken = p.tris[0].front();
    const auto made = qel::facet::split_by_cut(p, 0, {taken}, 0.01);
    ASSERT_TRUE(made.has_value());
    ASSERT_EQ(made->size(), 1u);
    EXPECT_FALSE(p.faces[0].has_value());
    EXPECT_EQ(p.tris[made->front()], std::vector<Id>{taken});
    EXPECT_TRUE(qel::facet::bad_edges(p.faces).empty());
    std::size_t live = 0;
    for (const auto& f : p.faces) live += f.has_value();
    EXPECT_EQ(live, 7u);
}

TEST(TidySplit, PiecesTouchingAtAVertexAreTwo) {
    const std::vector<qel::facet::Triangle> tris{{0, 1, 2}, {2, 3, 4}, {1, 2, 5}, {5, 2, 4}};
    const auto pieces = qel::facet::edge_pieces(tris, {0, 1});
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], std::vector<Id>{0});
    EXPECT_EQ(pieces[1], std::vector<Id>{1});
    EXPECT_EQ(qel::facet::edge_pieces(tris, {0, 1, 2, 3}).size(), 1u);
}

// A 2 x 1 rectangle face on z = 0 with corners 0..3; its mesh has the extra
// vertices 4 (on the bottom side, `lift` above it) and 5 (mid top side), and the
// triangles 0 4 5, 0 5 3 (the left half) and 4 1 2, 4 2 5 (the right half).
Polyhedron split_rectangle(double lift) {
    Polyhedron p({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}, {1, lift, 0}, {1, 1, 0}});
    p.triangles = {{0, 4, 5}, {0, 5, 3}, {4, 1, 2}, {4, 2, 5}};
    qel::facet::add_face_from_nodes(p, qel::step::Plane{{0, 0, 0}, {0, 0, 1}}, {{0, 1, 2, 3}}, {0, 1, 2, 3});
    return p;
}

TEST(TidySplit, CutEndsSplitTheStraightSides) {
    Polyhedron p = split_rectangle(0);
    const auto made = qel::facet::split_by_cut(p, 0, {0, 1}, 0.01);
    ASSERT_TRUE(made.has_value());
    ASSERT_EQ(made->size(), 1u);
    EXPECT_FALSE(p.faces[0].has_value());
    auto nodes = qel::facet::face_nodes(p, made->front());
    std::sort(nodes.begin(), nodes.end());
    EXPECT_EQ(nodes, (std::vector<Id>{0, 3, 4, 5}));
    // The rest piece is the other new face, sharing the cut edge 4 5.
    for (Id f = 1; f < p.faces.size(); ++f)
        if (p.faces[f] && f != made->front()) {
            auto rest = qel::facet::face_nodes(p, f);
            std::sort(rest.begin(), rest.end());
            EXPECT_EQ(rest, (std::vector<Id>{1, 2, 4, 5}));
        }
}

TEST(TidySplit, CutEndOffEveryEdgeIsRefused) {
    Polyhedron p = split_rectangle(0.1);
    std::optional<std::vector<Id>> made;
    const std::string out = qel::test::traced([&] { made = qel::facet::split_by_cut(p, 0, {0, 1}, 0.01); });
    EXPECT_FALSE(made.has_value());
    EXPECT_EQ(out, "split 0: cut end 4 on no edge of g\n");
}

}  // namespace

}  // namespace facet_tidy_test
