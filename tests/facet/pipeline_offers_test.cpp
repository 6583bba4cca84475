// Surface offers on the first polyhedron of a box: counted by kind when
// accepted, traced either way, and a refusal changes nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "mesh_builders.hpp"
#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/rewrite/offers.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_pipeline_offers_test {

namespace {

using qel::facet::offer_surface;
using qel::facet::RecognitionResult;
namespace step = qel::step;

// The 0.005 here is the same value the tests below pass to offer_surface.
qel::facet::Polyhedron box() {
    const auto mesh = qel::test::box_mesh({0, 0, 0}, {1, 1, 1});
    return qel::facet::build_polyhedron(mesh.vertices, mesh.triangles, 0.005);
}

// Offering face 0 its own plane must be accepted, and the whole result record must still equal a
// fresh one, so no counter moves for a plane.
TEST(OfferSurface, AcceptedPlaneCountsNothing) {
    auto p = box();
    ASSERT_TRUE(p.faces[0]);
    // A copy, so the offered surface does not alias the face that the call may rewrite.
    const step::Surface own = p.faces[0]->surface;
    RecognitionResult result;
    setenv("QF_TRACE", "", 1);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(offer_surface(p, {0}, own, {}, 0.005, "test", result));
    const std::string out = testing::internal::GetCapturedStdout();
    // Cleared because the environment is shared by the whole process and QuietWithoutTrace needs
    // the variable unset.
    unsetenv("QF_TRACE");
    EXPECT_NE(out.find("test n=1 plane ok\n"), std::string::npos) << out;
    EXPECT_EQ(result, RecognitionResult{});
}

TEST(OfferSurface, RefusalLeavesModelAndCountersAndIsTraced) {
    auto p = box();
    const auto faces_before = p.faces;
    const auto vertices_before = p.vertices;
    auto incidence = qel::facet::edge_faces(p.faces);
    const auto incidence_before = incidence;
    RecognitionResult result;
    // The axis passes about 69 from the unit box's nearest edge, far beyond the 0.005 tolerance.
    const step::Surface far_cylinder = step::Cylinder{{50, 50, 0}, {0, 0, 1}, 1.25};
    setenv("QF_TRACE", "", 1);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(offer_surface(p, {0, 1}, far_cylinder, {}, 0.005, "twin", result, &incidence));
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("QF_TRACE");
    // rfind from position 0 tests for a prefix, leaving the text after "reject" open. n=2 matches
    // the two faces offered, and radius 1.25 is printed tenfold as 12.500.
    EXPECT_EQ(out.rfind("twin n=2 cylinder r 12.500 reject ", 0), 0u) << out;
    EXPECT_EQ(result.cylinders, 0u);
    EXPECT_EQ(p.faces, faces_before);
    EXPECT_EQ(p.vertices, vertices_before);
    EXPECT_EQ(incidence, incidence_before);
}

// The offer is accepted here, so the empty output comes from a completed replacement.
TEST(OfferSurface, QuietWithoutTrace) {
    auto p = box();
    const step::Surface own = p.faces[1]->surface;
    RecognitionResult result;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(offer_surface(p, {1}, own, {}, 0.005, "test", result));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace

}  // namespace facet_pipeline_offers_test
