// Absorbing sphere pieces: planes beside a sphere face and free-form faces
// anywhere whose vertices lie on a sphere go to that sphere.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "qel/facet/passes/sphere_pieces.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "round_solids.hpp"
#include "solid_builders.hpp"
#include "trace_capture.hpp"

namespace qel::facet::facet_passes_sphere_pieces_test {
namespace {

// Tests absorb_sphere_pieces on a meshed ball whose rows of quads are handed out to faces of
// different surface types. The mesh vertices lie on the sphere whatever surface a face stores, so
// the outcome hangs on the mesh and on which sphere faces exist. A plane merges with the sphere
// face beside it, a height field elsewhere becomes a sphere face of its own, and without a sphere
// face nothing changes. The counters in RecognitionResult must keep step with the faces.
constexpr double tol = 0.05;
constexpr unsigned segments = 48;
const step::Surface ball = step::Sphere{{0, 0, 0}, 10};

// The ball of radius 10 between latitudes -60 and 60 in rows of 10 degrees,
// with plane caps.
test::RevolvedMesh ball_mesh() { return test::revolved_mesh(test::arc_profile(0, 0, 10, -60, 60, 12), segments); }

// Bad edges and edge incidence are taken from the faces as they stand, so a test must finish its
// changes to the model before calling this.
void absorb(Polyhedron& p, RecognitionResult& result) {
    const std::vector<Id> bad = bad_edges(p.faces);
    EdgeFaces incidence = edge_faces(p.faces);
    absorb_sphere_pieces(p, EdgeIdSet(bad.begin(), bad.end()), tol, result, incidence);
}

TEST(PassesSpherePieces, PlaneBesideTheSphere) {
    const auto m = ball_mesh();
    struct Case {
        const char* name;
        std::function<void(Polyhedron&)> change;
        bool merged;
    };
    const Case cases[] = {
        {"on the sphere", [](Polyhedron&) {}, true},
        {"a vertex at 0.6 tol",
         [&](Polyhedron& p) {
             step::Vec3& v = p.vertices[m.ring_vertex(12, 3)];
             // Moves one vertex of the top ring from radius 10 to 10.03. That is within tol (0.05)
             // and still refused, so the limit for a plane's vertices is tighter than tol itself.
             v = step::scale(v, 1 + 0.6 * tol / 10);
         },
         false},
        // A large facet on a great circle stands across the radial direction.
        {"off-radial area over 1 %",
         [](Polyhedron& p) {
             const Id v = p.vertices.size();
             // All three corners lie on the sphere, so a check of the vertices alone would pass.
             // The triangle lies in z = 0 through the centre and has area 100, against about 140
             // for the face's two rows.
             p.vertices.insert(p.vertices.end(), {{10, 0, 0}, {0, 10, 0}, {-10, 0, 0}});
             p.triangles.push_back(qel::facet::triangle_of(v, v + 1, v + 2));
             p.tris[2].push_back(p.triangles.size() - 1);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Labels labels = test::row_labels(m, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2}, 3);
        Polyhedron p = test::labelled_solid(
            m, labels, {test::cap_plane(m, false), ball, step::Plane{{0, 0, 8}, {0, 0, 1}}, test::cap_plane(m, true)});
        c.change(p);
        RecognitionResult result;
        result.spheres = 1;
        const std::string out = test::traced([&] { absorb(p, result); });
        EXPECT_EQ(result.spheres, 1u);
        EXPECT_EQ(p.faces[2].has_value(), !c.merged);
        if (!c.merged) {
            EXPECT_EQ(out, "");
            continue;
        }
        EXPECT_EQ(out, "sphere piece n=2 sphere ok\n");
        EXPECT_FALSE(p.faces[1].has_value());
        EXPECT_EQ(p.faces.back()->surface, ball);
        // Ten rows from the sphere face and two from the plane, each of 48 quads with two
        // triangles: 1152. The union is appended as a new face and both old slots are emptied.
        EXPECT_EQ(p.tris.back().size(), 12 * 2 * segments);
        EXPECT_TRUE(bad_edges(p.faces).empty());
    }
}

TEST(PassesSpherePieces, HeightFieldOnADistantSphere) {
    const auto m = ball_mesh();
    const Labels labels = test::row_labels(m, 0, {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}, 4);
    // The cylinder on rows 4 to 7 separates the height field from the sphere face, so the two
    // share no edge.
    Polyhedron p = test::labelled_solid(m, labels,
                                        {test::cap_plane(m, false), ball, step::Cylinder{{0, 0, 0}, {0, 0, 1}, 9.5},
                                         step::HeightField{}, test::cap_plane(m, true)});
    RecognitionResult result;
    result.spheres = 1;
    result.freeform = 1;
    absorb(p, result);
    // Not being neighbours, the faces stay separate: the piece becomes a second face on the same
    // sphere, one free-form less and one sphere more.
    EXPECT_EQ(result.spheres, 2u);
    EXPECT_EQ(result.freeform, 0u);
    EXPECT_FALSE(p.faces[3].has_value());
    EXPECT_TRUE(p.faces[1].has_value());
    EXPECT_EQ(p.faces.back()->surface, ball);
    EXPECT_EQ(p.tris.back().size(), 4 * 2 * segments);
}

TEST(PassesSpherePieces, NoSphereNothingHappens) {
    const auto m = ball_mesh();
    const Labels labels = test::row_labels(m, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2}, 3);
    // The vertices still lie on a ball of radius 10, but no face stores a sphere, so the height
    // field has none to go to and stays free-form.
    Polyhedron p = test::labelled_solid(m, labels,
                                        {test::cap_plane(m, false), step::Cylinder{{0, 0, 0}, {0, 0, 1}, 9.5},
                                         step::HeightField{}, test::cap_plane(m, true)});
    const Polyhedron before = clone_polyhedron(p);
    RecognitionResult result;
    result.freeform = 1;
    absorb(p, result);
    EXPECT_TRUE(test::same_solid(p, before));
    EXPECT_EQ(result.freeform, 1u);
}

}  // namespace
}  // namespace qel::facet
