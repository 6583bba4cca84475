#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <variant>
#include <vector>

#include "qel/facet/revolve/find_revolution.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "trace_capture.hpp"
#include "turned_parts.hpp"
#include "vec_expect.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_revolve_find_revolution_test {

using namespace qel::facet;
using qel::step::Vec2;
using qel::step::Vec3;
namespace step = qel::step;
using qel::test::TurnedElement;
using qel::test::TurnedOptions;
using qel::test::TurnedPart;

namespace {

constexpr double kTol = 0.01;
const Vec3 kOrigin{5, 7, 0};
const Vec3 kZ{0, 0, 1};

struct Grooved {
    TurnedPart part;
    std::vector<TurnedElement> elements;
};

Grooved grooved(bool triangles = false) {
    Grooved g;
    const auto profile = qel::test::grooved_shaft_profile(&g.elements);
    TurnedOptions o;
    o.origin = kOrigin;
    o.triangles = triangles;
    g.part = qel::test::turned_part(profile, o);
    return g;
}

// The index of the element that holds every face of the piece, or -1.
int element_of(const Grooved& g, const FaceRegion& piece) {
    for (std::size_t e = 0; e < g.elements.size(); ++e) {
        const auto faces = g.part.segments(g.elements[e].first, g.elements[e].end);
        if (std::includes(faces.begin(), faces.end(), piece.faces.begin(), piece.faces.end()))
            return static_cast<int>(e);
    }
    return -1;
}

// Distance of the point from the z axis through kOrigin.
double off_axis(const Vec3& x) { return std::hypot(x[0] - kOrigin[0], x[1] - kOrigin[1]); }

}  // namespace

TEST(RevolveFindRevolution, TurnedPartGivesOnePiecePerElementOfItsKind) {
    const Grooved g = grooved();
    const auto pieces = find_revolution(g.part.p, g.part.faces, kOrigin, kZ, kTol, 0x0f);
    // element: expected kind and the radius that names it (cylinder, torus minor, sphere)
    const std::vector<std::pair<step::SurfaceKind, double>> expected{
        {step::SurfaceKind::Plane, 0},  {step::SurfaceKind::Cone, 0},  {step::SurfaceKind::Cylinder, 2},
        {step::SurfaceKind::Torus, 0.5}, {step::SurfaceKind::Cylinder, 2}, {step::SurfaceKind::Plane, 0},
        {step::SurfaceKind::Cylinder, 3}, {step::SurfaceKind::Sphere, 3}};
    std::vector<int> count(expected.size(), 0);
    for (const FaceRegion& piece : pieces) {
        const int e = element_of(g, piece);
        ASSERT_GE(e, 0) << "a piece crosses elements";
        ++count[static_cast<std::size_t>(e)];
        const auto& [kind, radius] = expected[static_cast<std::size_t>(e)];
        EXPECT_EQ(step::kind_of(piece.surface), kind) << "element " << e;
        // At least all facets of the element's middle ring.
        EXPECT_GE(piece.faces.size(), 48u) << "element " << e;
        std::visit(
            [&](const auto& s) {
                using S = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<S, step::Plane>) {
                    EXPECT_NEAR(std::fabs(s.normal[2]), 1.0, 1e-12);
                } else if constexpr (std::is_same_v<S, step::Cylinder> || std::is_same_v<S, step::Cone>) {
                    EXPECT_NEAR(off_axis(s.origin), 0, 1e-12);
                    EXPECT_NEAR(std::fabs(s.axis[2]), 1.0, 1e-12);
                    if constexpr (std::is_same_v<S, step::Cylinder>) {
                        EXPECT_NEAR(s.r, radius, 1e-9);
                    } else {
                        EXPECT_NEAR(std::fabs(s.taper), 1.0, 1e-9);
                    }
                } else if constexpr (std::is_same_v<S, step::Torus>) {
                    EXPECT_NEAR(off_axis(s.center), 0, 1e-12);
                    EXPECT_NEAR(s.major, 2.0, 1e-6);
                    EXPECT_NEAR(s.minor, radius, 1e-6);
                    EXPECT_NEAR(s.center[2], 3.5, 1e-6);
                } else if constexpr (std::is_same_v<S, step::Sphere>) {
                    expect_near(s.center, {5, 7, 6}, 1e-6);
                    EXPECT_NEAR(s.r, radius, 1e-6);
                }
            },
            piece.surface);
    }
    EXPECT_EQ(count, std::vector<int>(expected.size(), 1));

    // The same part cut into triangles finds the same elements.
    const Grooved t = grooved(true);
    const auto tri_pieces = find_revolution(t.part.p, t.part.faces, kOrigin, kZ, kTol, 0x0f);
    std::vector<step::SurfaceKind> kinds, tri_kinds;
    for (const auto& piece : pieces) kinds.push_back(step::kind_of(piece.surface));
    for (const auto& piece : tri_pieces) tri_kinds.push_back(step::kind_of(piece.surface));
    std::sort(kinds.begin(), kinds.end());
    std::sort(tri_kinds.begin(), tri_kinds.end());
    EXPECT_EQ(tri_kinds, kinds);
}

TEST(RevolveFindRevolution, KindsMaskLimitsTheSurfaces) {
    const Grooved g = grooved();
    const auto pieces = find_revolution(g.part.p, g.part.faces, kOrigin, kZ, kTol, 0x0c);
    std::vector<step::SurfaceKind> kinds;
    for (const auto& piece : pieces) kinds.push_back(step::kind_of(piece.surface));
    for (const auto k : kinds)
        EXPECT_TRUE(k == step::SurfaceKind::Plane || k == step::SurfaceKind::Torus || k == step::SurfaceKind::Sphere);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), step::SurfaceKind::Torus), 1);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), step::SurfaceKind::Sphere), 1);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), step::SurfaceKind::Plane), 2);
}

TEST(RevolveFindRevolution, NothingToFind) {
    Grooved g = grooved();
    EXPECT_TRUE(find_revolution(g.part.p, {}, kOrigin, kZ, kTol, 0x0f).empty());
    // Removed faces are passed over: the collar alone still gives its cylinder.
    const auto collar = g.part.segments(g.elements[6].first, g.elements[6].end);
    remove_face(g.part.p, collar.front());
    const auto pieces = find_revolution(g.part.p, collar, kOrigin, kZ, kTol, 0x0f);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].faces.size(), collar.size() - 1);
}

namespace {

// A shaft of radius 2 up to z = 3.5, a concave fillet round about (2.5, 3.5)
// (radius `fillet_r`, centre moved by `shift` along the bisector), a shoulder
// plane at z = 4 out to r = 4. The shaft facets lie on one Cylinder, the
// shoulder facets on one Plane, as earlier steps would have left them.
struct Filleted {
    TurnedPart part;
    std::vector<Id> fillet;
};

Filleted filleted(double fillet_r, double shift) {
    constexpr double pi = std::numbers::pi;
    std::vector<Vec2> profile = qel::test::profile_line({2, 0}, {2, 3.5}, 4);
    const std::size_t fillet_first = profile.size() - 1;
    auto arc = qel::test::profile_arc({2 + fillet_r + shift, 4 - fillet_r - shift}, fillet_r, pi, pi / 2, 8);
    arc.front() = profile.back();
    arc.back() = {2.5, 4};
    qel::test::append_profile(profile, arc);
    const std::size_t fillet_end = profile.size() - 1;
    qel::test::append_profile(profile, qel::test::profile_line({2.5, 4}, {4, 4}, 3));
    TurnedOptions o;
    o.origin = kOrigin;
    Filleted f{qel::test::turned_part(profile, o), {}};
    f.fillet = f.part.segments(fillet_first, fillet_end);
    for (const Id face : f.part.segments(0, fillet_first)) face_mut(f.part.p, face).surface = step::Cylinder{kOrigin, kZ, 2};
    for (const Id face : f.part.segments(fillet_end, profile.size()))
        face_mut(f.part.p, face).surface = step::Plane{{0, 0, 4}, {0, 0, 1}};
    return f;
}

}  // namespace

TEST(RevolveFindRevolution, FilletBesideCoaxialFacesSnapsToATangentRoundCircle) {
    // The meshed fillet misses the round radius 0.5 by 1 um and its centre sits off.
    const Filleted f = filleted(0.5001, 0.0001);
    std::vector<FaceRegion> pieces;
    const std::string out =
        qel::test::traced([&] { pieces = find_revolution(f.part.p, f.fillet, kOrigin, kZ, 0.02, 0x0f); });
    // Every one of the 48 cylinder and 48 plane faces beside the band gives a line.
    EXPECT_NE(out.find("round circle n=384: ("), std::string::npos) << out;
    EXPECT_NE(out.find(", 96 lines -> (25.000, 35.000) r 5.000 fits true\n"), std::string::npos) << out;
    ASSERT_EQ(pieces.size(), 1u);
    const auto* torus = std::get_if<step::Torus>(&pieces[0].surface);
    ASSERT_NE(torus, nullptr);
    // Tangent to the cylinder r = 2 and the plane z = 4, radius exactly round.
    EXPECT_DOUBLE_EQ(torus->minor, 0.5);
    EXPECT_NEAR(torus->major, 2.5, 1e-6);
    EXPECT_NEAR(torus->center[2], 3.5, 1e-6);
    EXPECT_EQ(pieces[0].faces, FaceSet(f.fillet.begin(), f.fillet.end()));
}

namespace {

// Three rings of 6 facets on a 45 degree patch of the cylinder r = 2 about z.
TurnedPart cylinder_patch() {
    TurnedOptions o;
    o.sectors = 6;
    return qel::test::turned_part(qel::test::profile_line({2, 0}, {2, 3}, 3), o);
}

}  // namespace

TEST(RevolveFindRevolution, SharedRingGoesToTheBestOwnerOfMostOfIt) {
    const TurnedPart part = cylinder_patch();
    const Provider provider = build_provider(part.p);
    const auto ring = [&](std::size_t i) {
        const auto faces = part.segments(i, i + 1);
        return FaceSet(faces.begin(), faces.end());
    };
    {
        FaceSet first = ring(0), second = ring(2);
        const auto middle = part.segments(1, 2);
        for (std::size_t k = 0; k < middle.size(); ++k) (k < 4 ? first : second).insert(middle[k]);
        std::vector<FaceRegion> pieces{{first, step::Cylinder{{0, 0, 0}, kZ, 2}},
                                       {second, step::Cylinder{{0, 0, 0}, kZ, 2.005}}};
        const std::string out = qel::test::traced([&] { align_bands(part.p, provider, {0, 0, 0}, kZ, kTol, pieces); });
        EXPECT_EQ(out, "align band: 6 facets, owners {0, 1} -> 0 (worst 0.0 um)\n");
        ASSERT_EQ(pieces.size(), 2u);
        EXPECT_EQ(pieces[0].faces.size(), 12u);
        EXPECT_EQ(pieces[1].faces.size(), 6u);
    }
    {
        // Four chords of length 6 on the circle of radius 5, one unit high: areas
        // exactly 6, so a 2 to 2 split is exactly half and nothing moves.
        Polyhedron ring4(Points{{3, 4, 0}, {-3, 4, 0}, {-4, 3, 0}, {-4, -3, 0}, {-3, -4, 0}, {3, -4, 0}, {4, -3, 0},
                                {4, 3, 0}, {3, 4, 1}, {-3, 4, 1}, {-4, 3, 1}, {-4, -3, 1}, {-3, -4, 1}, {3, -4, 1},
                                {4, -3, 1}, {4, 3, 1}});
        for (Id k = 0; k < 8; k += 2) {
            const Vec3 mid = step::scale(step::add(ring4.vertices[k], ring4.vertices[k + 1]), 0.2);
            add_face_from_nodes(ring4, step::Plane{ring4.vertices[k], mid}, {{k, k + 1, k + 9, k + 8}}, {});
        }
        const Provider p4 = build_provider(ring4);
        ASSERT_EQ(p4.ids.size(), 4u);
        std::vector<FaceRegion> pieces{{{0, 1}, step::Cylinder{{0, 0, 0}, kZ, 5}},
                                       {{2, 3}, step::Cylinder{{0, 0, 0}, kZ, 5.005}}};
        align_bands(ring4, p4, {0, 0, 0}, kZ, kTol, pieces);
        ASSERT_EQ(pieces.size(), 2u);
        EXPECT_EQ(pieces[0].faces, (FaceSet{0, 1}));
        EXPECT_EQ(pieces[1].faces, (FaceSet{2, 3}));
    }
    // A piece that loses all its facets is dropped; a surface off by more than
    // tol takes nothing.
    const auto middle = part.segments(1, 2);
    std::vector<FaceRegion> pieces{{FaceSet(middle.begin(), middle.begin() + 4), step::Cylinder{{0, 0, 0}, kZ, 2}},
                                   {FaceSet(middle.begin() + 4, middle.end()), step::Cylinder{{0, 0, 0}, kZ, 2}}};
    auto off = pieces;
    align_bands(part.p, provider, {0, 0, 0}, kZ, kTol, pieces);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].faces.size(), 6u);
    std::get<step::Cylinder>(off[0].surface).r = 2.02;
    std::get<step::Cylinder>(off[1].surface).r = 2.02;
    const auto before = off;
    align_bands(part.p, provider, {0, 0, 0}, kZ, kTol, off);
    ASSERT_EQ(off.size(), 2u);
    EXPECT_EQ(off[0].faces, before[0].faces);
}

}  // namespace facet_revolve_find_revolution_test
