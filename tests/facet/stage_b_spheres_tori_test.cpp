// Stage B's sphere and torus step: a faceted ball becomes one sphere face, a
// groove running round the inside of its ring two torus faces that share one
// seam arc; both read back as valid closed solids. Refusals are counted,
// recorded and leave the model as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "groove_sector.hpp"
#include "icosphere.hpp"
#include "journal_check.hpp"
#include "qel/core/fault.hpp"
#include "qel/facet/mesh/first_polyhedron.hpp"
#include "qel/facet/pipeline/stage_b/spheres_tori.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/step/step_writer.hpp"
#include "step_check.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_stage_b_spheres_tori_test {

using namespace qel::facet;
using namespace qel::test;
namespace step = qel::step;

namespace {

constexpr double kTol = 0.01;

// The two parts belong together: `sphere.faces` holds face ids of `solid`, so the form has no
// meaning against another polyhedron.
struct Ball {
    Polyhedron solid;
    SphereForm sphere;
};

// An icosphere of 320 triangles, radius 2, one planar face per triangle.
Ball ball() {
    // Two rounds of splitting each triangle into four: 20 * 4 * 4 = 320.
    const FacetMesh mesh = icosphere_mesh(2, 2.0);
    Ball b{build_polyhedron(mesh.vertices, mesh.triangles, 1e-6), {}};
    // Face slots can be empty, and a face's id is its slot index, so the ids are gathered by
    // walking the slots.
    for (Id f = 0; f < b.solid.faces.size(); ++f)
        if (b.solid.faces[f]) b.sphere.faces.push_back(f);
    // Both radii start equal; RefusedSphereTraceShowsCentreAndFittedRadius moves `r` alone to tell
    // which one the trace prints.
    b.sphere.r = b.sphere.r_use = 2.0;
    return b;
}

std::vector<step::Face> live_faces(const Polyhedron& p) { return copy_face(p); }

// Writes the model as STEP text and lets the external reader judge it. Callers ask
// step_check_available() first.
StepReport read_back(const Polyhedron& p) {
    const step::Brep brep{p.vertices, p.edges, copy_face(p)};
    return step_check(step::write_step(brep, "part", kTol));
}

// `kind` is the position of the surface type in the variant, so reordering its alternatives
// changes what is counted. Removed faces, being empty slots, are passed over.
std::size_t count_kind(const Polyhedron& p, std::size_t kind) {
    std::size_t n = 0;
    for (const auto& f : p.faces) n += f && f->surface.index() == kind ? 1 : 0;
    return n;
}

}  // namespace

TEST(StageBSpheresTori, BallBecomesOneSphereFaceWithoutLoops) {
    Ball b = ball();
    RecognitionResult result;
    const std::string out =
        traced([&] { spheres_and_tori(b.solid, {b.sphere}, {}, kTol, {}, result, true); });
    EXPECT_EQ(result.spheres, 1u);
    EXPECT_EQ(result.refused, 0u);
    const auto faces = live_faces(b.solid);
    // Fatal on a mismatch, because faces[0] is read right after.
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<step::Sphere>(faces[0].surface));
    EXPECT_TRUE(faces[0].loops.empty());
    EXPECT_EQ(out, "sphere n=" + std::to_string(b.sphere.faces.size()) + " ok faces 1\n");
    if (!step_check_available()) GTEST_SKIP() << "no STEP reader built";
    const StepReport report = read_back(b.solid);
    ASSERT_TRUE(report.read) << report.output;
    EXPECT_TRUE(report.closed);
    EXPECT_TRUE(report.valid);
    // The exact ball of radius 2 has volume 4/3 * pi * 8 = 33.51. A polyhedron with its corners on
    // that sphere holds clearly less, so this fails if facets were written instead of the sphere.
    EXPECT_NEAR(report.volume, 4.0 / 3 * std::numbers::pi * 8, 1e-3);
}

TEST(StageBSpheresTori, GrooveBecomesTwoTorusFacesSharingOneArc) {
    // A quarter and three quarters of a turn: the seam arc runs the way the
    // groove does, also where that is the longer way round.
    for (const auto& [sweep, segments] : {std::pair{90.0, 12u}, std::pair{270.0, 36u}}) {
        GrooveShape shape;
        shape.sweep_deg = sweep;
        shape.segments = segments;
        GrooveSector g = groove_sector(shape);
        // The step changes g.solid in place, so the faceted model is copied first, for the volume
        // comparison at the end.
        const Polyhedron faceted = clone_polyhedron(g.solid);
        RecognitionResult result;
        const std::string out =
            traced([&] { spheres_and_tori(g.solid, {}, {g.groove}, kTol, {}, result, true); });
        ASSERT_EQ(result.tori, 1u) << (result.messages.empty() ? "" : result.messages[0]);
        EXPECT_EQ(count_kind(g.solid, 3), 2u);
        EXPECT_TRUE(bad_edges(g.solid.faces).empty());
        // Counts uses, not edges: an arc on the border of both torus faces adds 2.
        std::size_t arcs = 0;
        for (const auto& f : g.solid.faces)
            if (f && std::holds_alternative<step::Torus>(f->surface))
                for (const auto& loop : f->loops)
                    for (const auto& use : loop)
                        arcs += holds_alternative<step::Arc>(g.solid.edges[use.edge].curve);
        EXPECT_EQ(arcs, 2u);  // one arc, used once by each face
        // With exactly one entry in the map, begin() below is the seam arc.
        ASSERT_EQ(g.solid.arc_map.size(), 1u);
        const auto& arc = get<step::Arc>(g.solid.edges[g.solid.arc_map.begin()->second].curve);
        // The sweep is in radians: 90 degrees gives 1.571 and 270 gives 4.712. An arc taking the
        // short way round would give 1.571 in both cases.
        EXPECT_NEAR(arc.sweep, sweep * std::numbers::pi / 180, 1e-9);
        // The groove is 7 facets across, so n is 7 * 12 = 84 for the quarter turn. Each region
        // counts 4 rows, 48 facets; the two add up to 96, one row of 12 more than there are, so a
        // row is counted in both.
        const std::string n = std::to_string(7 * segments), half = std::to_string(4 * segments);
        const std::string head = "torus n=" + n + " split regions=[" + half + ", " + half +
                                 "] bad edges 0 c [0.000, 0.000, 0.000] R 30.0000 r 5.0000\n";
        // Fatal, since the substr below throws if the output is shorter than `head`.
        ASSERT_EQ(out.substr(0, head.size()), head);
        const std::string done = "torus n=" + n + " regions=[" + half + ", " + half + "] ok faces ";
        // Compared only up to "ok faces "; the number that follows is left open.
        EXPECT_EQ(out.substr(head.size(), done.size()), done);
        if (!step_check_available()) GTEST_SKIP() << "no STEP reader built";
        const StepReport report = read_back(g.solid);
        ASSERT_TRUE(report.read) << report.output;
        EXPECT_EQ(report.free_edges, 0) << sweep;
        EXPECT_TRUE(report.closed) << sweep;
        EXPECT_TRUE(report.valid) << sweep;
        // The exact groove takes a little more than its seven facet rows.
        const double before = read_back(faceted).volume;
        EXPECT_LT(report.volume, before) << sweep;
        EXPECT_GT(report.volume, 0.99 * before) << sweep;
    }
}

TEST(StageBSpheresTori, RefusalsAreRecordedAndLeaveTheModelAsItWas) {
    JournalCheck check;
    struct Case {
        const char* name;
        bool torus;
        // Spoils either the model or the candidate, before the reference copy of the model is
        // taken.
        std::function<void(Polyhedron&, TorusCandidate&)> spoil;
        std::string message;
        bool traced;  // a trace line and the candidate's triangles in blend_tris
    };
    // An empty message means that only the "torus: " prefix is checked.
    const Case cases[] = {
        {"sphere over a removed facet", false, [](Polyhedron& p, TorusCandidate& c) {
             remove_face(p, std::get<SphereForm>(c).faces[3]);
         }, "sphere: facets taken by a blend", false},
        {"torus over a removed facet", true, [](Polyhedron& p, TorusCandidate& c) {
             remove_face(p, std::get<TorusForm>(c).faces[3]);
         }, "torus: facets taken by a blend", false},
        {"sphere with no facet on it", false, [](Polyhedron&, TorusCandidate& c) {
             // The ball reaches x = 2 at most, while a sphere of radius 2 about (5, 0, 0) starts
             // at x = 3, so no facet lies within kTol of it.
             std::get<SphereForm>(c).centre = {5, 0, 0};
         }, "sphere: empty face set", true},
        {"torus far from its facets", true, [](Polyhedron&, TorusCandidate& c) {
             // The groove's tube radius is 0.5, so 0.8 is off by 0.3, thirty times kTol.
             std::get<TorusForm>(c).minor_use = 0.8;
         }, "", true},
    };
    for (const Case& c : cases) {
        // Built anew for each case, because `spoil` and the step both work on the model in place.
        Ball b = ball();
        GrooveSector g = groove_sector({});
        Polyhedron& p = c.torus ? g.solid : b.solid;
        TorusCandidate candidate = c.torus ? TorusCandidate{g.groove} : TorusCandidate{b.sphere};
        c.spoil(p, candidate);
        // Copied after `spoil`, so a facet removed there counts as part of the state that must
        // survive.
        const Polyhedron before = clone_polyhedron(p);
        RecognitionResult result;
        // A marker already in the list: it must still come first afterwards, which shows that a
        // refusal appends and does not overwrite.
        result.blend_tris = {999999};
        const std::vector<TorusCandidate> none, one{candidate};
        const std::string out = traced(
            [&] { spheres_and_tori(p, c.torus ? none : one, c.torus ? one : none, kTol, {}, result, true); });
        EXPECT_EQ(result.refused, 1u) << c.name;
        EXPECT_EQ(result.spheres + result.tori, 0u) << c.name;
        ASSERT_EQ(result.messages.size(), 1u) << c.name;
        if (!c.message.empty())
            EXPECT_EQ(result.messages[0], c.message) << c.name;
        else
            EXPECT_EQ(result.messages[0].rfind("torus: ", 0), 0u) << result.messages[0];
        // Faces and vertices are compared by value, edges by number only.
        EXPECT_EQ(p.faces, before.faces) << c.name;
        EXPECT_EQ(p.vertices, before.vertices) << c.name;
        EXPECT_EQ(p.edges.size(), before.edges.size()) << c.name;
        std::vector<std::uint64_t> tris{999999};
        if (c.traced) {
            // The lambda returns a copy of the face list; binding it to a const reference keeps
            // that copy alive to the end of the block.
            const auto& facets = std::visit([](const auto& k) { return k.faces; }, candidate);
            // The refused candidate's triangles are expected in sorted order behind the marker.
            // Reading them from `p` after the call works because the model is unchanged.
            const auto all = sorted_union(p.tris, facets);
            tris.insert(tris.end(), all.begin(), all.end());
            const std::string word = c.torus ? "torus" : "sphere";
            // rfind from position 0 tests for a prefix.
            EXPECT_EQ(out.rfind(word + " n=" + std::to_string(facets.size()) + " ", 0), 0u) << out;
            EXPECT_NE(out.find(" reject "), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, "") << c.name;
        }
        EXPECT_EQ(result.blend_tris, tris) << c.name;
    }
}

TEST(StageBSpheresTori, RefusedSphereTraceShowsCentreAndFittedRadius) {
    Ball b = ball();
    b.sphere.centre = {5, 0, 0};
    // Differs from r_use, still 2.0, so the trace shows which radius it prints. Lengths come out
    // tenfold: 5 as 50.000 and 2.00004 as 20.0004.
    b.sphere.r = 2.00004;
    RecognitionResult result;
    const std::string out = traced([&] { spheres_and_tori(b.solid, {b.sphere}, {}, kTol, {}, result, true); });
    EXPECT_EQ(out, "sphere n=320 reject empty face set c [50.000, 0.000, 0.000] r 20.0004\n");
}

TEST(StageBSpheresTori, SphereAmongTheTorusCandidatesIsAnInternalFault) {
    Ball b = ball();
    RecognitionResult result;
    // Both candidate lists have the same variant element type, so the compiler accepts a sphere in
    // the torus list. The step throws here and does not count it as a refusal.
    EXPECT_THROW(spheres_and_tori(b.solid, {}, {b.sphere}, kTol, {}, result, false), qel::InternalFault);
}

}  // namespace facet_stage_b_spheres_tori_test
