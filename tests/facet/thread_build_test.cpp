// Thread face building: a chamfered threaded rod's band becomes Helicoid and
// Cylinder faces through stage B's thread step, its chamfer a cone; the
// surface of a piece (cylinder or tapered helicoid, widened range and profile,
// a strip over several segments on their polyline,
// degenerate helices); refused and degenerate pieces leave the model as before
// with one message each; a band without pieces undoes its corner cuts; and a
// cut whose reassignment failed no longer hands removed facets to the face
// rewrite.
#include <gtest/gtest.h>

#include <numbers>
#include <variant>

#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/pipeline/stage_b/threads_step.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/thread/thread_build.hpp"
#include "solid_builders.hpp"
#include "thread_sheets.hpp"
#include "thread_solids.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_thread_build_test {

namespace {

using qel::facet::Id;
using qel::facet::RecognitionResult;
using qel::facet::ThreadBand;
using qel::facet::ThreadPiece;
using qel::test::evenly;
using qel::test::first_ids;

constexpr double kTwoPi = 2 * std::numbers::pi;

qel::facet::EdgeIdSet bad_set(const qel::facet::Polyhedron& model) {
    const auto bad = qel::facet::bad_edges(model.faces);
    return {bad.begin(), bad.end()};
}

TEST(ThreadFaceBuilding, ARodBandBecomesHelicoidAndCylinderFacesAndItsChamferACone) {
    qel::test::ThreadOptions o;
    o.length = 5;
    o.segments = 64;
    o.chamfer = 0.8;
    const auto mesh = qel::test::threaded_mesh(o);
    const double tol = 0.005;
    auto model = qel::facet::build_polyhedron(mesh.vertices, mesh.triangles, tol);
    RecognitionResult result;
    const std::string out = qel::test::traced([&] { qel::facet::threads_step(model, bad_set(model), tol, result); });
    EXPECT_EQ(result.thread_bands, 1u);
    EXPECT_EQ(result.refused, 0u);
    EXPECT_TRUE(result.messages.empty());
    std::size_t helicoids = 0, cylinders = 0, cones = 0;
    for (const auto& f : model.faces) {
        if (!f) continue;
        helicoids += std::holds_alternative<qel::step::Helicoid>(f->surface);
        cylinders += std::holds_alternative<qel::step::Cylinder>(f->surface);
        cones += std::holds_alternative<qel::step::Cone>(f->surface);
    }
    // One face per piece (the flanks as Helicoids, crest and root split by
    // turn into Cylinders), then the chamfer's facets offered about the axis.
    const std::size_t pieces = qel::test::count_of(out.substr(out.find("thread pieces")), "(");
    EXPECT_EQ(qel::test::count_of(out, "thread pieces"), 1u);
    EXPECT_EQ(helicoids + cylinders + cones, pieces + qel::test::count_of(out, " ok\n")) << out;
    EXPECT_GE(helicoids, 2u);
    EXPECT_GE(cylinders, 4u);
    EXPECT_GE(result.cones, 1u);
    EXPECT_EQ(cones, result.cones);
    EXPECT_NE(out.find("thread run-out n="), std::string::npos);
    EXPECT_TRUE(qel::facet::bad_edges(model.faces).empty());
}

// A crest sheet of five cells of 1/25 turn over phases 0.1 to 0.3 at radius 1.
qel::test::SheetGrid crest_sheet(std::size_t cells) {
    qel::test::SheetGrid g;
    g.angles = evenly(0, kTwoPi / 25, cells + 1);
    g.phases = {0.1, 0.3};
    return g;
}

TEST(ThreadFaceBuilding, PieceSurfaces) {
    const double tol = 0.01;
    const std::vector<qel::facet::ProfileSegment> profile{{0, 1, 0.4, 1}, {0.4, 1, 1.0, 0.8}};
    const auto grid = crest_sheet(5);
    const auto model = qel::test::helical_sheet(grid);
    ThreadBand band = qel::test::sheet_band(grid, profile, {});
    const ThreadPiece piece{0, first_ids(10)};

    // Without ramps a constant-radius segment gives a cylinder through the nodes.
    const auto cylinder = qel::facet::thread_piece_surface(model, band, piece, tol);
    ASSERT_TRUE(cylinder && std::holds_alternative<qel::step::Cylinder>(*cylinder));
    EXPECT_NEAR(std::get<qel::step::Cylinder>(*cylinder).r, 1.0, 1e-12);

    // With ramps it gives a helicoid, tapered by the first ramp that applies at
    // the nodes' centroid (height about 0.3); the profile reaches 1 % past the
    // segment's ends and the range 1.26 rad gains 1 % at each side.
    struct Case {
        std::vector<qel::facet::TaperRamp> ramps;
        qel::step::Vec2 taper;
    };
    const std::vector<Case> cases{
        {{{0.0, 0.1, true}}, {0.0, 0.1}},
        {{{0.0, 0.1, false}, {1.0, 0.2, false}}, {1.0, 0.2}},
        {{{5.0, 0.1, true}}, {0, 0}},
    };
    for (const Case& c : cases) {
        band.ramps = c.ramps;
        const auto s = qel::facet::thread_piece_surface(model, band, piece, tol);
        ASSERT_TRUE(s && std::holds_alternative<qel::step::Helicoid>(*s));
        const auto& h = std::get<qel::step::Helicoid>(*s);
        EXPECT_EQ(h.taper, c.taper);
        ASSERT_EQ(h.profile.size(), 2u);
        EXPECT_NEAR(h.profile[0][0], -0.004, 1e-12);
        EXPECT_NEAR(h.profile[1][0], 0.404, 1e-12);
        EXPECT_NEAR(h.profile[1][1], 1.0, 1e-12);
        const double span = 5 * kTwoPi / 25;
        EXPECT_NEAR(h.range[0], -0.01 * span, 1e-9);
        EXPECT_NEAR(h.range[1], 1.01 * span, 1e-9);
        EXPECT_EQ(h.pitch, 1.0);
        EXPECT_EQ(h.ref_dir, (qel::step::Vec3{0, -1, 0}));
    }
    // Below one radian the margin is 0.01 rad.
    const auto narrow = qel::facet::thread_piece_surface(model, band, {0, {0, 1}}, tol);
    const auto& h = std::get<qel::step::Helicoid>(*narrow);
    EXPECT_NEAR(h.range[0], -0.01, 1e-9);
    EXPECT_NEAR(h.range[1], kTwoPi / 25 + 0.01, 1e-9);

    // A piece winding 10000 turns or more, margins included, is a degenerate helix.
    for (const auto& [turns, degenerate] : {std::pair{9800.0, false}, {9810.0, true}}) {
        qel::test::SheetGrid tall = crest_sheet(1);
        tall.angles = {0, kTwoPi * turns};
        tall.radius = [](double s) { return 1.0 - 0.5 * s; };
        const auto m = qel::test::helical_sheet(tall);
        EXPECT_EQ(qel::facet::thread_piece_surface(m, band, {1, {0, 1}}, tol).has_value(), !degenerate) << turns;
    }
}

// Facets over two segments (a crest, then a falling flank) taken as one strip:
// the Helicoid's profile is the segments' polyline, its ends lengthened by 1 %
// of the parameter span, and every node of the sheet lies on it.
TEST(ThreadFaceBuilding, StripSurfaceFollowsThePolylineOfItsSegments) {
    const std::vector<qel::facet::ProfileSegment> profile{{0, 1, 0.4, 1}, {0.4, 1, 1.0, 0.8}};
    qel::test::SheetGrid grid;
    grid.angles = evenly(0, kTwoPi / 25, 6);
    grid.phases = {0.1, 0.25, 0.4, 0.55, 0.7};
    grid.radius = [](double s) { return s <= 0.4 ? 1.0 : 1.0 - (s - 0.4) / 3; };
    const auto model = qel::test::helical_sheet(grid);
    const ThreadBand band = qel::test::sheet_band(grid, profile, {});
    const auto s = qel::facet::thread_strip_surface(model, band, 0, 2, first_ids(40));
    ASSERT_TRUE(s && std::holds_alternative<qel::step::Helicoid>(*s));
    const auto& h = std::get<qel::step::Helicoid>(*s);
    ASSERT_EQ(h.profile.size(), 3u);
    EXPECT_NEAR(h.profile[0][0], -0.008, 1e-12);
    EXPECT_NEAR(h.profile[0][1], 1.0, 1e-12);
    EXPECT_EQ(h.profile[1], (qel::step::Vec2{0.4, 1}));
    EXPECT_NEAR(h.profile[2][0], 1.012, 1e-12);
    EXPECT_NEAR(h.profile[2][1], 0.796, 1e-12);
    EXPECT_EQ(h.taper, (qel::step::Vec2{0, 0}));
    for (const auto& p : model.vertices) EXPECT_LT(qel::facet::surface_distance(*s, p).value_or(1), 1e-9);
}

// A profile at radius 3, far from sheets at radius 1: no corner is near them
// and no rewrite onto it holds.
const std::vector<qel::facet::ProfileSegment> far_profile{{0, 3, 0.4, 2.9}, {0.4, 2.9, 1.0, 3}};

TEST(ThreadFaceBuilding, RefusedAndDegeneratePiecesLeaveTheModelAsBefore) {
    const double tol = 0.01;
    // Two pieces (a hole cuts the strip), both refused.
    qel::test::SheetGrid holed;
    holed.angles = evenly(0, kTwoPi / 25, 13);
    holed.phases = {0.05, 0.15, 0.25, 0.35};
    holed.holes = {{1, 5}};
    // Twenty facets winding 10000 turns: one degenerate piece.
    qel::test::SheetGrid tall;
    tall.angles = evenly(0, kTwoPi * 1000, 11);
    tall.phases = {0.1, 0.3};
    tall.radius = [](double s) { return 1.0 - 0.5 * s; };
    struct Case {
        qel::test::SheetGrid grid;
        std::size_t facets;
        std::vector<std::string> messages_start;
        std::uint64_t refused;
    };
    for (const Case& c : {Case{holed, 70, {"thread: ", "thread: "}, 2}, Case{tall, 20, {"thread: degenerate helix"}, 0}}) {
        auto model = qel::test::helical_sheet(c.grid);
        RecognitionResult result;
        result.messages = {"earlier"};
        const std::string out = qel::test::traced([&] {
            qel::facet::build_thread_faces(model, qel::test::sheet_band(c.grid, far_profile, {{0, first_ids(c.facets)}}),
                                           bad_set(model), tol, result);
        });
        EXPECT_TRUE(qel::test::same_solid(model, qel::test::helical_sheet(c.grid)));
        ASSERT_EQ(result.messages.size(), 1 + c.messages_start.size());
        EXPECT_EQ(result.messages[0], "earlier");
        for (std::size_t i = 0; i < c.messages_start.size(); ++i)
            EXPECT_EQ(result.messages[i + 1].rfind(c.messages_start[i], 0), 0u) << result.messages[i + 1];
        EXPECT_EQ(result.refused, c.refused);
        EXPECT_EQ(result.thread_bands, 0u);
        EXPECT_EQ(qel::test::count_of(out, "thread band 0 n="), c.refused) << out;
    }
}

TEST(ThreadFaceBuilding, ABandWithoutPiecesUndoesItsCornerCuts) {
    // Four cells a row across a crest-flank corner: the cuts leave 16 facets on
    // each segment, too few for a piece.
    const double tol = 0.02;
    qel::test::SheetGrid grid;
    grid.angles = evenly(0, kTwoPi / 64, 5);
    grid.phases = {0.22, 0.27, 0.34, 0.39};
    grid.radius = [](double s) { return s <= 0.3 ? 1.0 : 1.3 - s; };
    auto model = qel::test::helical_sheet(grid);
    const std::vector<qel::facet::ProfileSegment> profile{
        {0, 1, 0.3, 1}, {0.3, 1, 0.5, 0.8}, {0.5, 0.8, 0.8, 0.8}, {0.8, 0.8, 1.0, 1.0}};
    RecognitionResult result;
    const std::string out = qel::test::traced([&] {
        qel::facet::build_thread_faces(model, qel::test::sheet_band(grid, profile, {{0, first_ids(24)}}),
                                       bad_set(model), tol, result);
    });
    EXPECT_NE(out.find("thread corners: 8 facets cut\n"), std::string::npos) << out;
    EXPECT_NE(out.find("thread pieces []\n"), std::string::npos) << out;
    EXPECT_TRUE(qel::test::same_solid(model, qel::test::helical_sheet(grid)));
    EXPECT_EQ(result, RecognitionResult{});
}

TEST(ThreadFaceBuilding, FacetsACutReplacedAreDroppedBeforeThePiecesForm) {
    // The run-out level cuts eight facets, but nothing lies on the profile, so
    // the band still names the eight removed facets. The pieces form from the
    // live ones (8 at or below the level, 16 above), every rewrite is refused,
    // and the model comes back whole.
    const double tol = 0.02;
    qel::test::SheetGrid grid;
    grid.angles = evenly(0, kTwoPi / 16, 17);
    grid.phases = {0.05, 0.25};
    auto model = qel::test::helical_sheet(grid);
    ThreadBand band = qel::test::sheet_band(grid, far_profile, {{0, first_ids(32)}});
    band.ramps = {{0.51, 0.0, true}};
    RecognitionResult result;
    const std::string out =
        qel::test::traced([&] { qel::facet::build_thread_faces(model, band, bad_set(model), tol, result); });
    EXPECT_NE(out.find("thread run-out: 8 facets cut\n"), std::string::npos) << out;
    EXPECT_NE(out.find("thread pieces [(0, 8), (0, 16)]\n"), std::string::npos) << out;
    EXPECT_EQ(result.refused, 2u);
    EXPECT_TRUE(qel::test::same_solid(model, qel::test::helical_sheet(grid)));

    qel::facet::drop_removed_facets(model, band);
    EXPECT_EQ(band.groups[0].facets.size(), 32u);
    qel::facet::Polyhedron cut = qel::test::helical_sheet(grid);
    qel::facet::cut_runout(cut, band, tol);
    band.rest = {0, 31};
    qel::facet::drop_removed_facets(cut, band);
    EXPECT_EQ(band.groups[0].facets.size(), 24u);
    EXPECT_EQ(band.rest, (std::vector<Id>{0, 31}));
}

}  // namespace

}  // namespace facet_thread_build_test
