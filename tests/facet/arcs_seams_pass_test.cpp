#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "qel/facet/arcs/arc_seams.hpp"
#include "qel/facet/arcs/arc_seams_core.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "scoped_env.hpp"
#include "seam_solids.hpp"
#include "solid_builders.hpp"
#include "step_check.hpp"
#include "trace_capture.hpp"
#include "qel/step/step_writer.hpp"
#include "qel/facet/polyhedron.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_arcs_seams_pass_test {

namespace {

using namespace qel::facet;
using namespace qel::step;

constexpr double kTol = 0.01;

// A square plate |x|, |y| <= 10, 0 <= z <= 4, drilled through by a hole of
// radius 4 about the z axis. Each rim has `sides` nodes; each plate edge along
// the top and bottom carries sides / 4 - 1 extra nodes, one across from each
// rim node. Faces: 0 top, 1 bottom, 2..5 the sides x = 10, y = 10, x = -10,
// y = -10, 6 the hole's wall; with `split_wall` the wall's second half (nodes
// sides / 2 to sides) is face 7.
Polyhedron drilled_plate(unsigned sides = 48, bool split_wall = false) {
    const double half = 10, height = 4, radius = 4;
    const unsigned per_side = sides / 4;
    Points v;
    std::vector<Vec3> outer;
    for (unsigned i = 0; i < sides; ++i) {
        // Around the square from (10, -10), counter-clockwise seen from above.
        const unsigned side = i / per_side;
        const double s = -half + 2 * half * (i % per_side) / per_side;
        const Vec3 q = side == 0 ? Vec3{half, s, 0} : side == 1 ? Vec3{-s, half, 0} : side == 2 ? Vec3{-half, -s, 0}
                                                                                               : Vec3{s, -half, 0};
        outer.push_back(q);
    }
    // Rings: outer bottom, outer top, rim bottom, rim top.
    for (const double z : {0.0, height})
        for (const Vec3& q : outer) v.push_back({q[0], q[1], z});
    for (const double z : {0.0, height})
        for (const Vec3& q : outer) {
            const double a = std::atan2(q[1], q[0]);
            v.push_back({radius * std::cos(a), radius * std::sin(a), z});
        }
    const auto id = [&](unsigned ring, unsigned i) { return Id{ring * sides + i % sides}; };
    std::vector<Triangle> tris;
    std::vector<unsigned> labels;
    // Adds the triangle turned so that its normal agrees with `out`.
    const auto tri = [&](Id a, Id b, Id c, const Vec3& out, unsigned label) {
        const Vec3 n = cross(sub(v[b], v[a]), sub(v[c], v[a]));
        if (dot(n, out) < 0) std::swap(b, c);
        tris.push_back(qel::facet::triangle_of(a, b, c));
        labels.push_back(label);
    };
    for (unsigned i = 0; i < sides; ++i) {
        const unsigned j = i + 1;
        // Top and bottom annuli.
        tri(id(1, i), id(1, j), id(3, j), {0, 0, 1}, 0);
        tri(id(1, i), id(3, j), id(3, i), {0, 0, 1}, 0);
        tri(id(0, i), id(0, j), id(2, j), {0, 0, -1}, 1);
        tri(id(0, i), id(2, j), id(2, i), {0, 0, -1}, 1);
        // The plate's sides.
        const unsigned side = i / per_side;
        const Vec3 out = side == 0 ? Vec3{1, 0, 0} : side == 1 ? Vec3{0, 1, 0} : side == 2 ? Vec3{-1, 0, 0} : Vec3{0, -1, 0};
        tri(id(0, i), id(0, j), id(1, j), out, 2 + side);
        tri(id(0, i), id(1, j), id(1, i), out, 2 + side);
        // The wall faces the axis.
        const Vec3 in = scale(add(v[id(2, i)], v[id(2, j)]), -1.0);
        const unsigned wall = split_wall && 2 * i >= sides ? 7 : 6;
        tri(id(2, i), id(2, j), id(3, j), in, wall);
        tri(id(2, i), id(3, j), id(3, i), in, wall);
    }
    std::vector<Surface> surfaces{Plane{{0, 0, height}, {0, 0, 1}}, Plane{{0, 0, 0}, {0, 0, -1}},
                                        Plane{{half, 0, 0}, {1, 0, 0}},    Plane{{0, half, 0}, {0, 1, 0}},
                                        Plane{{-half, 0, 0}, {-1, 0, 0}},  Plane{{0, -half, 0}, {0, -1, 0}},
                                        Cylinder{{0, 0, 0}, {0, 0, 1}, radius}};
    if (split_wall) surfaces.push_back(surfaces.back());
    return qel::test::labelled_solid(std::move(v), std::move(tris), labels, surfaces);
}

// A round bar of radius 2 about the z axis from z = 0 to the plane z = 5 + x,
// `around` nodes round: faces 0 and 1 the two halves of its side (nodes 0 to
// around / 2, then the rest), 2 the bottom, 3 the slanted top.
Polyhedron slanted_bar(unsigned around = 48) {
    const auto point = [&](unsigned i, unsigned j) {
        const double a = 2 * std::numbers::pi * i / around;
        const double x = 2 * std::cos(a), y = 2 * std::sin(a);
        return Vec3{x, y, j == 0 ? 0.0 : 5 + x};
    };
    qel::test::TubeMesh mesh = qel::test::tube_mesh(around, 2, point);
    std::vector<unsigned> labels;
    for (unsigned i = 0; i < around; ++i) labels.insert(labels.end(), 2, 2 * i < around ? 0 : 1);
    const Id bottom = mesh.vertices.size(), top = bottom + 1;
    mesh.vertices.push_back({0, 0, 0});
    mesh.vertices.push_back({0, 0, 5});
    for (unsigned i = 0; i < around; ++i) {
        mesh.triangles.push_back(qel::facet::triangle_of(mesh.node(i + 1, 0), mesh.node(i, 0), bottom));
        labels.push_back(2);
        mesh.triangles.push_back(qel::facet::triangle_of(mesh.node(i, 1), mesh.node(i + 1, 1), top));
        labels.push_back(3);
    }
    const Vec3 up = normalized({-1, 0, 1});
    const Surface side = Cylinder{{0, 0, 0}, {0, 0, 1}, 2};
    return qel::test::labelled_solid(mesh.vertices, mesh.triangles, labels,
                                     {side, side, Plane{{0, 0, 0}, {0, 0, -1}}, Plane{{0, 0, 5}, up}});
}

std::size_t count_kind(const Polyhedron& p, std::size_t kind) {
    const EdgeFaces ef = edge_faces(p.faces);
    std::size_t n = 0;
    for (const auto& [e, uses] : ef) n += p.edges[e].curve.index() == kind;
    return n;
}

TEST(ArcsSeamsPass, DrilledPlateGetsLinesAndTwoRims) {
    Polyhedron p = drilled_plate();
    EXPECT_EQ(arc_seams(p, kTol), 14u);
    const EdgeFaces ef = edge_faces(p.faces);
    EXPECT_EQ(ef.size(), 14u);
    EXPECT_EQ(count_kind(p, 0), 12u);  // Line
    EXPECT_EQ(count_kind(p, 1), 2u);   // Circle
    for (const Id f : {Id{0}, Id{1}}) {
        const Face& face = *p.faces[f];
        ASSERT_EQ(face.loops.size(), 2u);
        ASSERT_EQ(face.loops[1].size(), 1u);
        // The rim circle runs the way the plate's hole loop ran: clockwise seen
        // from outside the plate, so its axis points into the plate.
        const auto& rim = get<Circle>(p.edges[face.loops[1][0].edge].curve);
        EXPECT_EQ(rim.axis[2], f == 0 ? -1.0 : 1.0);
    }
    EXPECT_EQ(p.faces[6]->loops.size(), 2u);
    if (!qel::test::step_check_available()) return;
    const Brep brep{p.vertices, p.edges, copy_face(p)};
    const auto report = qel::test::step_check(write_step(brep, "plate", kTol));
    EXPECT_TRUE(report.valid && report.closed) << report.output;
    EXPECT_EQ(report.solids, 1);
    EXPECT_NEAR(report.volume, 1600 - 64 * std::numbers::pi, 0.01);
}

// Curve kinds by variant index: Line, Circle, Arc, Spline.
using KindCounts = std::array<std::size_t, 4>;

TEST(ArcsSeamsPass, RunsTakeTheirCurves) {
    struct Case {
        const char* what;
        Polyhedron (*model)();
        std::uint64_t applied;
        KindCounts kinds;
    };
    const Case cases[] = {
        // Two-edge runs between square plate faces become Lines.
        {"octagon hole", [] { return drilled_plate(8); }, 14, {12, 2, 0, 0}},
        // The two-edge rims of a split wall stay: no line there, and short
        // runs take nothing else.
        {"square hole, split wall", [] { return drilled_plate(4, true); }, 12, {22, 0, 0, 0}},
        // A rim split in two becomes two Arcs of one circle, which meet only
        // at their ends.
        {"split wall", [] { return drilled_plate(48, true); }, 16, {14, 0, 4, 0}},
        // A slanted cut gets one spline per half of its rim; the flat end as
        // the split rim above.
        {"slanted bar", [] { return slanted_bar(); }, 4, {2, 0, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Polyhedron p = c.model();
        EXPECT_EQ(arc_seams(p, kTol), c.applied);
        KindCounts kinds{};
        for (std::size_t k = 0; k < 4; ++k) kinds[k] = count_kind(p, k);
        EXPECT_EQ(kinds, c.kinds);
    }
}
}  // namespace

namespace {

TEST(ArcsSeamsPass, UndoneRunIsTriedOnceMoreThenLeft) {
    // The second half of the wall lies on a cylinder 3 tol too wide: its rim
    // nodes would have to move too far onto the circle.
    Polyhedron p = drilled_plate(48, true);
    std::get<Cylinder>(face_mut(p, 7).surface).r += 3 * kTol;
    std::uint64_t applied = 0;
    const std::string out = qel::test::traced([&] { applied = arc_seams(p, kTol); });
    EXPECT_EQ(applied, 14u);
    for (const char* rim : {"arc_seams 0|7 ", "arc_seams 1|7 "})
        EXPECT_EQ(qel::test::count_of(out, std::string(rim) + "24 edges: undone (suspects, edges off, nodes off, folds, "
                                                               "crosses: [false, false, true, false, false])"),
                  2u);
    // Nothing was excluded, so one round did it all.
    EXPECT_EQ(qel::test::count_of(out, "again without them"), 0u);
}

TEST(ArcsSeamsPass, ExcludedRunIsNotTried) {
    Polyhedron p = drilled_plate(8);
    const EdgeFaces ef = edge_faces(p.faces);
    RunKeys rim;
    for (const qel::facet::SeamRun& run : collect_runs(p, ef, node_edges_of(p, ef)))
        if (run.face_a == 0 && run.face_b == 6) rim.insert(run.key());
    ASSERT_EQ(rim.size(), 1u);
    SeamOutcome outcome;
    const std::string out = qel::test::traced([&] { outcome = arc_seams_core(p, kTol, rim); });
    EXPECT_EQ(outcome.count, 13u);
    EXPECT_EQ(out.find("0|6"), std::string::npos);
    EXPECT_TRUE(outcome.excluded.empty());
    EXPECT_EQ(outcome.applied.size(), 13u);
    for (const AppliedRun& run : outcome.applied) EXPECT_FALSE(run.face_a == 0 && run.face_b == 6);
    // Every applied run moved its two end nodes.
    std::size_t moved = 0;
    for (const auto& [node, keys] : outcome.moved_nodes) moved += keys.size();
    EXPECT_EQ(moved, 26u);
}

TEST(ArcsSeamsPass, ModelWithoutFacesGivesNothing) {
    Polyhedron p;
    EXPECT_EQ(arc_seams(p, kTol), 0u);
    EXPECT_TRUE(p.edges.empty());
    EXPECT_TRUE(p.faces.empty());
}

}  // namespace
// The rounds around rounds made for the purpose, on a unit cube: each round
// sees the runs left out so far and may report more, or change the model.
namespace rounds {

std::vector<RunKeys> seen;  // what each round was told to leave out
qel::step::Vec3 lift{0, 0, 0};

// Moves vertex 6 by `lift` and reports one more run to leave out per round
// up to `excluding` rounds, then applies 3.
std::size_t excluding = 0;
SeamOutcome excluding_round(Polyhedron& p, double, const RunKeys& excluded) {
    seen.push_back(excluded);
    p.vertices[6] = qel::step::add(p.vertices[6], lift);
    SeamOutcome out;
    if (seen.size() <= excluding) out.excluded = {Id(10 + seen.size())};
    out.count = 3;
    return out;
}

// Puts face 0 (the bottom) on an upright plane, where its outline folds back
// on itself; with `lift`, also moves vertex 0 so that the bottom's outline crosses
// itself. No run and no moved node is reported.
SeamOutcome breaking_round(Polyhedron& p, double, const RunKeys& excluded) {
    seen.push_back(excluded);
    face_mut(p, 0).surface = Plane{{0, 0, 0}, normalized({1, 1, 0})};
    p.vertices[0] = qel::step::add(p.vertices[0], lift);
    SeamOutcome out;
    out.count = 2;
    return out;
}

struct Run {
    std::uint64_t applied = 0;
    std::string trace;
};

Run run(Polyhedron& p, SeamRound round, std::size_t exclude, qel::step::Vec3 moved) {
    seen.clear();
    excluding = exclude;
    lift = moved;
    Run r;
    r.trace = qel::test::traced([&] { r.applied = arc_seams_rounds(p, kTol, round); });
    return r;
}

}  // namespace rounds

TEST(ArcsSeamsPass, RoundsLeaveOutWhatEachRoundReports) {
    const Polyhedron cube = qel::test::cube_polyhedron(1.0);
    // Two rounds report a run each: the third starts afresh without both.
    Polyhedron p = qel::test::cube_polyhedron(1.0);
    const auto r = rounds::run(p, rounds::excluding_round, 2, {0, 0, 0.001});
    EXPECT_EQ(r.applied, 3u);
    EXPECT_EQ(rounds::seen, (std::vector<RunKeys>{{}, {11}, {11, 12}}));
    EXPECT_EQ(qel::test::count_of(r.trace, "again without them"), 2u) << r.trace;
    EXPECT_NE(r.trace.find("arc_seams: runs [12] drag edges off or break a face, again without them"), std::string::npos)
        << r.trace;
    EXPECT_NEAR(p.vertices[6][2], cube.vertices[6][2] + 0.001, 1e-12);  // only the last round's change stays
    // Six rounds that all report runs: nothing is kept.
    Polyhedron q = qel::test::cube_polyhedron(1.0);
    const auto six = rounds::run(q, rounds::excluding_round, 100, {0, 0, 0.001});
    EXPECT_EQ(six.applied, 0u);
    EXPECT_EQ(rounds::seen.size(), 6u);
    EXPECT_EQ(rounds::seen.back(), (RunKeys{11, 12, 13, 14, 15}));
    EXPECT_TRUE(qel::test::same_solid(q, cube));
}

TEST(ArcsSeamsPass, FaultsWithoutRunsFirstGetTheirSurfacesBack) {
    const Polyhedron cube = qel::test::cube_polyhedron(1.0);
    // Face 0 fails only through its new surface: it gets the old one back and
    // the round's other work stays.
    Polyhedron p = qel::test::cube_polyhedron(1.0);
    const auto mended = rounds::run(p, rounds::breaking_round, 0, {0, 0, 0});
    EXPECT_EQ(mended.applied, 2u);
    EXPECT_EQ(rounds::seen.size(), 1u);
    EXPECT_EQ(p.faces[0]->surface, cube.faces[0]->surface);
    EXPECT_EQ(mended.trace.find("arc_seams:"), std::string::npos) << mended.trace;
    // A bottom that winds across itself is not mended that way: all is undone.
    Polyhedron q = qel::test::cube_polyhedron(1.0);
    const auto undone = rounds::run(q, rounds::breaking_round, 0, {1.5, 0.5, 0});
    EXPECT_EQ(undone.applied, 0u);
    EXPECT_EQ(rounds::seen.size(), 1u);
    EXPECT_NE(undone.trace.find("faulty without a run on them, all runs undone"), std::string::npos) << undone.trace;
    EXPECT_TRUE(qel::test::same_solid(q, cube));
}

// Every way out of the rounds, taken inside a trial edit that is already open:
// the rounds close the trial edits they open, what they undo is as it came in,
// and rolling back the outer edit still gives the solid as at its begin.
TEST(ArcsSeamsPass, RoundsNestInsideAnOpenTrialEdit) {
    struct Case {
        const char* what;
        SeamRound round;
        std::size_t exclude;
        qel::step::Vec3 lift;
        std::uint64_t applied;
    };
    const Case cases[] = {
        {"kept after two rounds", rounds::excluding_round, 2, {0, 0, 0.001}, 3},
        {"six rounds, nothing kept", rounds::excluding_round, 100, {0, 0, 0.001}, 0},
        {"mended by the old surface", rounds::breaking_round, 0, {0, 0, 0}, 2},
        {"faulty without a run, all undone", rounds::breaking_round, 0, {1.5, 0.5, 0}, 0},
    };
    const Polyhedron cube = qel::test::cube_polyhedron(1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Polyhedron p = qel::test::cube_polyhedron(1.0);
        begin(p);
        const Journal* outer = p.journal.get();
        const auto r = rounds::run(p, c.round, c.exclude, c.lift);
        EXPECT_EQ(r.applied, c.applied) << r.trace;
        EXPECT_EQ(p.journal.get(), outer);
        if (c.applied == 0) {
            EXPECT_TRUE(qel::test::same_solid(p, cube));
        }
        rollback(p);
        EXPECT_EQ(p.journal, nullptr);
        std::string what;
        EXPECT_TRUE(qel::test::same_solid(p, cube, &what)) << what;
    }
}


// A slab 2 x 1 x 0.5 with a slot 0.05 wide (5 tol) cut into it from x = 2 to
// x = 1 about y = 0.5. Outline nodes, anticlockwise seen from above:
// 0 (0,0), 1 (2,0), 2 (2,0.475), 3 (1.6,0.475), 4 (1,0.475), 5 (1,0.525),
// 6 (1.5,0.525), 7 (2,0.525), 8 (2,1), 9 (0,1); the bottom copies are 0..9, the
// top ones 10..19. Faces: 0 bottom, 1 top, 2 + i the wall from node i to i + 1.
namespace slot {

Polyhedron slab() {
    const std::vector<Vec2> outline{{0, 0},      {2, 0},        {2, 0.475}, {1.6, 0.475}, {1, 0.475},
                                    {1, 0.525}, {1.5, 0.525}, {2, 0.525}, {2, 1},       {0, 1}};
    const Id n = outline.size();
    Points v;
    for (const double z : {0.0, 0.5})
        for (const Vec2& q : outline) v.push_back({q[0], q[1], z});
    // The outline's fan, every triangle anticlockwise seen from above.
    const std::vector<Triangle> cap{{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5},
                                    {0, 5, 9}, {5, 6, 9}, {6, 7, 8}, {6, 8, 9}};
    std::vector<Triangle> tris;
    std::vector<unsigned> labels;
    for (const Triangle& t : cap) {
        tris.push_back({t[0], t[2], t[1]});
        labels.push_back(0);
        tris.push_back(qel::facet::triangle_of(t[0] + n, t[1] + n, t[2] + n));
        labels.push_back(1);
    }
    std::vector<Surface> surfaces{Plane{{0, 0, 0}, {0, 0, -1}}, Plane{{0, 0, 0.5}, {0, 0, 1}}};
    for (Id i = 0; i < n; ++i) {
        const Id j = (i + 1) % n;
        tris.push_back(qel::facet::triangle_of(i, j, j + n));
        tris.push_back(qel::facet::triangle_of(i, j + n, i + n));
        labels.insert(labels.end(), 2, unsigned(2 + i));
        const Vec2 a = outline[i], b = outline[j];
        surfaces.push_back(Plane{{a[0], a[1], 0}, normalized({b[1] - a[1], a[0] - b[0], 0})});
    }
    return qel::test::labelled_solid(std::move(v), std::move(tris), labels, surfaces);
}

double drop = 0;  // how far the round moves node 6 and its top copy 16 towards the slot's far wall

// Moves both copies of node 6 by `drop` across the slot unless its run (key 7)
// is left out, and reports them as moved by that run.
SeamOutcome narrowing_round(Polyhedron& p, double, const RunKeys& excluded) {
    rounds::seen.push_back(excluded);
    SeamOutcome out;
    if (excluded.contains(7)) return out;
    for (const Id node : {Id{6}, Id{16}}) {
        p.vertices[node][1] -= drop;
        out.moved_nodes[node] = {7};
    }
    out.count = 1;
    return out;
}

}  // namespace slot

// A run that brings a corner of a loop within tol of a side of the same loop
// (both faces still pass the face checks, which look much closer) is left out:
// a STEP reader takes the tolerance as contact and splits such a loop. Moving
// the corner as far while it stays clear of the side is kept.
TEST(ArcsSeamsPass, RunsThatBringALoopNearItselfAreLeftOut) {
    struct Case {
        double drop;
        std::uint64_t applied;
        bool moved;
    };
    for (const Case& c : {Case{0.045, 0, false}, Case{0.035, 1, true}}) {
        SCOPED_TRACE(c.drop);
        const Polyhedron before = slot::slab();
        Polyhedron p = slot::slab();
        slot::drop = c.drop;
        rounds::seen.clear();
        std::uint64_t applied = 0;
        const std::string trace = qel::test::traced([&] { applied = arc_seams_rounds(p, kTol, slot::narrowing_round); });
        EXPECT_EQ(applied, c.applied) << trace;
        EXPECT_EQ(p.vertices[6] != before.vertices[6], c.moved);
        if (!c.moved) {
            EXPECT_EQ(rounds::seen, (std::vector<RunKeys>{{}, {7}}));
            EXPECT_NE(trace.find("arc_seams: faces [0, 1] come near themselves"), std::string::npos) << trace;
            EXPECT_TRUE(qel::test::same_solid(p, before));
        }
    }
}

}  // namespace facet_arcs_seams_pass_test
