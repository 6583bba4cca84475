#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

#include "qel/core/fault.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_rewrite_provider_test {

using namespace qel::facet;
using qel::step::Cylinder;
using qel::step::Plane;
using qel::step::Vec3;
using qel::test::cube_polyhedron;

namespace {

// A plane face entry of `n` corners spread along a thin strip, with the given
// unit normal and area.
ProviderFace entry(Id id, std::size_t n, Vec3 normal, double area) {
    static const std::vector<Vec3> strip = [] {
        std::vector<Vec3> pts;
        for (int i = 0; i < 100; ++i) pts.push_back({static_cast<double>(i), 0, 0});
        return pts;
    }();
    ProviderFace f;
    f.face = id;
    f.vertices = std::span<const Vec3>(strip).first(n);
    f.normal = normal;
    f.area = area;
    return f;
}

// Normal (0, 0, 1) turned by `deg` degrees about the x axis.
Vec3 tilted(double deg) {
    const double a = deg * std::numbers::pi / 180;
    return {0, -std::sin(a), std::cos(a)};
}

// Two neighbouring plane faces 0 and 1.
Provider pair(const ProviderFace& f, const ProviderFace& g) {
    Provider pv;
    pv.faces.push_back(f);
    pv.faces.push_back(g);
    pv.neighbours = ProviderNeighbours({{1}, {0}});
    pv.ids = {0, 1};
    return pv;
}

template <class T>
std::vector<T> list(std::span<const T> s) {
    return {s.begin(), s.end()};
}
std::vector<Id> list(std::span<const std::uint32_t> s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(Provider, CubeGivesSixSquaresEachListingItsFourNeighbours) {
    const Polyhedron cube = cube_polyhedron(2.0);
    const Provider pv = build_provider(cube);
    ASSERT_EQ(pv.faces.size(), 6u);
    EXPECT_EQ(pv.ids, (std::vector<Id>{0, 1, 2, 3, 4, 5}));
    const ProviderFace& bottom = provider_face(pv, 0);
    EXPECT_EQ(list(bottom.vertices), (std::vector<Vec3>{{0, 0, 0}, {0, 2, 0}, {2, 2, 0}, {2, 0, 0}}));
    EXPECT_EQ(bottom.normal, (Vec3{0, 0, -1}));
    EXPECT_DOUBLE_EQ(bottom.area, 4.0);
    EXPECT_EQ(bottom.centroid, (Vec3{1, 1, 0}));
    // Edges in the order the scan meets them: 0-3 (left), 3-2 (back), 2-1 (right), 1-0 (front).
    EXPECT_EQ(list(pv.neighbours[0]), (std::vector<Id>{4, 3, 5, 2}));
    for (Id f = 0; f < 6; ++f) EXPECT_EQ(pv.neighbours[f].size(), 4u);
}

TEST(Provider, OnlyLivePlaneFacesHaveEntries) {
    EXPECT_TRUE(build_provider(Polyhedron{}).faces.empty());

    Polyhedron p = cube_polyhedron();
    face_mut(p, 5).surface = Cylinder{{0, 0, 0}, {0, 0, 1}, 1};
    remove_face(p, 4);
    add_face(p, {Plane{{0, 0, 0}, {0, 0, 1}}, {}, std::nullopt}, {});
    const Provider pv = build_provider(p);
    EXPECT_EQ(pv.ids, (std::vector<Id>{0, 1, 2, 3, 6}));
    EXPECT_FALSE(pv.faces[4] || pv.faces[5]);
    EXPECT_TRUE(pv.neighbours[5].empty());
    EXPECT_EQ(list(pv.neighbours[0]), (std::vector<Id>{3, 2}));  // not the removed left side or the cylinder
    // A plane face without loops: no vertices, the lowest area, a NaN centroid.
    const ProviderFace& empty = provider_face(pv, 6);
    EXPECT_TRUE(empty.vertices.empty());
    EXPECT_EQ(empty.area, std::numeric_limits<double>::lowest());
    EXPECT_TRUE(std::isnan(empty.centroid[0]));

    EXPECT_THROW(provider_face(pv, 7), qel::InternalFault);
    try {
        provider_face(pv, 5);
        FAIL();
    } catch (const qel::InternalFault& f) {
        EXPECT_STREQ(f.what(), "provider face");
    }
}

TEST(Provider, ModelOfManyFacesGetsTheEntriesOfOneScan) {
    // A grid of 44,000 triangles, more than two of the stretches whose entries
    // are built apart, with removed faces and curved ones among them: every
    // entry must hold its own face's corners, in loop order, at any stretch.
    constexpr std::size_t cols = 200, rows = 110;
    Points grid;
    for (std::size_t y = 0; y <= rows; ++y)
        for (std::size_t x = 0; x <= cols; ++x) grid.push_back({static_cast<double>(x), static_cast<double>(y), 0});
    Polyhedron p(grid);
    const auto node = [&](std::size_t x, std::size_t y) { return static_cast<Id>(y * (cols + 1) + x); };
    std::vector<std::array<Id, 3>> corners;
    for (std::size_t y = 0; y < rows; ++y)
        for (std::size_t x = 0; x < cols; ++x) {
            corners.push_back({node(x, y), node(x + 1, y), node(x + 1, y + 1)});
            corners.push_back({node(x, y), node(x + 1, y + 1), node(x, y + 1)});
        }
    for (const auto& c : corners) add_face_from_nodes(p, Plane{{0, 0, 0}, {0, 0, 1}}, {{c[0], c[1], c[2]}}, {});
    std::vector<Id> planes;
    for (Id f = 0; f < corners.size(); ++f) {
        if (f % 11 == 3) {
            remove_face(p, f);
        } else if (f % 7 == 5) {
            face_mut(p, f).surface = Cylinder{{0, 0, 0}, {0, 0, 1}, 1};
        } else {
            planes.push_back(f);
        }
    }
    const Provider pv = build_provider(p);
    ASSERT_EQ(pv.faces.size(), corners.size());
    EXPECT_EQ(pv.ids, planes);
    std::size_t in_order = 0;
    for (Id f = 0; f < corners.size(); ++f) {
        const ProviderFace* e = pv.faces[f];
        if (f % 11 == 3 || f % 7 == 5) {
            EXPECT_EQ(e, nullptr) << f;
            continue;
        }
        ASSERT_NE(e, nullptr) << f;
        EXPECT_EQ(e->face, f);
        const std::vector<Vec3> expected{grid[corners[f][0]], grid[corners[f][1]], grid[corners[f][2]]};
        EXPECT_EQ(list(e->vertices), expected) << f;
        EXPECT_DOUBLE_EQ(e->area, 0.5) << f;
        // The shared point array holds the entries one after another in slot order.
        EXPECT_EQ(e->vertices.data(), pv.faces.points().data() + 3 * in_order) << f;
        ++in_order;
    }
    EXPECT_EQ(pv.faces.points().size(), 3 * planes.size());
}

TEST(Provider, FacesSharingTwoEdgesListEachOtherTwice) {
    // Two triangles on either side of one another: every edge is shared.
    Polyhedron p(Points{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    add_face_from_nodes(p, Plane{{0, 0, 0}, {0, 0, 1}}, {{0, 1, 2}}, {});
    add_face_from_nodes(p, Plane{{0, 0, 0}, {0, 0, -1}}, {{0, 2, 1}}, {});
    const Provider pv = build_provider(p);
    EXPECT_EQ(list(pv.neighbours[0]), (std::vector<Id>{1, 1, 1}));
    EXPECT_EQ(list(pv.neighbours[1]), (std::vector<Id>{0, 0, 0}));
}

TEST(Provider, CopiesAndMovesReadTheirOwnPoints) {
    // Entries view the provider's own point array: a copy must view its copy,
    // a moved provider keeps the buffer; neither may read the source afterwards.
    const Polyhedron cube = cube_polyhedron(2.0);
    const std::vector<Vec3> bottom{{0, 0, 0}, {0, 2, 0}, {2, 2, 0}, {2, 0, 0}};
    Provider copied, assigned, moved;
    {
        Provider source = build_provider(cube);
        copied = Provider(source);
        assigned = source;
        Provider taken = source;
        moved = std::move(taken);
        source.faces.edit_vertices(0)[0] = {9, 9, 9};
    }
    for (const Provider* pv : {&copied, &assigned, &moved}) {
        EXPECT_EQ(list(provider_face(*pv, 0).vertices), bottom);
        EXPECT_EQ(list(pv->neighbours[0]), (std::vector<Id>{4, 3, 5, 2}));
        for (const Id f : pv->ids) {
            const std::span<const Vec3> v = provider_face(*pv, f).vertices;
            const auto points = pv->faces.points();
            EXPECT_TRUE(v.data() >= points.data() && v.data() + v.size() <= points.data() + points.size());
        }
    }

    // Faces added by hand copy their points, and earlier entries follow the
    // array as it grows.
    Provider built;
    std::vector<Vec3> pts{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (Id f = 0; f < 40; ++f) {
        ProviderFace e;
        e.face = f;
        e.vertices = pts;
        built.faces.push_back(e);
        pts[0][0] += 1;
    }
    for (Id f = 0; f < 40; ++f) EXPECT_EQ(provider_face(built, f).vertices[0][0], static_cast<double>(f + 1));
    built.neighbours = ProviderNeighbours({{1}, {}, {0}});
    built.neighbours.add(1, 2);
    built.neighbours.add(1, 0);
    built.neighbours.assign(0, std::vector<Id>{2, 1});
    EXPECT_EQ(list(built.neighbours[0]), (std::vector<Id>{2, 1}));
    EXPECT_EQ(list(built.neighbours[1]), (std::vector<Id>{2, 0}));
    EXPECT_EQ(list(built.neighbours[2]), (std::vector<Id>{0}));
    EXPECT_THROW(built.neighbours.add(3, 0), qel::InternalFault);
}

TEST(Provider, EdgeUseTableListsTheSameUsesAsTheEdgeMap) {
    Polyhedron p = cube_polyhedron();
    face_mut(p, 5).surface = Cylinder{{0, 0, 0}, {0, 0, 1}, 1};
    remove_face(p, 4);
    // An edge id beyond the edge table, as only a broken model has.
    face_mut(p, 0).loops.push_back({qel::step::EdgeUse{1000, true}});
    const EdgeUseTable table(p);
    const EdgeFaces map = edge_faces(p.faces);
    for (Id e = 0; e <= 1001; ++e) {
        const auto it = map.find(e);
        const FaceUses want = it == map.end() ? FaceUses{} : it->second;
        const auto got = table.uses(e);
        EXPECT_EQ(FaceUses(got.data(), got.data() + got.size()), want) << e;
    }
    EXPECT_EQ(table.records(), map.size());
}

TEST(Provider, NewellArea) {
    const NewellArea ccw = newell_area(std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    EXPECT_EQ(ccw.normal, (Vec3{0, 0, 1}));
    EXPECT_DOUBLE_EQ(ccw.area, 0.5);
    EXPECT_EQ(newell_area(std::vector<Vec3>{{0, 1, 0}, {1, 0, 0}, {0, 0, 0}}).normal, (Vec3{0, 0, -1}));
    const NewellArea two = newell_area(std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}});
    EXPECT_EQ(two.normal, (Vec3{0, 0, 0}));
    EXPECT_EQ(two.area, 0.0);
}

TEST(Provider, SliverPartner) {
    const Vec3 up{0, 0, 1};
    // The smallest bend that counts is at most half a degree: 2 degrees act as 0.5.
    const Provider bent = pair(entry(0, 4, up, 1), entry(1, 4, tilted(0.7), 1));
    EXPECT_TRUE(sliver_partner(bent, 0, 2.0));
    EXPECT_TRUE(sliver_partner(bent, 0, std::nan("")));
    EXPECT_FALSE(sliver_partner(pair(entry(0, 4, up, 1), entry(1, 4, tilted(0.05), 1)), 0, 0.1));
    EXPECT_FALSE(sliver_partner(pair(entry(0, 4, up, 1), entry(1, 4, up, 1)), 0, 0.1));
    EXPECT_FALSE(sliver_partner(pair(entry(0, 4, up, 1), entry(1, 4, tilted(31), 1)), 0, 0.1));
    // Comparable areas: a factor of exactly 4 still counts.
    EXPECT_TRUE(sliver_partner(pair(entry(0, 4, up, 1), entry(1, 4, tilted(1), 4)), 0, 0.5));
    EXPECT_FALSE(sliver_partner(pair(entry(0, 4, up, 1), entry(1, 4, tilted(1), 4.01)), 0, 0.5));
    // Up to 16 corners a face is thin whatever its shape; past 64 never.
    EXPECT_TRUE(sliver_partner(pair(entry(0, 16, up, 1e6), entry(1, 4, tilted(1), 1e6)), 0, 0.5));
    EXPECT_FALSE(sliver_partner(pair(entry(0, 65, up, 1e-6), entry(1, 4, tilted(1), 1e-6)), 0, 0.5));
    // Between, thin means area / perimeter^2 below 0.02 (the strip of 20 corners
    // has a perimeter of 38).
    EXPECT_TRUE(sliver_partner(pair(entry(0, 20, up, 28), entry(1, 4, tilted(1), 28)), 0, 0.5));
    EXPECT_FALSE(sliver_partner(pair(entry(0, 20, up, 29), entry(1, 4, tilted(1), 29)), 0, 0.5));

    Provider gone = bent;
    gone.faces.reset(1);
    EXPECT_THROW(sliver_partner(gone, 0, 0.5), qel::InternalFault);
}

TEST(Provider, FaceInSet) {
    const Polyhedron cube = cube_polyhedron();
    Provider pv = build_provider(cube);
    const std::set<Id> bottom_tris{0, 1};
    // All its triangles are in the set, but its plane neighbours are all square to it.
    EXPECT_FALSE(face_in_set(pv, cube.tris, bottom_tris, 0));
    pv.neighbours.assign(0, {});
    EXPECT_TRUE(face_in_set(pv, cube.tris, bottom_tris, 0));
    EXPECT_FALSE(face_in_set(pv, cube.tris, {0}, 0));
    EXPECT_FALSE(face_in_set(pv, cube.tris, {}, 0));
    pv.neighbours.assign(0, std::vector<Id>{1});
    pv.faces[1]->normal = tilted(29);
    pv.faces[0]->normal = {0, 0, 1};
    EXPECT_TRUE(face_in_set(pv, cube.tris, bottom_tris, 0));
}

TEST(Provider, BorderMedianCheck) {
    const Polyhedron cube = cube_polyhedron();
    const Provider pv = build_provider(cube);
    const FaceSet all{0, 1, 2, 3, 4, 5};
    // The same answers from the edge map and from the flat table.
    const auto both = [&](const auto& check) {
        check(edge_faces(cube.faces));
        check(EdgeUseTable(cube));
    };
    both([&](const auto& incidence) {
    // Every edge bends by pi/2 between faces of width 1: each gives pi/16 = 0.196.
    EXPECT_TRUE(border_median_check(cube, pv, all, incidence, 0.02, 0.01, false));
    EXPECT_FALSE(border_median_check(cube, pv, all, incidence, 0.03, 0.01, false));
    // Edges narrower than the tolerance give no value at all.
    EXPECT_FALSE(border_median_check(cube, pv, all, incidence, 0.02, 1.5, false));
    EXPECT_FALSE(border_median_check(cube, pv, {0}, incidence, 0.02, 0.01, false));
    EXPECT_TRUE(border_median_check(cube, pv, all, incidence, 0.03, 0.01, true));
    EXPECT_FALSE(border_median_check(cube, pv, all, incidence, 0.0, 0.01, true));
    // Only a sagitta at or below zero turns the check off; an undefined one does not.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(border_median_check(cube, pv, all, incidence, nan, 0.01, true));
    EXPECT_FALSE(border_median_check(cube, pv, all, incidence, nan, 0.01, false));
    });
}

// The form with a member flag per face slot answers as the set form. A lone face
// has no inner edge, so it only passes if the flags keep its neighbours out.
TEST(Provider, BorderMedianCheckOverMemberFlags) {
    const Polyhedron cube = cube_polyhedron();
    const Provider pv = build_provider(cube);
    const EdgeUseTable incidence(cube);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::vector<Id>> groups{{0, 1, 2, 3, 4, 5}, {0}, {3}, {0, 2, 4}, {1, 3}, {2, 3, 4, 5}};
    std::size_t passed = 0, failed = 0;
    for (const auto& group : groups)
        for (const double row_tol : {0.02, 0.03, 0.0, nan})
            for (const double tol : {0.01, 1.5})
                for (const bool flag : {false, true}) {
                    std::vector<char> member(cube.faces.size(), 0);
                    for (const Id f : group) member[f] = 1;
                    const FaceSet set(group.begin(), group.end());
                    const bool answer = border_median_check(cube, pv, group, member, incidence, row_tol, tol, flag);
                    EXPECT_EQ(answer, border_median_check(cube, pv, set, incidence, row_tol, tol, flag))
                        << group.size() << " faces, row_tol " << row_tol << ", tol " << tol << ", flag " << flag;
                    (answer ? passed : failed) += 1;
                }
    EXPECT_GT(passed, 0u);
    EXPECT_GT(failed, 0u);
}

}  // namespace facet_rewrite_provider_test
