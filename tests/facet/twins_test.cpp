#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qel/facet/mesh/twins.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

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
};

template <class Shake>
Bosses bosses(Shake shake) {
    Points v;
    for (int copy = 0; copy < 2; ++copy)
        for (int i = 0; i < kSides; ++i)
            for (double z : {0.0, 1.0}) {
                const double a = 2 * kPi * i / kSides;
                const Vec3 q{0.5 * std::cos(a), 0.5 * std::sin(a), z};
                v.push_back(copy == 0 ? q : qel::step::add(move(q), shake(v.size())));
            }
    Bosses b{Polyhedron(v)};
    Polyhedron& p = b.p;
    for (int copy = 0; copy < 2; ++copy) {
        const Id base = copy * 2 * kSides;
        for (int i = 0; i < kSides; ++i) {
            const Id lo = base + 2 * i, hi = lo + 1, lo2 = base + 2 * ((i + 1) % kSides), hi2 = lo2 + 1;
            p.triangles.push_back({lo, lo2, hi2});
            p.triangles.push_back({lo, hi2, hi});
        }
    }
    std::vector<Id> bottom, top, wall;
    for (int i = 0; i < kSides; ++i) {
        bottom.push_back(2 * i);
        top.insert(top.begin(), 2 * i + 1);
    }
    for (Id t = 0; t < 2 * kSides; ++t) wall.push_back(t);
    add_face_from_nodes(p, qel::step::Cylinder{{0, 0, 0}, {0, 0, 1}, 0.5}, {bottom, top}, wall);
    for (Id t = 2 * kSides; t < 4 * kSides; ++t) {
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
    for (Id f = b.first_copy; f < b.first_copy + 2 * kSides; ++f) s.insert(f);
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
    EXPECT_EQ(cylinders.shapes.begin()->second, (std::vector<TwinEntry>{{0, 0}}));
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
            b.p.triangles.push_back({v0, v0 + 1, v0 + 2});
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
        b.p.triangles.push_back({v0, v0 + 1, v0 + 2});
        return Id(b.p.triangles.size() - 1);
    };
    b.p.tris[0].push_back(huge_triangle(1));
    const Id h = huge_triangle(-1);
    const Id huge_face = add_face_from_nodes(b.p, qel::step::Plane{{0, 0, 0}, {0, 0, 1}},
                                             {{b.p.triangles[h][0], b.p.triangles[h][1], b.p.triangles[h][2]}}, {h});
    const TwinIndex index = index_twins(b.p, kTol, 0x01);
    const std::int64_t top = std::numeric_limits<std::int64_t>::max();
    EXPECT_TRUE(index.shapes.count({top, top, top}));
    EXPECT_TRUE(index.cells.count({top, top, std::numeric_limits<std::int64_t>::min()}));
    const EdgeFaces edges = edge_faces(b.p.faces);
    EXPECT_FALSE(find_twins(index, b.p, huge_face, {huge_face}, edges, kTol));
    const auto twin = find_twins(index, b.p, b.first_copy, copy_faces(b), edges, kTol);
    ASSERT_TRUE(twin);
    expect_carried_cylinder(twin->surface);
}

}  // namespace
