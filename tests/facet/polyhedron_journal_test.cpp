#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include "qel/core/fault.hpp"
#include "qel/facet/polyhedron.hpp"
#include "qel/facet/polyhedron_split.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_polyhedron_journal_test {

using namespace qel::facet;
using qel::step::Face;
using qel::step::Plane;
using qel::test::cube_polyhedron;
using qel::test::same_solid;

namespace {

// Sets QF_JOURNAL_CHECK for the life of the guard.
struct JournalCheck {
    JournalCheck() { setenv("QF_JOURNAL_CHECK", "", 1); }
    ~JournalCheck() { unsetenv("QF_JOURNAL_CHECK"); }
};

Face plane_face(double height) { return Face{Plane{{0, 0, height}, {0, 0, 1}}, {}, std::nullopt}; }

void set_surface(Polyhedron& p, Id f, double height) { face_mut(p, f).surface = Plane{{0, 0, height}, {0, 0, 1}}; }

double height_of(const Polyhedron& p, Id f) { return std::get<Plane>(p.faces.at(f)->surface).origin[2]; }

}  // namespace

TEST(Journal, RollbackCutsOffAppendedFacesEdgesAndVertices) {
    Polyhedron p = cube_polyhedron();
    const Polyhedron before = clone_polyhedron(p);
    begin(p);
    add_face(p, plane_face(3), {1, 2});
    p.vertices[0] = {5, 5, 5};
    p.vertices.push_back({1, 1, 1});
    p.vertices.push_back({2, 2, 2});
    edge_between(p, 0, 6);  // a new straight edge and a new edge_map key
    rollback(p);
    std::string what;
    EXPECT_TRUE(same_solid(p, before, &what)) << what;
    EXPECT_FALSE(p.edge_map.contains(pair_key(0, 6)));
    EXPECT_FALSE(p.journal);
}

TEST(Journal, RemovedFaceComesBack) {
    Polyhedron p = cube_polyhedron();
    const auto face3 = p.faces[3];
    begin(p);
    remove_face(p, 3);
    remove_face(p, 3);  // already absent: no fault
    EXPECT_FALSE(p.faces[3]);
    rollback(p);
    EXPECT_EQ(p.faces[3], face3);
}

// The journal takes a removed face over whole: each level gets back the face
// as it held it at its begin, loops included, whether the face was changed
// before, removed inside a nested edit, or handed up by an inner commit.
TEST(Journal, RemovedFaceComesBackWholeAtEachLevel) {
    Polyhedron p = cube_polyhedron();
    const auto original = p.faces[3], fourth = p.faces[4];
    ASSERT_TRUE(original && !original->loops.empty() && !original->loops[0].empty());
    begin(p);
    set_surface(p, 3, 1.0);
    const auto changed = p.faces[3];
    begin(p);
    remove_face(p, 3);
    rollback(p);
    EXPECT_EQ(p.faces[3], changed);
    begin(p);
    face_mut(p, 3).sense = true;  // saved here first: the removal keeps that copy
    remove_face(p, 3);
    rollback(p);
    EXPECT_EQ(p.faces[3], changed);
    begin(p);
    remove_face(p, 3);
    remove_face(p, 4);
    commit(p);
    EXPECT_FALSE(p.faces[3] || p.faces[4]);
    rollback(p);
    EXPECT_EQ(p.faces[3], original);
    EXPECT_EQ(p.faces[4], fourth);
}

TEST(Journal, InnerCommitHandsItsCopiesToTheOuterLevel) {
    Polyhedron p = cube_polyhedron();
    set_surface(p, 2, 1.0);  // A, outside any trial edit: final
    begin(p);
    begin(p);
    set_surface(p, 2, 2.0);
    commit(p);
    ASSERT_TRUE(p.journal);
    EXPECT_TRUE(p.journal->saved_faces.contains(2));
    rollback(p);
    EXPECT_EQ(height_of(p, 2), 1.0);
    EXPECT_FALSE(p.journal);
}

TEST(Journal, NestedRollbacksRestoreEachLevel) {
    Polyhedron p = cube_polyhedron();
    set_surface(p, 2, 1.0);  // A
    begin(p);
    set_surface(p, 2, 2.0);  // B
    begin(p);
    set_surface(p, 2, 3.0);  // C
    rollback(p);
    EXPECT_EQ(height_of(p, 2), 2.0);
    rollback(p);
    EXPECT_EQ(height_of(p, 2), 1.0);
}

TEST(Journal, CommitDropsCopiesOfFacesNewerThanTheOuterBegin) {
    Polyhedron p = cube_polyhedron();
    add_face(p, plane_face(0), {});  // face 6 exists before the outer begin
    begin(p);
    const Id f = add_face(p, plane_face(1), {});
    ASSERT_EQ(f, 7u);
    begin(p);
    set_surface(p, f, 2.0);
    set_surface(p, 6, 2.0);
    EXPECT_TRUE(p.journal->saved_faces.contains(f));
    commit(p);
    EXPECT_FALSE(p.journal->saved_faces.contains(f));
    EXPECT_TRUE(p.journal->saved_faces.contains(6));
    rollback(p);
    EXPECT_EQ(p.faces.size(), 7u);
    EXPECT_EQ(p.tris.size(), 7u);
    EXPECT_EQ(height_of(p, 6), 0.0);
}

TEST(Journal, CommitOfTheOutermostLevelMakesChangesFinal) {
    Polyhedron p = cube_polyhedron();
    begin(p);
    remove_face(p, 0);
    edge_between(p, 0, 6);
    commit(p);
    EXPECT_FALSE(p.journal);
    EXPECT_FALSE(p.faces[0]);
    EXPECT_TRUE(p.edge_map.contains(pair_key(0, 6)));
}

TEST(Journal, CommitAndRollbackNeedAnOpenTrialEdit) {
    Polyhedron p = cube_polyhedron();
    const Polyhedron before = clone_polyhedron(p);
    try {
        commit(p);
        FAIL();
    } catch (const qel::InternalFault& f) {
        EXPECT_STREQ(f.what(), "commit without begin");
    }
    try {
        rollback(p);
        FAIL();
    } catch (const qel::InternalFault& f) {
        EXPECT_STREQ(f.what(), "rollback without begin");
    }
    EXPECT_TRUE(same_solid(p, before));
}

TEST(Journal, RecordingCallsDoNothingWithoutATrialEdit) {
    Polyhedron p = cube_polyhedron();
    save_face(p, 99);
    save_edge(p, 99);
    note_edge_key(p, 1, 2);
    note_pair_key(p, 1, 2);
    EXPECT_FALSE(p.journal);
    begin(p);
    save_face(p, 6);  // appended after begin would be at or above face_count: ignored
    save_edge(p, p.edges.size());
    EXPECT_TRUE(p.journal->saved_faces.empty() && p.journal->saved_edges.empty());
    rollback(p);
}

TEST(Journal, CheckCatchesAnEditThatSkippedItsSave) {
    JournalCheck on;
    Polyhedron p = cube_polyhedron();
    begin(p);
    ASSERT_TRUE(p.journal->snapshot);
    p.faces[2]->sense = true;  // no save_face
    try {
        rollback(p);
        FAIL() << "rollback passed its check";
    } catch (const qel::InternalFault& f) {
        EXPECT_STREQ(f.what(), "journal rollback differs from the state at begin");
    }

    begin(p);
    face_mut(p, 4).sense = true;
    save_edge(p, 0);
    p.edges[0].curve = qel::step::Spline{{{0, 0, 0}, {1, 0, 0}}};
    note_edge_key(p, 0, 1);
    p.edge_map.erase(pair_key(0, 1));
    EXPECT_NO_THROW(rollback(p));
}

// A table of begin positions the caller keeps is the edit's begin table:
// rolled back to, left as it was, and checked against the vertex table.
TEST(Journal, BeginFromKeptPositions) {
    Polyhedron p = cube_polyhedron();
    const Polyhedron before = clone_polyhedron(p);
    const auto kept = std::make_shared<Points>(p.vertices);
    begin(p, kept);
    p.vertices[0] = {5, 5, 5};
    p.vertices.push_back({1, 1, 1});
    rollback(p);
    std::string what;
    EXPECT_TRUE(same_solid(p, before, &what)) << what;
    EXPECT_EQ(*kept, before.vertices);
    EXPECT_EQ(kept.use_count(), 1);

    JournalCheck on;
    (*kept)[3][2] = -0.0;  // was 0: equal as numbers, not as a table
    begin(p);
    EXPECT_THROW(begin(p, kept), qel::InternalFault);
    // The refused begin leaves the open edit as it was.
    ASSERT_TRUE(p.journal);
    EXPECT_FALSE(p.journal->parent);
    EXPECT_NO_THROW(rollback(p));
}

// An edit opened inside another before any vertex moved, moves after it, a
// view of its begin and a third level opened after a move all roll back
// level by level (the check compares each rollback with a full copy taken at
// its begin).
TEST(Journal, NestedEditsBeforeAndAfterAMoveRollBackEachLevel) {
    JournalCheck on;
    Polyhedron p = cube_polyhedron();
    const Polyhedron before = clone_polyhedron(p);
    begin(p);
    begin(p);
    p.vertices[0] = {5, 5, 5};
    p.vertices.push_back({1, 1, 1});
    {
        const AtBegin then(p);
        EXPECT_EQ(p.vertices, before.vertices);
    }
    begin(p);
    p.vertices[1] = {6, 6, 6};
    rollback(p);
    EXPECT_EQ(p.vertices[1], before.vertices[1]);
    EXPECT_EQ(p.vertices[0], (qel::step::Vec3{5, 5, 5}));
    commit(p);
    EXPECT_EQ(p.vertices[0], (qel::step::Vec3{5, 5, 5}));
    rollback(p);
    std::string what;
    EXPECT_TRUE(same_solid(p, before, &what)) << what;

    // The same without the check: the levels do not rely on its copies.
    unsetenv("QF_JOURNAL_CHECK");
    begin(p);
    begin(p);
    p.vertices[2] = {7, 7, 7};
    rollback(p);
    EXPECT_EQ(p.vertices, before.vertices);
    p.vertices[3] = {8, 8, 8};
    rollback(p);
    EXPECT_EQ(p.vertices, before.vertices);
}

TEST(Journal, CheckSeesTheSignOfZero) {
    JournalCheck on;
    Polyhedron p = cube_polyhedron();
    begin(p);
    std::get<Plane>(p.faces[0]->surface).origin[0] = -0.0;  // no save_face
    EXPECT_THROW(rollback(p), qel::InternalFault);
}

// Every edit journals what it changes: under the check, each sequence rolls
// back to exactly the solid it started from.
TEST(Journal, EveryEditRollsBackExactly) {
    JournalCheck on;
    const std::vector<std::pair<const char*, std::function<void(Polyhedron&)>>> edits{
        {"face_mut", [](Polyhedron& p) { face_mut(p, 1).loops[0].pop_back(); }},
        {"remove_face", [](Polyhedron& p) { remove_face(p, 5); }},
        {"add_face_from_nodes", [](Polyhedron& p) { add_face_from_nodes(p, Plane{}, {{0, 2, 6}}, {}); }},
        {"split_edge",
         [](Polyhedron& p) {
             p.vertices.push_back({0.5, 0, 0});
             split_edge(p, p.edge_map.at(pair_key(0, 1)), 8);
         }},
        {"split_arc_edge",
         [](Polyhedron& p) {
             const Id e = p.edge_map.at(pair_key(0, 1));
             save_edge(p, e);
             p.edges[e].curve = qel::step::Arc{{0.5, 0, 0}, {0, 0, 1}, 0.5, {-1, 0, 0}, 3.14159};
             p.vertices.push_back({0.5, -0.5, 0});
             EXPECT_TRUE(split_arc_edge(p, e, 8));
         }},
        {"split_face", [](Polyhedron& p) { split_face(p, 1, 4, 6); }},
        {"split_face_by_chain",
         [](Polyhedron& p) {
             p.vertices.push_back({0.5, 0.5, 1});
             split_face_by_chain(p, 1, {4, 8, 6}, {2});
         }},
        {"dissolve_node_everywhere",
         [](Polyhedron& p) {
             p.vertices.push_back({0.5, 0, 0});
             split_edge(p, p.edge_map.at(pair_key(0, 1)), 8);
             dissolve_node_everywhere(p, p.edge_map.at(pair_key(0, 8)), 0);
         }},
        {"nested commit",
         [](Polyhedron& p) {
             begin(p);
             split_face(p, 0, 0, 2);
             commit(p);
             begin(p);
             remove_face(p, 6);
             rollback(p);
         }},
        {"loop_mut twice", [](Polyhedron& p) {
             loop_mut(p, 1, 0).pop_back();
             loop_mut(p, 1, 0).pop_back();
         }},
        {"loop_mut then face_mut", [](Polyhedron& p) {
             loop_mut(p, 1, 0).pop_back();
             face_mut(p, 1).loops.push_back({});
         }},
        {"loop_mut then remove_face", [](Polyhedron& p) {
             loop_mut(p, 1, 0).pop_back();
             remove_face(p, 1);
         }},
        {"loop_mut committed over loop_mut", [](Polyhedron& p) {
             loop_mut(p, 1, 0).pop_back();
             begin(p);
             loop_mut(p, 1, 0).pop_back();
             loop_mut(p, 2, 0).pop_back();
             commit(p);
         }},
        {"face_mut committed over loop_mut", [](Polyhedron& p) {
             loop_mut(p, 1, 0).pop_back();
             begin(p);
             face_mut(p, 1).loops.push_back({});
             commit(p);
         }},
        {"loop_mut committed over face_mut", [](Polyhedron& p) {
             face_mut(p, 1).loops.push_back({});
             begin(p);
             loop_mut(p, 1, 0).pop_back();
             commit(p);
         }},
        {"loop_mut rolled back inside", [](Polyhedron& p) {
             loop_mut(p, 1, 0).pop_back();
             begin(p);
             loop_mut(p, 1, 0).pop_back();
             rollback(p);
         }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        Polyhedron p = cube_polyhedron();
        p.arc_map.insert_or_assign(pair_key(0, 1), p.edge_map.at(pair_key(0, 1)));
        const Polyhedron before = clone_polyhedron(p);
        begin(p);
        edit(p);
        EXPECT_FALSE(same_solid(p, before));
        // The faces at begin, whole or rebuilt from loop records.
        for (Id f = 0; f < before.faces.size(); ++f) EXPECT_EQ(face_at_begin(p, f), before.faces[f]) << f;
        EXPECT_NO_THROW(rollback(p));
        std::string what;
        EXPECT_TRUE(same_solid(p, before, &what)) << what;
    }
}

// The view shows the solid at the innermost begin (vertices, face slots and
// edges changed since, faces added since gone) and puts the edited solid back
// exactly when it ends.
TEST(Journal, AtBeginShowsTheSolidAtTheInnermostBegin) {
    Polyhedron p = cube_polyhedron();
    begin(p);
    set_surface(p, 2, 1.0);  // before the inner begin: part of what the view shows
    const Polyhedron at_inner = clone_polyhedron(p);
    begin(p);
    set_surface(p, 2, 2.0);
    loop_mut(p, 5, 0).pop_back();
    remove_face(p, 3);
    p.vertices[0] = {5, 5, 5};
    p.vertices.push_back({0.5, 0, 0});
    split_edge(p, p.edge_map.at(pair_key(0, 1)), 8);
    const Id added = add_face(p, plane_face(3), {1, 2});
    const Polyhedron edited = clone_polyhedron(p);

    EXPECT_EQ(face_at_begin(p, 2), at_inner.faces[2]);
    EXPECT_EQ(face_at_begin(p, 3), at_inner.faces[3]);
    EXPECT_EQ(face_at_begin(p, 4), p.faces[4]);
    EXPECT_FALSE(face_at_begin(p, added));
    {
        const AtBegin then(p);
        EXPECT_EQ(p.vertices, at_inner.vertices);
        EXPECT_EQ(p.faces, at_inner.faces);
        ASSERT_GE(p.edges.size(), at_inner.edges.size());
        EXPECT_TRUE(std::equal(at_inner.edges.begin(), at_inner.edges.end(), p.edges.begin()));
    }
    std::string what;
    EXPECT_TRUE(same_solid(p, edited, &what)) << what;
    rollback(p);
    EXPECT_TRUE(same_solid(p, at_inner, &what)) << what;
    rollback(p);
    EXPECT_THROW(face_at_begin(p, 0), qel::InternalFault);
}

}  // namespace facet_polyhedron_journal_test
