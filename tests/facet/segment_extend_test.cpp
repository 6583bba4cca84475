// Continuing a line of mesh edges across the next triangle, and splitting the
// mesh along the continuation, on a flat grid of unit squares whose diagonals
// alternate from column to column.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "qel/facet/segment/extend_line.hpp"
#include "vec_expect.hpp"

namespace qel::facet::facet_segment_extend_test {
namespace {

constexpr unsigned kN = 4;  // squares per side

Id v(unsigned i, unsigned j) { return i * (kN + 1) + j; }

// The kN x kN grid at z = 0, every triangle wound towards +z. Square (i, j)
// gives triangles 2 (i kN + j) and the next; even columns are split along
// (i, j)-(i+1, j+1), odd ones along (i+1, j)-(i, j+1). One plane face covers
// the listed triangles (all of them when none are given).
Polyhedron grid(std::optional<std::vector<Id>> covered = std::nullopt) {
    Points points;
    for (unsigned i = 0; i <= kN; ++i)
        for (unsigned j = 0; j <= kN; ++j) points.push_back({double(i), double(j), 0});
    Polyhedron p(std::move(points));
    for (unsigned i = 0; i < kN; ++i) {
        for (unsigned j = 0; j < kN; ++j) {
            const Id a = v(i, j), b = v(i + 1, j), c = v(i + 1, j + 1), d = v(i, j + 1);
            if (i % 2 == 0) {
                p.triangles.push_back(qel::facet::triangle_of(a, b, c));
                p.triangles.push_back(qel::facet::triangle_of(a, c, d));
            } else {
                p.triangles.push_back(qel::facet::triangle_of(a, b, d));
                p.triangles.push_back(qel::facet::triangle_of(b, c, d));
            }
        }
    }
    if (!covered) {
        covered.emplace();
        for (Id t = 0; t < p.triangles.size(); ++t) covered->push_back(t);
    }
    add_face(p, step::Face{step::Plane{{0, 0, 0}, {0, 0, 1}}, {}, std::nullopt}, *covered);
    return p;
}

step::Vec3 normal_of(const Polyhedron& p, Id t) {
    const auto& c = p.triangles[t];
    return step::cross(step::sub(p.vertices[c[1]], p.vertices[c[0]]), step::sub(p.vertices[c[2]], p.vertices[c[0]]));
}

TEST(ExtendLine, OneTriangleAhead) {
    Polyhedron p = grid();
    const Id spare = p.vertices.size();  // a vertex of no triangle, where (1, 1) is
    p.vertices.push_back({1, 1, 0});
    // Triangles of square (0, 1) only: (1, 1) is a corner, but nothing lies ahead of it.
    const Polyhedron corner_only = grid(std::vector<Id>{2, 3});
    struct Case {
        const char* what;
        const Polyhedron& p;
        Id a, b;
        std::optional<PathPoint> end;
    };
    const Case cases[] = {
        // Beyond the diagonal of square (0, 0) the line crosses the other diagonal of square (1, 1) in its middle.
        {"diagonal", p, v(0, 0), v(1, 1), OnEdge{v(2, 1), v(1, 2), 0.5}},
        // Along a grid line the continuation meets the far corner: it ends there.
        {"grid line", p, v(0, 1), v(1, 1), Node{v(2, 1)}},
        {"rim", p, v(3, 0), v(4, 0), std::nullopt},
        {"no direction", p, spare, v(1, 1), std::nullopt},
        {"uncovered ahead", corner_only, v(0, 0), v(1, 1), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = extend_line(c.p, c.a, c.b);
        if (!c.end) {
            EXPECT_FALSE(path.has_value());
            continue;
        }
        ASSERT_TRUE(path.has_value());
        ASSERT_EQ(path->size(), 2u);
        EXPECT_EQ(path->front(), PathPoint(Node{c.b}));
        if (const auto* e = std::get_if<OnEdge>(&*c.end)) {
            const auto* got = std::get_if<OnEdge>(&path->back());
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(pair_key(got->first, got->second), pair_key(e->first, e->second));
            EXPECT_NEAR(got->t, 0.5, 1e-12);
            expect_near(path_position(c.p.vertices, path->back()), {1.5, 1.5, 0}, 1e-12);
        } else {
            EXPECT_EQ(path->back(), *c.end);
        }
    }
}

// Two triangles at the end node that the continuation both crosses: the one
// crossed nearer to its far edge's middle wins, whatever their order.
TEST(ExtendLine, MostCentralCrossingWins) {
    for (const bool central_first : {true, false}) {
        Polyhedron p(Points{{-1, 0, 0}, {0, 0, 0}, {1, -0.5, 0}, {1, 0.5, 0}, {1, -0.2, 0}, {1, 0.8, 0}});
        const Triangle central{1, 2, 3}, off{1, 4, 5};
        p.triangles = central_first ? std::vector<Triangle>{central, off} : std::vector<Triangle>{off, central};
        add_face(p, step::Face{step::Plane{{0, 0, 0}, {0, 0, 1}}, {}, std::nullopt}, {0, 1});
        const auto path = extend_line(p, 0, 1);
        ASSERT_TRUE(path.has_value());
        const auto* end = std::get_if<OnEdge>(&path->back());
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(pair_key(end->first, end->second), pair_key(2, 3)) << central_first;
        EXPECT_NEAR(end->t, 0.5, 1e-12);
    }
}

TEST(SplitAlongPath, NodesChangeNothing) {
    Polyhedron p = grid();
    const auto triangles = p.triangles;
    const PathSplit split = split_along_path(p, {Node{v(1, 1)}, Node{v(2, 1)}});
    EXPECT_EQ(split.nodes, (std::vector<Id>{v(1, 1), v(2, 1)}));
    EXPECT_TRUE(split.roots.empty());
    EXPECT_EQ(p.triangles, triangles);
    EXPECT_EQ(p.vertices.size(), (kN + 1) * (kN + 1));
}

// An edge inside the mesh splits both its triangles, a rim edge its one; the
// halves keep the winding, and the second half joins the face that owned the
// triangle (none for a triangle no face lists).
TEST(SplitAlongPath, SplitsEveryTriangleOnTheEdge) {
    struct Case {
        const char* what;
        OnEdge crossing;
        std::vector<Id> split;  // the triangles with the edge as a side
    };
    // Square (1, 1) is triangles 10 and 11; square (0, 0) is 0 and 1, its bottom edge on the rim.
    const Case cases[] = {
        {"inner", {v(2, 1), v(1, 2), 0.5}, {10, 11}},
        {"rim", {v(0, 0), v(1, 0), 0.25}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Id> covered;
        for (Id t = 0; t < 2 * kN * kN; ++t)
            if (t != 11) covered.push_back(t);
        Polyhedron p = grid(covered);
        const std::size_t count = p.triangles.size();
        const auto before = p.triangles;
        const PathSplit split = split_along_path(p, {Node{v(1, 1)}, c.crossing});
        const Id added = (kN + 1) * (kN + 1);
        EXPECT_EQ(split.nodes, (std::vector<Id>{v(1, 1), added}));
        ASSERT_EQ(p.vertices.size(), added + 1);
        expect_near(p.vertices[added], path_position(p.vertices, c.crossing), 1e-12);
        EXPECT_EQ(split.roots, c.split);
        ASSERT_EQ(p.triangles.size(), count + c.split.size());
        for (std::size_t k = 0; k < c.split.size(); ++k) {
            const Id x = c.split[k], half = count + k;
            EXPECT_NE(p.triangles[x], before[x]);
            for (const Id t : {x, half}) {
                EXPECT_GT(normal_of(p, t)[2], 0) << t;
                EXPECT_NE(std::find(p.triangles[t].begin(), p.triangles[t].end(), added), p.triangles[t].end());
            }
        }
        std::vector<Id> expected = covered;
        for (std::size_t k = 0; k < c.split.size(); ++k)
            if (c.split[k] != 11) expected.push_back(count + k);
        EXPECT_EQ(p.tris[0], expected);
    }
}

// A crossed edge whose ends both lie on the cylinder of a circular face edge:
// the new vertex goes onto that cylinder, not onto the chord.
TEST(SplitAlongPath, SnapsOntoACircularRim) {
    for (const double far_y : {1.0, 1.5}) {
        Polyhedron p(Points{{0, 0, 0}, {1, 0, 0}, {0, far_y, 0}});
        p.triangles = {{0, 1, 2}};
        p.edges.push_back(step::Edge{1, 1, step::Circle{{0, 0, 0}, {0, 0, 1}, 1}});
        add_face(p, step::Face{step::Plane{{0, 0, 0}, {0, 0, 1}}, {{step::EdgeUse{0, true}}}, std::nullopt}, {0});
        split_along_path(p, {Node{0}, OnEdge{1, 2, 0.5}});
        ASSERT_EQ(p.vertices.size(), 4u);
        if (far_y == 1.0)
            expect_near(p.vertices[3], {std::sqrt(0.5), std::sqrt(0.5), 0}, 1e-12);
        else
            expect_near(p.vertices[3], {0.5, 0.75, 0}, 1e-12);
    }
}

}  // namespace
}  // namespace qel::facet
