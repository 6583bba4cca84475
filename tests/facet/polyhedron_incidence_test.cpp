/*
 * Checks the table that maps an edge id to the faces using that edge, each use with its direction,
 * along with the small use list inside it. The tests build bare face tables or polyhedra, make a
 * map with edge_faces, change some faces and bring the map up to date with refresh_edge_faces or
 * refresh_changed_faces. The measure of a refresh is equality with a map built anew from the
 * changed faces. Tests of trial edits make their map before begin and read the changes before
 * rollback, because the changes come from the open journal.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "qel/core/fault.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_polyhedron_incidence_test {

using namespace qel::facet;
using qel::step::EdgeUse;
using qel::step::Face;
using qel::step::Loop;
using qel::step::Plane;

namespace {

// The plane is a default one and the sense is absent, as only loops matter here. The edge ids are
// free numbers that need no entry in an edge table.
Face face_of(std::vector<Loop> loops) { return Face{Plane{}, std::move(loops), std::nullopt}; }

// Runs check_edge_faces in a fresh process, since the switch is read once per
// process; exits with 3 on an internal fault, after printing its message.
void check_in_child(const Polyhedron& p, const EdgeFaces& map) {
    try {
        check_edge_faces(p, map);
    } catch (const qel::InternalFault& f) {
        std::fprintf(stderr, "%s\n", f.what());
        // _Exit ends the child at once, without running static destructors or atexit handlers of
        // the test program.
        std::_Exit(3);
    }
    // Returning instead would make the death test fail, since EXPECT_EXIT expects its statement to
    // end the process.
    std::_Exit(0);
}

}  // namespace

TEST(EdgeIncidence, UsesAreListedByFaceThenLoopOrder) {
    const FaceTable faces{
        face_of({{{5, true}, {6, true}}}),
        face_of({{{5, false}}, {{8, true}}, {{8, false}}}),
        std::nullopt,
    };
    const EdgeFaces map = edge_faces(faces);
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(map.at(5), (FaceUses{{0, true}, {1, false}}));
    // Both uses come from face 1, in two different loops. Opposite directions make them a good
    // pair even within one face, so 8 is not among the bad edges below.
    EXPECT_EQ(map.at(8), (FaceUses{{1, true}, {1, false}}));
    EXPECT_EQ(bad_edges(faces), (std::vector<Id>{6}));
    // Equal addresses show that edge_uses hands out the map's own entry and not a copy.
    EXPECT_EQ(&edge_uses(map, 5), &map.at(5));
    try {
        edge_uses(map, 7);
        FAIL();
    } catch (const qel::InternalFault& f) {
        EXPECT_STREQ(f.what(), "no entry found for key");
    }
    EXPECT_TRUE(edge_faces({}).empty());
    EXPECT_TRUE(bad_edges({std::nullopt}).empty());
}

TEST(EdgeIncidence, BadEdgesAreOpenOrMisorientedOrOverused) {
    // Small ids, and ids far beyond the number of uses (as in a broken model).
    for (const std::uint32_t base : {0u, 4'000'000'000u}) {
        // The sum stays within 32 bits: the largest id is 4'000'000'004, below 2^32 =
        // 4'294'967'296, so nothing wraps.
        const auto e = [&](std::uint32_t k, bool forward) { return EdgeUse{base + k, forward}; };
        const FaceTable faces{
            face_of({{e(1, true), e(2, true), e(3, true), e(4, true)}}),
            face_of({{e(1, false), e(2, true), e(3, false)}}),
            face_of({{e(3, true)}}),
        };
        // 1: fine; 2: same direction twice; 3: three uses; 4: one use.
        EXPECT_EQ(bad_edges(faces), (std::vector<Id>{base + 2ull, base + 3ull, base + 4ull})) << base;
    }
}

TEST(EdgeIncidence, UseListsSpillToTheHeapAndBack) {
    FaceUses uses{{0, true}, {1, false}};
    for (Id f = 2; f < 9; ++f) uses.push_back({f, f % 2 == 0});  // past two, four and eight
    ASSERT_EQ(uses.size(), 9u);
    for (Id f = 0; f < 9; ++f) EXPECT_EQ(uses[f], (FaceUse{f, f % 2 == 0})) << f;
    const FaceUses copy = uses;
    EXPECT_EQ(copy, uses);
    // Uses 7 and 8 go to the front, giving 7, 8, 0, 1, ..., 8. The source lies in the list being
    // changed, so it must be read correctly although the insertion shifts elements.
    uses.insert(uses.begin(), uses.begin() + 7, uses.end());  // from the list itself
    EXPECT_EQ(uses.size(), 11u);
    EXPECT_EQ(uses.front(), (FaceUse{7, false}));
    // Nine go: the two copies at the front and the seven uses of faces 2 to 8. Faces 0 and 1
    // remain.
    EXPECT_EQ(erase_if(uses, [](const FaceUse& u) { return u.face >= 2; }), 9u);
    EXPECT_EQ(uses, (FaceUses{{0, true}, {1, false}}));  // back in place
    EXPECT_NE(uses, copy);
    FaceUses moved = std::move(uses);
    // A moved-from list has to be empty, not merely valid with unknown contents.
    EXPECT_TRUE(uses.empty());
    EXPECT_EQ(moved.back(), (FaceUse{1, false}));
    moved.erase(moved.begin());
    EXPECT_EQ(moved, (FaceUses{{1, false}}));
    // A face id of 2^32 is refused with a fault rather than cut down to 0.
    EXPECT_THROW(FaceUse(Id{1} << 32, true), qel::InternalFault);
}

TEST(EdgeIncidence, MapCountsEntriesAndListsThemInEdgeOrder) {
    EdgeFaces map;
    map[40] = {{3, true}, {4, false}, {5, true}};
    map[7].push_back({1, true});
    map[2];  // an entry without uses, as with std::unordered_map
    EXPECT_EQ(map.size(), 3u);
    std::vector<Id> listed;
    for (const auto& [edge, uses] : map) listed.push_back(edge);
    EXPECT_EQ(listed, (std::vector<Id>{2, 7, 40}));
    EXPECT_TRUE(map.contains(2));
    EXPECT_FALSE(map.contains(3));
    EXPECT_EQ(map.find(1000), map.end());
    EXPECT_THROW(map.at(3), std::out_of_range);

    EdgeFaces same{{7, {{1, true}}}, {40, {{3, true}, {4, false}, {5, true}}}};
    // The two differ only in edge 2, so an entry without uses counts in a comparison.
    EXPECT_NE(map, same);
    const auto next = map.erase(map.find(2));
    // Erasing gives the next entry in edge order, passing over the ids 3 to 6 that have none.
    EXPECT_EQ(next->first, 7u);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map, same);
    same.reserve(100'000);  // a longer table holds the same entries
    EXPECT_EQ(map, same);
    EXPECT_FALSE(map.try_emplace(7, FaceUses{{9, true}}).second);
    EXPECT_EQ(map.erase(40), 1u);
    EXPECT_EQ(map.erase(40), 0u);
    EXPECT_EQ(map.size(), 1u);
    map.erase(map.begin());
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.begin(), map.end());
    EXPECT_THROW(map[Id{1} << 32], qel::InternalFault);
}

TEST(EdgeIncidence, CubeIsClosed) {
    const Polyhedron cube = qel::test::cube_polyhedron();
    EXPECT_TRUE(bad_edges(cube.faces).empty());
    // A cube has 12 edges, and with no bad edge each is used twice, once in each direction.
    EXPECT_EQ(edge_faces(cube.faces).size(), 12u);
}

TEST(EdgeIncidence, RefreshFollowsTheChangedFaces) {
    FaceTable faces{
        face_of({{{9, true}}}),
        face_of({{{9, false}, {12, true}}}),
        face_of({}),
        face_of({}),
        face_of({{{9, true}, {3, true}}}),
    };
    EdgeFaces map = edge_faces(faces);
    const EdgeFaces untouched = map;
    refresh_edge_faces(faces, map, {}, {});
    EXPECT_EQ(map, untouched);

    // Face 4 swaps edge 9 for 12, so 9 no longer appears in any loop of the changed face.
    faces[4]->loops[0][0].edge = 12;
    EdgeFaces stale = map;
    refresh_edge_faces(faces, stale, {4}, {});
    EXPECT_NE(stale, edge_faces(faces));  // without 9 the old pair stays

    // Naming 9 as well has its uses worked out again, which drops face 4 from them. A caller must
    // therefore pass the edges that a changed face has lost.
    refresh_edge_faces(faces, map, {4}, {9});
    EXPECT_EQ(map, edge_faces(faces));
    refresh_edge_faces(faces, map, {4, 1, 4}, {});  // a face listed twice counts once
    EXPECT_EQ(map, edge_faces(faces));
    EXPECT_EQ(map.at(12), (FaceUses{{1, true}, {4, true}}));

    faces[0].reset();
    faces[1]->loops[0].erase(faces[1]->loops[0].begin());
    // Face 99 lies beyond the table of five and is tolerated. Edge 9 now has no use left, so its
    // entry must vanish rather than stay as an empty list.
    refresh_edge_faces(faces, map, {0, 1, 99}, {9});
    EXPECT_EQ(map, edge_faces(faces));
    EXPECT_FALSE(map.contains(9));
}

TEST(EdgeIncidence, ChangedFacesOfATrialEdit) {
    Polyhedron p(Points(8));
    for (int i = 0; i < 10; ++i) add_face(p, face_of({{{static_cast<std::uint32_t>(i), true}}}), {});
    EXPECT_THROW(changed_faces(p.faces.size(), p.journal.get()), qel::InternalFault);
    // Made before begin, this is the state the journal compares with: the lost edges below are 20
    // and 21, not the first edge 6.
    face_mut(p, 6).loops = {{{20, true}, {21, false}}};
    begin(p);
    face_mut(p, 6).loops = {{{30, true}}};
    add_face(p, face_of({}), {});
    add_face(p, face_of({}), {});
    const ChangedFaces changed = changed_faces(p.faces.size(), p.journal.get());
    // Face 6 was changed, while 10 and 11 count as changed because they were added after begin.
    // Edge 30 is not listed, as the edges are those the changed faces had at begin.
    EXPECT_EQ(changed.faces, (std::vector<Id>{6, 10, 11}));
    EXPECT_EQ(changed.edges, (std::vector<Id>{20, 21}));
    rollback(p);
    try {
        changed_faces(p.faces.size(), p.journal.get());
        FAIL();
    } catch (const qel::InternalFault& f) {
        EXPECT_STREQ(f.what(), "no journal");
    }
}

namespace {

// A plate's side (face 0) with six holes, loop k over edges 10k .. 10k+3, and
// each hole's wall (face k+1) over the same edges the other way round.
Polyhedron holed_side() {
    Polyhedron p(Points(8));
    std::vector<Loop> holes;
    for (std::uint32_t k = 0; k < 6; ++k) holes.push_back({{10 * k, true}, {10 * k + 1, true}, {10 * k + 2, true}, {10 * k + 3, true}});
    add_face(p, face_of(holes), {});
    // Reversed order and flipped direction pair every edge: edge 20, for example, is used by face
    // 0 forward and by face 3 backward.
    for (std::uint32_t k = 0; k < 6; ++k)
        add_face(p, face_of({{{10 * k + 3, false}, {10 * k + 2, false}, {10 * k + 1, false}, {10 * k, false}}}), {});
    return p;
}

}  // namespace

// A face is refreshed narrowly when few of its loops changed, their number stayed the same and the
// changed loops share no edge with unchanged ones, either at begin or now. Two changed loops of
// six are still narrow, four are not. Otherwise the whole face is taken, and the map must come out
// the same either way.
TEST(EdgeIncidence, RefreshOfATrialEditTakesOnlyTheChangedLoopsOfALargeFace) {
    struct Case {
        const char* name;
        void (*before)(Polyhedron&);  // outside the trial edit
        void (*edit)(Polyhedron&);
        std::vector<Id> narrow;  // faces refreshed over their changed loops only
    };
    const auto none = [](Polyhedron&) {};
    const Case cases[] = {
        {"one hole rebuilt with its wall",
         none,
         [](Polyhedron& p) {
             face_mut(p, 0).loops[2] = {{100, true}, {101, true}};
             face_mut(p, 3).loops = {{{101, false}, {100, false}}};
         },
         {0}},
        {"a changed loop running an edge both ways keeps their order",
         none,
         [](Polyhedron& p) { face_mut(p, 0).loops[2] = {{100, false}, {20, true}, {100, true}, {21, true}}; },
         {0}},
        {"a new face and a removed one beside the changed loop",
         none,
         [](Polyhedron& p) {
             // Edge 40 stays in the loop while its other use moves from the removed wall, face 5,
             // to the new face 7.
             face_mut(p, 0).loops[4] = {{40, true}, {102, true}};
             remove_face(p, 5);
             add_face(p, face_of({{{102, false}, {40, false}}}), {});
         },
         {0}},
        {"a changed loop taking an edge of an unchanged loop",
         none,
         [](Polyhedron& p) { face_mut(p, 0).loops[2] = {{20, true}, {21, true}, {30, false}}; },
         {}},
        {"an unchanged loop sharing an edge with the changed one at begin",
         [](Polyhedron& p) { face_mut(p, 0).loops[5].push_back({20, false}); },
         [](Polyhedron& p) { face_mut(p, 0).loops[2] = {{100, true}}; },
         {}},
        {"a loop removed", none, [](Polyhedron& p) { face_mut(p, 0).loops.erase(face_mut(p, 0).loops.begin() + 1); }, {}},
        {"most loops changed",
         none,
         [](Polyhedron& p) {
             for (std::size_t k = 0; k < 4; ++k) face_mut(p, 0).loops[k] = {{static_cast<std::uint32_t>(200 + k), true}};
         },
         {}},
        // The journal keeping loops instead of whole faces changes nothing here.
        {"one hole rebuilt with its wall, by loops",
         none,
         [](Polyhedron& p) {
             loop_mut(p, 0, 2) = {{100, true}, {101, true}};
             loop_mut(p, 3, 0) = {{101, false}, {100, false}};
         },
         {0}},
        {"a loop replaced by itself beside a changed one, by loops",
         none,
         [](Polyhedron& p) {
             loop_mut(p, 0, 1) = p.faces[0]->loops[1];
             loop_mut(p, 0, 2) = {{100, true}};
             // Were the loop recorded again here, the record would hold only edge 100, and edges
             // 21 to 23 could keep their old uses by face 0.
             loop_mut(p, 0, 2).push_back({20, true});  // recorded once, as at begin
         },
         {0}},
        {"a changed loop taking an edge of an unchanged loop, by loops",
         none,
         [](Polyhedron& p) { loop_mut(p, 0, 2) = {{20, true}, {21, true}, {30, false}}; },
         {}},
        {"most loops changed, by loops",
         none,
         [](Polyhedron& p) {
             for (std::size_t k = 0; k < 4; ++k) loop_mut(p, 0, k) = {{static_cast<std::uint32_t>(200 + k), true}};
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Polyhedron p = holed_side();
        c.before(p);
        // Built after the preparation but before begin, since the refresh only accounts for
        // changes made since begin.
        EdgeFaces map = edge_faces(p.faces);
        begin(p);
        c.edit(p);
        const RefreshedFaces refreshed = refresh_changed_faces(p, map, {});
        EXPECT_EQ(map, edge_faces(p.faces));
        std::vector<Id> narrow;
        for (const LoopChanges& n : refreshed.narrow) narrow.push_back(n.face);
        EXPECT_EQ(narrow, c.narrow);
        // The list of refreshed faces includes the narrow ones too. It is compared while the edit
        // is open, because the changes are read from its journal.
        EXPECT_EQ(refreshed.faces, changed_faces(p).faces);
        rollback(p);
    }
    // The changed loops are named, and further edges are refreshed as asked.
    Polyhedron p = holed_side();
    EdgeFaces map = edge_faces(p.faces);
    map[77].clear();  // an entry without uses, which a refresh of edge 77 drops
    begin(p);
    face_mut(p, 0).loops[1] = {{100, true}};
    face_mut(p, 0).loops[3] = {{101, true}};
    const RefreshedFaces refreshed = refresh_changed_faces(p, map, {77});
    ASSERT_EQ(refreshed.narrow.size(), 1u);
    EXPECT_EQ(refreshed.narrow[0].loops, (std::vector<std::size_t>{1, 3}));
    // A fresh map has no entry for 77, so equality also shows that the empty one was dropped.
    EXPECT_EQ(map, edge_faces(p.faces));
    // Loop 1 of face 0 gave up edge 10, which leaves only the backward use by its wall, face 2.
    EXPECT_EQ(map.at(10), (FaceUses{{2, false}}));
}

TEST(EdgeIncidenceDeathTest, CheckComparesWithAFreshMapWhenSwitchedOn) {
    // The threadsafe style starts the test program anew for each child, which then reads the
    // switch itself. A plain fork could inherit a value the parent had already read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Polyhedron cube = qel::test::cube_polyhedron();
    const EdgeFaces fresh = edge_faces(cube.faces);
    EdgeFaces missing_pair = fresh;
    missing_pair.begin()->second.pop_back();
    EdgeFaces extra_entry = fresh;
    extra_entry[999] = {{0, true}};
    EdgeFaces reordered = fresh;
    // Same uses in another order: the check must notice this too, since the order within a list is
    // part of the map's contents.
    std::swap(reordered.begin()->second[0], reordered.begin()->second[1]);

    unsetenv("QF_JOURNAL_CHECK");
    // With the switch off, even a stale map passes.
    EXPECT_EXIT(check_in_child(cube, missing_pair), testing::ExitedWithCode(0), "");
    setenv("QF_JOURNAL_CHECK", "", 1);
    // A correct map passes with the switch on, so the exits with 3 below come from the differences
    // alone.
    EXPECT_EXIT(check_in_child(cube, fresh), testing::ExitedWithCode(0), "");
    for (const EdgeFaces* stale : {&missing_pair, &extra_entry, &reordered})
        EXPECT_EXIT(check_in_child(cube, *stale), testing::ExitedWithCode(3), "edge_faces out of date");
    // Cleared again so that later tests in this process do not run with the check on.
    unsetenv("QF_JOURNAL_CHECK");
}

}  // namespace facet_polyhedron_incidence_test
