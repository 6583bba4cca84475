// The whole-model check and its mend, on a cube with one fault planted at a
// time: each check names the faulty face, and the mend leaves a closed solid
// that passes every check, the face put back to plane facets or a short edge
// merged away.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_split.hpp"
#include "qel/facet/rewrite/sound_model.hpp"
#include "qel/step/step_writer.hpp"
#include "qel/step/surface_eval.hpp"
#include "scoped_env.hpp"
#include "solid_builders.hpp"
#include "step_check.hpp"

namespace facet_sound_model_test {
namespace {

using qel::facet::Id;
using qel::facet::Polyhedron;
namespace step = qel::step;

constexpr double kTol = 0.01;
constexpr Id kTop = 1;  // the cube's face 4 5 6 7

// Every face some check names.
std::vector<Id> all_faults(const Polyhedron& p) {
    std::vector<Id> out;
    for (const auto& found : {qel::facet::faces_with_open_loops(p), qel::facet::faces_passing_a_vertex_twice(p),
                              qel::facet::faces_with_misplaced_loops(p), qel::facet::faces_against_neighbours(p),
                              qel::facet::faces_with_crossing_loops(p, kTol),
                              qel::facet::cones_reaching_past_their_apex(p),
                              qel::facet::fields_left_by_their_border(p, 2 * kTol),
                              qel::facet::tori_read_onto_their_second_sheet(p),
                              qel::facet::fields_whose_border_folds(p, kTol),
                              qel::facet::faces_touching_their_own_edges(p, kTol),
                              qel::facet::pipes_left_by_their_border(p, kTol)})
        out.insert(out.end(), found.begin(), found.end());
    return out;
}

std::size_t live_faces(const Polyhedron& p) {
    return static_cast<std::size_t>(std::count_if(p.faces.begin(), p.faces.end(), [](const auto& f) { return f; }));
}

TEST(SoundModel, SoundCubePassesAndStaysAsItIs) {
    Polyhedron p = qel::test::cube_polyhedron();
    EXPECT_TRUE(all_faults(p).empty());
    EXPECT_TRUE(qel::facet::short_edges(p, kTol).empty());
    const Polyhedron before = qel::facet::clone_polyhedron(p);
    const qel::facet::SoundReport r = qel::facet::make_sound(p, kTol);
    EXPECT_EQ(r.fell_back, 0u);
    EXPECT_EQ(r.merged_edges, 0u);
    EXPECT_TRUE(r.left.empty());
    std::string what;
    EXPECT_TRUE(qel::test::same_solid(p, before, &what)) << what;
}

struct Planted {
    const char* name;
    std::function<std::vector<Id>(const Polyhedron&)> check;
    std::function<void(Polyhedron&)> plant;
};

// Each fault on the top face: the check names it alone, and the mend puts the
// face back to its two triangles with the cube still closed.
TEST(SoundModel, PlantedFaultIsNamedAndTheFaceFallsBackToFacets) {
    const Planted cases[] = {
        {"open loop", qel::facet::faces_with_open_loops,
         [](Polyhedron& p) {
             auto& loop = qel::facet::face_mut(p, kTop).loops[0];
             std::swap(loop[1], loop[2]);
         }},
        {"sense against the triangles", qel::facet::faces_against_neighbours,
         [](Polyhedron& p) { qel::facet::face_mut(p, kTop).sense = false; }},
        {"loop run backwards", qel::facet::faces_against_neighbours,
         [](Polyhedron& p) {
             auto& loop = qel::facet::face_mut(p, kTop).loops[0];
             loop = qel::facet::reversed_loop(loop);
         }},
    };
    for (const Planted& c : cases) {
        SCOPED_TRACE(c.name);
        Polyhedron p = qel::test::cube_polyhedron();
        c.plant(p);
        EXPECT_EQ(c.check(p), std::vector<Id>{kTop});
        const qel::facet::SoundReport r = qel::facet::make_sound(p, kTol);
        EXPECT_EQ(r.fell_back, 1u);
        EXPECT_TRUE(r.left.empty());
        EXPECT_FALSE(p.faces[kTop].has_value());
        EXPECT_EQ(live_faces(p), 7u);
        EXPECT_TRUE(all_faults(p).empty());
        EXPECT_TRUE(qel::facet::bad_edges(p.faces).empty());
    }
}

// A malformed face goes to the caller's mend first: one that mends it keeps
// the face (checked again in the next round), one that changes nothing leaves
// it to the fall-back.
TEST(SoundModel, AMalformedFaceIsOfferedToTheMendBeforeItFallsBack) {
    for (const bool mends : {true, false}) {
        SCOPED_TRACE(mends);
        Polyhedron p = qel::test::cube_polyhedron();
        qel::facet::face_mut(p, kTop).sense = false;
        std::vector<Id> offered;
        const qel::facet::SoundReport r = qel::facet::make_sound(p, kTol, [&](Polyhedron& q, Id f, double) {
            offered.push_back(f);
            if (mends) qel::facet::face_mut(q, f).sense = true;
            return mends;
        });
        EXPECT_EQ(offered, std::vector<Id>{kTop});
        EXPECT_EQ(r.mended, mends ? 1u : 0u);
        EXPECT_EQ(r.fell_back, mends ? 0u : 1u);
        EXPECT_EQ(p.faces[kTop].has_value(), mends);
        EXPECT_TRUE(r.left.empty());
        EXPECT_TRUE(all_faults(p).empty());
        EXPECT_TRUE(qel::facet::bad_edges(p.faces).empty());
    }
}

// The tetrahedron 0 (origin), 1 (x), 2 (y), 3 (z), wound outwards, one plane
// face per mesh triangle; the slanted face 1 2 3 is built by the caller.
Polyhedron tetrahedron_but_slant(const std::function<void(Polyhedron&)>& slant) {
    Polyhedron p(qel::facet::Points{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.3, 0.3, 0.4}});
    const std::vector<std::pair<std::vector<Id>, step::Vec3>> sides{
        {{0, 2, 1}, {0, 0, -1}}, {{0, 1, 3}, {0, -1, 0}}, {{0, 3, 2}, {-1, 0, 0}}};
    for (const auto& [nodes, normal] : sides) {
        p.triangles.push_back(qel::facet::triangle_of(nodes[0], nodes[1], nodes[2]));
        qel::facet::add_face_from_nodes(p, step::Plane{{0, 0, 0}, normal}, {nodes}, {p.triangles.size() - 1});
    }
    slant(p);
    return p;
}

// A face of three straight edges is the flat triangle of its corners: wound
// the same way as the faces across, with a mesh triangle that does not follow
// its loop (so it cannot fall back), it is remade as its plane and turned;
// where its mesh triangle alone faces the other way (the mesh folds there),
// its neighbours decide and nothing is named.
TEST(SoundModel, ATriangleFaceIsItsFlatLoopTurnedAsItsNeighbours) {
    const step::Vec3 out = step::normalized({1, 1, 1});
    {
        // Loop 3 2 1 runs along its neighbours' edges; its mesh triangle
        // 1 2 4 has a corner off the loop.
        Polyhedron p = tetrahedron_but_slant([&](Polyhedron& q) {
            q.triangles.push_back(qel::facet::triangle_of(1, 2, 4));
            qel::facet::add_face_from_nodes(q, step::Plane{{1, 0, 0}, step::scale(out, -1)}, {{3, 2, 1}},
                                            {q.triangles.size() - 1});
        });
        constexpr Id kSlant = 3;
        EXPECT_EQ(qel::facet::faces_against_neighbours(p), std::vector<Id>{kSlant});
        EXPECT_FALSE(qel::facet::fall_back_to_facets(p, kSlant, kTol));
        const qel::facet::SoundReport r = qel::facet::make_sound(p, kTol);
        EXPECT_EQ(r.mended, 1u);
        EXPECT_EQ(r.fell_back, 0u);
        EXPECT_TRUE(r.left.empty());
        ASSERT_TRUE(p.faces[kSlant].has_value());
        EXPECT_GT(step::dot(std::get<step::Plane>(p.faces[kSlant]->surface).normal, out), 0.99);
        EXPECT_TRUE(all_faults(p).empty());
        EXPECT_TRUE(qel::facet::bad_edges(p.faces).empty());
    }
    {
        // Loop 1 2 3 as its neighbours want; its mesh triangle wound 1 3 2.
        Polyhedron p = tetrahedron_but_slant([&](Polyhedron& q) {
            q.triangles.push_back(qel::facet::triangle_of(1, 3, 2));
            qel::facet::add_face_from_nodes(q, step::Plane{{1, 0, 0}, out}, {{1, 2, 3}}, {q.triangles.size() - 1});
        });
        EXPECT_TRUE(all_faults(p).empty());
    }
}

// A loop through one vertex twice is a fault; a seam the loop runs along both
// ways and a closed edge are not, but an edge run both ways on a plane is a
// spike, not a seam.
TEST(SoundModel, VertexTwiceOnlyOffSeamsAndClosedEdges) {
    Polyhedron p(qel::facet::Points{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {0.5, 0.5, 0}});
    const step::Surface plane = step::Plane{{0, 0, 0}, {0, 0, 1}};
    // 0 1 2 0 3 4: back through vertex 0 before the loop closes.
    qel::facet::add_face_from_nodes(p, plane, {{0, 1, 2, 0, 3, 4}}, {});
    // A band cut along the seam 0-4: circle at 0, seam up, circle at 4, seam down.
    const Id circle0 = p.edges.size();
    p.edges.push_back({0, 0, step::Circle{{0, 0, 0}, {0, 0, 1}, 1}});
    p.edges.push_back({4, 4, step::Circle{{0, 0, 1}, {0, 0, 1}, 1}});
    const step::EdgeUse seam = qel::facet::edge_between(p, 0, 4);
    const auto id = static_cast<std::uint32_t>(circle0);
    const step::Loop band{{id, true}, seam, {id + 1, false}, {seam.edge, !seam.forward}};
    qel::facet::add_face(p, step::Face{step::Cylinder{{0, 0, 0}, {0, 0, 1}, 1}, {band}, true}, {});
    // 0 1 2 5 2 3: out along 2-5 and back.
    const Id spike = qel::facet::add_face_from_nodes(p, plane, {{0, 1, 2, 5, 2, 3}}, {});
    EXPECT_EQ(qel::facet::faces_passing_a_vertex_twice(p), (std::vector<Id>{0, spike}));
    EXPECT_TRUE(qel::facet::faces_with_open_loops(p).empty());
}

// A plane face's inner loop must lie inside its outer loop, outside the other
// inner loops, and share no vertex with any of them.
TEST(SoundModel, InnerLoopsInsideAndApart) {
    const struct {
        const char* name;
        std::vector<std::vector<Id>> loops;
        bool faulty;
    } cases[] = {
        {"hole inside", {{0, 1, 2, 3}, {4, 7, 6, 5}}, false},
        {"hole outside", {{0, 1, 2, 3}, {8, 11, 10, 9}}, true},
        {"hole touching the outer loop", {{0, 1, 2, 3}, {0, 6, 5}}, true},
        {"two holes, one inside the other", {{0, 1, 2, 3}, {4, 7, 6, 5}, {12, 15, 14, 13}}, true},
        {"two holes sharing a vertex", {{0, 1, 2, 3}, {4, 7, 6, 5}, {6, 13, 14}}, true},
    };
    qel::facet::Points square;
    for (const auto& [lo, hi, dz] : {std::tuple{0.0, 10.0, 0.0}, {3.0, 7.0, 0.0}, {20.0, 24.0, 0.0}, {4.0, 6.0, 0.0}})
        for (const auto& [x, y] : {std::pair{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}}) square.push_back({x, y, dz});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Polyhedron p(square);
        qel::facet::add_face_from_nodes(p, step::Plane{{0, 0, 0}, {0, 0, 1}}, c.loops, {});
        EXPECT_EQ(qel::facet::faces_with_misplaced_loops(p).size(), c.faulty ? 1u : 0u);
    }
}

// A hole of a face on a cylinder or cone, laid into (angle, height) beside
// the outer loop instead of in it, as where a face's hole was left outside
// its bound: a reader finds the wires apart. A hole inside is sound, also
// where the face lies across the angle at which the surface's parameter
// starts again, and so is a band between two loops round the axis.
TEST(SoundModel, HoleBesideTheOuterLoopOfARoundFaceIsNamed) {
    const step::Surface cylinder = step::Cylinder{{0, 0, 0}, {0, 0, 1}, 1};
    const step::Surface cone = step::Cone{{0, 0, 0}, {0, 0, 1}, 1, -0.5};  // radius 1 - z / 2
    const struct {
        const char* name;
        const step::Surface* surface;
        double at;     // the outer loop's middle angle
        double hole;   // the hole's middle angle
        bool faulty;
    } cases[] = {
        {"cylinder, hole inside", &cylinder, 0, 0, false},
        {"cylinder, hole inside across the half turn", &cylinder, std::numbers::pi, std::numbers::pi, false},
        {"cylinder, hole beside", &cylinder, 0, 0.8, true},
        {"cylinder, hole beside across the half turn", &cylinder, std::numbers::pi - 0.1, -std::numbers::pi + 0.7, true},
        {"cone, hole inside", &cone, 2, 2.1, false},
        {"cone, hole beside", &cone, 2, 1.2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool on_cone = std::holds_alternative<step::Cone>(*c.surface);
        const auto point = [&](double angle, double z) {
            const double r = on_cone ? 1 - z / 2 : 1;
            return step::Vec3{r * std::cos(angle), r * std::sin(angle), z};
        };
        Polyhedron p(qel::facet::Points{point(c.at - 0.5, 0), point(c.at + 0.5, 0), point(c.at + 0.5, 1),
                                        point(c.at - 0.5, 1), point(c.hole - 0.2, 0.3), point(c.hole - 0.2, 0.6),
                                        point(c.hole + 0.2, 0.6), point(c.hole + 0.2, 0.3)});
        qel::facet::add_face_from_nodes(p, *c.surface, {{0, 1, 2, 3}, {4, 5, 6, 7}}, {});
        EXPECT_EQ(qel::facet::faces_with_misplaced_loops(p).size(), c.faulty ? 1u : 0u);
    }
    // Two circles round the cylinder bound a band: no loop is a hole.
    Polyhedron band(qel::facet::Points{{1, 0, 0}, {1, 0, 1}});
    band.edges.push_back({0, 0, step::Circle{{0, 0, 0}, {0, 0, 1}, 1}});
    band.edges.push_back({1, 1, step::Circle{{0, 0, 1}, {0, 0, 1}, 1}});
    qel::facet::add_face(band, step::Face{cylinder, {{{0, true}}, {{1, false}}}, true}, {});
    EXPECT_TRUE(qel::facet::faces_with_misplaced_loops(band).empty());
}

// Edges of one face that cross: within one loop, or an inner loop across the
// outer one, straight or curved. Loops that merely nest do not.
TEST(SoundModel, CrossingEdgesAreNamed) {
    const struct {
        const char* name;
        std::vector<std::vector<Id>> loops;
        bool circle_hole;  // a circle about (9, 5) of radius 2 as one more loop
        bool faulty;
    } cases[] = {
        {"square", {{0, 1, 2, 3}}, false, false},
        {"bow tie", {{0, 2, 1, 3}}, false, true},
        {"hole inside", {{0, 1, 2, 3}, {4, 7, 6, 5}}, false, false},
        {"hole across the outer loop", {{0, 1, 2, 3}, {8, 11, 10, 9}}, false, true},
        {"round hole across the outer loop", {{0, 1, 2, 3}}, true, true},
    };
    qel::facet::Points points;
    for (const auto& [lo, hi] : {std::pair{0.0, 10.0}, {3.0, 7.0}, {8.0, 12.0}})
        for (const auto& [x, y] : {std::pair{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}}) points.push_back({x, y, 0});
    points.push_back({9, 3, 0});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Polyhedron p(points);
        const step::Plane plane{{0, 0, 0}, {0, 0, 1}};
        const Id f = qel::facet::add_face_from_nodes(p, plane, c.loops, {});
        if (c.circle_hole) {
            const auto circle = static_cast<std::uint32_t>(p.edges.size());
            p.edges.push_back({12, 12, step::Circle{{9, 5, 0}, {0, 0, 1}, 2}});
            qel::facet::face_mut(p, f).loops.push_back({{circle, false}});
        }
        EXPECT_EQ(qel::facet::faces_with_crossing_loops(p, kTol).size(), c.faulty ? 1u : 0u);
    }
}

// An arc of radius 2.9 about the origin down to a straight edge along x = 2.9,
// then up that edge and back to the arc's start: sound where the arc ends at
// the point where it touches the edge or at a corner, faulty where it runs on
// past that point and the edge comes back across it (a meeting a few
// thousandths of the radius off both, which no sampling of the arc sees). The
// mend moves an arc end within the tolerance (0.05) back to the touching
// point, and leaves the others alone: among them a short edge that goes on
// from the arc's end along the circle, a chord whose middle lies within a
// sagitta of the circle but beyond the arc's end.
TEST(SoundModel, ArcRunPastItsTangentPointIsNamedAndMended) {
    constexpr double r = 2.9, start = 1.0;
    const struct {
        const char* name;
        double end_angle;     // where the arc ends, radians about the origin
        step::Vec3 up_to;     // where the straight edge from the arc's end goes
        bool faulty;
        bool mended;
    } cases[] = {
        {"arc ends where the edge touches it", 0.0, {2.9, 1, 0}, false, false},
        {"arc ends at a corner", 0.2, {2.9, 1, 0}, false, false},
        {"arc runs 0.034 past the touching point", -0.0117, {2.9, 1, 0}, true, true},
        {"arc runs 0.3 past the touching point", -0.1, {2.9, 1, 0}, true, false},
        {"edge runs on 0.04 along the circle", 0.3, {r * std::cos(0.285), r * std::sin(0.285), 0}, false, false},
    };
    constexpr double mend_tol = 0.05;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Polyhedron p(qel::facet::Points{{r * std::cos(start), r * std::sin(start), 0},
                                        {r * std::cos(c.end_angle), r * std::sin(c.end_angle), 0},
                                        c.up_to,
                                        {2.9, 3, 0}});
        const auto arc = static_cast<std::uint32_t>(p.edges.size());
        p.edges.push_back({0, 1, step::Arc{{0, 0, 0}, {0, 0, -1}, r, {std::cos(start), std::sin(start), 0}, start - c.end_angle}});
        const step::Loop loop{{arc, true}, qel::facet::edge_between(p, 1, 2), qel::facet::edge_between(p, 2, 3),
                              qel::facet::edge_between(p, 3, 0)};
        qel::facet::add_face(p, step::Face{step::Plane{{0, 0, 0}, {0, 0, 1}}, {loop}, true}, {});
        EXPECT_EQ(qel::facet::faces_with_crossing_loops(p, kTol).size(), c.faulty ? 1u : 0u);
        const step::Vec3 end = p.vertices[1];
        EXPECT_EQ(qel::facet::end_arcs_at_touching_points(p, mend_tol), c.mended ? 1u : 0u);
        if (c.mended) {
            // On the circle, where the edge as it lies (not quite upright) comes nearest it.
            EXPECT_NEAR(std::hypot(p.vertices[1][0], p.vertices[1][1]), r, 1e-12);
            EXPECT_NEAR(p.vertices[1][1], 0, 1e-3);
        } else {
            EXPECT_EQ(p.vertices[1], end);
        }
        EXPECT_EQ(qel::facet::faces_with_crossing_loops(p, kTol).size(), c.faulty && !c.mended ? 1u : 0u);
    }
}

// On a curved surface a reader lays every edge onto the surface point by
// point, so a corner that lies off a steep cone moves along it: here the
// corner C at the top right lands below the bottom edge, and the top edge then
// crosses it though the four corners make a clean rectangle taken straight.
TEST(SoundModel, EdgesCrossAsTheyLieOnACurvedSurface) {
    const step::Surface cone = step::Cone{{0, 0, 0}, {0, 0, 1}, 1, -1};  // radius 1 - z
    const auto on_cone = [](double angle, double z, double off) {
        const double r = 1 - z + off;
        return step::Vec3{r * std::cos(angle), r * std::sin(angle), z};
    };
    const struct {
        const char* name;
        double off;  // how far C lies outside the cone
        bool faulty;
    } cases[] = {
        {"corners on the cone", 0, false},
        {"a corner a little off", 0.01, false},
        {"a corner far enough off to pass the bottom edge", 0.1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Polyhedron p(qel::facet::Points{on_cone(-0.2, 0, 0), on_cone(0.2, 0, 0), on_cone(0.2, 0.02, c.off),
                                        on_cone(-0.2, 0.02, 0)});
        qel::facet::add_face_from_nodes(p, cone, {{0, 1, 2, 3}}, {});
        EXPECT_EQ(qel::facet::faces_with_crossing_loops(p, kTol).size(), c.faulty ? 1u : 0u);
    }
}

// A cone face whose loop reaches past the apex onto the other nappe: the
// reader's curves swing half a turn round there. A corner beside the apex on
// the cone's own side is sound.
TEST(SoundModel, ConeLoopReachingPastItsApexIsNamed) {
    const step::Surface cone = step::Cone{{0, 0, 0}, {0, 0, 1}, 1, -1};  // apex at z = 1
    const auto on_cone = [](double angle, double z) {
        return step::Vec3{(1 - z) * std::cos(angle), (1 - z) * std::sin(angle), z};
    };
    const struct {
        const char* name;
        std::vector<step::Vec3> corners;
        bool faulty;
    } cases[] = {
        {"clear of the apex", {on_cone(-0.3, 0.5), on_cone(0.3, 0.5), on_cone(0.3, 0.9), on_cone(-0.3, 0.9)}, false},
        {"a corner beside the apex", {on_cone(-0.3, 0.5), on_cone(0.3, 0.5), on_cone(0, 0.999)}, false},
        {"a corner just past the apex", {on_cone(-0.3, 0.5), on_cone(0.3, 0.5), on_cone(0, 1.001)}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Polyhedron p(qel::facet::Points(c.corners.begin(), c.corners.end()));
        std::vector<Id> loop;
        for (Id v = 0; v < c.corners.size(); ++v) loop.push_back(v);
        qel::facet::add_face_from_nodes(p, cone, {loop}, {});
        EXPECT_EQ(qel::facet::cones_reaching_past_their_apex(p).size(), c.faulty ? 1u : 0u);
    }
}

// A pipe face written over part of a turn whose border runs past the end of
// its angle range: a reader lays what lies beyond onto the patch's side. Where
// the border leaves the range at two places along the spine, their curves run
// over each other there and the reader finds the loop crossing itself. The
// check names the face; widening the range to the border mends it, unless the
// range would have to reach a full turn.
TEST(SoundModel, PipeBorderPastItsAngleRangeIsNamedAndCovered) {
    step::Pipe pipe;
    pipe.spine = {{0, 0, 0}, {0, 0, 1.0 / 3}, {0, 0, 2.0 / 3}, {0, 0, 1}};
    pipe.r = 1;
    pipe.ref_dir = {1, 0, 0};
    pipe.phi = {-0.5, 0.5};
    const struct {
        const char* name;
        std::vector<std::pair<double, double>> corners;  // (angle, spine parameter)
        bool named;
        bool widened;
    } cases[] = {
        {"inside the range", {{-0.3, 0.1}, {0.4, 0.2}, {0.4, 0.8}, {-0.3, 0.9}}, false, false},
        {"past the end at two places",
         {{0, 0.1}, {0.9, 0.2}, {0.9, 0.8}, {0.3, 0.9}, {0.3, 0.6}, {0.8, 0.5}, {0.2, 0.4}},
         true,
         true},
        {"round the whole turn", {{0, 0.1}, {2, 0.2}, {3.1, 0.5}, {-3.1, 0.6}, {-2, 0.8}, {0, 0.9}}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qel::facet::Points corners;
        for (const auto& [angle, t] : c.corners) corners.push_back(*step::pipe_point(pipe, angle, t));
        Polyhedron p(corners);
        std::vector<Id> loop;
        for (Id v = 0; v < corners.size(); ++v) loop.push_back(v);
        const Id f = qel::facet::add_face_from_nodes(p, pipe, {loop}, {});
        p.faces[f]->sense = true;
        EXPECT_EQ(qel::facet::pipes_left_by_their_border(p, kTol).size(), c.named ? 1u : 0u);
        const auto written = [&] {
            const step::Brep brep{p.vertices, p.edges, qel::facet::copy_face(p)};
            return qel::test::step_check(step::write_step(brep, "pipe face", kTol));
        };
        const bool reader = c.widened && qel::test::step_check_available();
        if (reader) {
            const qel::test::StepReport before = written();
            EXPECT_EQ(before.faults.count("SelfIntersectingWire"), 1u) << before.output;
        }
        EXPECT_EQ(qel::facet::widen_pipes_to_their_borders(p), c.widened ? 1u : 0u);
        if (!c.widened) continue;
        EXPECT_TRUE(qel::facet::pipes_left_by_their_border(p, 0).empty());
        const step::Vec2 phi = std::get<step::Pipe>(p.faces[f]->surface).phi;
        EXPECT_LT(phi[1], 0.9 + 0.1);
        EXPECT_GT(phi[1], 0.9);
        EXPECT_DOUBLE_EQ(phi[0], -0.5);
        if (reader) {
            const qel::test::StepReport after = written();
            EXPECT_EQ(after.faults.count("SelfIntersectingWire"), 0u) << after.output;
        }
    }
}

// A face on a height field whose border leaves the field: a corner off the
// surface or beyond the patch, or a chord whose ends lie on the field while
// its middle runs under a bump of it. A reader lays such a border onto the
// patch by nearest points, which jump across it or clamp to its side.
TEST(SoundModel, BorderLeavingItsHeightFieldIsNamed) {
    // A unit patch over the xy plane, flat but for a bump of its middle controls.
    step::HeightField hf{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1}, {0, 1}, 4, 4, std::vector<double>(16, 0.0)};
    for (const std::size_t k : {5u, 6u, 9u, 10u}) hf.h[k] = 0.3;
    const auto on_field = [&](double x, double y, double off) {
        return step::Vec3{x, y, step::heightfield_height(hf, x, y) + off};
    };
    const struct {
        const char* name;
        std::vector<step::Vec3> corners;
        bool faulty;
    } cases[] = {
        {"on the field", {on_field(0.1, 0.1, 0), on_field(0.3, 0.1, 0), on_field(0.2, 0.3, 0)}, false},
        {"a corner within the margin", {on_field(0.1, 0.1, 0), on_field(0.3, 0.1, 1.5 * kTol), on_field(0.2, 0.3, 0)}, false},
        {"a corner off the surface", {on_field(0.1, 0.1, 0), on_field(0.3, 0.1, 3 * kTol), on_field(0.2, 0.3, 0)}, true},
        {"a corner beyond the patch", {on_field(0.1, 0.1, 0), on_field(0.3, 0.1, 0), step::Vec3{-0.05, 0.3, 0}}, true},
        {"a chord under the bump", {on_field(0, 0, 0), on_field(1, 0, 0), on_field(1, 1, 0)}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Polyhedron p(qel::facet::Points(c.corners.begin(), c.corners.end()));
        qel::facet::add_face_from_nodes(p, hf, {{0, 1, 2}}, {});
        EXPECT_EQ(qel::facet::fields_left_by_their_border(p, 2 * kTol).size(), c.faulty ? 1u : 0u);
    }
}

// A spline edge of a height field's face whose curve ends beside its vertex,
// as a written edge may within the tolerance, lays a crossing of the next
// edge onto the patch at the corner, which a reader takes as sound; ending
// farther off, the crossing is a fault.
TEST(SoundModel, BorderLaidOntoItsHeightFieldCrossesAwayFromItsCorners) {
    const step::HeightField flat{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1}, {0, 1}, 4, 4, std::vector<double>(16, 0.0)};
    const struct {
        const char* name;
        step::Vec3 end;  // where the spline ends, its vertex being (0.2, 0.2)
        bool faulty;
    } cases[] = {
        {"ending beside its vertex", {0.204, 0.195, 0}, false},
        {"ending farther off", {0.23, 0.18, 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Polyhedron p(qel::facet::Points{{0.2, 0.2, 0}, {0.6, 0.2, 0}, {0.2, 0.6, 0}});
        // The spline from vertex 0 to vertex 2 comes down onto the straight
        // edge from vertex 0 to 1 just past its start.
        p.edges.push_back(step::Edge{0, 2, step::Spline{{c.end, {0.25, 0.35, 0}, {0.2, 0.5, 0}, {0.2, 0.6, 0}}}});
        const auto spline = static_cast<std::uint32_t>(p.edges.size() - 1);
        const step::Loop loop{qel::facet::edge_between(p, 0, 1), qel::facet::edge_between(p, 1, 2), {spline, false}};
        qel::facet::add_face(p, step::Face{flat, {loop}, std::nullopt}, {});
        EXPECT_EQ(qel::facet::fields_whose_border_folds(p, kTol).size(), c.faulty ? 1u : 0u);
    }
}

// An edge whose laid curve crosses the next edge's first step beside the
// vertex they share meets it there. An edge passing a vertex it does not end
// at farther off than the tolerance, but laid across the step into that
// vertex on the patch, crosses that step: here the edge runs above the field
// over the vertex, and the crossing lies beside the vertex only along the
// other edge.
TEST(SoundModel, BorderLaidOntoItsHeightFieldCrossesBesideAVertexOnlyAlongOneEdge) {
    const step::HeightField flat{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1}, {0, 1}, 4, 4, std::vector<double>(16, 0.0)};
    const struct {
        const char* name;
        double above;  // how far the passing edge runs above the vertex
        bool faulty;
    } cases[] = {
        {"passing the vertex on the field", 0, false},
        {"passing above the vertex", 1.5 * kTol, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The edge 3-4 runs across the patch just short of vertex 1, where
        // the edge 0-1 ends, and crosses that edge's last step.
        Polyhedron p(qel::facet::Points{{0.1, 0.5, 0},
                                        {0.5, 0.5, 0},
                                        {0.9, 0.9, 0},
                                        {0.498, 0.93, c.above},
                                        {0.498, 0.1, c.above},
                                        {0.1, 0.1, 0}});
        qel::facet::add_face_from_nodes(p, flat, {{0, 1, 2, 3, 4, 5}}, {});
        EXPECT_EQ(qel::facet::fields_whose_border_folds(p, kTol).size(), c.faulty ? 1u : 0u);
    }
}

// A reader lays a straight edge onto a height field through points it walks
// onto the patch one after the other, each from where the last two lead, the
// way the face's loop runs along the edge. On a wavy field fitted to a noisy
// scan the walk can keep to another fold than the nearest points and come
// back across a neighbouring edge. The fields and borders are faces of a
// noisy scan (coordinates scaled to a tolerance of 0.01):
// - walked from vertex 3, the edge 3-4 strays and swings across the edge
//   4-5; walked the other way round it follows the nearest points;
// - a finer field over the same border, where only a walk started where the
//   last two points lead keeps to the other fold;
// - a walk that strays beside the vertex it shares with the edge it crosses,
//   by less than its own gap from the edge: a reader takes the vertex's
//   tolerance that far and the curves as meeting there;
// - on a steep field of a noisy thread, the edge 5-0 walked from vertex 5
//   strays and turns back along its way, zigzagging between two folds: the
//   points cross nothing, but the curve a reader passes through them swings
//   across the edge 3-4.
// Under a sharp ridge the walk strays and jumps back along its own edge,
// crossing nothing.
TEST(SoundModel, EdgeWalkedOntoItsHeightFieldAcrossANeighbourIsNamed) {
    const step::HeightField coarse{
        {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0.247109}, {0, 0.98128}, 6, 6,
        {0,        -1.24101, -1.33574, -1.18776, -2.09161, -1.41431, -1.29611, -1.37437, -1.25524,
         -1.3009,  -1.16267, -1.20431, -1.31445, -1.32386, -1.25917, -1.29362, -1.25874, -1.91289,
         -1.40395, -1.22299, -1.40875, -1.08525, -1.53289, -0.777116, -2.68341, -1.26893, -1.27655,
         -1.2839,  -1.31827, -1.65212, -2.44886, -1.14085, -1.34867, -1.22634, -1.34832, -2.21024}};
    const qel::facet::Points coarse_border{{0.0807047, 0.0188708, -1.32322}, {0.219203, 0.40192, -1.28262},
                                           {0.242357, 0.649793, -1.27901},   {0.0232167, 0.962409, -1.37656},
                                           {0.150532, 0.620399, -1.25481},   {0.0663112, 0.800583, -1.27995},
                                           {0.0047521, 0.38117, -1.28415}};
    const step::HeightField fine{
        {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0.494218}, {0, 1.96256}, 12, 12,
        {0,         0.408082, 0.846439,  1.25411,   1.16621,  1.41207,   0.579948, -0.939199, -2.32942,  -2.6014,
         -1.43075,  0.324269, 0.47006,   0.582476,  0.754275, 1.17195,   1.29937,  1.24833,   1.37486,   0.718098,
         -0.943343, -1.50855, 0.876266,  1.56113,   0.909845, 0.848103,  1.06628,  1.27718,   1.24346,   1.31078,
         1.21297,   1.49343,  1.10523,   0.655803,  1.82026,  0.648633,  1.2297,   1.18724,   1.25292,   1.25845,
         1.25205,   1.29192,  1.32251,   1.14996,   1.36771,  1.41014,   0.72546,  0.712853,  1.17596,   1.19951,
         1.21389,   1.2126,   1.2789,    1.26966,   1.33208,  1.32357,   1.35117,  0.949543,  1.18216,   6.20109,
         1.22088,   1.19589,  1.21609,   1.26545,   1.23374,  1.30991,   1.28679,  1.36332,   1.21403,   1.11432,
         1.74514,   4.50282,  1.28908,   1.19843,   1.19691,  1.23764,   1.26847,  1.27484,   1.32633,   1.34045,
         1.17785,   1.265,    -0.491756, 0.960752,  1.43292,  1.33434,   1.25598,  1.22583,   1.26099,   1.28812,
         1.30209,   1.37672,  1.15475,   1.21328,   -0.459685, -0.999423, 1.62708, 1.5151,    1.38498,   1.25859,
         1.24527,   1.29495,  1.31288,   1.30883,   1.16949,  1.45799,   0.261647, -1.16129,  1.82603,   1.74346,
         1.63421,   1.47998,  1.23032,   1.3037,    1.26332,  1.35044,   1.12914,  1.44418,   0.721867,  -0.441658,
         2.00238,   1.98209,  1.93778,   1.76427,   1.2962,   1.26834,   1.1954,   1.35051,   1.03744,   1.19637,
         0.986175,  0.469253, 2.15543,   2.18527,   2.23842,  2.37363,   2.65256,  2.81182,   1.2631,    1.27434,
         1.38587,   1.28466,  1.27469,   1.32244}};
    const qel::facet::Points fine_border{{0.161409, 0.0377415, 1.19549}, {0.438407, 0.80384, 1.27671},
                                         {0.484714, 1.29959, 1.28392},   {0.0464335, 1.92482, 1.08882},
                                         {0.301063, 1.2408, 1.33233},    {0.132622, 1.60117, 1.28203},
                                         {0.0095042, 0.76234, 1.27365}};
    const step::HeightField shaft{
        {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 4.07869}, {0, 0.344832}, 8, 8,
        {0,         -0.864436, -0.414655, -0.632253, -0.534336, -0.593755, -0.296961, -0.541895,
         -0.832004, -0.198539, -0.555214, -0.372269, -0.432337, -0.375497, -0.494398, -2.72115,
         -1.12643,  -0.728355, -0.466807, -0.568739, -0.383513, -0.601314, -0.339948, -1.79107,
         -0.827248, -0.258433, -0.395493, -0.495894, -0.557621, -0.413394, -0.479151, -0.891247,
         -0.644198, -0.594097, -0.723154, -0.443561, -0.52425,  -0.564146, -0.430138, -0.626997,
         -0.637627, -0.742556, -0.786111, -0.578123, -0.468439, -0.557503, -0.556557, -0.482981,
         -0.688728, -0.70396,  -0.661997, -0.576474, -0.515824, -0.512672, -0.560108, -0.558082,
         -0.740066, -0.607251, -0.474196, -0.398779, -0.50256,  -0.523978, -0.541842, -0.553185}};
    const qel::facet::Points shaft_border{{3.93131, 0.338201, -0.551176},    {0.262844, 0.280409, -0.452118},
                                          {0.0784364, 0.311692, -0.502329},  {0.205941, 0.00663139, -0.510831},
                                          {0.308718, 0.0665255, -0.483236},  {4.00183, 0.256325, -0.51534}};
    const step::HeightField folded{
        {-2.12328, 1.26635, 6.42407}, {-0, 0.957942, 0.286963}, {-0.497942, -0.248857, 0.830737},
        {-0.25833, 0.753529}, {-0.0167506, 0.87103}, 16, 16,
        {2.74521, 5.02377, 7.20064, 8.98905, 9.92028, 9.54649, 7.81926, 5.17712, 2.11796, -0.210983, 0.179551,
         0.100988, -1.11078, -2.75286, -4.25383, -5.57326, 1.91817, 3.35428, 4.82504, 6.33918, 7.77321, 8.63221,
         8.06534, 5.74521, 2.40584, 0.0692682, 0.0536106, -0.125807, -1.95056, -2.87515, -3.30652, -3.6615, 1.1928,
         1.86989, 2.63136, 3.66843, 5.22673, 7.23094, 8.25208, 5.66398, 1.42032, -0.158777, 0.157169, -0.0127151,
         -2.66117, -2.46644, -2.13727, -1.93127, 0.636173, 0.781582, 0.933746, 1.32738, 2.23737, 4.33225, 7.25868,
         2.9961, -0.219455, 0.372144, -0.251457, 0.7912, -0.223945, -0.982572, -0.864498, -0.640492, 0.230916,
         0.193566, -0.00812354, -0.0124274, 0.115261, 0.122898, -0.849494, -1.13436, -0.047798, 0.197302, -0.241266,
         0.366572, 0.330869, -0.0329562, 0.0110665, 0.0760625, -0.047073, -0.0179231, 0.0215033, 0.0360824,
         0.0204314, -0.171102, 0.0285012, -0.0741955, 0.620623, -0.0176613, 0.025665, -0.0087846, -0.0224842,
         0.00899404, -0.0194183, -0.0339467, 0.0354821, 0.00866393, -0.00853858, 0.0055284, 0.0409668, 0.129892,
         0.0703218, 0.10879, 0.751055, -0.213996, 0.0634574, 0.0327955, -0.0183924, 0.00281188, -0.00692265,
         0.0179528, -0.0137747, 0.0154095, 0.0380416, 0.000786224, 0.00545657, -0.0173916, -0.0779333, 0.0127296,
         0.139407, -0.024932, 0.118587, -0.0162597, 0.0293139, 0.0291991, -0.0768318, -0.0346219, -0.190046,
         -0.10264, 0.0420513, 0.0456802, 0.0152886, 0.101572, 0.0396007, 0.0125823, 0.0546157, 0.0564669,
         -0.00429854, 0.00414923, 0.0729597, -0.477677, -0.480077, -0.397193, -0.324625, -0.232521, -0.0117845,
         0.060548, 0.0276007, 0.0286382, 0.0996932, 0.0285357, 0.0441231, 0.0230572, 0.0459439, 0.0917269,
         -0.0130428, -0.562302, -0.770434, -0.8314, -0.330962, -0.177784, -0.0129056, 0.0542398, 0.0515798,
         0.0676726, -0.0400252, 0.0617875, 0.0485576, 0.0604046, 0.0497756, -0.321329, -0.488727, -0.730565,
         -0.978573, -1.18417, -0.251136, -0.106585, 0.0123883, 0.0606302, 0.0589074, 0.0614119, 0.0666243,
         0.0681543, 0.0513451, 0.0472469, -0.199462, -0.460092, -0.705281, -0.928386, -1.18195, -1.44959, -0.138929,
         -0.0374301, 0.0438645, 0.0876452, 0.0701962, 0.0723801, 0.0745446, 0.0661609, 0.0630844, 0.205038,
         -0.126583, -0.48146, -0.799074, -1.082, -1.36704, -1.66416, -0.0225441, 0.0307525, 0.0749576, 0.0984812,
         0.083854, 0.0830319, 0.0848816, 0.0779729, 0.126017, 0.0878302, -0.153577, -0.494014, -0.847285, -1.18657,
         -1.51798, -1.85032, 0.090018, 0.0961393, 0.100622, 0.10038, 0.0885719, 0.0914412, 0.0902817, 0.0306297,
         0.0336838, -0.0526592, -0.248989, -0.543236, -0.892853, -1.26416, -1.6409, -2.01845, 0.199849, 0.159405,
         0.121692, 0.0915604, 0.0784558, 0.103116, 0.074343, 0.00879162, -0.0697565, -0.18846, -0.363371, -0.615228,
         -0.945802, -1.33409, -1.75171, -2.17795}};
    const qel::facet::Points folded_border{{-2.12328, 1.26634, 6.42407},  {-2.16919, 1.65111, 6.81482},
                                           {-2.54943, 1.04849, 7.11155},  {-2.35882, 0.884385, 6.84941},
                                           {-2.3257, 1.34535, 6.90301},   {-2.29231, 1.0004, 6.88338}};
    step::HeightField ridge{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1}, {0, 1}, 9, 9, std::vector<double>(81, 0.0)};
    for (std::size_t k = 0; k < 9; ++k) ridge.h[4 * 9 + k] = 0.3;
    const struct {
        const char* name;
        const step::HeightField& field;
        const qel::facet::Points& points;
        std::vector<Id> loop;
        bool faulty;
    } cases[] = {
        {"walked from vertex 3", coarse, coarse_border, {0, 1, 2, 3, 4, 5, 6}, true},
        {"walked the other way round", coarse, coarse_border, {6, 5, 4, 3, 2, 1, 0}, false},
        {"a finer field", fine, fine_border, {0, 1, 2, 3, 4, 5, 6}, true},
        {"straying beside the vertex shared", shaft, shaft_border, {0, 1, 2, 3, 4, 5}, false},
        {"zigzagging between folds", folded, folded_border, {0, 1, 2, 3, 4, 5}, true},
        {"under a sharp ridge", ridge, {{0, 0.3, 0}, {1, 0.3, 0}, {1, 0.7, 0}, {0, 0.7, 0}}, {0, 1, 2, 3}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Polyhedron p(c.points);
        qel::facet::add_face_from_nodes(p, c.field, {c.loop}, {});
        EXPECT_EQ(qel::facet::fields_whose_border_folds(p, kTol).size(), c.faulty ? 1u : 0u);
    }
}

// A torus whose tube crosses its axis has a second sheet, made by the tube
// across the axis, close under its own beside the axis. A border point nearer
// that sheet than its own is laid there by a reader, half a turn round. Corners
// on the face's own sheet, even beside the axis, are sound; a ring torus has no
// second sheet near its face.
TEST(SoundModel, TorusBorderNearerItsSecondSheetIsNamed) {
    // A point at distance rho from the axis of a torus of minor radius 1,
    // `below` under the top of its own tube.
    const auto on_tube = [](double major, double angle, double rho, double below) {
        const double h = std::sqrt(1 - (rho - major) * (rho - major)) - below;
        return step::Vec3{rho * std::cos(angle), rho * std::sin(angle), h};
    };
    const struct {
        const char* name;
        double major;
        std::vector<step::Vec3> corners;
        bool faulty;
    } cases[] = {
        {"on its own sheet", 0.2, {on_tube(0.2, 0, 0.6, 0), on_tube(0.2, 0.5, 0.6, 0), on_tube(0.2, 0.25, 0.3, 0)}, false},
        {"a corner sunk beside the axis", 0.2,
         {on_tube(0.2, 0, 0.6, 0), on_tube(0.2, 0.5, 0.6, 0), on_tube(0.2, 0.25, 0.05, 0.03)}, true},
        {"a ring torus", 2, {on_tube(2, 0, 2.5, 0), on_tube(2, 0.3, 2.5, 0), on_tube(2, 0.15, 1.2, 0.03)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Polyhedron p(qel::facet::Points(c.corners.begin(), c.corners.end()));
        qel::facet::add_face_from_nodes(p, step::Torus{{0, 0, 0}, {0, 0, 1}, c.major, 1}, {{0, 1, 2}}, {});
        EXPECT_EQ(qel::facet::tori_read_onto_their_second_sheet(p).size(), c.faulty ? 1u : 0u);
    }
}

// A loop vertex lying on an edge of its own face that does not end there: the
// loop touches itself, and a reader finds the face's curves meeting there away
// from any vertex they share. The corner D of A B C D E comes down onto A B.
TEST(SoundModel, VertexOnAnEdgeOfItsOwnFaceIsNamed) {
    const struct {
        const char* name;
        double d;  // D's height over A B
        bool faulty;
    } cases[] = {
        {"clear of the edge", 0.5, false},
        {"just clear", 2 * kTol, false},
        {"within reach", 0.5 * kTol, true},
        {"on the edge", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Polyhedron p(qel::facet::Points{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.5, c.d, 0}, {0, 1, 0}});
        qel::facet::add_face_from_nodes(p, step::Plane{{0, 0, 0}, {0, 0, 1}}, {{0, 1, 2, 3, 4}}, {});
        EXPECT_EQ(qel::facet::faces_touching_their_own_edges(p, kTol).size(), c.faulty ? 1u : 0u);
    }
}

// Loops round a cylinder or a ring torus that do not balance out bound no
// region: a torus tip whose end disc a fit took in. A lone loop round a
// surface that meets its axis (a sphere, a torus whose tube crosses it)
// closes over the pole.
TEST(SoundModel, LoopsRoundAClosedSurfaceMustBalanceUnlessItMeetsItsAxis) {
    const step::Vec3 z{0, 0, 1};
    const step::Surface cylinder = step::Cylinder{{0, 0, 0}, z, 1};
    const step::Surface ring = step::Torus{{0, 0, 0}, z, 2, 0.5};
    const step::Surface spindle = step::Torus{{0, 0, 0}, z, 0.3, 0.4};
    const step::Surface sphere = step::Sphere{{0, 0, 0}, 1};
    // Circles about z as (radius, height); a loop uses one forward or back.
    const struct {
        const char* name;
        step::Surface surface;
        std::vector<std::tuple<double, double, bool>> loops;
        bool faulty;
    } cases[] = {
        {"cylinder, one circle", cylinder, {{1, 0, true}}, true},
        {"cylinder, two circles the same way", cylinder, {{1, 0, true}, {1, 1, true}}, true},
        {"cylinder band", cylinder, {{1, 0, true}, {1, 1, false}}, false},
        {"ring torus, one circle", ring, {{2.5, 0, true}}, true},
        {"ring torus between its equators", ring, {{2.5, 0, true}, {1.5, 0, false}}, false},
        {"spindle torus, one circle", spindle, {{0.7, 0, true}}, false},
        {"sphere, one circle", sphere, {{1, 0, true}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Polyhedron p(qel::facet::Points{});
        std::vector<step::Loop> loops;
        for (const auto& [r, h, forward] : c.loops) {
            p.vertices.push_back({r, 0, h});
            const auto v = static_cast<std::uint32_t>(p.vertices.size() - 1);
            p.edges.push_back({v, v, step::Circle{{0, 0, h}, z, r}});
            loops.push_back({{static_cast<std::uint32_t>(p.edges.size() - 1), forward}});
        }
        qel::facet::add_face(p, step::Face{c.surface, loops, true}, {});
        EXPECT_EQ(qel::facet::faces_with_misplaced_loops(p).size(), c.faulty ? 1u : 0u);
    }
}

// A cylinder band whose sense is left open takes the side its loops give it
// in (u, v), as the writer does; that side must face the way its triangles
// (wound outwards here) face.
TEST(SoundModel, SenseLeftOpenIsTheSideTheLoopsGive) {
    const step::Vec3 z{0, 0, 1};
    for (const bool outwards : {true, false}) {
        SCOPED_TRACE(outwards);
        Polyhedron p(qel::facet::Points{{1, 0, 0}, {1, 0, 1}});
        p.edges.push_back({0, 0, step::Circle{{0, 0, 0}, z, 1}});
        p.edges.push_back({1, 1, step::Circle{{0, 0, 1}, z, 1}});
        // The lower rim with growing angle and the upper one back bound the
        // band seen from outside.
        const std::vector<step::Loop> loops{{{0, outwards}}, {{1, !outwards}}};
        std::vector<Id> tris;
        constexpr unsigned n = 8;
        for (unsigned k = 0; k < n; ++k) {
            const double a = 2 * std::numbers::pi * k / n;
            p.vertices.push_back({std::cos(a), std::sin(a), 0});
            p.vertices.push_back({std::cos(a), std::sin(a), 1});
        }
        for (std::uint32_t k = 0; k < n; ++k) {
            const std::uint32_t b0 = 2 + 2 * k, t0 = b0 + 1, b1 = 2 + 2 * ((k + 1) % n), t1 = b1 + 1;
            for (const qel::facet::Triangle& t : {qel::facet::Triangle{b0, b1, t1}, qel::facet::Triangle{b0, t1, t0}}) {
                p.triangles.push_back(t);
                tris.push_back(p.triangles.size() - 1);
            }
        }
        qel::facet::add_face(p, step::Face{step::Cylinder{{0, 0, 0}, z, 1}, loops, std::nullopt}, tris);
        EXPECT_EQ(qel::facet::faces_against_neighbours(p).size(), outwards ? 0u : 1u);
    }
}

// Appends the cube from `lo` of edge `size`, wound outwards, face by face with
// two mesh triangles each; its face ids.
std::vector<Id> add_cube(Polyhedron& p, const step::Vec3& lo, double size) {
    const Polyhedron unit = qel::test::cube_polyhedron(size);
    const Id first = p.vertices.size();
    for (const step::Vec3& v : unit.vertices) p.vertices.push_back(step::add(v, lo));
    std::vector<Id> faces;
    for (Id f = 0; f < unit.faces.size(); ++f) {
        std::vector<Id> nodes;
        for (const step::EdgeUse& u : unit.faces[f]->loops[0])
            nodes.push_back(first + step::use_start(unit.edges[u.edge], u));
        std::vector<Id> tris;
        for (const Id t : unit.tris[f]) {
            const auto& c = unit.triangles[t];
            tris.push_back(p.triangles.size());
            p.triangles.push_back(qel::facet::triangle_of(first + c[0], first + c[1], first + c[2]));
        }
        auto plane = std::get<step::Plane>(unit.faces[f]->surface);
        plane.origin = step::add(plane.origin, lo);
        faces.push_back(qel::facet::add_face_from_nodes(p, plane, {nodes}, tris));
    }
    return faces;
}

// A cube wound inside out alone is turned; inside a cube wound outwards it is
// that cube's void and stays as it is.
TEST(SoundModel, ShellInsideOutIsTurnedUnlessItIsAVoid) {
    {
        Polyhedron p = qel::test::cube_polyhedron();
        qel::facet::turn_shell(p, {0, 1, 2, 3, 4, 5});
        ASSERT_EQ(qel::facet::inverted_shells(p), (std::vector<std::vector<Id>>{{0, 1, 2, 3, 4, 5}}));
        EXPECT_TRUE(all_faults(p).empty());  // every face agrees with its neighbours and triangles
        const qel::facet::SoundReport r = qel::facet::make_sound(p, kTol);
        EXPECT_EQ(r.turned_shells, 1u);
        EXPECT_TRUE(qel::facet::inverted_shells(p).empty());
        EXPECT_TRUE(all_faults(p).empty());
    }
    {
        Polyhedron p(qel::facet::Points{});
        add_cube(p, {0, 0, 0}, 3);
        const std::vector<Id> cavity = add_cube(p, {1, 1, 1}, 1);
        qel::facet::turn_shell(p, cavity);
        EXPECT_TRUE(qel::facet::inverted_shells(p).empty());
        EXPECT_EQ(qel::facet::make_sound(p, kTol).turned_shells, 0u);
    }
}

// An edge shorter than the uncertainty: a vertex planted on a cube edge just
// beside its corner. The mend merges the short edge's ends.
TEST(SoundModel, ShortEdgeIsMergedAway) {
    Polyhedron p = qel::test::cube_polyhedron();
    p.vertices.push_back({0.004, 0, 1});
    const Id near_corner = p.vertices.size() - 1;
    const step::EdgeUse top_front = qel::facet::edge_between(p, 4, 5);
    qel::facet::split_edge(p, top_front.edge, near_corner);
    const std::vector<Id> found = qel::facet::short_edges(p, kTol);
    ASSERT_EQ(found.size(), 1u);
    const step::Edge& edge = p.edges[found[0]];
    EXPECT_EQ(std::min(edge.a, edge.b), 4u);
    EXPECT_EQ(std::max<Id>(edge.a, edge.b), near_corner);
    const qel::facet::SoundReport r = qel::facet::make_sound(p, kTol);
    EXPECT_EQ(r.merged_edges, 1u);
    EXPECT_EQ(r.fell_back, 0u);
    EXPECT_TRUE(qel::facet::short_edges(p, kTol).empty());
    EXPECT_TRUE(qel::facet::bad_edges(p.faces).empty());
    EXPECT_TRUE(all_faults(p).empty());
}

// A run of short edges along a box edge, its vertices numbered down away from
// the corner at its end: each merge keeps the lower-numbered end, so merged one
// after another they would walk the corner along the whole run, further than
// the tolerance. Every corner stays within the tolerance of where it was.
TEST(SoundModel, ShortEdgeMergesKeepCornersInPlace) {
    qel::facet::Points points;
    for (int k = 0; k < 5; ++k) points.push_back({0.98 + 0.004 * k, 0, 1});  // 0 .. 4 towards the corner
    for (const auto& c : {step::Vec3{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}})
        points.push_back(c);  // 5 .. 12
    Polyhedron p(points);
    const auto plane = [](step::Vec3 o, step::Vec3 n) { return step::Plane{o, n}; };
    qel::facet::add_face_from_nodes(p, plane({0, 0, 0}, {0, 0, -1}), {{5, 8, 7, 6}}, {});
    qel::facet::add_face_from_nodes(p, plane({0, 0, 1}, {0, 0, 1}), {{9, 0, 1, 2, 3, 4, 10, 11, 12}}, {});
    qel::facet::add_face_from_nodes(p, plane({0, 0, 0}, {0, -1, 0}), {{5, 6, 10, 4, 3, 2, 1, 0, 9}}, {});
    qel::facet::add_face_from_nodes(p, plane({0, 1, 0}, {0, 1, 0}), {{7, 8, 12, 11}}, {});
    qel::facet::add_face_from_nodes(p, plane({0, 0, 0}, {-1, 0, 0}), {{5, 9, 12, 8}}, {});
    qel::facet::add_face_from_nodes(p, plane({1, 0, 0}, {1, 0, 0}), {{6, 7, 11, 10}}, {});
    ASSERT_TRUE(qel::facet::bad_edges(p.faces).empty());
    ASSERT_EQ(qel::facet::short_edges(p, kTol).size(), 5u);
    const qel::facet::SoundReport r = qel::facet::make_sound(p, kTol);
    EXPECT_GT(r.merged_edges, 0u);
    EXPECT_TRUE(qel::facet::bad_edges(p.faces).empty());
    for (Id c = 5; c <= 12; ++c) {
        double nearest = 1e9;
        for (const auto& face : p.faces)
            if (face)
                for (const auto& loop : face->loops)
                    for (const auto& u : loop)
                        nearest = std::min(nearest, step::distance(p.vertices[step::use_start(p.edges[u.edge], u)],
                                                                   points[c]));
        EXPECT_LT(nearest, kTol) << "corner " << c;
    }
}

// The unit cube's top split into a horseshoe and a pad it holds, which
// reaches the front side through the gap between the horseshoe's tips: the
// gap's side on the front, from D to K, is shorter than the tolerance.
// Merging D and K would make the horseshoe's loop pass the kept one twice (a
// pinched face, malformed and with no triangles to fall back to), so the edge
// is left short. A pad turned against its triangles falls back to facets
// that keep the short edge as the side it is: both its ends are corners.
TEST(SoundModel, ShortEdgeIsNotMergedWhereItWouldPinchAFace) {
    constexpr double w = 0.004;
    for (const bool turned : {false, true}) {
        SCOPED_TRACE(turned ? "pad turned against its triangles" : "pad as it is");
        //                        0 .. 7: the cube's corners
        Polyhedron p(qel::facet::Points{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1},
                                        // D, K, then the pad's other corners
                                        {0.5, 0, 1}, {0.5 + w, 0, 1}, {0.7, 0.3, 1}, {0.7, 0.7, 1}, {0.3, 0.7, 1}, {0.3, 0.3, 1}});
        const auto plane = [](step::Vec3 o, step::Vec3 n) { return step::Plane{o, n}; };
        const Id pad_tris = p.triangles.size();
        for (const auto& [a, b, c] : {std::tuple{11, 12, 13}, {11, 13, 8}, {11, 8, 9}, {11, 9, 10}})
            p.triangles.push_back(qel::facet::triangle_of(a, b, c));
        qel::facet::add_face_from_nodes(p, plane({0, 0, 0}, {0, 0, -1}), {{0, 3, 2, 1}}, {});
        const Id horseshoe =
            qel::facet::add_face_from_nodes(p, plane({0, 0, 1}, {0, 0, 1}), {{4, 8, 13, 12, 11, 10, 9, 5, 6, 7}}, {});
        const Id pad = qel::facet::add_face_from_nodes(p, plane({0, 0, 1}, {0, 0, 1}), {{8, 9, 10, 11, 12, 13}},
                                                       {pad_tris, pad_tris + 1, pad_tris + 2, pad_tris + 3});
        qel::facet::add_face_from_nodes(p, plane({0, 0, 0}, {0, -1, 0}), {{0, 1, 5, 9, 8, 4}}, {});
        qel::facet::add_face_from_nodes(p, plane({0, 1, 0}, {0, 1, 0}), {{2, 3, 7, 6}}, {});
        qel::facet::add_face_from_nodes(p, plane({0, 0, 0}, {-1, 0, 0}), {{0, 4, 7, 3}}, {});
        qel::facet::add_face_from_nodes(p, plane({1, 0, 0}, {1, 0, 0}), {{1, 2, 6, 5}}, {});
        ASSERT_TRUE(qel::facet::bad_edges(p.faces).empty());
        ASSERT_EQ(qel::facet::short_edges(p, kTol).size(), 1u);
        if (turned) {
            qel::facet::face_mut(p, pad).sense = false;
            ASSERT_EQ(qel::facet::faces_against_neighbours(p), std::vector<Id>{pad});
        }
        const qel::facet::SoundReport r = qel::facet::make_sound(p, kTol);
        EXPECT_EQ(r.merged_edges, 0u);
        EXPECT_EQ(r.malformed, 0u);
        EXPECT_EQ(r.fell_back, turned ? 1u : 0u);
        EXPECT_EQ(p.faces[pad].has_value(), !turned);
        EXPECT_TRUE(qel::facet::faces_passing_a_vertex_twice(p).empty());
        EXPECT_TRUE(qel::facet::faces_against_neighbours(p).empty());
        EXPECT_TRUE(p.faces[horseshoe].has_value());
        EXPECT_EQ(std::count(r.left.begin(), r.left.end(), horseshoe), 0);
        EXPECT_EQ(qel::facet::short_edges(p, kTol).size(), 1u);
        EXPECT_TRUE(qel::facet::bad_edges(p.faces).empty());
        if (!qel::test::step_check_available()) continue;
        const step::Brep brep{p.vertices, p.edges, qel::facet::copy_face(p)};
        const qel::test::StepReport read = qel::test::step_check(step::write_step(brep, "horseshoe", kTol));
        EXPECT_TRUE(read.valid) << read.output;
        EXPECT_TRUE(read.closed);
        EXPECT_NEAR(read.volume, 1, 1e-9);
    }
}

// The fall-back refuses, changing nothing, where the facets would not be sound
// or would not close the shell: a triangle another face also holds, a side
// shorter than the tolerance.
TEST(SoundModel, FallBackRefusesWhatWouldNotBeSound) {
    {
        Polyhedron p = qel::test::cube_polyhedron();
        p.tris[0].push_back(p.tris[kTop][0]);
        const Polyhedron before = qel::facet::clone_polyhedron(p);
        EXPECT_FALSE(qel::facet::fall_back_to_facets(p, kTop, kTol));
        EXPECT_TRUE(qel::test::same_solid(p, before));
    }
    {
        Polyhedron p = qel::test::cube_polyhedron(0.005);
        const Polyhedron before = qel::facet::clone_polyhedron(p);
        EXPECT_FALSE(qel::facet::fall_back_to_facets(p, kTop, kTol));
        EXPECT_TRUE(qel::test::same_solid(p, before));
        EXPECT_TRUE(qel::facet::fall_back_to_facets(p, kTop, kTol / 10));
        EXPECT_TRUE(qel::facet::bad_edges(p.faces).empty());
    }
}

// The unit cube with its top face (the square 4 5 6 7 at z = 1) meshed anew
// around two inner points `gap` apart, and with `border` points `gap` apart
// along its front side 4-5 (y = 0) from x = 0.4: a mesh with sides shorter
// than the tolerance, inside the face and on its border. The front face's
// loop does not pass the border points: the top face's border run does.
Polyhedron cube_with_short_top_sides(double gap, int border) {
    Polyhedron p = qel::test::cube_polyhedron();
    const auto point = [&](double x, double y) {
        p.vertices.push_back({x, y, 1});
        return p.vertices.size() - 1;
    };
    // The top face's border, anticlockwise seen from above: 4, the border
    // points, 5, 6, 7.
    std::vector<Id> ring{4};
    for (int k = 0; k < border; ++k) ring.push_back(point(0.4 + k * gap, 0));
    for (const Id v : {5, 6, 7}) ring.push_back(v);
    const Id inner = point(0.5, 0.5), beside = point(0.5 + gap, 0.5 + 0.3 * gap);
    std::vector<Id> tris;
    const auto add = [&](Id a, Id b, Id c) {
        // Wound to face up (+z).
        const step::Vec3 n = step::cross(step::sub(p.vertices[b], p.vertices[a]), step::sub(p.vertices[c], p.vertices[a]));
        p.triangles.push_back(n[2] > 0 ? qel::facet::triangle_of(a, b, c) : qel::facet::triangle_of(a, c, b));
        tris.push_back(p.triangles.size() - 1);
    };
    // Sides from 7 round to 5 fan to the inner point, 5-6-7 to the one
    // beside it; the two meet in the sliver pair across the short side.
    const std::size_t at5 = ring.size() - 3;
    for (std::size_t i = 0; i < ring.size(); ++i) add(ring[i], ring[(i + 1) % ring.size()], i >= at5 && i < at5 + 2 ? beside : inner);
    add(5, beside, inner);
    add(7, inner, beside);
    p.tris[kTop] = tris;
    return p;
}

// A face the check names whose mesh triangles have sides shorter than the
// tolerance, inside and along the border, still falls back: the short sides
// are collapsed (a border point into the one beside it, the front face's loop
// then skipping it), no facet has a side shorter than the tolerance, the
// solid passes every check and a STEP reader takes it as a valid closed solid.
// Five border points 0.004 apart merge no further than the tolerance allows.
TEST(SoundModel, FallBackCollapsesShortSidesOfItsTriangles) {
    const struct {
        const char* name;
        double gap;
        int border;
    } cases[] = {
        {"sliver inside", 0.004, 0},
        {"short border side", 0.004, 2},
        {"run of short border sides", 0.004, 5},
        {"sides just short", 0.0099, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Polyhedron p = cube_with_short_top_sides(c.gap, c.border);
        const std::vector<Id> top_tris = p.tris[kTop];
        ASSERT_TRUE(all_faults(p).empty());
        qel::facet::face_mut(p, kTop).sense = false;
        ASSERT_EQ(qel::facet::faces_against_neighbours(p), std::vector<Id>{kTop});
        const qel::facet::SoundReport r = qel::facet::make_sound(p, kTol);
        EXPECT_EQ(r.fell_back, 1u);
        EXPECT_TRUE(r.left.empty());
        EXPECT_FALSE(p.faces[kTop].has_value());
        EXPECT_TRUE(all_faults(p).empty());
        EXPECT_TRUE(qel::facet::short_edges(p, kTol).empty());
        EXPECT_TRUE(qel::facet::bad_edges(p.faces).empty());
        // Every mesh triangle of the top face is still held, once.
        std::vector<int> held(p.triangles.size(), 0);
        for (Id f = 0; f < p.faces.size(); ++f)
            if (p.faces[f])
                for (const Id t : p.tris[f]) ++held[t];
        for (const Id t : top_tris) EXPECT_EQ(held[t], 1) << t;
        if (!qel::test::step_check_available()) continue;
        const step::Brep brep{p.vertices, p.edges, qel::facet::copy_face(p)};
        const qel::test::StepReport read = qel::test::step_check(step::write_step(brep, "short sides", kTol));
        EXPECT_TRUE(read.valid) << read.output;
        EXPECT_TRUE(read.closed);
        EXPECT_NEAR(read.volume, 1, 1e-9);
    }
}

// Two faces whose triangles meet along the mesh side m-x, with a face g
// between them in the model along a-m-b (x lies on g's side of that line).
// Put back to facets one after the other, each lays its triangles' border
// into g's loop: a-x-m from the first, m-x-b from the second. g must not go
// out to m and back: the side m-x is then the two facets' alone.
TEST(SoundModel, FallBacksMeetingAcrossANeighbourLeaveItNoSpike) {
    //                          a       m       b       x         c        d        e       h
    Polyhedron p(qel::facet::Points{{0, 0, 0}, {2, 0, 0}, {4, 0, 0}, {2, 0.5, 0}, {1, -1, 0}, {3, -1, 0}, {4, 2, 0}, {0, 2, 0}});
    const step::Surface plane = step::Plane{{0, 0, 0}, {0, 0, 1}};
    const auto tri = [&](Id u, Id v, Id w) {
        p.triangles.push_back(qel::facet::triangle_of(u, v, w));
        return p.triangles.size() - 1;
    };
    const std::vector<Id> first_tris{tri(0, 4, 1), tri(0, 1, 3)}, second_tris{tri(1, 5, 2), tri(1, 2, 3)};
    const Id first = qel::facet::add_face_from_nodes(p, plane, {{0, 4, 1}}, first_tris);
    const Id second = qel::facet::add_face_from_nodes(p, plane, {{1, 5, 2}}, second_tris);
    const Id g = qel::facet::add_face_from_nodes(p, plane, {{0, 1, 2, 6, 7}}, {});
    ASSERT_TRUE(qel::facet::fall_back_to_facets(p, first, kTol));
    ASSERT_TRUE(qel::facet::fall_back_to_facets(p, second, kTol));
    EXPECT_TRUE(qel::facet::faces_passing_a_vertex_twice(p).empty());
    EXPECT_TRUE(qel::facet::faces_with_open_loops(p).empty());
    std::vector<Id> g_nodes;
    for (const step::EdgeUse& u : p.faces[g]->loops[0]) g_nodes.push_back(step::use_start(p.edges[u.edge], u));
    EXPECT_EQ(g_nodes, (std::vector<Id>{0, 3, 2, 6, 7}));
    std::size_t uses_of_mx = 0;
    const Id mx = qel::facet::edge_between(p, 1, 3).edge;
    for (const auto& face : p.faces)
        if (face)
            for (const step::Loop& loop : face->loops)
                uses_of_mx += static_cast<std::size_t>(std::count_if(loop.begin(), loop.end(), [&](const step::EdgeUse& u) { return u.edge == mx; }));
    EXPECT_EQ(uses_of_mx, 2u);
}

// A node a cut placed on a mesh side without splitting the mesh: the cube's
// edge 4-5 split at a point near its middle, which the top face and the front
// face both pass but neither's triangles have. The face the check names falls
// back with the triangle along that side split at the node, whether the side
// is on its own triangles' border (top) or the neighbour's seen from the
// other side (front); the facets and the face across meet there and a reader
// takes the cube as a valid closed solid. A node farther than the tolerance
// off the side is no point of it: the fall-back refuses, changing nothing.
TEST(SoundModel, FallBackLaysALoopNodeOnItsTrianglesSide) {
    const struct {
        const char* name;
        Id face;
        step::Vec3 node;
        bool falls_back;
    } cases[] = {
        {"top, on the side", kTop, {0.4, 0, 1}, true},
        {"front, on the side", 2, {0.4, 0, 1}, true},
        {"top, off the side within the tolerance", kTop, {0.6, 0.004, 0.996}, true},
        {"front, off the side within the tolerance", 2, {0.6, 0.004, 0.996}, true},
        {"top, off the side past the tolerance", kTop, {0.5, 0.03, 1}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Polyhedron p = qel::test::cube_polyhedron();
        p.vertices.push_back(c.node);
        const Id node = p.vertices.size() - 1;
        qel::facet::split_edge(p, qel::facet::edge_between(p, 4, 5).edge, node);
        qel::facet::face_mut(p, c.face).sense = false;
        ASSERT_EQ(qel::facet::faces_against_neighbours(p), std::vector<Id>{c.face});
        const Polyhedron before = qel::facet::clone_polyhedron(p);
        ASSERT_EQ(qel::facet::fall_back_to_facets(p, c.face, kTol), c.falls_back);
        if (!c.falls_back) {
            EXPECT_TRUE(qel::test::same_solid(p, before));
            continue;
        }
        EXPECT_FALSE(p.faces[c.face].has_value());
        EXPECT_EQ(live_faces(p), 8u);  // the face's two triangles, one split in two
        EXPECT_TRUE(all_faults(p).empty());
        EXPECT_TRUE(qel::facet::short_edges(p, kTol).empty());
        EXPECT_TRUE(qel::facet::bad_edges(p.faces).empty());
        // The face across still passes the node, between 4 and 5.
        const Id across = c.face == kTop ? 2 : kTop;
        std::vector<Id> nodes;
        for (const step::EdgeUse& u : p.faces[across]->loops[0]) nodes.push_back(step::use_start(p.edges[u.edge], u));
        EXPECT_EQ(std::count(nodes.begin(), nodes.end(), node), 1);
        if (!qel::test::step_check_available()) continue;
        const step::Brep brep{p.vertices, p.edges, qel::facet::copy_face(p)};
        const qel::test::StepReport read = qel::test::step_check(step::write_step(brep, "node on a side", kTol));
        EXPECT_TRUE(read.valid) << read.output;
        EXPECT_TRUE(read.closed);
        EXPECT_NEAR(read.volume, 1, 0.01);
    }
}

// A loop node that stands in for a mesh corner: the three faces at the unit
// cube's corner 5 pass another node moved off it along the diagonal, while
// their triangles keep the corner itself. The node is a copy made after the
// mesh, or a mesh vertex of its own (as a short side's merge keeps one in
// the corner's place). No side of the top face's triangles passes near it,
// but the corner does: the top face falls back with the corner taken to the
// node, and its facets meet the faces around there. A node farther than
// twice the tolerance off the corner is no stand-in: the fall-back refuses,
// changing nothing.
TEST(SoundModel, FallBackTakesACornerToTheLoopNodeStandingInForIt) {
    const struct {
        const char* name;
        double off;  // along each axis, away from the cube
        bool in_mesh;  // the node is a vertex of the built mesh
        bool falls_back;
    } cases[] = {
        {"a copy near the corner", 0.008, false, true},
        {"a mesh vertex near the corner", 0.008, true, true},
        {"a copy past twice the tolerance", 0.02, false, false},
        {"a mesh vertex past twice the tolerance", 0.02, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Polyhedron p(qel::facet::Points{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}});
        if (!c.in_mesh) p.orig = std::make_shared<const qel::facet::Points>(p.vertices);
        p.vertices.push_back({1 + c.off, -c.off, 1 + c.off});
        if (c.in_mesh) p.orig = std::make_shared<const qel::facet::Points>(p.vertices);
        const struct {
            std::vector<Id> tri_nodes, loop;
            step::Vec3 origin, normal;
        } sides[] = {
            {{0, 3, 2, 1}, {0, 3, 2, 1}, {0, 0, 0}, {0, 0, -1}}, {{4, 5, 6, 7}, {4, 8, 6, 7}, {0, 0, 1}, {0, 0, 1}},
            {{0, 1, 5, 4}, {0, 1, 8, 4}, {0, 0, 0}, {0, -1, 0}}, {{2, 3, 7, 6}, {2, 3, 7, 6}, {0, 1, 0}, {0, 1, 0}},
            {{0, 4, 7, 3}, {0, 4, 7, 3}, {0, 0, 0}, {-1, 0, 0}}, {{1, 2, 6, 5}, {1, 2, 6, 8}, {1, 0, 0}, {1, 0, 0}},
        };
        for (const auto& side : sides) {
            const auto& n = side.tri_nodes;
            const Id t = p.triangles.size();
            p.triangles.push_back(qel::facet::triangle_of(n[0], n[1], n[2]));
            p.triangles.push_back(qel::facet::triangle_of(n[0], n[2], n[3]));
            const Id f = qel::facet::add_face_from_nodes(p, step::Plane{side.origin, side.normal}, {side.loop}, {t, t + 1});
            qel::facet::face_mut(p, f).sense = true;
        }
        const Polyhedron before = qel::facet::clone_polyhedron(p);
        ASSERT_EQ(qel::facet::fall_back_to_facets(p, kTop, kTol), c.falls_back);
        if (!c.falls_back) {
            EXPECT_TRUE(qel::test::same_solid(p, before));
            continue;
        }
        EXPECT_EQ(live_faces(p), 7u);
        EXPECT_TRUE(all_faults(p).empty());
        EXPECT_TRUE(qel::facet::bad_edges(p.faces).empty());
        for (const auto& face : p.faces) {
            if (!face) continue;
            for (const step::EdgeUse& u : face->loops[0]) EXPECT_NE(step::use_start(p.edges[u.edge], u), 5u);
        }
        if (!qel::test::step_check_available()) continue;
        const step::Brep brep{p.vertices, p.edges, qel::facet::copy_face(p)};
        const qel::test::StepReport read = qel::test::step_check(step::write_step(brep, "corner stand-in", kTol));
        EXPECT_TRUE(read.valid) << read.output;
        EXPECT_TRUE(read.closed);
        EXPECT_NEAR(read.volume, 1, 0.03);
    }
}

// Two straight edges over the same two nodes. The unit cube's top is a face
// over the triangle 4 6 7 whose loop still runs 4 5 6 7; a thin face f holds
// the triangle 4 5 6 and runs 6 to 5 along a second line beside the top's
// side 5 6 and back along the right face's. The top meets the front face
// along a second line 4 5 too, not the one between the two nodes that the
// fall-back lays runs with. When f falls back, its run 5 4 6 goes into the
// top's loop back along the top's own side 4 5: the front face's line gives
// way to the run's, so that the top's loop drops the pair instead of passing
// 4 twice, and the cube reads back valid and closed.
TEST(SoundModel, FallBackRunBackAlongASecondLineOverTheSameNodesLeavesNoPinch) {
    Polyhedron p(qel::facet::Points{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}});
    const auto add = [&](std::vector<Id> loop, std::vector<std::array<Id, 3>> tris, step::Vec3 origin, step::Vec3 normal) {
        std::vector<Id> ids;
        for (const auto& t : tris) {
            ids.push_back(p.triangles.size());
            p.triangles.push_back(qel::facet::triangle_of(t[0], t[1], t[2]));
        }
        const Id f = qel::facet::add_face_from_nodes(p, step::Plane{origin, normal}, {std::move(loop)}, ids);
        qel::facet::face_mut(p, f).sense = true;
        return f;
    };
    add({0, 3, 2, 1}, {{0, 3, 2}, {0, 2, 1}}, {0, 0, 0}, {0, 0, -1});
    const Id front = add({0, 1, 5, 4}, {{0, 1, 5}, {0, 5, 4}}, {0, 0, 0}, {0, -1, 0});
    add({2, 3, 7, 6}, {{2, 3, 7}, {2, 7, 6}}, {0, 1, 0}, {0, 1, 0});
    add({0, 4, 7, 3}, {{0, 4, 7}, {0, 7, 3}}, {0, 0, 0}, {-1, 0, 0});
    add({1, 2, 6, 5}, {{1, 2, 6}, {1, 6, 5}}, {1, 0, 0}, {1, 0, 0});
    const Id top = add({4, 5, 6, 7}, {{4, 6, 7}}, {0, 0, 1}, {0, 0, 1});
    const Id f = add({4, 5, 6}, {{4, 5, 6}}, {0, 0, 1}, {0, 0, 1});
    // Second lines over 4 5 (top and front) and 5 6 (top and f).
    const step::EdgeUse side45 = qel::facet::edge_between(p, 4, 5), side56 = qel::facet::edge_between(p, 5, 6);
    const auto second = [&](Id of) {
        p.edges.push_back(p.edges[of]);
        return static_cast<std::uint32_t>(p.edges.size() - 1);
    };
    const std::uint32_t line45 = second(side45.edge), line56 = second(side56.edge);
    for (const Id g : {front, top})
        for (step::EdgeUse& u : qel::facet::face_mut(p, g).loops[0])
            if (u.edge == side45.edge) u.edge = line45;
    for (step::EdgeUse& u : qel::facet::face_mut(p, top).loops[0])
        if (u.edge == side56.edge) u.edge = line56;
    const bool forward56 = p.edges[line56].a == 5;  // line56 runs from 5 to 6
    qel::facet::face_mut(p, f).loops = {{{line56, !forward56}, {side56.edge, forward56}}};
    ASSERT_TRUE(qel::facet::fall_back_to_facets(p, f, kTol));
    EXPECT_TRUE(all_faults(p).empty());
    EXPECT_TRUE(qel::facet::bad_edges(p.faces).empty());
    EXPECT_EQ(p.faces[top]->loops[0].size(), 3u);  // 4 6 7, as its triangle
    if (!qel::test::step_check_available()) return;
    const step::Brep brep{p.vertices, p.edges, qel::facet::copy_face(p)};
    const qel::test::StepReport read = qel::test::step_check(step::write_step(brep, "second lines", kTol));
    EXPECT_TRUE(read.valid) << read.output;
    EXPECT_TRUE(read.closed);
    EXPECT_NEAR(read.volume, 1, 1e-9);
}

// A tiny hole x z y in the cube's top face, filled by a second face, with the
// side x-y shorter than the tolerance: merging its ends would run the hole's
// other two sides over each other, and the top face's triangles do not reach
// the hole, so neither face can fall back. On the same plane the two are
// merged into one face, the hole's sides going with the border between them,
// and the cube is sound again. A filling face on a plane tilted 0.2 rad, its
// corners still within the tolerance of the top, is another surface: the two
// stay as they are.
TEST(SoundModel, FacesOfOneSurfaceMergeAcrossAShortEdgeTheyShare) {
    const struct {
        const char* name;
        step::Vec3 normal;
        bool merged;
    } cases[] = {
        {"same plane", {0, 0, 1}, true},
        {"tilted plane", step::normalized({0, 0.2, 1}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Polyhedron p = qel::test::cube_polyhedron();
        const std::size_t live = live_faces(p);
        const auto point = [&](double x, double y) {
            p.vertices.push_back({x, y, 1});
            return p.vertices.size() - 1;
        };
        const Id x = point(0.5, 0.5), y = point(0.504, 0.5), z = point(0.502, 0.52);
        step::Face& top = qel::facet::face_mut(p, kTop);
        top.loops.push_back({qel::facet::edge_between(p, x, z), qel::facet::edge_between(p, z, y), qel::facet::edge_between(p, y, x)});
        const Id filling = qel::facet::add_face_from_nodes(p, step::Plane{{0.5, 0.5, 1}, c.normal}, {{x, y, z}}, {});
        ASSERT_TRUE(all_faults(p).empty());
        ASSERT_EQ(qel::facet::short_edges(p, kTol).size(), 1u);
        const qel::facet::SoundReport r = qel::facet::make_sound(p, kTol);
        EXPECT_EQ(r.merged_faces, c.merged ? 1u : 0u);
        EXPECT_EQ(r.fell_back, 0u);
        EXPECT_TRUE(qel::facet::bad_edges(p.faces).empty());
        if (!c.merged) {
            EXPECT_EQ(r.left, (std::vector<Id>{kTop, filling}));
            continue;
        }
        EXPECT_TRUE(r.left.empty());
        EXPECT_EQ(live_faces(p), live);
        EXPECT_TRUE(all_faults(p).empty());
        EXPECT_TRUE(qel::facet::short_edges(p, kTol).empty());
    }
}

// Nodes left off the surfaces of their faces go where those surfaces meet: a
// cube corner pushed off its three planes goes back onto the corner, and the
// top corners of a cube whose top face is a shallow cylinder go down onto it
// along their side planes' common line. A corner whose planes meet farther
// than the tolerance away stays where it is. A reader then
// trims every face by edges that lie on it, and the solid's volume is the
// cube's.
TEST(SoundModel, NodesGoWhereTheirSurfacesMeet) {
    const double r = 50, sag = r - std::sqrt(r * r - 0.25);  // the cylinder below the top corners
    const struct {
        const char* name;
        step::Vec3 push;   // added to corner 6
        bool curved_top;   // the top face on a cylinder along x through (y 0.5, z 1)
        std::uint64_t settled;
    } cases[] = {
        {"corner off its planes", {0.004, -0.003, 0.002}, false, 1},
        {"corners above a curved top", {0, 0, 0}, true, 4},
        {"corner too far from where its planes meet", {0.009, 0.009, 0.009}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Polyhedron p = qel::test::cube_polyhedron();
        p.vertices[6] = step::add(p.vertices[6], c.push);
        if (c.curved_top) qel::facet::face_mut(p, kTop).surface = step::Cylinder{{0, 0.5, 1 - r}, {1, 0, 0}, r};
        const step::Vec3 before = p.vertices[6];
        const qel::facet::SoundReport report = qel::facet::make_sound(p, kTol);
        EXPECT_EQ(report.settled_nodes, c.settled);
        EXPECT_EQ(report.fell_back, 0u);
        EXPECT_TRUE(all_faults(p).empty());
        if (c.settled == 0) {
            EXPECT_EQ(p.vertices[6], before);
            continue;
        }
        const double top = c.curved_top ? 1 - sag : 1;
        for (const Id v : {4, 5, 6, 7}) {
            const step::Vec3 corner{v == 5 || v == 6 ? 1.0 : 0.0, v == 6 || v == 7 ? 1.0 : 0.0, top};
            EXPECT_LT(step::distance(p.vertices[v], corner), 1e-3 * kTol) << v;
        }
        if (c.curved_top || !qel::test::step_check_available()) continue;
        const step::Brep brep{p.vertices, p.edges, qel::facet::copy_face(p)};
        const qel::test::StepReport read = qel::test::step_check(step::write_step(brep, "settled", kTol));
        EXPECT_TRUE(read.valid) << read.output;
        EXPECT_NEAR(read.volume, 1, 1e-9);
    }
}

// Faults planted on a prism over n outline points, on faces far apart in id:
// two top nodes swapped (the top cap's loop crosses, the sides there twist)
// and three sides turned against their triangles.
std::vector<Id> turned_sides(std::size_t n) { return {2 + n / 10, 2 + n / 2, 2 + 9 * n / 10}; }

Polyhedron planted_prism(std::size_t n) {
    Polyhedron p = qel::test::prism_polyhedron(qel::test::cam_outline(n), 1);
    std::swap(p.vertices[n + 5], p.vertices[n + 6]);
    for (const Id side : turned_sides(n)) qel::facet::face_mut(p, side).sense = false;
    return p;
}

std::vector<std::vector<Id>> face_checks(const Polyhedron& p) {
    return {qel::facet::faces_with_misplaced_loops(p), qel::facet::faces_against_neighbours(p),
            qel::facet::faces_with_crossing_loops(p, kTol), qel::facet::faces_touching_their_own_edges(p, kTol)};
}

// At 1,024 outline points the faces weigh enough in all for their checks to
// go to the workers; at 4,096 each cap is heavy enough to be checked on the
// calling thread while the sides go to the workers. Every check names the
// same faces in the same order whatever the worker count, and the mend (at
// 512 points, still on the workers) leaves the same solid.
TEST(SoundModel, ChecksAndMendOnTheWorkersMatchTheOneThreadRun) {
    for (const std::size_t n : {1024, 4096}) {
        SCOPED_TRACE(n);
        std::vector<std::vector<Id>> expected;
        for (const char* threads : {"1", "3", "8"}) {
            SCOPED_TRACE(threads);
            const qel::test::ScopedEnv env("QF_THREADS", threads);
            const std::vector<std::vector<Id>> found = face_checks(planted_prism(n));
            if (expected.empty()) {
                expected = found;
                EXPECT_TRUE(found[0].empty());
                EXPECT_EQ(found[1], turned_sides(n));
                EXPECT_EQ(found[2], (std::vector<Id>{1, 7}));
                // Both caps and runs of sides far apart touch their own edges.
                const std::vector<Id>& touching = found[3];
                EXPECT_TRUE(std::is_sorted(touching.begin(), touching.end()));
                ASSERT_GE(touching.size(), 4u);
                EXPECT_EQ(touching[0], 0u);
                EXPECT_EQ(touching[1], 1u);
                EXPECT_GT(touching.back(), 2 + n / 4);
            }
            EXPECT_EQ(found, expected);
        }
    }
    qel::facet::SoundReport expected_report;
    Polyhedron expected_mended;
    for (const char* threads : {"1", "3", "8"}) {
        SCOPED_TRACE(threads);
        const qel::test::ScopedEnv env("QF_THREADS", threads);
        Polyhedron p = planted_prism(512);
        const qel::facet::SoundReport report = qel::facet::make_sound(p, kTol);
        if (threads[0] == '1') {
            EXPECT_GE(report.fell_back, 4u);
            expected_report = report;
            expected_mended = std::move(p);
            continue;
        }
        EXPECT_EQ(report.fell_back, expected_report.fell_back);
        EXPECT_EQ(report.merged_edges, expected_report.merged_edges);
        EXPECT_EQ(report.settled_nodes, expected_report.settled_nodes);
        EXPECT_EQ(report.left, expected_report.left);
        std::string what;
        EXPECT_TRUE(qel::test::same_solid(p, expected_mended, &what)) << what;
    }
}

}  // namespace
}  // namespace facet_sound_model_test
