#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <numeric>

#include "mesh_builders.hpp"
#include "qel/core/fault.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/mesh/planar_regions.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_planar_regions_test {

using namespace qel::facet;
using qel::step::Vec3;

namespace {

double tan_deg(double deg) { return std::tan(deg * std::numbers::pi / 180); }

// A height field over the grid lines xs x ys: two triangles per cell, wound
// with the normal up. Triangles 2k and 2k+1 form cell k, cells in x-major order.
struct Lattice {
    Points vertices;
    std::vector<Triangle> triangles;
    std::vector<double> cell_x;  // per triangle, the x of its cell's centre
};

Lattice lattice(const std::vector<double>& xs, const std::vector<double>& ys,
                const std::function<double(double, double)>& z) {
    Lattice m;
    for (double x : xs)
        for (double y : ys) m.vertices.push_back({x, y, z(x, y)});
    auto v = [&](std::size_t i, std::size_t j) { return Id{i * ys.size() + j}; };
    for (std::size_t i = 0; i + 1 < xs.size(); ++i)
        for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
            m.triangles.push_back(qel::facet::triangle_of(v(i, j), v(i + 1, j), v(i + 1, j + 1)));
            m.triangles.push_back(qel::facet::triangle_of(v(i, j), v(i + 1, j + 1), v(i, j + 1)));
            m.cell_x.insert(m.cell_x.end(), 2, (xs[i] + xs[i + 1]) / 2);
        }
    return m;
}

std::vector<double> steps(double from, double to, int n) {
    std::vector<double> out;
    for (int i = 0; i <= n; ++i) out.push_back(from + (to - from) * i / n);
    return out;
}

std::vector<std::vector<Id>> regions(const Lattice& m, double tol, const Labels* labels = nullptr) {
    return grow_regions(m.vertices, m.triangles, tol, labels);
}

}  // namespace

TEST(PlanarRegions, CubeSidesOpenInOrderOfTheirLowestTriangle) {
    const FacetMesh cube = qel::test::box_mesh({0, 0, 0}, {1, 1, 1});
    const auto r = grow_regions(cube.vertices, cube.triangles, 0.01);
    ASSERT_EQ(r.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        auto sorted = r[i];
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<Id>{2 * i, 2 * i + 1}));
    }
}

// A bumpy lattice large enough to sort its seeds on the workers, with every
// triangle a region of its own (no neighbour lies in its plane) and the bumps
// repeating every 7 x 5 cells, so that many triangles have exactly the same
// area. The regions open in order of decreasing seed area, equal areas in
// increasing triangle order, as a stable sort of the seeds gives them.
TEST(PlanarRegions, LargeMeshOpensRegionsInOrderOfDecreasingAreaThenId) {
    std::uint32_t state = 12345;
    std::array<double, 35> bumps{};
    for (double& b : bumps) {
        state = state * 1664525u + 1013904223u;
        b = 0.3 * (state >> 8) / double{1 << 24};
    }
    const Lattice m = lattice(steps(0, 182, 182), steps(0, 182, 182), [&](double x, double y) {
        return bumps[static_cast<std::size_t>(x) % 7 * 5 + static_cast<std::size_t>(y) % 5];
    });
    ASSERT_GE(m.triangles.size(), 65536u);
    const auto r = regions(m, 1e-9);
    ASSERT_EQ(r.size(), m.triangles.size());
    const auto area = [&](Id t) { return triangle_normal(m.vertices, m.triangles[t]).area; };
    std::size_t ties = 0, out_of_order = 0;
    for (std::size_t i = 0; i + 1 < r.size(); ++i) {
        const Id a = r[i].front(), b = r[i + 1].front();
        if (area(a) == area(b)) ++ties;
        if (area(a) < area(b) || (area(a) == area(b) && a > b)) ++out_of_order;
    }
    EXPECT_GT(ties, r.size() / 2);
    EXPECT_EQ(out_of_order, 0u);
}

// Quads whose normals turn by 0.3 degrees each: a region holds only what stays
// within 0.5 degrees of its seed, so the strip falls into pairs of quads. The
// quads get shorter along the strip, so each region's seed is its first quad.
TEST(PlanarRegions, CurvedStripGrowsOnlyWithinHalfADegreeOfTheSeed) {
    Lattice m;
    Vec3 p{0, 0, 0};
    const double step = 0.3 * std::numbers::pi / 180;
    m.vertices = {{0, 0, 0}, {0, 1, 0}};
    for (int i = 0; i < 6; ++i) {
        const double len = 1 - 0.01 * i;
        p = {p[0] + len * std::cos(step * i), 0, p[2] + len * std::sin(step * i)};
        m.vertices.push_back(p);
        m.vertices.push_back({p[0], 1, p[2]});
        const Id a = 2 * i, b = a + 1, c = a + 2, d = a + 3;
        m.triangles.push_back(qel::facet::triangle_of(a, c, d));
        m.triangles.push_back(qel::facet::triangle_of(a, d, b));
    }
    const auto r = regions(m, 1.0);
    ASSERT_EQ(r.size(), 3u);
    for (const auto& region : r) EXPECT_EQ(region.size(), 4u);
    // Within the angle but not within tol of the seed's plane: one quad each.
    EXPECT_EQ(regions(m, 1e-4).size(), 6u);
}

// A flat run of two quads 5 long, then eight quads 0.5 long whose normals
// turn by 0.12 degrees each, as a straight leg of a tube runs tangentially
// into its bend. The first four of them lie within half a degree and within
// tol of the flat run, yet the flat run keeps to itself.
TEST(PlanarRegions, FlatRunKeepsApartFromACurvingFringeAtATangentSeam) {
    Lattice m;
    const double step = 0.12 * std::numbers::pi / 180;
    m.vertices = {{0, 0, 0}, {0, 1, 0}, {5, 0, 0}, {5, 1, 0}, {10, 0, 0}, {10, 1, 0}};
    Vec3 p = m.vertices[4];
    for (int i = 1; i <= 8; ++i) {
        p = {p[0] + 0.5 * std::cos(step * i), 0, p[2] + 0.5 * std::sin(step * i)};
        m.vertices.push_back(p);
        m.vertices.push_back({p[0], 1, p[2]});
    }
    for (Id a = 0; a + 3 < m.vertices.size(); a += 2) {
        m.triangles.push_back(qel::facet::triangle_of(a, a + 2, a + 3));
        m.triangles.push_back(qel::facet::triangle_of(a, a + 3, a + 1));
    }
    const auto r = regions(m, 0.012);
    ASSERT_GE(r.size(), 2u);
    auto flat = r[0];
    std::sort(flat.begin(), flat.end());
    EXPECT_EQ(flat, (std::vector<Id>{0, 1, 2, 3}));
}

struct MergeCase {
    const char* name;
    std::vector<double> xs;
    std::vector<double> ys;
    std::function<double(double, double)> z;
    double tol;
    std::size_t regions;
};

// A region N of the floor z = 0 and a patch R at its edge x > 5 (and, for the
// chamfer, a steep wall T beyond it).
TEST(PlanarRegions, SmallRegionsMergeIntoMuchLargerNeighboursThatCarryThem) {
    auto tilted = [](double deg, double from) {
        return [=](double x, double) { return x > from ? (x - from) * tan_deg(deg) : 0.0; };
    };
    auto floor_to = [](double end) {
        auto xs = steps(0, 5, 5);
        xs.push_back(end);
        return xs;
    };
    const auto ys = steps(0, 4, 4);
    auto chamfer = [](double x, double) {
        if (x <= 5) return 0.0;
        const double strip = std::min(x, 5.01) - 5;
        return strip * tan_deg(2) + (x > 5.01 ? (x - 5.01) * tan_deg(60) : 0.0);
    };
    auto chamfer_xs = floor_to(5.01);
    chamfer_xs.push_back(6);
    const std::vector<MergeCase> cases{
        {"patch within 1 degree, corners within tol", floor_to(6), ys, tilted(0.8, 5), 0.02, 1},
        {"patch within 1 degree, corners beyond tol", floor_to(6), ys, tilted(0.8, 5), 0.01, 2},
        {"thin strip tilted 2 degrees", floor_to(5.01), ys, tilted(2, 5), 0.02, 1},
        {"wide strip tilted 2 degrees", floor_to(5.3), ys, tilted(2, 5), 0.02, 2},
        {"thin chamfer along a steep wall", chamfer_xs, ys, chamfer, 0.02, 3},
        {"neighbour only three times as large", {0, 1, 2, 3, 4}, ys, tilted(0.8, 3), 0.02, 2},
        {"neighbour of two triangles", {0, 5, 6}, {0, 4}, tilted(0.8, 5), 0.02, 2},
    };
    for (const auto& c : cases) {
        const Lattice m = lattice(c.xs, c.ys, c.z);
        EXPECT_EQ(regions(m, c.tol).size(), c.regions) << c.name;
    }
}

// A floor N (z = 0, 10 x 4), a low upright strip R along its edge x = 10 (0.01
// high, within tol of the floor) and a wall T standing on the strip, leaning
// outwards by `lean` degrees. R stays on its own while it is within 5 degrees of
// T (it stands upright on N beside a nearly parallel partner); against a wall
// leaning further it joins the floor.
TEST(PlanarRegions, UprightStripBesideANearlyParallelWallStays) {
    for (const auto& [lean, expected] : {std::pair{3.0, 3u}, std::pair{10.0, 2u}}) {
        const double h = 0.01, top = 10 + 5 * tan_deg(lean);
        const Points v{{0, 0, 0},  {5, 0, 0},  {5, 4, 0},  {0, 4, 0},  {10, 0, 0},   {10, 4, 0},     // floor
                       {10, 0, h}, {10, 2, h}, {10, 4, h},                                          // strip top
                       {top, 0, h + 5}, {top, 2, h + 5}, {top, 4, h + 5}};                          // wall top
        std::vector<Triangle> t{{0, 1, 2}, {0, 2, 3}, {1, 4, 5}, {1, 5, 2},  // floor, normal up
                                {4, 6, 7}, {4, 7, 5}, {5, 7, 8},             // strip, facing the floor side
                                {6, 9, 10}, {6, 10, 7}, {7, 10, 11}, {7, 11, 8}};
        const auto r = grow_regions(v, t, 0.02);
        EXPECT_EQ(r.size(), expected) << lean;
    }
}

TEST(PlanarRegions, NoMergeCrossesALabelBoundary) {
    const Lattice m = lattice({0, 1, 2, 3, 4, 5, 6}, steps(0, 4, 4),
                              [](double x, double) { return x > 5 ? (x - 5) * tan_deg(0.8) : 0.0; });
    Labels labels(m.triangles.size(), 0);
    for (std::size_t t = 0; t < labels.size(); ++t) labels[t] = m.cell_x[t] > 5 ? 1 : 0;
    EXPECT_EQ(regions(m, 0.02).size(), 1u);
    const auto r = regions(m, 0.02, &labels);
    ASSERT_EQ(r.size(), 2u);
    for (const auto& region : r)
        for (const Id t : region) EXPECT_EQ(labels[t], labels[region[0]]);

    // Coplanar triangles too.
    const Lattice flat = lattice({0, 1}, {0, 1}, [](double, double) { return 0.0; });
    const Labels two{0, 1};
    EXPECT_EQ(regions(flat, 0.02, &two).size(), 2u);
    const Labels short_list{0};
    EXPECT_THROW(regions(flat, 0.02, &short_list), qel::InternalFault);
}

TEST(PlanarRegions, DegenerateTrianglesBelongToNoRegion) {
    const Points v{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 0, 0}};
    const std::vector<Triangle> t{{0, 1, 2}, {0, 1, 3}, {1, 1, 2}};
    const auto r = grow_regions(v, t, 0.01);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], (std::vector<Id>{0}));
    EXPECT_THROW(grow_regions(v, std::vector<Triangle>{{0, 1, 4}}, 0.01), qel::InternalFault);
}

// Side 0-1 is shared by three triangles: the seed, its coplanar partner and an
// upright fin. Growth crosses it to the partner only.
TEST(PlanarRegions, GrowthCrossesASideSharedByThreeTriangles) {
    const Points v{{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -0.8, 0}, {0.5, 0, 0.6}};
    const std::vector<Triangle> t{{0, 1, 2}, {1, 0, 3}, {0, 1, 4}};
    EXPECT_EQ(grow_regions(v, t, 0.01), (std::vector<std::vector<Id>>{{0, 1}, {2}}));
}

TEST(BoundaryEdges, LoopsFollowTheWindingAndKeepFoldedSides) {
    const std::vector<Triangle> square{{0, 1, 2}, {0, 2, 3}};
    EXPECT_EQ(boundary_edges(square, std::vector<Id>{0, 1}), (std::vector<std::vector<Id>>{{0, 1, 2, 3}}));
    // Two triangles that share the side 0-1 in the same direction (a fold):
    // both copies of the side stay on the boundary.
    const std::vector<Triangle> fold{{0, 1, 2}, {0, 1, 3}};
    const auto loops = boundary_edges(fold, std::vector<Id>{0, 1});
    std::size_t uses_of_01 = 0;
    for (const auto& loop : loops)
        for (std::size_t i = 0; i < loop.size(); ++i)
            uses_of_01 += loop[i] == 0 && loop[(i + 1) % loop.size()] == 1;
    EXPECT_EQ(uses_of_01, 2u);
    EXPECT_THROW(boundary_edges(square, std::vector<Id>{2}), qel::InternalFault);
}

TEST(BoundaryEdges, PinchedLoopsAreTheSameForSmallAndLargeRegions) {
    // Two squares touching at a corner (vertex 2), copied side by side: the
    // walk through the pinch takes the later open side out of it first, and
    // each copy gives one loop per square, the one the walk passed through
    // first (the later square) first. Small regions are walked by scanning and
    // larger ones by sorting; copy after copy, the loops must stay the first
    // copy's, shifted.
    const std::vector<Triangle> bowtie{{0, 1, 2}, {0, 2, 3}, {2, 4, 5}, {2, 5, 6}};
    const std::vector<std::vector<Id>> loops{{2, 4, 5, 6}, {0, 1, 2, 3}};
    constexpr Id kStride = 7;
    for (Id copies = 1; copies <= 5; ++copies) {
        std::vector<Triangle> triangles;
        std::vector<std::vector<Id>> expected;
        for (Id c = 0; c < copies; ++c) {
            for (const Triangle& t : bowtie)
                triangles.push_back(qel::facet::triangle_of(t[0] + c * kStride, t[1] + c * kStride, t[2] + c * kStride));
            for (const auto& loop : loops) {
                expected.emplace_back();
                for (const Id v : loop) expected.back().push_back(v + c * kStride);
            }
        }
        std::vector<Id> ids(triangles.size());
        std::iota(ids.begin(), ids.end(), Id{0});
        EXPECT_EQ(boundary_edges(triangles, ids), expected) << copies << " copies";
    }
}

TEST(PlanarRegions, WideFanIsOneRegionBoundedByItsRim) {
    // Every side of the fan touches vertex 0, so its side lists are long: each
    // triangle must still find both neighbours, or the region breaks apart.
    constexpr std::size_t n = 48;
    Points vertices{{0, 0, 0}};
    std::vector<Triangle> fan;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = 2 * std::numbers::pi * static_cast<double>(i) / n;
        vertices.push_back({std::cos(a), std::sin(a), 0});
        fan.push_back(qel::facet::triangle_of(0, 1 + i, 1 + (i + 1) % n));
    }
    const auto regions = grow_regions(vertices, fan, 1e-6);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].size(), n);
    const auto loops = boundary_edges(fan, regions[0]);
    ASSERT_EQ(loops.size(), 1u);
    ASSERT_EQ(loops[0].size(), n);
    for (std::size_t i = 0; i + 1 < n; ++i)
        EXPECT_EQ((loops[0][i + 1] + n - loops[0][i]) % n, 1u) << "the rim runs with the winding";
}

TEST(BoundaryEdges, SquareWithSquareHoleGivesOuterAndInnerLoop) {
    const FacetMesh plate = qel::test::plate_with_holes_mesh(1, 4, 4.0, 1.0, 1.0);
    std::vector<Id> top;
    for (Id t = 0; t < plate.triangles.size(); ++t)
        if (plate.vertices[plate.triangles[t][0]][2] == 1.0 && plate.vertices[plate.triangles[t][1]][2] == 1.0 &&
            plate.vertices[plate.triangles[t][2]][2] == 1.0)
            top.push_back(t);
    const auto loops = boundary_edges(plate.triangles, top);
    ASSERT_EQ(loops.size(), 2u);
    std::vector<double> z_normals;
    for (const auto& loop : loops) z_normals.push_back(newell_normal(plate.vertices, loop)[2]);
    std::sort(z_normals.begin(), z_normals.end());
    EXPECT_NEAR(z_normals[0], -1, 1e-12);  // the hole runs clockwise
    EXPECT_NEAR(z_normals[1], 1, 1e-12);
}

TEST(PlaneHelpers, NewellFitAndRegionPlane) {
    const Points line{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    EXPECT_EQ(newell_normal(line, std::vector<Id>{0, 1, 2}), (Vec3{0, 0, 0}));
    const Points square{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    EXPECT_EQ(newell_normal(square, std::vector<Id>{0, 1, 2, 3}), (Vec3{0, 0, 1}));
    EXPECT_DOUBLE_EQ(newell_area(square, std::vector<Id>{0, 1, 2, 3}), 4.0);
    EXPECT_THROW(newell_normal(square, std::vector<Id>{0, 4, 1}), qel::InternalFault);

    const PlaneFit fit = fit_plane(Points{{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}});
    EXPECT_NEAR(std::fabs(fit.normal[2]), 1, 1e-12);
    EXPECT_EQ(fit.origin, (Vec3{0.5, 0.5, 1}));
    EXPECT_TRUE(std::isnan(fit_plane(Points{}).origin[0]));

    // Oriented by the largest triangle, whichever way the fit came out.
    const std::vector<Triangle> down{{0, 2, 1}, {0, 3, 2}};
    EXPECT_NEAR(region_plane(square, down, std::vector<Id>{0, 1}).normal[2], -1, 1e-12);
    const std::vector<Triangle> up{{0, 1, 2}, {0, 2, 3}};
    EXPECT_NEAR(region_plane(square, up, std::vector<Id>{0, 1}).normal[2], 1, 1e-12);
    EXPECT_THROW(region_plane(square, up, std::vector<Id>{}), qel::InternalFault);
}

}  // namespace facet_planar_regions_test
