#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

#include "qel/core/fault.hpp"
#include "qel/facet/arcs/run_measures.hpp"
#include "qel/facet/geometry/loop_validity.hpp"
#include "qel/facet/geometry/step_face_validity.hpp"
#include "scoped_env.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_arcs_run_measures_test {

namespace {

using namespace qel::facet;
using qel::step::Vec3;
using std::numbers::pi;

constexpr double tol = 0.01;
constexpr double inf = std::numeric_limits<double>::infinity();

NodeEdges node_edges_of(const Polyhedron& p) {
    NodeEdges ne;
    for (Id e = 0; e < p.edges.size(); ++e) {
        ne[p.edges[e].a].push_back(e);
        ne[p.edges[e].b].push_back(e);
    }
    return ne;
}

Id edge_of(const Polyhedron& p, Id a, Id b) { return p.edge_map.at(pair_key(a, b)); }

TEST(ArcsRunMeasures, EdgeOffsets) {
    Polyhedron p = qel::test::cube_polyhedron(1);
    // Vertex 6 (1, 1, 1) rises by 0.1: the edges at it leave the top face.
    p.vertices[6] = {1, 1, 1.1};
    // The bottom front edge 0-1 becomes a half circle that strays 0.5 from the bottom face.
    const Id bulge = edge_of(p, 0, 1);
    p.edges[bulge].curve = qel::step::Arc{{0.5, 0, 0}, {0, 1, 0}, 0.5, {-1, 0, 0}, pi};
    EdgeFaces ef = edge_faces(p.faces);
    // A seam whose two uses are both of face 2.
    const Id seam = edge_of(p, 4, 5);
    ef[seam] = {{2, true}, {2, false}};

    const DeviationMap offsets = edge_offsets(p, ef);
    EXPECT_EQ(offsets.size(), 10u);  // twelve edges less the arc and the seam
    EXPECT_FALSE(offsets.contains(bulge));
    EXPECT_FALSE(offsets.contains(seam));
    EXPECT_NEAR(offsets.at(edge_of(p, 5, 6)), 0.075, 1e-12);
    EXPECT_EQ(offsets.at(edge_of(p, 0, 3)), 0);
    EXPECT_FALSE(edge_offset(p, seam, ef.at(seam)));

    // The arc counts at its nodes; the skip set leaves edges out.
    const NodeEdges ne = node_edges_of(p);
    EXPECT_NEAR(node_edges_offset(p, ef, ne, 0, 99, {}), 0.5, 1e-12);
    EXPECT_NEAR(node_edges_offset(p, ef, ne, 3, 6, {}), 0.075, 1e-12);
    EdgeSet all;
    for (const Id v : {Id{0}, Id{6}})
        for (const Id e : ne.at(v)) all.insert(e);
    EXPECT_EQ(node_edges_offset(p, ef, ne, 0, 6, all), 0);
}

TEST(ArcsRunMeasures, NodeOffsets) {
    Polyhedron p = qel::test::cube_polyhedron(1);
    p.vertices[6] = {1, 1, 1.1};
    // A tube face whose radius is undefined at vertex 6.
    face_mut(p, 4).surface = qel::step::TubeField{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 10, {0, 0.1}, 4, 4,
                                                  std::vector<double>(16, 1.0)};
    remove_face(p, 3);
    const std::vector<double> got = node_offsets(p, {{6, {5, 1}}, {0, {4, 3, 0}}});
    ASSERT_EQ(got.size(), 5u);
    EXPECT_NEAR(got[0], 0.1, 1e-12);  // top
    EXPECT_EQ(got[1], 0);             // right
    EXPECT_EQ(got[2], 0);             // bottom
    EXPECT_EQ(got[3], inf);           // removed
    EXPECT_EQ(got[4], inf);           // undefined distance
}

TEST(ArcsRunMeasures, CountFaultyFaces) {
    Polyhedron p = qel::test::cube_polyhedron(1);
    FaultCache cache;
    EXPECT_EQ(count_faulty_faces(p, {}, tol, cache), 0u);
    EXPECT_EQ(count_faulty_faces(p, {0, 1, 2}, tol, cache), 0u);
    EXPECT_EQ(cache.size(), 3u);
    // The bottom face becomes a bow tie: faulty, but face 0 is judged from the cache.
    const qel::step::Loop bow{edge_between(p, 0, 2), edge_between(p, 2, 3), edge_between(p, 3, 1),
                              edge_between(p, 1, 0)};
    face_mut(p, 0).loops = {bow};
    EXPECT_EQ(count_faulty_faces(p, {0, 1}, tol, cache), 0u);
    FaultCache fresh;
    remove_face(p, 5);
    EXPECT_EQ(count_faulty_faces(p, {0, 1, 5}, tol, fresh), 1u);
    EXPECT_TRUE(fresh.at(0));
    EXPECT_FALSE(fresh.at(5));
    EXPECT_THROW(count_faulty_faces(p, {99}, tol, fresh), qel::InternalFault);
}

// Caps of 1,536 edges each are large enough for the checks to go to the
// workers; two swapped top nodes cross the top cap's loop and twist the sides
// at them. Whatever the worker count, every face and check gets its own
// verdict, the one the checks give face by face.
TEST(ArcsRunMeasures, ChecksOfLargeFacesOnTheWorkersGiveEachFaceItsOwnVerdict) {
    Polyhedron p = qel::test::prism_polyhedron(qel::test::cam_outline(1536), 1);
    std::swap(p.vertices[1536 + 5], p.vertices[1536 + 6]);
    const FaceSet faces = qel::test::all_faces(p);
    std::vector<Fault> checks;
    for (const Id f : faces) checks.insert(checks.end(), {{f, FaultKind::step_face}, {f, FaultKind::loops}});
    std::vector<char> expected;
    FaultCache expected_cache;
    std::uint64_t expected_count = 0;
    for (const Id f : faces) {
        const bool step_face = face_valid(p, f, tol), loops = check_face_loops(p, f).has_value();
        expected.insert(expected.end(), {step_face, loops});
        expected_cache[f] = step_face || loops;
        expected_count += step_face || loops ? 1 : 0;
    }
    ASSERT_TRUE(expected_cache.at(1));
    ASSERT_FALSE(expected_cache.at(0));
    for (const char* threads : {"1", "8"}) {
        SCOPED_TRACE(threads);
        const qel::test::ScopedEnv env("QF_THREADS", threads);
        EXPECT_EQ(checks_failed(p, tol, checks), expected);
        FaultCache cache{{0, true}};  // a cached verdict stands
        EXPECT_EQ(count_faulty_faces(p, faces, tol, cache), expected_count + 1);
        cache[0] = false;
        EXPECT_EQ(cache, expected_cache);
    }
}

// The bottom of a 10 x 10 cube with 73 round holes: a grid of 72 and one
// whose lowest point, its node, lies 0.2 above the outer side 0-1.
Polyhedron holed_cap() {
    Polyhedron p = qel::test::cube_polyhedron(10);
    const auto hole = [&](double x, double y, double r, double node_angle) {
        const auto v = static_cast<std::uint32_t>(p.vertices.size());
        p.vertices.push_back({x + r * std::cos(node_angle), y + r * std::sin(node_angle), 0});
        const auto e = static_cast<std::uint32_t>(p.edges.size());
        p.edges.push_back({v, v, qel::step::Circle{{x, y, 0}, {0, 0, 1}, r}});
        face_mut(p, 0).loops.push_back({{e, true}});
    };
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 8; ++j) hole(1.0 + i, 1.5 + j, 0.3, 0);
    hole(5, 0.5, 0.3, -pi / 2);
    return p;
}

bool whole_face_faulty(const Polyhedron& p, Id f) { return face_valid(p, f, tol) || check_face_loops(p, f).has_value(); }

// After an edit of a large plane face only its changed loops and the loops
// near them are checked again; the verdict is the whole face's, for faults
// the edit makes near the changed loop (crossing it, coming within the STEP
// check's margin of it without crossing, or inside it) and for a hole moved
// onto its neighbour far from the outer loop.
TEST(ArcsRunMeasures, AnEditedPlaneFaceIsCheckedWhereItChanged) {
    const Polyhedron base = holed_cap();
    const auto side_at = [](double y) {
        return [y](Polyhedron& p) {
            p.vertices[0][1] = y;
            p.vertices[1][1] = y;
        };
    };
    struct Case {
        const char* name;
        std::function<void(Polyhedron&)> edit;
        bool step_fault, loop_fault;
    };
    const std::vector<Case> cases{
        {"outer side moved clear of the holes", side_at(0.1), false, false},
        {"outer side across a hole", side_at(0.25), true, true},
        {"outer side within the margin of a hole", side_at(0.2 - 0.004 * tol), true, false},
        {"outer loop folded over itself",
         [](Polyhedron& p) {
             face_mut(p, 0).loops[0] = {edge_between(p, 0, 2), edge_between(p, 2, 3), edge_between(p, 3, 1),
                                        edge_between(p, 1, 0)};
         },
         true, true},
        {"a hole moved onto its neighbour",
         [](Polyhedron& p) {
             const qel::step::EdgeUse use = p.faces[0]->loops[30][0];
             get<qel::step::Circle>(p.edges[use.edge].curve).center[0] += 0.5;
             p.vertices[p.edges[use.edge].a][0] += 0.5;
         },
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoundLoops sound;
        ASSERT_FALSE(plane_face_faulty(base, 0, tol, sound));
        Polyhedron p = clone_polyhedron(base);
        c.edit(p);
        ASSERT_EQ(face_valid(p, 0, tol), c.step_fault);
        ASSERT_EQ(check_face_loops(p, 0).has_value(), c.loop_fault);
        EXPECT_EQ(plane_face_faulty(p, 0, tol, sound), c.step_fault || c.loop_fault);
        // Through the count, with the face recorded by an earlier count.
        SoundLoops counted;
        FaultCache before, after;
        ASSERT_EQ(count_faulty_faces(base, {0, 2}, tol, before, &counted), 0u);
        ASSERT_TRUE(counted.faces.contains(0));
        EXPECT_EQ(count_faulty_faces(p, {0, 2}, tol, after, &counted), c.step_fault || c.loop_fault ? 1u : 0u);
    }
}

// The loops that did not change since the face was recorded are taken as
// they were: two holes made to overlap behind the record's back stay unseen
// while the outer loop moves, and are found once the record is of another
// face or tolerance.
TEST(ArcsRunMeasures, LoopsUnchangedSinceTheRecordAreNotCheckedAgain) {
    Polyhedron p = holed_cap();
    SoundLoops sound;
    ASSERT_FALSE(plane_face_faulty(p, 0, tol, sound));
    const qel::step::EdgeUse use = p.faces[0]->loops[30][0];
    get<qel::step::Circle>(p.edges[use.edge].curve).center[0] += 0.5;
    get<qel::step::Circle>(sound.faces.at(0).loops[30][0].edge.curve).center[0] += 0.5;
    p.vertices[0][1] = 0.1;
    ASSERT_TRUE(whole_face_faulty(p, 0));
    SoundLoops kept = sound;
    EXPECT_FALSE(plane_face_faulty(p, 0, tol, sound));
    EXPECT_TRUE(plane_face_faulty(p, 0, 2 * tol, kept));
}

}  // namespace

}  // namespace facet_arcs_run_measures_test
