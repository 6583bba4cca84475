/*
 * Builds detected rounds (bores, fillets, countersinks) into small faceted solids and checks that
 * their strips of flat facets become single cylinder or cone faces. The chain tests run the whole
 * sequence of edge map, begin, build, heal and commit through one helper, while a second helper
 * expects a refusal and a solid unchanged after rollback. Other tests take the inner steps one at
 * a time, where order matters: links are prepared, seams between neighbouring links are reconciled
 * in place, and only then are the end rings made from those links. Where a STEP reader is
 * available, some results are also written out and read back as an independent check of closedness
 * and validity.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "chain_solids.hpp"
#include "qel/facet/chains/build_chains.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/rewrite/healing.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/rounds/detect.hpp"
#include "qel/step/step_writer.hpp"
#include "journal_check.hpp"
#include "solid_builders.hpp"
#include "step_check.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_chains_build_test {

using namespace qel::facet;
using namespace qel::test::chain_defaults;
using qel::step::Vec3;
using qel::test::bored_plate;
using qel::test::round_record;

namespace {

// A full bore along z from z0 to z1 with radius r.
Shape bore(const std::vector<Id>& facets, double z0, double z1, double r = 3) {
    // The record is placed by its middle, so z0 = 0 and z1 = 5 give a centre at z = 2.5 and a
    // height of 5. Bores pass -1 and a full turn here, where the fillet records below pass 1 and a
    // part turn.
    return round_record(facets, kZ, {0, 0, (z0 + z1) / 2}, r, kX, 0, 360, z1 - z0, -1, true);
}

ChainArgs chain(const std::vector<Shape>& rounds) {
    return ChainArgs{rounds, kTol, kAngleTol, {}, {}, {}, nullptr};
}

// One stage B attempt: begin, build, heal with one region per link, commit.
std::variant<std::size_t, ChainError> build_and_commit(Polyhedron& p, const ChainArgs& args) {
    // This map is read before anything is edited, and both the build and the healing are given it,
    // so it describes the faces as they were at begin.
    EdgeFaces ef = edge_faces(p.faces);
    begin(p);
    auto built = build_chains(p, ef, args);
    // Both failure paths roll back before returning, so a caller that gets an error holds a solid
    // with no edit left open.
    if (std::holds_alternative<ChainError>(built)) {
        rollback(p);
        return built;
    }
    // Regions are pushed in the order of the rounds, so region i belongs to link i. That is what
    // lets a healing failure below be reported with the same kind of index as a build failure.
    std::vector<std::vector<Id>> regions;
    for (const Shape& s : args.rounds) regions.push_back(s.facets);
    // A value here means failure: the result is empty when healing succeeds, and otherwise carries
    // the region and the message.
    if (const RewriteResult healed = heal_rewrite(p, ef, {}, {}, regions, kTol)) {
        rollback(p);
        return ChainError{healed->region, healed->message};
    }
    commit(p);
    return built;
}

// The refusal, after which a rollback leaves the solid as it was at begin.
void expect_refused(Polyhedron& p, const ChainArgs& args, const ChainError& want) {
    const qel::test::JournalCheck check;
    const Polyhedron before = clone_polyhedron(p);
    const EdgeFaces ef = edge_faces(p.faces);
    begin(p);
    const auto built = build_chains(p, ef, args);
    // The rollback comes before the assertions because a failing ASSERT returns from this helper
    // at once, which would leave the edit open. It also lets a caller try several refusals on one
    // solid.
    rollback(p);
    // The streamed text is evaluated only when the assertion fails, and then the variant does hold
    // the count, so the get cannot throw. The tests below rely on the same thing when they stream
    // the error's message.
    ASSERT_TRUE(std::holds_alternative<ChainError>(built)) << "built " << std::get<std::size_t>(built);
    EXPECT_EQ(std::get<ChainError>(built), want);
    std::string what;
    EXPECT_TRUE(qel::test::same_solid(p, before, &what)) << what;
    // Comparing the solids is backed by a second check, that the faces still give the edge map
    // taken before begin.
    EXPECT_EQ(ef, edge_faces(p.faces));
}

// Replaced faces leave an empty slot in the table instead of shifting later ids, so each slot is
// tested before its surface is read. The ids come out in ascending order.
std::vector<Id> live_faces(const Polyhedron& p, qel::step::SurfaceKind kind) {
    std::vector<Id> out;
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f] && qel::step::kind_of(p.faces[f]->surface) == kind) out.push_back(f);
    return out;
}

template <class C>
bool curve_is(const Polyhedron& p, Id e) {
    return holds_alternative<C>(p.edges.at(e).curve);
}

// Callers ask step_check_available() first, since this goes straight to the reader.
qel::test::StepReport read_back(const Polyhedron& p, const char* name) {
    const qel::step::Brep brep{p.vertices, p.edges, copy_face(p)};
    return qel::test::step_check(qel::step::write_step(brep, name, kTol));
}

}  // namespace

TEST(ChainBuild, DrilledHoleBecomesOneCylinderClosedByTwoCircles) {
    auto plate = bored_plate(32, {{0, 3}, {6, 3}}, 10);
    Polyhedron& p = plate.solid;
    const auto built = build_and_commit(p, chain({bore(plate.rows[0], 0, 6)}));
    ASSERT_TRUE(std::holds_alternative<std::size_t>(built)) << std::get<ChainError>(built).message;
    EXPECT_EQ(std::get<std::size_t>(built), 1u);
    // A commit must leave no journal behind on the solid.
    EXPECT_FALSE(p.journal);
    for (const Id f : plate.rows[0]) EXPECT_FALSE(p.faces[f]);

    const auto cylinders = live_faces(p, qel::step::SurfaceKind::Cylinder);
    ASSERT_EQ(cylinders.size(), 1u);
    const auto& hole = *p.faces[cylinders[0]];
    EXPECT_EQ(std::get<qel::step::Cylinder>(hole.surface).r, 3);
    ASSERT_EQ(hole.loops.size(), 2u);
    // A full turn has no side edges, so each end is a loop of its own, made of one closed circle
    // in place of 32 mesh edges.
    for (const auto& loop : hole.loops) {
        ASSERT_EQ(loop.size(), 1u);
        EXPECT_TRUE(curve_is<qel::step::Circle>(p, loop[0].edge));
    }
    EXPECT_NE(hole.loops[0][0].forward, hole.loops[1][0].forward);  // opposite ways about the axis
    // Each plate face's hole loop is one use of its circle, the other way round.
    for (const auto& [cap, k] : {std::pair{plate.bottom, 0}, std::pair{plate.top, 1}}) {
        // On a plate face loop 0 is the outline and loop 1 the hole. k picks the matching end of
        // the cylinder: 0 at z = 0, 1 at z = 6.
        const auto& loops = p.faces[cap]->loops;
        ASSERT_EQ(loops.size(), 2u);
        ASSERT_EQ(loops[1].size(), 1u);
        EXPECT_EQ(loops[1][0].edge, hole.loops[k][0].edge);
        EXPECT_NE(loops[1][0].forward, hole.loops[k][0].forward);
    }
    EXPECT_TRUE(bad_edges(p.faces).empty());

    const qel::step::Brep brep{p.vertices, p.edges, copy_face(p)};
    const std::string text = qel::step::write_step(brep, "drilled", kTol);
    // One surface in the text shows that the hole is written as a single face and not as one
    // cylinder per old facet.
    std::size_t surfaces = 0;
    for (auto at = text.find("CYLINDRICAL_SURFACE("); at != std::string::npos;
         at = text.find("CYLINDRICAL_SURFACE(", at + 1))
        ++surfaces;
    EXPECT_EQ(surfaces, 1u);
    // GTEST_SKIP returns from the test body, so the checks on the solid itself come before it and
    // still count without a reader.
    if (!qel::test::step_check_available()) GTEST_SKIP() << "no STEP reader built";
    const auto report = qel::test::step_check(text);
    ASSERT_TRUE(report.read) << report.output;
    EXPECT_EQ(report.solids, 1);
    // Six plate faces and the one cylinder.
    EXPECT_EQ(report.faces, 7);
    EXPECT_EQ(report.free_edges, 0);
    EXPECT_TRUE(report.closed);
    EXPECT_TRUE(report.valid) << report.output;
    EXPECT_EQ(std::count(report.face_types.begin(), report.face_types.end(), "Cylinder"), 1);
    // The tolerance tells a true cylinder from the old facets: a 32-sided hole of radius 3 has
    // area 28.093 against 28.274 for the circle, which over a height of 6 changes the volume by
    // about 1.09.
    EXPECT_NEAR(report.volume, 20 * 20 * 6 - 3.14159265358979 * 9 * 6, 1e-3);
}

TEST(ChainBuild, FilletBecomesACylinderSectorBetweenTwoArcsAndItsSides) {
    auto block = qel::test::extruded_profile(qel::test::fillet_profile(), 10);
    Polyhedron& p = block.solid;
    // The angle is measured from y about the x axis through y = 3, z = 3. So 0 degrees is the edge
    // at y = 4, z = 3 and 90 degrees the edge at y = 3, z = 4, where the fillet meets its two side
    // planes.
    const std::vector<Shape> rounds{round_record({2, 3, 4, 5, 6, 7}, kX, {5, 3, 3}, 1, kY, 0, 90, 10, 1, false)};
    const auto built = build_and_commit(p, chain(rounds));
    ASSERT_TRUE(std::holds_alternative<std::size_t>(built)) << std::get<ChainError>(built).message;
    const auto cylinders = live_faces(p, qel::step::SurfaceKind::Cylinder);
    ASSERT_EQ(cylinders.size(), 1u);
    const auto& face = *p.faces[cylinders[0]];
    ASSERT_EQ(face.loops.size(), 1u);
    const auto& loop = face.loops[0];
    ASSERT_EQ(loop.size(), 4u);
    // Arc at x = 0, the side on the plane z = 4, arc at x = 10, the side on y = 4.
    EXPECT_TRUE(curve_is<qel::step::Arc>(p, loop[0].edge));
    EXPECT_TRUE(curve_is<qel::step::Line>(p, loop[1].edge));
    EXPECT_TRUE(curve_is<qel::step::Arc>(p, loop[2].edge));
    EXPECT_TRUE(curve_is<qel::step::Line>(p, loop[3].edge));
    // Both arcs run from 0 to 90 degrees about the same axis, so a loop that goes up one and comes
    // back down the other must use the second one backwards.
    EXPECT_TRUE(loop[0].forward);
    EXPECT_FALSE(loop[2].forward);
    EXPECT_NEAR(get<qel::step::Arc>(p.edges[loop[0].edge].curve).sweep, 3.14159265358979 / 2, 1e-12);
    for (const auto& [cap, k] : {std::pair{block.cap0, 0}, std::pair{block.cap1, 2}}) {
        const auto& uses = p.faces[cap]->loops[0];
        EXPECT_EQ(std::count_if(uses.begin(), uses.end(), [&](const auto& u) { return u.edge == loop[k].edge; }), 1);
        // The profile has ten edges; the fillet's six are replaced by one arc, which leaves 4 + 1.
        EXPECT_EQ(uses.size(), 5u);  // 8-9, 9-0, 0-1, 1-2 and the arc
    }
    EXPECT_TRUE(bad_edges(p.faces).empty());
    if (!qel::test::step_check_available()) GTEST_SKIP() << "no STEP reader built";
    const auto report = read_back(p, "fillet");
    ASSERT_TRUE(report.read) << report.output;
    EXPECT_TRUE(report.closed);
    EXPECT_TRUE(report.valid) << report.output;
    EXPECT_EQ(std::count(report.face_types.begin(), report.face_types.end(), "Cylinder"), 1);
}

TEST(ChainBuild, BoreAndCountersinkShareOneRingAtTheSeam) {
    auto plate = bored_plate(16, {{0, 3}, {5, 3}, {6, 4}}, 10);
    Polyhedron& p = plate.solid;
    // The radius is given at mid-height, z = 5.5, and the last argument is the slope. With r = 3.5
    // the cone goes from 3.5 - 0.5 = 3 at z = 5 to 3.5 + 0.5 = 4 at z = 6, which meets the bore of
    // radius 3.
    auto sink = [&](double r) { return round_record(plate.rows[1], kZ, {0, 0, 5.5}, r, kX, 0, 360, 1, -1, true, 1); };
    const auto built = build_and_commit(p, chain({bore(plate.rows[0], 0, 5), sink(3.5)}));
    ASSERT_TRUE(std::holds_alternative<std::size_t>(built)) << std::get<ChainError>(built).message;
    EXPECT_EQ(std::get<std::size_t>(built), 2u);
    const auto cylinders = live_faces(p, qel::step::SurfaceKind::Cylinder);
    const auto cones = live_faces(p, qel::step::SurfaceKind::Cone);
    ASSERT_EQ(cylinders.size(), 1u);
    ASSERT_EQ(cones.size(), 1u);
    const auto& bore_loops = p.faces[cylinders[0]]->loops;
    const auto& cone_loops = p.faces[cones[0]]->loops;
    ASSERT_EQ(bore_loops.size(), 2u);
    ASSERT_EQ(cone_loops.size(), 2u);
    // End 1 of the bore and end 0 of the countersink must be the very same edge, used in opposite
    // directions; two equal circles would leave the seam open.
    EXPECT_EQ(bore_loops[1][0].edge, cone_loops[0][0].edge);  // the seam ring
    EXPECT_NE(bore_loops[1][0].forward, cone_loops[0][0].forward);
    EXPECT_TRUE(bad_edges(p.faces).empty());
    // An if is used and not GTEST_SKIP, because the refusals further down need no reader and must
    // still run.
    if (qel::test::step_check_available()) {
        const auto report = read_back(p, "countersink");
        ASSERT_TRUE(report.read) << report.output;
        EXPECT_TRUE(report.closed);
        EXPECT_TRUE(report.valid) << report.output;
    }

    // The countersink detected too wide at the seam; or the bore detected past
    // the seam, which leaves its end unclassified while the countersink still
    // names it as its seam.
    auto again = bored_plate(16, {{0, 3}, {5, 3}, {6, 4}}, 10);
    // A mid-height radius of 3.52 puts the cone at 3.02 on the seam, against the bore's 3. The
    // facet ids in sink come from the first plate and fit this one because both are built from the
    // same arguments.
    expect_refused(again.solid, chain({bore(again.rows[0], 0, 5), sink(3.52)}), {0, "seam radii differ"});
    // The bore now ends at z = 5.03 while the countersink starts at z = 5. The solid can be used
    // again because the refusal before was rolled back.
    expect_refused(again.solid, chain({bore(again.rows[0], 0, 5.03), sink(3.5)}), {1, "seam mismatch"});
}

TEST(ChainBuild, SeamsMeetAtTheirMeanWithinTwoTolerances) {
    auto link_at = [](Id id, double z0, double z1, bool full, double r = 3) {
        const std::vector<Shape> rounds{
            round_record({}, kZ, {0, 0, (z0 + z1) / 2}, r, kX, 0, full ? 360 : 90, z1 - z0, -1, full)};
        // Each link is made from a list of one record, so it is always made at index 0; its place
        // in the chain is set by hand on the next line.
        Link l = make_link(ChainArgs{rounds, kTol, kAngleTol, {}, {}, {}, nullptr}, 0);
        l.id = id;
        return l;
    };
    struct Case {
        const char* name;
        double z1;   // where the second link starts
        bool full1;  // the second link is full
        Id back;     // the second link's seam at end 0
        double r1;   // its radius
        ChainResult want;
    };
    // Two limits are tried from both sides: positions along the axis may differ by two tolerances,
    // radii by only one. The sector case has matching positions and radii and fails only because a
    // full turn cannot meet a part turn.
    const std::vector<Case> cases{
        {"2 tol apart", 5 + 2 * kTol, true, 0, 3, std::nullopt},
        {"farther", 5 + 2.1 * kTol, true, 0, 3, ChainError{1, "seam mismatch"}},
        {"sector partner", 5, false, 0, 3, ChainError{1, "seam mismatch"}},
        {"partner points elsewhere", 5, true, 2, 3, ChainError{1, "seam mismatch"}},
        {"radii tol apart", 5, true, 0, 3 + kTol * 0.99, std::nullopt},
        {"radii farther", 5, true, 0, 3 + kTol * 1.01, ChainError{1, "seam radii differ"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Link> links{link_at(0, 0, 5, true), link_at(1, c.z1, 8, c.full1, c.r1)};
        links[0].faces = {1, 2, 3};
        links[1].faces = {4};
        // A seam has to be named from both sides. Link 0 points at link 1 from its end 1, and link
        // 1 must point back at 0 from its end 0; the case with 2 breaks that.
        links[0].seam[1] = 1;
        links[1].seam[0] = c.back;
        EXPECT_EQ(reconcile_seams(links, kTol), c.want);
        if (!c.want) {
            // On success the links are changed in place, so both now hold one common end, even
            // when they started two tolerances apart.
            EXPECT_EQ(links[0].ends[1], links[1].ends[0]);
        }
    }
}

TEST(ChainBuild, EndRingsAreSharedAcrossASeamAndRefuseAZeroRadius) {
    auto plate = bored_plate(16, {{0, 3}, {5, 3}, {6, 4}}, 10);
    const EdgeFaces ef = edge_faces(plate.solid.faces);
    const std::vector<Shape> rounds{bore(plate.rows[0], 0, 5),
                                    round_record(plate.rows[1], kZ, {0, 0, 5.5}, 3.5, kX, 0, 360, 1, -1, true, 1)};
    PreparedLinks prepared = prepare_links(plate.solid, ef, chain(rounds));
    ASSERT_FALSE(prepared.error);
    ASSERT_FALSE(reconcile_seams(prepared.links, kTol));
    const EndRings rings = end_rings(prepared.links, plate.solid, ef);
    ASSERT_FALSE(rings.error);
    // Two links have four ends, but the two at the seam share a ring, so there are three. The map
    // goes from link and end to ring: {0, 1} and {1, 0} both lead to ring 1.
    EXPECT_EQ(rings.rings.size(), 3u);
    EXPECT_EQ(rings.map, (RingMap{{{0, 0}, 0}, {{0, 1}, 1}, {{1, 0}, 1}, {{1, 1}, 2}}));
    EXPECT_EQ(get<qel::step::Circle>(rings.rings[2].curve), (qel::step::Circle{{0, 0, 6}, kZ, 4}));

    // A cone narrowing to its apex at the bottom of the plate, or past it.
    for (const double apex : {0.0, -0.5}) {
        // With slope 1 and a height of 6 the bottom radius is the mid-height radius less 3, which
        // is exactly apex: 0 puts the tip on the plate's bottom, -0.5 puts the tip inside the
        // plate and a negative radius at the end.
        auto cone_plate = bored_plate(16, {{0, 3}, {6, 3}}, 10);
        expect_refused(cone_plate.solid,
                       chain({round_record(cone_plate.rows[0], kZ, {0, 0, 3}, 3 + apex, kX, 0, 360, 6, -1, true, 1)}),
                       {0, "zero radius at an end"});
    }
}

// The edges at every node, read from the whole edge table.
std::vector<std::vector<Id>> edges_by_node(const Polyhedron& p) {
    // A slow but simple reference for NodeEdges. Ids come out ascending at each node, and a closed
    // edge, whose two ends are one node, is listed once.
    std::vector<std::vector<Id>> out(p.vertices.size());
    for (Id e = 0; e < p.edges.size(); ++e) {
        out.at(p.edges[e].a).push_back(e);
        if (p.edges[e].b != p.edges[e].a) out.at(p.edges[e].b).push_back(e);
    }
    return out;
}

void expect_edges_by_node(const NodeEdges& nodes, const Polyhedron& p) {
    const auto want = edges_by_node(p);
    for (Id v = 0; v < p.vertices.size(); ++v) EXPECT_EQ(nodes.at(p, v), want[v]) << "node " << v;
}

TEST(ChainBuild, EdgesByNodeFollowNotedEditsThroughCommitAndRollback) {
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "commit" : "rollback");
        auto plate = bored_plate(16, {{0, 3}, {6, 3}}, 10);
        Polyhedron& p = plate.solid;
        // The index is built once, before begin, and has to keep up with the edits from there on.
        NodeEdges nodes(p);
        expect_edges_by_node(nodes, p);
        begin(p);
        // A new edge between two nodes, an old edge turned to another node.
        const Id far = p.edges[0].a == 1 ? 2 : 1;
        // far is chosen to differ from edge 0's first node, so the added edge joins two distinct
        // nodes.
        edge_between(p, p.edges[0].a, far);
        // The edge must be saved before it is changed, or the rollback would have no old value to
        // put back.
        save_edge(p, 3);
        p.edges[3].b = far;
        // The index is told of the edits once, here. After the commit or rollback it gets no
        // further call and must still agree with the edge table, including when the edits are
        // undone.
        nodes.note_edit(p);
        expect_edges_by_node(nodes, p);
        if (keep)
            commit(p);
        else
            rollback(p);
        expect_edges_by_node(nodes, p);
    }
}

TEST(ChainBuild, EndRingsFindACapEdgeTouchingTheRingWithEdgesByNode) {
    for (const bool touching : {false, true}) {
        SCOPED_TRACE(touching ? "an outline edge bent onto the ring" : "the ring apart from the outline");
        auto plate = bored_plate(16, {{0, 3}, {10, 3}}, 10);
        Polyhedron& p = plate.solid;
        const EdgeFaces ef = edge_faces(p.faces);
        PreparedLinks prepared = prepare_links(p, ef, chain({bore(plate.rows[0], 0, 10)}));
        ASSERT_FALSE(prepared.error);
        ASSERT_FALSE(reconcile_seams(prepared.links, kTol));
        const Link& link = prepared.links[0];
        // Without a cap and its run of edges at end 1 there would be no ring node to bend an edge
        // onto, so the test stops here.
        ASSERT_TRUE(link.cap[1] && !link.cap_edges[1].empty());
        const Id ring_node = p.edges.at(link.cap_edges[1].front()).a;
        if (touching) {
            // An edge of the cap's outline, not of the ring, made to end at a ring node.
            const auto& run = link.cap_edges[1];
            // The search does not stop at the first hit, so this ends as the last edge of the cap
            // that is outside the ring's run.
            Id bent = 0;
            for (const auto& loop : p.faces.at(*link.cap[1])->loops)
                for (const auto& use : loop)
                    if (std::find(run.begin(), run.end(), use.edge) == run.end()) bent = use.edge;
            // Only the edge's end node changes. No face gains or loses an edge, so the edge map
            // and the links prepared above remain usable.
            p.edges.at(bent).b = ring_node;
        }
        // Built after the edge is bent, so that the lookup sees the same edges as the scan it is
        // compared with.
        const NodeEdges nodes(p);
        const EndRings scanned = end_rings(prepared.links, p, ef);
        const EndRings looked_up = end_rings(prepared.links, p, ef, &nodes);
        ASSERT_FALSE(scanned.error);
        ASSERT_EQ(looked_up.rings.size(), scanned.rings.size());
        for (std::size_t r = 0; r < scanned.rings.size(); ++r) {
            const auto* was = get_if<MovedVertex>(&scanned.rings[r].first);
            const auto* now = get_if<MovedVertex>(&looked_up.rings[r].first);
            // Both ways must agree on the kind of first vertex for each ring, and on the node
            // where it is a moved one.
            ASSERT_EQ(was != nullptr, now != nullptr) << "ring " << r;
            if (was) {
                EXPECT_EQ(now->node, was->node);
            }
        }
        const std::size_t top = scanned.map.at({0, 1});
        const auto* moved = get_if<MovedVertex>(&scanned.rings[top].first);
        // Only a foreign cap edge ending on the ring forces the ring to start at an existing node,
        // and then it must be that edge's node.
        EXPECT_EQ(moved != nullptr, touching);
        if (moved) {
            EXPECT_EQ(moved->node, ring_node);
        }
    }
}

TEST(ChainBuild, SectorCornersThatMovedTooFarAreRefused) {
    struct Case {
        const char* name;
        double start, sweep;
        bool off_plane;  // the corner at 90 degrees lies off its side plane
        std::optional<std::string> error;
    };
    // The mesh corners lie at 0 and 90 degrees. A start of -12 with a sweep of 115 is 25 degrees
    // too wide, and -9 with 109 is 19 too wide. The wider one passes while its corners lie on
    // their side planes and is refused once a corner leaves its plane; the narrower one passes
    // even then.
    const std::vector<Case> cases{
        {"sweep 25 degrees off, corners on their planes", -12, 115, false, std::nullopt},
        {"sweep 25 degrees off, a corner off its plane", -12, 115, true, "sector sweep changed too much"},
        {"sweep 19 degrees off, a corner off its plane", -9, 109, true, std::nullopt},
        {"sweep beyond a full turn", 5, 440, false, "sector corners crossed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto block = qel::test::extruded_profile(qel::test::fillet_profile(), 10);
        Polyhedron& p = block.solid;
        // Profile point 8 at x = 0 is vertex 8.
        if (c.off_plane) p.vertices[8][2] += 0.02;
        const std::vector<Shape> rounds{
            round_record({2, 3, 4, 5, 6, 7}, kX, {5, 3, 3}, 1, kY, c.start, c.sweep, 10, 1, false)};
        if (c.error) {
            expect_refused(p, chain(rounds), {0, *c.error});
        } else {
            const EdgeFaces ef = edge_faces(p.faces);
            PreparedLinks prepared = prepare_links(p, ef, chain(rounds));
            ASSERT_FALSE(prepared.error) << prepared.error->message;
            // There is a single link and so no seam to reconcile before the rings are made.
            const EndRings rings = end_rings(prepared.links, p, ef);
            EXPECT_FALSE(rings.error) << rings.error->message;
        }
    }
}

TEST(ChainBuild, SplitBottomMakesAPolygonEndWithoutACapUpdate) {
    // The last argument splits the plate's bottom, so the hole's lower rim borders more than one
    // face and no single cap loop could take a circle there. The top is whole and still gets its
    // circle.
    auto plate = bored_plate(32, {{0, 3}, {6, 3}}, 10, 0, true);
    Polyhedron& p = plate.solid;
    const auto built = build_and_commit(p, chain({bore(plate.rows[0], 0, 6)}));
    ASSERT_TRUE(std::holds_alternative<std::size_t>(built)) << std::get<ChainError>(built).message;
    const auto cylinders = live_faces(p, qel::step::SurfaceKind::Cylinder);
    ASSERT_EQ(cylinders.size(), 1u);
    const auto& loops = p.faces[cylinders[0]]->loops;
    ASSERT_EQ(loops.size(), 2u);
    EXPECT_EQ(loops[0].size(), 32u);  // the polygon end keeps the mesh edges
    EXPECT_EQ(loops[1].size(), 1u);
    for (const auto& use : loops[0]) EXPECT_TRUE(curve_is<qel::step::Line>(p, use.edge));
    EXPECT_TRUE(bad_edges(p.faces).empty());
}

TEST(ChainBuild, DetectedRoundsBuildTheDrilledHoleAndTheCountersink) {
    auto plate = bored_plate(32, {{0, 3}, {6, 3}}, 10);
    auto detected = [](const Polyhedron& p, Id seed) {
        const DetectResult r = detect_round(build_provider(p), seed, kTol, kAngleTol, false, 0);
        // The lambda returns a value, so an ASSERT cannot be used in it. A failed detection is
        // recorded and an empty shape returned, which lets the test go on to its own checks.
        if (const auto* e = std::get_if<DetectError>(&r)) ADD_FAILURE() << e->message;
        return std::holds_alternative<Shape>(r) ? std::get<Shape>(r) : Shape{};
    };
    const Shape hole = detected(plate.solid, plate.rows[0][0]);
    // Detection need not list the facets in the row's order, so a sorted copy is compared and the
    // shape itself is passed on as detected.
    std::vector<Id> facets = hole.facets;
    std::sort(facets.begin(), facets.end());
    EXPECT_EQ(facets, plate.rows[0]);
    const auto built = build_and_commit(plate.solid, chain({hole}));
    ASSERT_TRUE(std::holds_alternative<std::size_t>(built)) << std::get<ChainError>(built).message;
    EXPECT_EQ(std::get<std::size_t>(built), 1u);
    EXPECT_EQ(live_faces(plate.solid, qel::step::SurfaceKind::Cylinder).size(), 1u);
    EXPECT_TRUE(bad_edges(plate.solid.faces).empty());
    if (qel::test::step_check_available()) {
        const auto report = read_back(plate.solid, "detected");
        ASSERT_TRUE(report.read) << report.output;
        EXPECT_TRUE(report.closed);
        EXPECT_TRUE(report.valid) << report.output;
        EXPECT_EQ(std::count(report.face_types.begin(), report.face_types.end(), "Cylinder"), 1);
    }

    auto sink = bored_plate(32, {{0, 3}, {5, 3}, {6, 4}}, 10);
    // Both rounds are detected on the untouched solid, since building the first would remove
    // facets that the second detection works from.
    const std::vector<Shape> rounds{detected(sink.solid, sink.rows[0][0]), detected(sink.solid, sink.rows[1][0])};
    const auto two = build_and_commit(sink.solid, chain(rounds));
    ASSERT_TRUE(std::holds_alternative<std::size_t>(two)) << std::get<ChainError>(two).message;
    EXPECT_EQ(std::get<std::size_t>(two), 2u);
    EXPECT_EQ(live_faces(sink.solid, qel::step::SurfaceKind::Cone).size(), 1u);
    EXPECT_TRUE(bad_edges(sink.solid.faces).empty());
}

TEST(ChainBuild, FilletSideAlongTwoFacesIsOnePathWithItsMiddleNodeOnTheLine) {
    // The side plane z = 4 is two faces, split at x = 5: a node in the middle of the side.
    auto block = qel::test::extruded_profile(qel::test::fillet_profile(), 10, std::pair<Id, double>{8, 5});
    Polyhedron& p = block.solid;
    // Ten profile points at two ends take vertices 0 to 19, so the split adds number 20.
    const Id middle = 20;            // the split node on the fillet's side
    p.vertices[middle][1] += 0.004;  // off the line through the side's ends
    const std::vector<Shape> rounds{round_record({2, 3, 4, 5, 6, 7}, kX, {5, 3, 3}, 1, kY, 0, 90, 10, 1, false)};
    const auto built = build_and_commit(p, chain(rounds));
    ASSERT_TRUE(std::holds_alternative<std::size_t>(built)) << std::get<ChainError>(built).message;
    const auto cylinders = live_faces(p, qel::step::SurfaceKind::Cylinder);
    ASSERT_EQ(cylinders.size(), 1u);
    // Two arcs, the whole side on y = 4, and the side on z = 4 in two pieces: the middle node is
    // kept, because the two plane faces still meet there.
    EXPECT_EQ(p.faces[cylinders[0]]->loops[0].size(), 5u);
    EXPECT_NEAR(p.vertices[middle][1], 3, 1e-12);  // moved back onto the line
    EXPECT_TRUE(bad_edges(p.faces).empty());
}

}  // namespace facet_chains_build_test
