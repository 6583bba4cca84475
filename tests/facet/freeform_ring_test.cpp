// Free-form rings: clusters of scattered tori, the TubeField fit round a
// torus's centre circle, and the stage-B step that offers it.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "chain_solids.hpp"
#include "qel/facet/freeform/freeform_ring.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/pipeline/stage_b/freeform_rings.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "scoped_env.hpp"
#include "seam_solids.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_freeform_ring_test {

namespace {

using qel::facet::Id;
using qel::facet::Polyhedron;
namespace step = qel::step;
namespace facet = qel::facet;
constexpr double pi = std::numbers::pi;

const step::Torus kTorus{{0, 0, 0}, {0, 0, 1}, 5, 1};

facet::ScatteredTorus scattered(const step::Vec3& centre, double major, double minor) {
    return {step::Torus{centre, {0, 0, 1}, major, minor}, 0.1 * minor, 100};
}

TEST(TorusClusters, NearlyEqualToriClusterFirstComeFirst) {
    // 0.05 apart with minor radii 1 is within a tenth of the radius; 0.15 is not.
    EXPECT_EQ(facet::torus_clusters({scattered({0, 0, 0}, 5, 1), scattered({0.05, 0, 0}, 5, 1)}),
              (std::vector<std::vector<std::size_t>>{{0, 1}}));
    EXPECT_EQ(facet::torus_clusters({scattered({0, 0, 0}, 5, 1), scattered({0.15, 0, 0}, 5, 1)}),
              (std::vector<std::vector<std::size_t>>{{0}, {1}}));
    // The differences add up: 0.03 + 0.03 + 0.03 < 0.1, and a torus clusters once.
    EXPECT_EQ(facet::torus_clusters({scattered({0, 0, 0}, 5, 1), scattered({0.15, 0, 0}, 5, 1),
                                     scattered({0.03, 0, 0}, 5.03, 1.03)}),
              (std::vector<std::vector<std::size_t>>{{0, 2}, {1}}));
    EXPECT_TRUE(facet::torus_clusters({}).empty());
}

// A closed ring of elliptic section (semi-axes 1.05 across and 0.95 along the
// axis) round the circle of radius 5 about z; 48 nodes round the axis, 24 round
// the section (15 degrees a row, row 0 starting on the outside). Cell (0, j)
// for j in `cells` is face k for the k-th entry (a dummy plane); the rest is
// the last face, on the torus of radius 1.
Polyhedron elliptic_ring(const std::vector<unsigned>& cells) {
    constexpr unsigned around = 48, section = 24;
    facet::Points vertices;
    for (unsigned j = 0; j < section; ++j)
        for (unsigned i = 0; i < around; ++i) {
            const double t = 2 * pi * i / around, f = 2 * pi * j / section;
            const double rho = 5 + 1.05 * std::cos(f);
            vertices.push_back({rho * std::cos(t), rho * std::sin(t), 0.95 * std::sin(f)});
        }
    const auto node = [&](unsigned i, unsigned j) -> Id { return (j % section) * around + i % around; };
    std::vector<facet::Triangle> triangles;
    std::vector<unsigned> labels;
    const unsigned rest = static_cast<unsigned>(cells.size());
    for (unsigned j = 0; j < section; ++j)
        for (unsigned i = 0; i < around; ++i) {
            triangles.push_back(qel::facet::triangle_of(node(i, j), node(i + 1, j), node(i + 1, j + 1)));
            triangles.push_back(qel::facet::triangle_of(node(i, j), node(i + 1, j + 1), node(i, j + 1)));
            unsigned label = rest;
            for (unsigned k = 0; k < cells.size(); ++k)
                if (i == 0 && j == cells[k]) label = k;
            labels.push_back(label);
            labels.push_back(label);
        }
    std::vector<step::Surface> surfaces(cells.size(), step::Plane{{0, 0, 0}, {1, 0, 0}});
    surfaces.push_back(kTorus);
    return qel::test::labelled_solid(std::move(vertices), std::move(triangles), labels, surfaces);
}

const std::vector<unsigned> kThreeCells{23, 0, 1};  // 45 degrees of the section round the outside

TEST(FreeformRing, AnEllipticSectionBecomesOneTubeField) {
    const Polyhedron p = elliptic_ring(kThreeCells);
    const facet::Provider provider = facet::build_provider(p);
    const auto s = facet::freeform_ring(p, provider, {0, 1, 2}, kTorus, 0.01);
    ASSERT_TRUE(s);
    const auto* tube = std::get_if<step::TubeField>(&*s);
    ASSERT_TRUE(tube);
    // The section range covers the cells' section angles and 2 % more each side.
    const double lo = std::atan2(0.95 * std::sin(-pi / 12), 1.05 * std::cos(pi / 12));
    const double hi = std::atan2(0.95 * std::sin(pi / 6), 1.05 * std::cos(pi / 6));
    EXPECT_NEAR(tube->phi[0], lo - 0.02 * (hi - lo), 0.01);
    EXPECT_NEAR(tube->phi[1], hi + 0.02 * (hi - lo), 0.01);
    for (Id f : {0, 1, 2})
        for (Id v : facet::face_nodes(p, f)) EXPECT_LE(*facet::surface_distance(*s, p.vertices[v]), 0.01);
    // Anything but a torus gives nothing at once.
    EXPECT_FALSE(facet::freeform_ring(p, provider, {0, 1, 2}, step::Plane{{0, 0, 0}, {0, 0, 1}}, 0.01));
}

TEST(FreeformRing, MoreThanHalfTheSectionIsNoRing) {
    // 13 cells of 15 degrees: 195 degrees of the section.
    std::vector<unsigned> cells;
    for (unsigned j = 0; j < 13; ++j) cells.push_back((18 + j) % 24);
    const Polyhedron p = elliptic_ring(cells);
    const facet::Provider provider = facet::build_provider(p);
    facet::FaceSet faces;
    for (Id f = 0; f < 13; ++f) faces.insert(f);
    EXPECT_FALSE(facet::freeform_ring(p, provider, faces, kTorus, 0.01));
    faces.erase(12);
    faces.erase(11);
    EXPECT_TRUE(facet::freeform_ring(p, provider, faces, kTorus, 0.01));
}

TEST(FreeformRings, LeftoverFacesOnAClusterBecomeOneRing) {
    Polyhedron p = elliptic_ring(kThreeCells);
    facet::RecognitionResult result;
    for (Id f : {0, 1, 2})
        for (Id t : p.tris[f]) result.blend_tris.push_back(t);
    const std::string out = qel::test::traced_stdout([&] {
        const qel::test::ScopedEnv trace("QF_TRACE", "");
        facet::freeform_rings(p, {scattered({0, 0, 0}, 5, 1), scattered({0.05, 0, 0}, 5, 1)}, {}, 0.01, 1.0, result);
    });
    EXPECT_NE(out.find("freeform ring n=3 "), std::string::npos) << out;
    EXPECT_EQ(result.freeform, 1u);
    ASSERT_TRUE(p.faces.back());
    EXPECT_TRUE(std::holds_alternative<step::TubeField>(p.faces.back()->surface));
    for (Id f : {0, 1, 2}) EXPECT_FALSE(p.faces[f]);
}

TEST(FreeformRings, TwoRingFacesAreTooFew) {
    Polyhedron p = elliptic_ring(kThreeCells);
    facet::RecognitionResult result;
    for (Id f : {0, 1})
        for (Id t : p.tris[f]) result.blend_tris.push_back(t);
    facet::freeform_rings(p, {scattered({0, 0, 0}, 5, 1)}, {}, 0.01, 1.0, result);
    EXPECT_EQ(result.freeform, 0u);
    EXPECT_TRUE(p.faces[0] && p.faces[1] && p.faces[2]);
}

}  // namespace

}  // namespace facet_freeform_ring_test
