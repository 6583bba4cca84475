// Corner and run-out cuts of thread bands: facets straddling a profile corner
// split along the corner helix (a shared crossing edge once, an edge bordering
// another face never, a crossing near an edge end, or an end a hair off the
// cut, taking that end), facets crossing a run-out level split along it
// (levels in turn), and the cut facet set assigned to the profile again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/thread/thread_build.hpp"
#include "solid_builders.hpp"
#include "thread_sheets.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_thread_cuts_test {

namespace {

using qel::facet::Id;
using qel::facet::ThreadBand;
using qel::test::evenly;
using qel::test::first_ids;

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double tol = 0.02;

// Crest at radius 1 over phases [0, 0.3], a flank down to 0.8 at 0.5, root to
// 0.8, a flank back up. Corner 0 lies at (0.3, 1).
const std::vector<qel::facet::ProfileSegment> profile{
    {0, 1, 0.3, 1}, {0.3, 1, 0.5, 0.8}, {0.5, 0.8, 0.8, 0.8}, {0.8, 0.8, 1.0, 1.0}};
double profile_radius(double s) { return s <= 0.3 ? 1.0 : 1.0 - (s - 0.3); }

// Three rows of `cells` cells across corner 0: the middle row (facets
// 2 cells .. 4 cells - 1) straddles it. Its lower border lies at `mid_low`.
qel::test::SheetGrid corner_grid(std::size_t cells, double mid_low = 0.27) {
    qel::test::SheetGrid g;
    g.angles = evenly(0, kTwoPi / 64, cells + 1);
    g.phases = {0.22, mid_low, 0.34, 0.39};
    g.radius = profile_radius;
    return g;
}

// The band of the sheet without `left_out`: the crest row as segment 0, the
// flank row as segment 1, the middle row as its rest.
ThreadBand corner_band(const qel::test::SheetGrid& grid, std::size_t cells, std::set<Id> left_out = {}) {
    const std::size_t row = 2 * cells;
    const auto ids = first_ids(3 * row);
    ThreadBand band = qel::test::sheet_band(grid, profile, {{0, {ids.begin(), ids.begin() + row}},
                                                            {1, {ids.begin() + 2 * row, ids.end()}}});
    for (std::size_t i = row; i < 2 * row; ++i)
        if (!left_out.contains(i)) band.rest.push_back(i);
    return band;
}

double axial_phase(const qel::step::Vec3& p, double turns) { return p[2] - turns; }

TEST(ThreadCornerCuts, StraddlingFacetsSplitAlongTheCornerHelix) {
    const auto grid = corner_grid(6);
    auto model = qel::test::helical_sheet(grid);
    const std::size_t vertices = model.vertices.size();
    std::optional<ThreadBand> band;
    const std::string out = qel::test::traced([&] { band = qel::facet::cut_thread_corners(model, corner_band(grid, 6), tol); });
    // Seven upright edges and six diagonals cross the corner; each is split
    // once, and both facets beside an upright edge share its new node.
    EXPECT_NE(out.find("thread corner 0: c=(3.000,10.000) straddle 12 cross 13\n"), std::string::npos) << out;
    EXPECT_NE(out.find("thread corners: 12 facets cut\n"), std::string::npos) << out;
    EXPECT_NE(out.find("thread reassigned: rest 12 -> 0, bands 2 (2 big [24, 24]), small-band facets 0\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(qel::test::count_of(out, "thread corner "), 4u);  // all four corners are scanned
    EXPECT_EQ(model.vertices.size(), vertices + 13);
    // Every new node lies on the corner helix itself, phase 0.3 at radius 1,
    // not on its edge's chord, which passes up to 0.01 inside the corner.
    for (std::size_t v = vertices; v < model.vertices.size(); ++v) {
        const auto& p = model.vertices[v];
        const double angle = std::atan2(p[0], -p[1]);
        EXPECT_NEAR(std::hypot(p[0], p[1]), 1.0, 1e-12) << v;
        EXPECT_NEAR(axial_phase(p, angle / kTwoPi), 0.3, 1e-12) << v;
    }
    ASSERT_TRUE(band);
    ASSERT_EQ(band->groups.size(), 2u);
    EXPECT_EQ(band->groups[0].segment, 0u);
    EXPECT_EQ(band->groups[1].segment, 1u);
    EXPECT_TRUE(band->rest.empty());
    for (const Id f : band->groups[0].facets) EXPECT_TRUE(model.faces[f]) << f;
}

// The middle row's upper border lies a hair before the corner's phase but
// 0.015 inside the crest, as noise leaves a flank's first nodes: past the corner
// helix on the flank's side, and within tol of the crest's line. The parts cut
// off on that side fit the crest too, which comes first in the profile; they
// stay on the flank, so the crest ends at the corner helix.
TEST(ThreadCornerCuts, APartOnTheFlanksSideStaysOnTheFlankThoughItFitsTheCrest) {
    constexpr std::size_t cells = 6;
    qel::test::SheetGrid grid = corner_grid(cells);
    grid.phases = {0.22, 0.27, 0.299, 0.39};
    grid.radius = [](double s) { return std::abs(s - 0.299) < 1e-9 ? 0.985 : profile_radius(s); };
    auto model = qel::test::helical_sheet(grid);
    const std::size_t vertices = model.vertices.size();
    const std::optional<ThreadBand> band = qel::facet::cut_thread_corners(model, corner_band(grid, cells), tol);
    ASSERT_TRUE(band);
    ASSERT_GT(model.vertices.size(), vertices);
    EXPECT_TRUE(band->rest.empty());
    std::size_t on_flank = 0;
    for (const auto& g : band->groups)
        for (const Id f : g.facets)
            for (const Id v : qel::facet::face_nodes(model, f)) {
                const auto& p = model.vertices[v];
                if (std::hypot(p[0], p[1]) > 0.99) continue;
                // A node inside the crest: the upper border's or the flank's.
                EXPECT_EQ(g.segment, 1u) << "facet " << f << " node " << v;
                if (g.segment == 1) ++on_flank;
            }
    EXPECT_GT(on_flank, 0u);
}

// The middle row's upper border lies just past the corner on the flank, within
// tol of the crest's line, but one of its nodes lies a hair before the corner
// and inside the crest, near enough the cut to be taken as a cut end. The two
// facets beside that node are cut from it to a new node on the corner helix:
// the parts beyond the cut reach the crest's side at that node and fit the
// crest, so they stay with the crest, which comes first. Put on the flank,
// the flank would take a node on the crest's side of the corner helix.
TEST(ThreadCornerCuts, APartReachingBackAcrossTheCutGoesToTheFirstSegmentItFits) {
    constexpr std::size_t cells = 6, column = 3;
    qel::test::SheetGrid grid = corner_grid(cells);
    grid.phases = {0.22, 0.27, 0.3025, 0.39};
    auto model = qel::test::helical_sheet(grid);
    qel::test::SheetGrid inside = grid;
    inside.radius = [](double) { return 0.995; };
    const Id node = 2 * (cells + 1) + column;
    model.vertices[node] = qel::test::sheet_point(inside, grid.angles[column], 0.297);
    model.orig = std::make_shared<const qel::facet::Points>(model.vertices);
    const std::size_t vertices = model.vertices.size();
    const std::optional<ThreadBand> band = qel::facet::cut_thread_corners(model, corner_band(grid, cells), tol);
    ASSERT_TRUE(band);
    // The cut facets' parts at the node: those with a new node besides it.
    std::size_t at_node = 0;
    for (const auto& g : band->groups)
        for (const Id f : g.facets) {
            const auto nodes = qel::facet::face_nodes(model, f);
            if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) continue;
            if (std::none_of(nodes.begin(), nodes.end(), [&](Id v) { return v >= vertices; })) continue;
            EXPECT_EQ(g.segment, 0u) << "facet " << f;
            ++at_node;
        }
    EXPECT_EQ(at_node, 4u);
}

TEST(ThreadCornerCuts, EdgesBorderingOtherFacesAndEdgeEndsAreNotSplit) {
    // Facet 17 (the second of the middle row's third cell) is no band facet:
    // its diagonal and its upright edge stay whole, so its two neighbours in
    // the row across them (facets 16 and 14) keep one cut node each and stay
    // whole too.
    const auto grid = corner_grid(6);
    auto model = qel::test::helical_sheet(grid);
    const auto before17 = model.faces[17];
    const std::size_t vertices = model.vertices.size();
    std::optional<ThreadBand> band;
    const std::string out =
        qel::test::traced([&] { band = qel::facet::cut_thread_corners(model, corner_band(grid, 6, {17}), tol); });
    EXPECT_NE(out.find("straddle 11 cross 11\n"), std::string::npos) << out;
    EXPECT_NE(out.find("thread corners: 9 facets cut\n"), std::string::npos) << out;
    EXPECT_EQ(model.vertices.size(), vertices + 11);
    EXPECT_EQ(model.faces[17], before17);
    EXPECT_TRUE(model.faces[14] && model.faces[16]);

    // With the middle row's lower border 0.0005 below the corner, every
    // crossing lies within 0.1 tol of that border's nodes: they serve as cut
    // nodes, no vertex is added, and no facet has two cut nodes to split at.
    const auto near = corner_grid(6, 0.2995);
    auto flat = qel::test::helical_sheet(near);
    const std::size_t flat_vertices = flat.vertices.size();
    std::optional<ThreadBand> none;
    const std::string flat_out =
        qel::test::traced([&] { none = qel::facet::cut_thread_corners(flat, corner_band(near, 6), tol); });
    EXPECT_NE(flat_out.find("straddle 12 cross 0\n"), std::string::npos) << flat_out;
    EXPECT_EQ(flat_out.find("thread corners:"), std::string::npos);
    EXPECT_FALSE(none);
    EXPECT_EQ(flat.vertices.size(), flat_vertices);
}

// One many-sided facet over four cells of the middle row, as a planar region
// of a noisy mesh leaves it: its lower border on the crest at phase 0.27, its
// upper border's nodes at the given phases of columns 4 down to 0 (0.33 on the
// flank, 0.299 a hair before the corner, 0.3 on it).
qel::facet::Polyhedron region_facet(const std::vector<double>& upper) {
    qel::test::SheetGrid grid;
    grid.radius = profile_radius;
    qel::facet::Points vertices;
    std::vector<Id> loop;
    for (std::size_t j = 0; j <= 4; ++j) {
        loop.push_back(vertices.size());
        vertices.push_back(qel::test::sheet_point(grid, kTwoPi / 64 * static_cast<double>(j), 0.27));
    }
    for (std::size_t k = 0; k < upper.size(); ++k) {
        loop.push_back(vertices.size());
        vertices.push_back(qel::test::sheet_point(grid, kTwoPi / 64 * static_cast<double>(4 - k), upper[k]));
    }
    qel::facet::Polyhedron model(vertices);
    qel::facet::add_face_from_nodes(model, qel::step::Plane{vertices[0], {0, -1, 0}}, {loop}, {});
    model.orig = std::make_shared<const qel::facet::Points>(model.vertices);
    return model;
}

// Such a facet can pass the corner at more nodes than it crosses it: two
// nodes side by side on the cut (one taken by the edge that crossed there,
// one on the cut), or the upper border dipping back to the corner at one node
// between two crossings, which leaves two flank lobes meeting there. Left
// whole, it fits no segment and ends as a plane that splits the strips
// beside it; it is cut where it crosses, at the node an edge crossed at, and
// once more at the node the lobes meet at.
TEST(ThreadCornerCuts, ARegionPassingTheCornerAtExtraNodesIsCutWhereItCrosses) {
    struct Case {
        std::vector<double> upper;
        std::size_t parts;
    };
    const std::vector<Case> cases{
        {{0.33, 0.33, 0.299, 0.3}, 2},        // the left end rests on the cut at two nodes
        {{0.33, 0.33, 0.299, 0.33, 0.33}, 3},  // two lobes meet at the middle node
    };
    for (const Case& c : cases) {
        auto model = region_facet(c.upper);
        ThreadBand band = qel::test::sheet_band({}, profile, {});
        band.rest = {0};
        const std::optional<ThreadBand> out = qel::facet::cut_thread_corners(model, band, tol);
        ASSERT_TRUE(out) << c.parts;
        EXPECT_TRUE(out->rest.empty()) << c.parts;
        std::size_t facets = 0;
        for (const auto& g : out->groups)
            for (const Id f : g.facets) {
                ++facets;
                for (const Id v : qel::facet::face_nodes(model, f)) {
                    const auto& p = model.vertices[v];
                    const double s = axial_phase(p, std::atan2(p[0], -p[1]) / kTwoPi);
                    // The crest ends at the corner helix; the flank reaches
                    // back to it no farther than the node a hair before it.
                    if (g.segment == 0) EXPECT_LE(s, 0.3 + 1e-9) << c.parts << " facet " << f;
                    else EXPECT_GE(s, 0.299 - 1e-9) << c.parts << " facet " << f;
                }
            }
        EXPECT_EQ(facets, c.parts);
    }
}

TEST(ThreadCornerCuts, CornersThatTurnBackOrHaveNoLengthCutNothing) {
    const auto grid = corner_grid(6);
    struct Case {
        std::vector<qel::facet::ProfileSegment> profile;
        std::size_t corner_lines;
    };
    const std::vector<Case> cases{
        {{}, 0},                                          // no profile
        {{{0, 1, 0.3, 1}, {0.3, 1, 0, 1}}, 0},            // reverses at both corners
        {{{0, 1, 0.3, 1}, {0.3, 1, 0.3, 1}, {0.3, 1, 1, 1}}, 3},  // a zero-length segment
    };
    for (const Case& c : cases) {
        auto model = qel::test::helical_sheet(grid);
        ThreadBand band = corner_band(grid, 6);
        band.profile = c.profile;
        std::optional<ThreadBand> out;
        const std::string text = qel::test::traced([&] { out = qel::facet::cut_thread_corners(model, band, tol); });
        EXPECT_FALSE(out);
        EXPECT_EQ(qel::test::count_of(text, "thread corner "), c.corner_lines) << text;
        EXPECT_EQ(qel::test::count_of(text, "cross 0\n"), c.corner_lines) << text;
        EXPECT_TRUE(qel::test::same_solid(model, qel::test::helical_sheet(grid)));
    }
}

// One turn of 16 cells on the crest, phases 0.05 to 0.25: heights 0.05 to 1.25.
qel::test::SheetGrid runout_grid() {
    qel::test::SheetGrid g;
    g.angles = evenly(0, kTwoPi / 16, 17);
    g.phases = {0.05, 0.25};
    return g;
}

const std::vector<qel::facet::ProfileSegment> crest_profile{{0, 1, 0.4, 1}, {0.4, 1, 1.0, 0.8}};

// Whether every live facet of the set lies on one side of each level.
bool sides_kept(const qel::facet::Polyhedron& model, const std::vector<Id>& facets, const std::vector<double>& levels) {
    for (const Id f : facets)
        for (const double level : levels) {
            bool below = false, above = false;
            for (const Id v : qel::facet::face_nodes(model, f)) {
                below = below || model.vertices[v][2] < level - 0.02 * tol;
                above = above || model.vertices[v][2] > level + 0.02 * tol;
            }
            if (below && above) return false;
        }
    return true;
}

TEST(ThreadRunoutCut, FacetsCrossingALevelSplitAlongIt) {
    struct Case {
        std::vector<double> levels;
        std::size_t cut;
    };
    // 0.51 crosses four cells (eight facets); 0.6 then crosses four more, one
    // of them a part of a facet the first level cut.
    for (const Case& c : {Case{{0.51}, 8}, Case{{0.51, 0.6}, 16}}) {
        const auto grid = runout_grid();
        auto model = qel::test::helical_sheet(grid);
        ThreadBand band = qel::test::sheet_band(grid, crest_profile, {{0, first_ids(32)}});
        for (const double level : c.levels) band.ramps.push_back({level, 0.0, true});
        EXPECT_FALSE(sides_kept(model, first_ids(32), c.levels));
        std::optional<ThreadBand> out;
        const std::string text = qel::test::traced([&] { out = qel::facet::cut_runout(model, band, tol); });
        EXPECT_EQ(text, "thread run-out: " + std::to_string(c.cut) + " facets cut\n" +
                            "  assign: " + std::to_string(32 + c.cut) + " of " + std::to_string(32 + c.cut) +
                            " facets on a segment, " + std::to_string(32 + c.cut) + " on the profile\n");
        ASSERT_TRUE(out);
        ASSERT_EQ(out->groups.size(), 1u);
        EXPECT_EQ(out->groups[0].facets.size(), 32 + c.cut);
        EXPECT_TRUE(sides_kept(model, out->groups[0].facets, c.levels));
        EXPECT_EQ(out->ramps.size(), c.levels.size());
    }
    // A level no edge crosses cuts nothing and says nothing.
    const auto grid = runout_grid();
    auto model = qel::test::helical_sheet(grid);
    ThreadBand band = qel::test::sheet_band(grid, crest_profile, {{0, first_ids(32)}});
    band.ramps = {{5.0, 0.1, true}};
    std::optional<ThreadBand> out;
    EXPECT_EQ(qel::test::traced([&] { out = qel::facet::cut_runout(model, band, tol); }), "");
    EXPECT_FALSE(out);
    EXPECT_TRUE(qel::test::same_solid(model, qel::test::helical_sheet(grid)));
}

TEST(ThreadRunoutCut, AFailedReassignmentReturnsNothingButKeepsTheCuts) {
    const auto grid = runout_grid();
    auto model = qel::test::helical_sheet(grid);
    // A profile at radius 3 takes none of the facets.
    ThreadBand band = qel::test::sheet_band(grid, {{0, 3, 0.4, 3}, {0.4, 3, 1.0, 2.8}}, {{0, first_ids(32)}});
    band.ramps = {{0.51, 0.0, true}};
    EXPECT_FALSE(qel::facet::cut_runout(model, band, tol));
    std::size_t removed = 0;
    for (const Id f : first_ids(32)) removed += model.faces[f] ? 0 : 1;
    EXPECT_EQ(removed, 8u);
    EXPECT_EQ(model.faces.size(), 32u + 16u);
}

TEST(ThreadRunoutCut, AnEndAHairOffTheLevelTakesItsEdgesCrossing) {
    // The crest row's lower border rises a sixteenth of a turn per cell, at a
    // shallow slope: a level 0.001 above its node at 0.55 (within the snap of
    // 0.1 tol) crosses the border's next edge 0.006 from that node. The node
    // takes the crossing: no new node lies next to it, which would leave a
    // sliver between the level and the node.
    const auto grid = runout_grid();
    auto model = qel::test::helical_sheet(grid);
    const std::vector<qel::step::Vec3> before = model.vertices;
    ThreadBand band = qel::test::sheet_band(grid, crest_profile, {{0, first_ids(32)}});
    band.ramps = {{0.551, 0.0, true}};
    ASSERT_TRUE(qel::facet::cut_runout(model, band, tol));
    ASSERT_GT(model.vertices.size(), before.size());
    for (std::size_t v = before.size(); v < model.vertices.size(); ++v)
        for (const auto& p : before)
            EXPECT_GT(qel::step::norm(qel::step::sub(model.vertices[v], p)), 0.01) << v;
}

}  // namespace

}  // namespace facet_thread_cuts_test
