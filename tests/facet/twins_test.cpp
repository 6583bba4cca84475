#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qel/facet/mesh/twins.hpp"
#include "qel/facet/pipeline/stage_b/twins_step.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "solid_builders.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_twins_test {

namespace {

using namespace qel::facet;
using qel::step::Vec3;

constexpr double kPi = 3.14159265358979323846;
constexpr double kTol = 0.01;
constexpr int kSides = 16;

// 90 degrees about the oblique axis (1, 1, 1) / sqrt 3, then a shift.
Vec3 move(const Vec3& v) {
    const double k = 1 / std::sqrt(3.0);
    const Vec3 u{k, k, k};
    const Vec3 turned = qel::step::add(qel::step::cross(u, v), qel::step::scale(u, qel::step::dot(u, v)));
    return qel::step::add(turned, {5, 2, -1});
}

// Two bosses: open tubes of radius 0.5 and height 1 about the z axis, the second
// moved by `move` (its vertices shifted by `shake(i)`). The first tube's wall is one
// Cylinder face (face 0); the second's wall is one Plane face per triangle (faces
// 1 .. 32, in triangle order).
struct Bosses {
    Polyhedron p;
    Id first_copy = 1;
    int sides = kSides;
};

// The tubes' facets around, their height, and whether the first tube is a
// bore (its wall wound towards the axis) rather than a boss.
struct BossShape {
    int sides = kSides;
    double height = 1;
    bool bore = false;
};

template <class Shake>
Bosses bosses(Shake shake, BossShape shape = {}) {
    const int sides = shape.sides;
    Points v;
    for (int copy = 0; copy < 2; ++copy)
        for (int i = 0; i < sides; ++i)
            for (double z : {0.0, shape.height}) {
                const double a = 2 * kPi * i / sides;
                const Vec3 q{0.5 * std::cos(a), 0.5 * std::sin(a), z};
                v.push_back(copy == 0 ? q : qel::step::add(move(q), shake(v.size())));
            }
    Bosses b{Polyhedron(v), 1, sides};
    Polyhedron& p = b.p;
    for (int copy = 0; copy < 2; ++copy) {
        const Id base = copy * 2 * sides;
        for (int i = 0; i < sides; ++i) {
            const Id lo = base + 2 * i, hi = lo + 1, lo2 = base + 2 * ((i + 1) % sides), hi2 = lo2 + 1;
            if (copy == 0 && shape.bore) {
                p.triangles.push_back(qel::facet::triangle_of(lo, hi2, lo2));
                p.triangles.push_back(qel::facet::triangle_of(lo, hi, hi2));
            } else {
                p.triangles.push_back(qel::facet::triangle_of(lo, lo2, hi2));
                p.triangles.push_back(qel::facet::triangle_of(lo, hi2, hi));
            }
        }
    }
    std::vector<Id> bottom, top, wall;
    for (int i = 0; i < sides; ++i) {
        if (shape.bore) {
            bottom.insert(bottom.begin(), 2 * i);
            top.push_back(2 * i + 1);
        } else {
            bottom.push_back(2 * i);
            top.insert(top.begin(), 2 * i + 1);
        }
    }
    const Id facets = 2 * static_cast<Id>(sides);  // of each tube
    for (Id t = 0; t < facets; ++t) wall.push_back(t);
    add_face_from_nodes(p, qel::step::Cylinder{{0, 0, 0}, {0, 0, 1}, 0.5}, {bottom, top}, wall);
    for (Id t = facets; t < 2 * facets; ++t) {
        const auto& c = p.triangles[t];
        const Vec3 n = qel::step::normalized(qel::step::cross(qel::step::sub(v[c[1]], v[c[0]]), qel::step::sub(v[c[2]], v[c[0]])));
        add_face_from_nodes(p, qel::step::Plane{v[c[0]], n}, {{c[0], c[1], c[2]}}, {t});
    }
    return b;
}
Bosses bosses() {
    return bosses([](std::size_t) { return Vec3{0, 0, 0}; });
}

FaceSet copy_faces(const Bosses& b) {
    FaceSet s;
    for (Id f = b.first_copy; f < b.first_copy + 2 * static_cast<Id>(b.sides); ++f) s.insert(f);
    return s;
}

void expect_carried_cylinder(const qel::step::Surface& s) {
    const auto* c = std::get_if<qel::step::Cylinder>(&s);
    ASSERT_NE(c, nullptr);
    EXPECT_DOUBLE_EQ(c->r, 0.5);
    // The axis is the moved z axis (either way), through the moved origin.
    const Vec3 axis = qel::step::sub(move({0, 0, 1}), move({0, 0, 0}));
    EXPECT_NEAR(std::fabs(qel::step::dot(c->axis, axis)), 1.0, 1e-9);
    const Vec3 off = qel::step::sub(c->origin, move({0, 0, 0}));
    EXPECT_NEAR(qel::step::norm(qel::step::cross(off, axis)), 0.0, 1e-9);
}

TEST(Twins, CarriesTheCylinderOntoTheTurnedCopy) {
    const Bosses b = bosses();
    const TwinIndex index = index_twins(b.p, kTol, 0x01);
    const EdgeFaces edges = edge_faces(b.p.faces);
    FaceSet allowed = copy_faces(b);
    allowed.erase(b.first_copy + 7);  // never taken although it fits
    const auto twin = find_twins(index, b.p, b.first_copy + 3, allowed, edges, kTol);
    ASSERT_TRUE(twin);
    expect_carried_cylinder(twin->surface);
    EXPECT_EQ(twin->region, allowed);
    // The same answer again.
    const auto again = find_twins(index_twins(b.p, kTol, 0x01), b.p, b.first_copy + 3, allowed, edges, kTol);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->region, twin->region);
    EXPECT_TRUE(again->surface == twin->surface);
}

TEST(Twins, IndexHoldsOnlyTheWantedKindsOnceEachShape) {
    Bosses b = bosses();
    const TwinIndex cylinders = index_twins(b.p, kTol, 0x01);
    // The 32 wall triangles have one shape: the face enters once, with its first.
    ASSERT_EQ(cylinders.shapes.size(), 1u);
    EXPECT_EQ(cylinders.shapes.front().second, (TwinEntry{0, 0}));
    // Two faces of the copy made cylinders too (listed out of order): the shape
    // holds each face once, by face.
    Bosses more = bosses();
    for (const Id f : {Id{5}, Id{2}}) more.p.faces[f]->surface = more.p.faces[0]->surface;
    const TwinIndex three = index_twins(more.p, kTol, 0x01);
    ASSERT_EQ(three.shapes.size(), 3u);
    const auto entries = items_of(three.shapes, three.shapes.front().first);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].second, (TwinEntry{0, 0}));
    EXPECT_EQ(entries[1].second, (TwinEntry{more.p.tris[2][0], 2}));
    EXPECT_EQ(entries[2].second, (TwinEntry{more.p.tris[5][0], 5}));
    const TwinIndex others = index_twins(b.p, kTol, 0x0e);
    EXPECT_TRUE(others.shapes.empty());
    const EdgeFaces edges = edge_faces(b.p.faces);
    EXPECT_FALSE(find_twins(others, b.p, b.first_copy, copy_faces(b), edges, kTol));
    // A twin that became a plane after indexing is passed over.
    b.p.faces[0]->surface = qel::step::Plane{{0, 0, 0}, {1, 0, 0}};
    EXPECT_FALSE(find_twins(cylinders, b.p, b.first_copy, copy_faces(b), edges, kTol));
}

TEST(Twins, ShakenCopiesAndLostSamples) {
    // Every vertex of the copy but those of the asked triangle off by up to 0.15
    // tol: still a copy.
    const Bosses shaken = bosses([](std::size_t i) {
        if (i == 32 || i == 34 || i == 35) return Vec3{0, 0, 0};
        const double d = 0.15 * kTol / std::sqrt(3.0);
        return Vec3{i % 2 ? d : -d, i % 3 ? d : -d, i % 5 ? -d : d};
    });
    const EdgeFaces edges = edge_faces(shaken.p.faces);
    const auto twin = find_twins(index_twins(shaken.p, kTol, 0x01), shaken.p, shaken.first_copy, copy_faces(shaken),
                                 edges, kTol);
    ASSERT_TRUE(twin);
    EXPECT_EQ(twin->region, copy_faces(shaken));

    // A face of ten triangles whose last ones lie nowhere near the copy: one of ten
    // lost samples is forgiven, two are not.
    for (int lost : {1, 2}) {
        Bosses b = bosses();
        std::vector<Id>& tris = b.p.tris[b.first_copy];
        for (int i = 1; i < 10 - lost; ++i) tris.push_back(2 * kSides + i);
        for (int i = 0; i < lost; ++i) {
            const Id v0 = b.p.vertices.size();
            for (const Vec3& q : {Vec3{50, 50, 50}, Vec3{53, 50, 50}, Vec3{50, 54, 50.0 + i}}) b.p.vertices.push_back(q);
            b.p.triangles.push_back(qel::facet::triangle_of(v0, v0 + 1, v0 + 2));
            tris.push_back(b.p.triangles.size() - 1);
        }
        ASSERT_EQ(tris.size(), 10u);
        const EdgeFaces e = edge_faces(b.p.faces);
        EXPECT_EQ(find_twins(index_twins(b.p, kTol, 0x01), b.p, b.first_copy, copy_faces(b), e, kTol).has_value(),
                  lost == 1)
            << lost;
    }
}

TEST(Twins, HugeCoordinatesSaturate) {
    // Signatures and cells at the ends of the 64-bit range: their neighbours stay
    // in range, the huge face finds nothing and the copy is still found.
    Bosses b = bosses();
    const double big = 1e300;
    auto huge_triangle = [&](double sign) {
        const Id v0 = b.p.vertices.size();
        for (const Vec3& q : {Vec3{big, big, -big}, Vec3{-big, sign * big, big}, Vec3{big, -big, big}})
            b.p.vertices.push_back(q);
        b.p.triangles.push_back(qel::facet::triangle_of(v0, v0 + 1, v0 + 2));
        return Id(b.p.triangles.size() - 1);
    };
    b.p.tris[0].push_back(huge_triangle(1));
    const Id h = huge_triangle(-1);
    const Id huge_face = add_face_from_nodes(b.p, qel::step::Plane{{0, 0, 0}, {0, 0, 1}},
                                             {{b.p.triangles[h][0], b.p.triangles[h][1], b.p.triangles[h][2]}}, {h});
    const TwinIndex index = index_twins(b.p, kTol, 0x01);
    const std::int64_t top = std::numeric_limits<std::int64_t>::max();
    EXPECT_FALSE(items_of(index.shapes, {top, top, top}).empty());
    EXPECT_FALSE(items_of(index.cells, {top, top, std::numeric_limits<std::int64_t>::min()}).empty());
    const EdgeFaces edges = edge_faces(b.p.faces);
    EXPECT_FALSE(find_twins(index, b.p, huge_face, {huge_face}, edges, kTol));
    const auto twin = find_twins(index, b.p, b.first_copy, copy_faces(b), edges, kTol);
    ASSERT_TRUE(twin);
    expect_carried_cylinder(twin->surface);
}

TEST(Twins, ThinFacetsOfABossTakeABoresRoundOnTheirInside) {
    // A bore of radius 0.5 and height 10 (its wall one Cylinder face, wound
    // towards the axis) and, moved away, a boss of the same radius (one Plane
    // face per triangle, wound outwards), both with 128 sides: each facet is
    // so long and thin that its two long sides differ by less than the length
    // step, so a boss facet matches a bore facet both ways round. The motion
    // that keeps the facet's outside on the bore's outside carries the
    // cylinder to the outside of the boss, where it still holds the facet's
    // corners and, with a limit this loose, those of a few facets beside it:
    // a concave round on a convex boss, whose facets turn against it. The
    // twin found is the other motion's: the cylinder about the boss's own
    // axis, over the whole boss.
    constexpr double limit = 0.05;
    const Bosses b = bosses([](std::size_t) { return Vec3{0, 0, 0}; }, {128, 10.0, true});
    const Polyhedron& p = b.p;
    const FaceSet boss = copy_faces(b);
    const EdgeFaces edges = edge_faces(p.faces);
    const TwinIndex index = index_twins(p, kTol, 0x01);
    for (const Id seed : {*boss.begin(), *std::next(boss.begin(), 5)}) {
        const auto twin = find_twins(index, p, seed, boss, edges, limit);
        ASSERT_TRUE(twin);
        expect_carried_cylinder(twin->surface);
        EXPECT_EQ(twin->region, boss);
    }
}

}  // namespace

namespace {

// The two bosses closed by a plane cap at each end (faces 33 to 36), each cap a
// fan of mesh triangles.
Bosses closed_bosses() {
    Bosses b = bosses();
    Polyhedron& p = b.p;
    for (Id base : {Id{0}, Id{2 * kSides}})
        for (Id top : {Id{0}, Id{1}}) {
            std::vector<Id> loop, tris;
            for (Id i = 0; i < kSides; ++i) loop.push_back(base + 2 * (top ? i : kSides - 1 - i) + top);
            for (std::size_t i = 1; i + 1 < loop.size(); ++i) {
                tris.push_back(p.triangles.size());
                p.triangles.push_back(qel::facet::triangle_of(loop[0], loop[i], loop[i + 1]));
            }
            const auto& c = p.triangles[tris.front()];
            const Vec3 n = qel::step::normalized(qel::step::cross(qel::step::sub(p.vertices[c[1]], p.vertices[c[0]]),
                                                                  qel::step::sub(p.vertices[c[2]], p.vertices[c[0]])));
            add_face_from_nodes(p, qel::step::Plane{p.vertices[loop[0]], n}, {loop}, tris);
        }
    return b;
}

// The twin step on the two closed bosses: the copy's 32 wall facets are thin
// with thin partners, so they are candidates, and the first seed's twin takes
// them all.
TEST(TwinStep, CopyTakesTheCarriedCylinder) {
    for (const std::uint8_t flags : {std::uint8_t{0x2f}, std::uint8_t{0x0e}}) {
        SCOPED_TRACE(int(flags));
        Bosses b = closed_bosses();
        ASSERT_TRUE(bad_edges(b.p.faces).empty());
        const std::vector<Id> bad_list = bad_edges(b.p.faces);
        const EdgeIdSet bad(bad_list.begin(), bad_list.end());
        RecognitionResult result;
        const std::string out = qel::test::traced([&] { twins_step(b.p, bad, kTol, 1.0, flags, result); });
        const bool copies = flags & 0x01;
        EXPECT_EQ(result.cylinders, copies ? 1u : 0u);
        EXPECT_EQ(out, copies ? "twin n=32 cylinder r 5.000 ok\n" : "");
        std::size_t cylinders = 0, live = 0;
        for (const auto& f : b.p.faces) {
            live += f.has_value();
            if (f && std::holds_alternative<qel::step::Cylinder>(f->surface)) {
                ++cylinders;
                if (f->surface == b.p.faces[0]->surface) continue;
                expect_carried_cylinder(f->surface);
            }
        }
        EXPECT_EQ(cylinders, copies ? 2u : 1u);
        EXPECT_EQ(live, copies ? 6u : 37u);
        // A second run on a fresh copy ends in the same solid.
        Bosses again = closed_bosses();
        RecognitionResult second;
        twins_step(again.p, bad, kTol, 1.0, flags, second);
        EXPECT_TRUE(qel::test::same_solid(b.p, again.p));
        EXPECT_EQ(second, result);
    }
}

// A square face of border 10 among flat thin neighbours: refused when they run
// along more than 80 % of its border.
struct BorderCase {
    std::vector<std::vector<Vec3>> neighbours;
    bool refused;
};

// Appends a face in the plane z = 0 as slot `id`.
void add_flat_face(Provider& provider, const std::vector<Vec3>& pts, Id id) {
    ProviderFace f;
    f.face = id;
    f.normal = {0, 0, 1};
    f.area = newell_area(pts).area;
    f.vertices = pts;
    provider.faces.push_back(f);
}

TEST(TwinStep, SliverBorderShare) {
    // The region: a 3 x 2 rectangle with an extra point on its left side.
    const std::vector<Vec3> region{{0, 0, 0}, {3, 0, 0}, {3, 2, 0}, {0, 2, 0}, {0, 1.5, 0}};
    const std::vector<Vec3> below{{0, 0, 0}, {0, -0.1, 0}, {3, -0.1, 0}, {3, 0, 0}};
    const std::vector<Vec3> right{{3, 0, 0}, {3.1, 0, 0}, {3.1, 2, 0}, {3, 2, 0}};
    const std::vector<Vec3> above{{3, 2, 0}, {3, 2.1, 0}, {0, 2.1, 0}, {0, 2, 0}};
    const std::vector<Vec3> left_part{{0, 2, 0}, {-0.1, 2, 0}, {-0.1, 1.5, 0}, {0, 1.5, 0}};
    const std::vector<Vec3> wide{{0, 2, 0}, {-60, 2, 0}, {-60, 1.5, 0}, {0, 1.5, 0}};  // 5 times the region's area
    const std::vector<BorderCase> cases{
        {{below, right, above, left_part}, true},   // 8.5 of 10
        {{below, right, above}, false},             // 8 of 10 passes
        {{below, right, above, wide}, false},       // the wide one does not count
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(k);
        Provider provider;
        add_flat_face(provider, region, 0);
        provider.neighbours.push_back();
        provider.ids.push_back(0);
        for (const auto& pts : cases[k].neighbours) {
            const Id id = provider.faces.size();
            add_flat_face(provider, pts, id);
            provider.neighbours.push_back(std::vector<Id>{0});
            provider.neighbours.add(0, id);
            provider.ids.push_back(id);
        }
        EXPECT_EQ(sliver_bordered(provider, {0}), cases[k].refused);
    }
    // Two faces that close on each other have no border: always passes.
    Provider closed;
    add_flat_face(closed, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0);
    add_flat_face(closed, {{0, 1, 0}, {1, 0, 0}, {0, 0, 0}}, 1);
    closed.neighbours = qel::facet::ProviderNeighbours({{1}, {0}});
    closed.ids = {0, 1};
    EXPECT_FALSE(sliver_bordered(closed, {0, 1}));
}

}  // namespace

}  // namespace facet_twins_test
