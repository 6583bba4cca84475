#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "qel/core/fault.hpp"
#include "qel/facet/polyhedron.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_polyhedron_record_test {

using namespace qel::facet;
using qel::step::Plane;
using qel::test::cube_polyhedron;

TEST(PolyhedronRecord, NewPolyhedronHoldsOnlyItsVertices) {
    Polyhedron p(Points{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    EXPECT_EQ(p.vertices.size(), 3u);
    EXPECT_TRUE(p.edges.empty() && p.faces.empty() && p.tris.empty() && p.triangles.empty());
    EXPECT_TRUE(p.edge_map.empty() && p.arc_map.empty());
    ASSERT_TRUE(p.orig);
    EXPECT_TRUE(p.orig->empty());
    EXPECT_EQ(p.merged_tris, 0u);
    EXPECT_FALSE(p.journal);
    for (Id v = 0; v < 3; ++v) EXPECT_EQ(build_position(p, v), p.vertices[v]);
}

TEST(PolyhedronRecord, BuildPositionsStayAsBuilt) {
    Polyhedron p = cube_polyhedron();
    ASSERT_EQ(p.orig->size(), 8u);
    p.vertices[0] = {-5, -5, -5};
    p.vertices.push_back({9, 9, 9});
    EXPECT_EQ(build_position(p, 0), (qel::step::Vec3{0, 0, 0}));
    EXPECT_EQ(build_position(p, 8), (qel::step::Vec3{9, 9, 9}));
    EXPECT_THROW(build_position(p, 9), qel::InternalFault);
}

TEST(PolyhedronRecord, RemovedFaceKeepsItsSlotAndTriangles) {
    Polyhedron p(Points(10));
    for (Id f = 0; f < 5; ++f) add_face(p, qel::step::Face{Plane{}, {}, std::nullopt}, {f * 10});
    remove_face(p, 3);
    ASSERT_EQ(p.faces.size(), 5u);
    EXPECT_FALSE(p.faces[3]);
    EXPECT_TRUE(p.faces[0] && p.faces[1] && p.faces[2] && p.faces[4]);
    EXPECT_EQ(p.tris[3], (std::vector<Id>{30}));
    EXPECT_EQ(add_face(p, qel::step::Face{}, {}), 5u);
    EXPECT_EQ(p.tris.size(), 6u);
}

// A copy shares the build positions (and the journal's old vertex table) and
// nothing else: every edit of either leaves the other as it was.
TEST(PolyhedronRecord, CopiesShareOnlyTheBuildPositions) {
    Polyhedron p = cube_polyhedron();
    p.arc_map.insert_or_assign(pair_key(0, 6), 0);
    begin(p);
    Polyhedron c = clone_polyhedron(p);
    const Polyhedron before = clone_polyhedron(p);

    EXPECT_EQ(c.orig.get(), p.orig.get());
    EXPECT_EQ(p.orig.use_count(), 3);
    ASSERT_TRUE(c.journal);
    EXPECT_NE(c.journal.get(), p.journal.get());
    EXPECT_EQ(c.journal->old_vertices.get(), p.journal->old_vertices.get());

    c.vertices[0] = {7, 7, 7};
    c.edges[0].a = 5;
    face_mut(c, 1).loops.clear();
    c.tris[2].push_back(99);
    c.triangles[0] = {1, 1, 1};
    c.edge_map.clear();
    c.arc_map.clear();
    c.merged_tris = 42;
    EXPECT_TRUE(qel::test::same_solid(p, before));
    EXPECT_FALSE(p.journal->saved_faces.contains(1));

    // Rolling the copy back restores the copy and leaves the source in its trial edit.
    rollback(c);
    EXPECT_FALSE(c.journal);
    ASSERT_TRUE(p.journal);
    EXPECT_EQ(c.vertices, p.vertices);
    EXPECT_EQ(c.faces, p.faces);
    EXPECT_EQ(*p.orig, c.vertices);
}

TEST(PolyhedronRecord, CopyCarriesTheWholeJournalChain) {
    Polyhedron p = cube_polyhedron();
    begin(p);
    remove_face(p, 0);
    begin(p);
    remove_face(p, 1);
    Polyhedron c = clone_polyhedron(p);
    rollback(c);
    EXPECT_TRUE(c.faces[1]);
    EXPECT_FALSE(c.faces[0]);
    rollback(c);
    EXPECT_TRUE(c.faces[0]);
    EXPECT_FALSE(p.faces[0] || p.faces[1]);
}

// The pair map against std::map under a long random mix of inserts, overwrites,
// lookups and erases (by key and by iterator). Keys crowd into a small id range,
// so probe runs collide, wrap around the table's end and are cut by erases: a
// wrong back-shift would lose a key or leave a stale one.
TEST(PolyhedronRecord, PairMapMatchesAnOrderedMapThroughInsertsAndErases) {
    for (const Id range : {Id{6}, Id{40}}) {  // a table of 32 slots, and one that grows to 2048
        SCOPED_TRACE(range);
        PairMap map;
        std::map<PairKey, Id> model;
        std::uint64_t state = 12345;
        const auto next = [&] {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            return state >> 33;
        };
        for (int step = 0; step < 20000; ++step) {
            const PairKey key = pair_key(next() % range, next() % range);
            const Id value = next() % 1000;
            switch (next() % 5) {
                case 0:
                    EXPECT_EQ(map.try_emplace(key, value).second, model.try_emplace(key, value).second);
                    break;
                case 1:
                    EXPECT_EQ(map.insert_or_assign(key, value), model.insert_or_assign(key, value).second);
                    break;
                case 2:
                    EXPECT_EQ(map.erase(key), model.erase(key));
                    break;
                case 3:
                    if (const auto it = map.find(key); it != map.end()) map.erase(it);
                    model.erase(key);
                    break;
                default:
                    EXPECT_EQ(map.contains(key), model.contains(key));
                    if (model.contains(key)) {
                        EXPECT_EQ(map.at(key), model.at(key));
                    }
            }
            ASSERT_EQ(map.size(), model.size());
        }
        const std::map<PairKey, Id> listed(map.begin(), map.end());
        EXPECT_EQ(listed, model);
        EXPECT_THROW((void)map.at(pair_key(50, 60)), std::out_of_range);
        PairMap copy = map;
        EXPECT_TRUE(copy == map);
        const auto [key, id] = *copy.begin();
        copy.insert_or_assign(key, id + 1);
        EXPECT_FALSE(copy == map);
    }
}

// Entries are stored as 32-bit words. Ids up to 2^32 - 1 round-trip (the
// smaller id of a key one less: that value marks a free slot); anything wider
// is refused with a fault on insert, and a lookup never matches it against a
// truncated entry.
TEST(PolyhedronRecord, PairMapRefusesIdsBeyondThirtyTwoBits) {
    constexpr Id kTop = 0xFFFFFFFF, kWide = Id{1} << 32;
    PairMap map;
    map.try_emplace(pair_key(kTop - 1, kTop), kTop);
    map.try_emplace(pair_key(0, 1), 7);
    EXPECT_EQ(map.at(pair_key(kTop - 1, kTop)), kTop);
    const std::map<PairKey, Id> listed(map.begin(), map.end());
    EXPECT_EQ(listed, (std::map<PairKey, Id>{{pair_key(0, 1), 7}, {pair_key(kTop - 1, kTop), kTop}}));

    struct Case {
        PairKey key;
        Id id;
    };
    for (const Case& c : {Case{pair_key(0, kWide), 1}, Case{pair_key(kWide, kWide + 1), 1}, Case{pair_key(kTop, kTop), 1},
                          Case{pair_key(0, 2), kWide}, Case{pair_key(0, 1), kWide}}) {
        SCOPED_TRACE(std::to_string(c.key.lo) + "," + std::to_string(c.key.hi) + " -> " + std::to_string(c.id));
        EXPECT_THROW(map.try_emplace(c.key, c.id), qel::InternalFault);
        EXPECT_THROW(map.insert_or_assign(c.key, c.id), qel::InternalFault);
    }
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(pair_key(0, 1)), 7u);
    // Keys that equal a stored one in their low 32 bits.
    for (const PairKey key : {PairKey{0, kWide + 1}, PairKey{kWide, 1}}) {
        EXPECT_FALSE(map.contains(key));
        EXPECT_EQ(map.erase(key), 0u);
    }
    EXPECT_EQ(map.size(), 2u);
}

}  // namespace facet_polyhedron_record_test
