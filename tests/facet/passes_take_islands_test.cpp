/*
 * Checks how take_islands moves small stray pieces of one face into the face around them. Each
 * test paints triangles of a tube's wall with other face labels, builds a solid from the labels,
 * runs the pass on it in place, and compares the returned count and the solid with what is
 * expected. Painting has to come before the solid is built, because the labels decide which face
 * owns each triangle.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel/facet/passes/take_islands.hpp"
#include "round_solids.hpp"
#include "solid_builders.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_passes_take_islands_test {

namespace {

using qel::facet::Id;
using qel::facet::Polyhedron;
namespace step = qel::step;
constexpr double kTol = 0.01;

// A cylinder r 1 from z = 0 to 1 in 4 rows of 16 quads: faces 0 bottom, 1 the
// wall, 2 top, and 3, 4 for the labels that `paint` gives (small planes).
struct Tube {
    // Five profile points bound the four rows. The labels below are initialised from this mesh, so
    // it must stay declared first.
    qel::test::RevolvedMesh m = qel::test::revolved_mesh({{1, 0}, {1, 0.25}, {1, 0.5}, {1, 0.75}, {1, 1}}, 16);
    qel::facet::Labels labels = qel::test::row_labels(m, 0, {1, 1, 1, 1}, 2);
    void quad(std::size_t row, unsigned s, std::uint64_t label) { qel::test::label_quad(m, labels, row, s, label); }
    // Relabels one triangle of the quad, with `which` 0 or 1 as the offset from its first
    // triangle.
    void half(std::size_t row, unsigned s, unsigned which, std::uint64_t label) { labels[m.quad(row, s) + which] = label; }
    Polyhedron solid() const {
        std::vector<step::Surface> surfaces{qel::test::cap_plane(m, false), step::Cylinder{{0, 0, 0}, {0, 0, 1}, 1},
                                            qel::test::cap_plane(m, true)};
        // A label is an index into the surfaces, so the list must reach past the largest one.
        // Label 4 met first adds planes for both 3 and 4.
        for (std::uint64_t l : labels)
            while (l >= surfaces.size()) surfaces.push_back(step::Plane{{0, 0, 0}, {1, 0, 0}});
        return qel::test::labelled_solid(m, labels, surfaces);
    }
};

TEST(TakeIslands, StrayPieceOfAPlaneGoesToTheCylinderAroundIt) {
    Tube t;
    // Label 0 is also the bottom cap's, so these 2 + 1 triangles are a detached piece of face 0.
    t.quad(1, 3, 0);
    t.half(1, 4, 1, 0);
    Polyhedron p = t.solid();
    std::uint64_t taken = 0;
    const std::string out = qel::test::traced([&] { taken = qel::facet::take_islands(p, kTol); });
    // The count is of pieces, not triangles: three triangles moved give 1.
    EXPECT_EQ(taken, 1u);
    EXPECT_NE(out.find("island: 3 triangles of face 0 into 1\n"), std::string::npos) << out;
    std::size_t on_cylinder = 0;
    // Slots of removed faces are empty and must be skipped.
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f] && std::holds_alternative<step::Cylinder>(p.faces[f]->surface)) on_cylinder += p.tris[f].size();
    // 4 rows of 16 quads with 2 triangles each make 128, the whole wall with the painted triangles
    // back.
    EXPECT_EQ(on_cylinder, 4u * 16 * 2);
}

// Pieces that stay where they are leave the model exactly as it was.
TEST(TakeIslands, LargeOrSharedOrWholeFillingsStay) {
    struct Case {
        const char* name;
        void (*paint)(Tube&);
        std::uint64_t taken;
    };
    // Four quads make 8 triangles and still move; one half more makes 9 and nothing does. The last
    // two cases paint the same 3 triangles as the test above, but labels 3 and 4 occur nowhere
    // else, so whole faces fill the hole.
    const Case cases[] = {
        {"8 triangles", [](Tube& t) { t.quad(1, 3, 0), t.quad(1, 4, 0), t.quad(2, 3, 0), t.quad(2, 4, 0); }, 1},
        {"9 triangles",
         [](Tube& t) { t.quad(1, 3, 0), t.quad(1, 4, 0), t.quad(2, 3, 0), t.quad(2, 4, 0), t.half(1, 5, 1, 0); }, 0},
        {"hole filled by two faces", [](Tube& t) { t.quad(1, 3, 3), t.half(1, 4, 1, 4); }, 0},
        {"hole filled by a whole face", [](Tube& t) { t.quad(1, 3, 3), t.half(1, 4, 1, 3); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tube t;
        c.paint(t);
        Polyhedron p = t.solid();
        const Polyhedron before = qel::facet::clone_polyhedron(p);
        EXPECT_EQ(qel::facet::take_islands(p, kTol), c.taken);
        std::string what;
        // A taken piece changes the solid, so only the refused cases can be compared with the
        // copy.
        if (c.taken == 0) {
            EXPECT_TRUE(qel::test::same_solid(before, p, &what)) << what;
        }
    }
}

TEST(TakeIslands, SingleLoopFacesAreNoCandidates) {
    // Without paint, the caps and the wall are each in one piece.
    Polyhedron p = Tube{}.solid();
    const Polyhedron before = qel::facet::clone_polyhedron(p);
    EXPECT_EQ(qel::facet::take_islands(p, kTol), 0u);
    EXPECT_TRUE(qel::test::same_solid(before, p));
}

}  // namespace

}  // namespace facet_passes_take_islands_test
