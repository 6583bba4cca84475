#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "scoped_env.hpp"
#include "qel/facet/freeform/grow_face.hpp"
#include "qel/facet/polyhedron_split.hpp"
#include "qel/facet/freeform/band_cut.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_band_cut_test {

using namespace qel::facet;
using qel::step::Cylinder;
using qel::step::Plane;
using qel::step::Surface;
using qel::step::Vec3;

namespace {

constexpr double kR = 4;       // cylinder radius
constexpr double kT = 0.02;    // working tolerance
constexpr double kD = 0.02;    // on-surface distance
constexpr double kCos25 = 0.9063077870366499;
const double kPi = std::numbers::pi;

Vec3 on_cylinder(double theta, double radius = kR) { return {radius * std::cos(theta), radius * std::sin(theta), 0}; }

// An open sheet: the quarter cylinder G (angles 0 to 90 degrees, z rows
// g_rows) beside the neighbour N, whose first column is G's right rim and
// whose further columns are `columns` (points in the xy plane), over z rows
// n_rows. The last column's inner rows may be lifted by `far_lift` so that no
// row of it sits where a side of the band meets it. With `wall`, a flat face
// in the plane y = 0 leaves N's last column outwards along -x; with `closed`,
// two walls through the axis and two caps close G and N into a solid.
struct BandSheet {
    Polyhedron p;
    Id g = 0, n = 1, wall = 2;
    std::vector<std::vector<Id>> grid;  // N's columns (0 = the border column), nodes by row
};

struct SheetSpec {
    std::vector<Vec3> columns;  // N's columns beyond the border column
    int n_lo = 0, n_hi = 4;     // N's rows (z = 0.5 * row)
    int g_lo = 0, g_hi = 4;     // G's rows
    double far_lift = 0;
    bool wall = false;
    bool closed = false;  // close the sheet into a solid through the axis (rows as G's)
    Surface n_surface = Plane{{0, 4, 0}, {0, 1, 0}};
};

double row_z(int j) { return 0.5 * j; }

BandSheet band_sheet(const SheetSpec& spec) {
    BandSheet s;
    Points v;
    const auto node = [&](Vec3 xy, double z) {
        xy[2] = z;
        v.push_back(xy);
        return Id(v.size() - 1);
    };
    const int gcols = 6;  // G: 15 degree columns, the last one N's border column
    std::vector<std::vector<Id>> gg(gcols + 1);
    const int lo = std::min(spec.n_lo, spec.g_lo), hi = std::max(spec.n_hi, spec.g_hi);
    for (int i = 0; i <= gcols; ++i)
        for (int j = lo; j <= hi; ++j) gg[i].push_back(node(on_cylinder(kPi / 2 * i / gcols), row_z(j)));
    const auto gnode = [&](int i, int j) { return gg[i][j - lo]; };
    s.grid.push_back({});
    for (int j = spec.n_lo; j <= spec.n_hi; ++j) s.grid[0].push_back(gnode(gcols, j));
    const std::size_t last = spec.columns.size();
    for (std::size_t c = 0; c < last; ++c) {
        s.grid.push_back({});
        for (int j = spec.n_lo; j <= spec.n_hi; ++j) {
            const bool lift = c + 1 == last && j > spec.n_lo && j < spec.n_hi;
            s.grid.back().push_back(node(spec.columns[c], row_z(j) + (lift ? spec.far_lift : 0)));
        }
    }
    std::vector<Id> axis;
    if (spec.closed)
        for (int j = spec.n_lo; j <= spec.n_hi; ++j) axis.push_back(node({0, 0, 0}, row_z(j)));
    std::vector<Id> outer;
    if (spec.wall)
        for (std::size_t j = 0; j < s.grid[last].size(); ++j) {
            Vec3 q = v[s.grid[last][j]];
            q[0] -= 1;
            outer.push_back(node(q, q[2]));
        }
    s.p = Polyhedron(std::move(v));
    const auto cells = [&](const std::vector<std::vector<Id>>& cols) {
        std::vector<Id> tris;
        for (std::size_t i = 0; i + 1 < cols.size(); ++i)
            for (std::size_t j = 0; j + 1 < cols[i].size(); ++j) {
                s.p.triangles.push_back(qel::facet::triangle_of(cols[i][j], cols[i + 1][j], cols[i + 1][j + 1]));
                tris.push_back(s.p.triangles.size() - 1);
                s.p.triangles.push_back(qel::facet::triangle_of(cols[i][j], cols[i + 1][j + 1], cols[i][j + 1]));
                tris.push_back(s.p.triangles.size() - 1);
            }
        return tris;
    };
    // Counter-clockwise in (arc, z), seen from outside.
    const auto loop = [](const std::vector<std::vector<Id>>& cols) {
        std::vector<Id> out;
        for (std::size_t i = 0; i < cols.size(); ++i) out.push_back(cols[i].front());
        for (std::size_t j = 1; j < cols.back().size(); ++j) out.push_back(cols.back()[j]);
        for (std::size_t i = cols.size() - 1; i-- > 0;) out.push_back(cols[i].back());
        for (std::size_t j = cols.front().size() - 1; j-- > 1;) out.push_back(cols.front()[j]);
        return out;
    };
    std::vector<std::vector<Id>> gcols_rows(gcols + 1);
    for (int i = 0; i <= gcols; ++i)
        for (int j = spec.g_lo; j <= spec.g_hi; ++j) gcols_rows[i].push_back(gnode(i, j));
    s.g = add_face_from_nodes(s.p, Cylinder{{0, 0, 0}, {0, 0, 1}, kR}, {loop(gcols_rows)}, cells(gcols_rows));
    s.n = add_face_from_nodes(s.p, spec.n_surface, {loop(s.grid)}, cells(s.grid));
    if (spec.closed) {
        // Two walls through the axis and the two caps, fans from the axis.
        const auto wall_plane = [&](Id a) {
            Vec3 q = s.p.vertices[a];
            return Plane{{0, 0, 0}, qel::step::unit_or_zero(qel::step::cross(q, {0, 0, 1}))};
        };
        add_face_from_nodes(s.p, wall_plane(s.grid[last][0]), {loop({s.grid[last], axis})},
                            cells({s.grid[last], axis}));
        add_face_from_nodes(s.p, wall_plane(gcols_rows[0][0]), {loop({axis, gcols_rows[0]})},
                            cells({axis, gcols_rows[0]}));
        for (const bool top : {false, true}) {
            std::vector<Id> ring;
            for (int i = 0; i < gcols; ++i) ring.push_back(top ? gcols_rows[i].back() : gcols_rows[i].front());
            for (const auto& col : s.grid) ring.push_back(top ? col.back() : col.front());
            const Id centre = top ? axis.back() : axis.front();
            std::vector<Id> tris;
            for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
                s.p.triangles.push_back(top ? qel::facet::triangle_of(centre, ring[i], ring[i + 1]) : qel::facet::triangle_of(centre, ring[i + 1], ring[i]));
                tris.push_back(s.p.triangles.size() - 1);
            }
            ring.push_back(centre);
            if (!top) std::reverse(ring.begin(), ring.end());
            const double z = s.p.vertices[centre][2];
            add_face_from_nodes(s.p, Plane{{0, 0, z}, {0, 0, top ? 1.0 : -1.0}}, {ring}, tris);
        }
    }
    if (spec.wall) {
        const std::vector<std::vector<Id>> w{s.grid[last], outer};
        s.wall = add_face_from_nodes(s.p, Plane{{0, 0, 0}, {0, 1, 0}}, {loop(w)}, cells(w));
    }
    return s;
}

// N on the cylinder for `on` more arc length in steps of `step`, then flat
// along the tangent plane there in steps of 0.5, `flat` columns of it.
std::vector<Vec3> cylinder_then_flat(double on, double step, int flat) {
    std::vector<Vec3> out;
    for (double a = step; a < on + 1e-12; a += step) out.push_back(on_cylinder(kPi / 2 + a / kR));
    const double th = kPi / 2 + on / kR;
    const Vec3 base = on_cylinder(th), along{-std::sin(th), std::cos(th), 0};
    for (int k = 1; k <= flat; ++k) out.push_back(qel::step::add(base, qel::step::scale(along, 0.5 * k)));
    return out;
}

// N on the cylinder from 90 degrees to 180 degrees in `k` columns; the last at
// radius kR + off.
std::vector<Vec3> half_turn(int k, double off = 0) {
    std::vector<Vec3> out;
    for (int i = 1; i < k; ++i) out.push_back(on_cylinder(kPi / 2 + kPi / 2 * i / k));
    out.push_back({-(kR + off), 0, 0});
    return out;
}

const Cylinder kCyl{{0, 0, 0}, {0, 0, 1}, kR};

OnSurfaceTest on_test() { return {kCyl, kD, 1, kCos25}; }

struct Cut {
    std::optional<Id> piece;
    std::string trace;
};

Cut cut(BandSheet& s, bool through, double L = kD, double t = kT, const Surface& grower = kCyl) {
    const qel::test::ScopedEnv on("GROW_TRACE", "");
    const EdgeFaces map = edge_faces(s.p.faces);
    testing::internal::CaptureStderr();
    const auto piece = cut_band(s.p, s.g, s.n, grower, map, kD, t, on_test(), through, L);
    return {piece, testing::internal::GetCapturedStderr()};
}

// Arc length of a point beyond the border column, around the axis.
double depth_of(const Vec3& q) { return (std::atan2(q[1], q[0]) - kPi / 2) * kR; }

double deepest_node(const Polyhedron& p, Id f) {
    double out = -INFINITY;
    for (const Id v : face_nodes(p, f)) out = std::max(out, depth_of(p.vertices[v]));
    return out;
}

// The z range of a face's nodes.
std::pair<double, double> z_range(const Polyhedron& p, Id f) {
    double lo = INFINITY, hi = -INFINITY;
    for (const Id v : face_nodes(p, f)) {
        lo = std::min(lo, p.vertices[v][2]);
        hi = std::max(hi, p.vertices[v][2]);
    }
    return {lo, hi};
}

TEST(BandCut, DepthModeStopsAMarginShortOfTheCylindersEnd) {
    struct Case {
        double on;    // how deep N stays on the cylinder
        double step;  // its columns there
        double cut;   // where the band must end
        const char* line;
    };
    const Case cases[] = {
        {10 * kT, 0.1, 6 * kT, "rect 0->1: along_v false width 20.00 mm, sides 4 4 rim nodes, depth 1.200 mm\n"},
        {50 * kT, 0.25, 45 * kT, "rect 0->1: along_v false width 20.00 mm, sides 6 6 rim nodes, depth 9.000 mm\n"},
    };
    for (const Case& c : cases) {
        BandSheet s = band_sheet({.columns = cylinder_then_flat(c.on, c.step, 2)});
        const std::size_t all = s.p.tris[s.n].size();
        const Cut r = cut(s, false);
        ASSERT_TRUE(r.piece) << r.trace;
        EXPECT_EQ(r.trace, c.line);
        EXPECT_FALSE(s.p.faces[s.n]);
        EXPECT_NEAR(deepest_node(s.p, *r.piece), c.cut, 1e-4);  // cut points lie on chords
        // The band keeps the triangles in front of the cut, the rest the others.
        const Id rest = s.p.faces.size() - 1;
        EXPECT_EQ(s.p.tris[*r.piece].size() + s.p.tris[rest].size(), all);
        for (const Id t : s.p.tris[*r.piece]) EXPECT_TRUE(on_test()(s.p, t));
        EXPECT_TRUE(s.p.faces[rest]);
        EXPECT_TRUE(s.p.faces[s.g]);
    }
}

TEST(BandCut, DepthModeTurnsToTheBorderEndsWithoutSides) {
    // N runs on past both ends of the border: the cut leaves each border end
    // across the border to a new vertex at the cut depth.
    BandSheet s = band_sheet({.columns = cylinder_then_flat(10 * kT, 0.1, 2), .n_lo = -1, .n_hi = 5});
    const std::size_t vertices = s.p.vertices.size();
    const Cut r = cut(s, false);
    ASSERT_TRUE(r.piece) << r.trace;
    EXPECT_EQ(r.trace, "rect 0->1: along_v false width 20.00 mm, sides 0 0 rim nodes, depth 1.200 mm\n");
    EXPECT_EQ(s.p.vertices.size(), vertices + 2);
    for (Id v = vertices; v < s.p.vertices.size(); ++v) EXPECT_NEAR(depth_of(s.p.vertices[v]), 6 * kT, 1e-12);
    // Band: border (4 uses), two arcs across the border and the cut line.
    const auto& loop = s.p.faces[*r.piece]->loops[0];
    EXPECT_EQ(loop.size(), 7u);
    EXPECT_EQ(std::count_if(loop.begin(), loop.end(),
                            [&](const qel::step::EdgeUse& u) {
                                return holds_alternative<qel::step::Arc>(s.p.edges[u.edge].curve);
                            }),
              2);
    EXPECT_EQ(z_range(s.p, *r.piece), (std::pair<double, double>{0, 2}));
}

TEST(BandCut, ThroughModeCutsTheSidesItLacks) {
    // N spans rows n_lo..n_hi beside G's rows 0..4: each row beyond the
    // border at an end leaves that side without a straight edge to follow.
    struct Case {
        int n_lo, n_hi;
        const char* cuts;
        std::size_t rests;
    };
    const Case cases[] = {{0, 4, "cuts false false", 0}, {0, 5, "cuts true false", 1}, {-1, 4, "cuts false true", 1},
                          {-1, 5, "cuts true true", 2}};
    for (const Case& c : cases) {
        BandSheet s = band_sheet(
            {.columns = half_turn(6), .n_lo = c.n_lo, .n_hi = c.n_hi, .far_lift = 0.125, .wall = true,
             .n_surface = kCyl});
        const std::size_t faces = s.p.faces.size();
        const Cut r = cut(s, true);
        ASSERT_TRUE(r.piece) << c.cuts << r.trace;
        EXPECT_EQ(r.trace, std::string("rect 0->1: through, along_v false width 20.00 mm, ") + c.cuts + "\n");
        if (c.rests == 0) {
            EXPECT_EQ(*r.piece, s.n);
        }
        EXPECT_EQ(s.p.faces.size(), faces + 2 * c.rests) << c.cuts;
        const auto [lo, hi] = z_range(s.p, *r.piece);
        EXPECT_NEAR(lo, 0, 1e-12) << c.cuts;
        EXPECT_NEAR(hi, 2, 1e-12) << c.cuts;
        EXPECT_EQ(s.p.tris[*r.piece].size(), 48u) << c.cuts;
    }
}

TEST(BandCut, FarRimPointAcceptedUpToExactlyL) {
    // N's far column stands 0.25 off the cylinder: the exact far-rim point
    // lies 0.25 from where the side meets the rim.
    const SheetSpec spec{.columns = half_turn(6, 0.25), .n_hi = 5, .far_lift = 0.125, .wall = true, .n_surface = kCyl};
    BandSheet ok = band_sheet(spec);
    // At exactly L the far rim is found and the cut goes on (the rest, on the
    // cylinder, cannot hold the far rim standing off it).
    const Cut accepted = cut(ok, true, 0.25);
    EXPECT_EQ(accepted.trace,
              "rect 0->1: through, along_v false width 20.00 mm, cuts true false\n"
              "rect 0->1: a planar rest would leave the cut\n");
    BandSheet off = band_sheet(spec);
    const Cut r = cut(off, true, std::nextafter(0.25, 0.0));
    EXPECT_FALSE(r.piece);
    EXPECT_EQ(r.trace, "rect 0->1: X 2.50 mm off the rim (depth 62.83 mm)\nrect 0->1: side 0 finds no far rim\n");
}

TEST(BandCut, RestsMustHoldTheCut) {
    qel::step::HeightField flat;
    const double h = std::sqrt(0.5);
    flat.origin = {0, 0, 0};
    flat.x = {0, 0, 1};
    flat.y = {h, h, 0};  // x × y = (-h, h, 0), facing the quarter N lies on
    flat.u = {-10, 20};
    flat.v = {-10, 20};
    flat.nu = flat.nv = 4;
    flat.h.assign(16, 0.0);
    // A height-field rest that the cut leaves is refitted.
    BandSheet s = band_sheet({.columns = half_turn(6), .n_hi = 5, .far_lift = 0.125, .wall = true, .n_surface = flat});
    const Cut r = cut(s, true);
    ASSERT_TRUE(r.piece) << r.trace;
    const Id rest = s.p.faces.size() - 2;
    const auto* fit = std::get_if<qel::step::HeightField>(&s.p.faces[rest]->surface);
    ASSERT_TRUE(fit);
    EXPECT_NE(fit->h, flat.h);
    EXPECT_EQ(*std::get_if<qel::step::HeightField>(&s.p.faces[*r.piece]->surface), flat);
    // A plane rest cannot follow the cut.
    BandSheet plane = band_sheet({.columns = half_turn(6), .n_hi = 5, .far_lift = 0.125, .wall = true});
    const Cut refused = cut(plane, true);
    EXPECT_FALSE(refused.piece);
    EXPECT_NE(refused.trace.find("rect 0->1: a planar rest would leave the cut\n"), std::string::npos) << refused.trace;
}


// Makes N's outline run out from node v to a new node at `to` and back
// before it goes on from v, so that v is met twice on the loop.
void detour(BandSheet& s, Id v, const Vec3& to) {
    const Id x = s.p.vertices.size();
    s.p.vertices.push_back(to);
    auto& loop = s.p.faces[s.n]->loops[0];
    const std::vector<Id> nodes = loop_nodes(s.p.edges, loop);
    const auto at = std::find(nodes.begin(), nodes.end(), v) - nodes.begin();
    const qel::step::EdgeUse out = edge_between(s.p, v, x), back = edge_between(s.p, x, v);
    loop.insert(loop.begin() + at, {out, back});
}

// Edits of the standard fixtures that each make the band cut refuse.
TEST(BandCut, EachRefusalTracesItsReason) {
    const SheetSpec depth{.columns = cylinder_then_flat(10 * kT, 0.1, 2)};
    const SheetSpec through{.columns = half_turn(6), .n_hi = 5, .far_lift = 0.125, .wall = true, .n_surface = kCyl};
    const auto edge = [](BandSheet& s, Id a, Id b) -> qel::step::Edge& {
        return s.p.edges[s.p.edge_map.at(pair_key(a, b))];
    };
    const qel::step::Arc bent{{0, 0, 0}, {0, 0, 1}, 1, {1, 0, 0}, 1};
    qel::step::HeightField over_the_axis;  // the rest wraps round it: no height field over this plane
    over_the_axis.x = {1, 0, 0};
    over_the_axis.y = {0, 1, 0};
    over_the_axis.u = over_the_axis.v = {-10, 20};
    over_the_axis.nu = over_the_axis.nv = 4;
    over_the_axis.h.assign(16, 0.0);
    struct Case {
        const char* what;
        SheetSpec spec;
        bool through;
        std::function<void(BandSheet&)> edit;
        std::string trace;
        double t = kT;
    };
    const Case cases[] = {
        {"two loops", depth, false, [](BandSheet& s) { s.p.faces[s.n]->loops.push_back(s.p.faces[s.n]->loops[0]); },
         "holes"},
        {"no border", through, true, [](BandSheet& s) { s.n = s.wall; }, "border not one run"},
        {"border under 4t", depth, false, nullptr, "too narrow", 0.5001},
        {"no triangles", depth, false, [](BandSheet& s) { s.p.tris[s.n].clear(); }, "no triangle across the border"},
        {"off the cylinder at the border", {.columns = cylinder_then_flat(0, 0.1, 3)}, false, nullptr, "too shallow"},
        {"a bent side where the cut meets it", depth, false,
         [&](BandSheet& s) { edge(s, s.grid[1][0], s.grid[2][0]).curve = bent; }, "rim side is curved"},
        {"too thin for a far rim", {.columns = {on_cylinder(kPi / 2 + 0.05 / kR)}, .n_hi = 5}, true, nullptr,
         "no rim across the side\nrect 0->1: side 0 finds no far rim"},
        {"a bent far rim", through, true,
         [&](BandSheet& s) { edge(s, s.grid[6][3], s.grid[6][4]).curve = bent; },
         "far rim curved there\nrect 0->1: side 0 finds no far rim"},
        {"the face across is a sphere about the rim point", through, true,
         [](BandSheet& s) { s.p.faces[s.wall]->surface = qel::step::Sphere{{-kR, 0, 2}, 1}; },
         "cylinder and the face across do not meet there\nrect 0->1: side 0 finds no far rim"},
        {"every triangle in the band", {.columns = {on_cylinder(kPi / 2 + 0.5 / kR)}}, false, nullptr,
         "no triangles in the band"},
        // The border's ends met twice on N's outline: no cut can split N there.
        {"the border's lower end met twice", {.columns = cylinder_then_flat(10 * kT, 0.1, 2), .n_lo = -2}, false,
         [](BandSheet& s) { detour(s, s.grid[0][2], {0, kR + 1, -0.75}); }, "cannot split"},
        {"the border's upper end met twice", through, true,
         [](BandSheet& s) { detour(s, s.grid[0][4], {0, kR, 3}); }, "side 0 cut refused"},
        {"the border's lower end met twice, N below it too",
         {.columns = half_turn(6), .n_lo = -1, .n_hi = 5, .far_lift = 0.125, .wall = true, .n_surface = kCyl}, true,
         [](BandSheet& s) { detour(s, s.grid[0][1], {0, kR + 1, -0.25}); }, "side 1 cut refused"},
        // N runs 1 beyond both ends of the border; its outline node above the
        // border, moved to below it and 0.5 deep, makes an edge that runs
        // diagonally through the band (its triangles dropped from N's list).
        {"an outline edge across the band", {.columns = cylinder_then_flat(10 * kT, 0.1, 2), .n_lo = -2, .n_hi = 6},
         false,
         [](BandSheet& s) {
             const Id v = s.grid[0][8];
             s.p.vertices[v] = on_cylinder(kPi / 2 + 0.5 / kR);
             s.p.vertices[v][2] = -1;
             std::erase_if(s.p.tris[s.n], [&](Id t) {
                 const auto& tri = s.p.triangles[t];
                 return std::find(tri.begin(), tri.end(), v) != tri.end();
             });
         },
         "cut crosses the rim"},
        {"nothing across the far rim", {.columns = half_turn(6), .n_hi = 5, .far_lift = 0.125}, true, nullptr,
         "side 0 finds no far rim"},
        {"a rest that is no height field over its plane",
         {.columns = half_turn(6), .n_hi = 5, .far_lift = 0.125, .wall = true, .n_surface = over_the_axis}, true,
         nullptr, "the rest does not refit"},
    };
    for (const Case& c : cases) {
        BandSheet s = band_sheet(c.spec);
        if (c.edit) c.edit(s);
        const Cut r = cut(s, c.through, kD, c.t);
        EXPECT_FALSE(r.piece) << c.what;
        const std::string last = "rect 0->" + std::to_string(s.n) + ": " + c.trace + "\n";
        ASSERT_GE(r.trace.size(), last.size()) << c.what << ": " << r.trace;
        EXPECT_EQ(r.trace.substr(r.trace.size() - last.size()), last) << c.what << ": " << r.trace;
    }
    // A border exactly 4t wide passes the width test.
    BandSheet wide = band_sheet(depth);
    EXPECT_EQ(cut(wide, false, kD, 0.5).trace.find("too narrow"), std::string::npos);
}

TEST(BandCut, OnlyACylinderCutsABand) {
    BandSheet s = band_sheet({.columns = cylinder_then_flat(10 * kT, 0.1, 2)});
    const Cut r = cut(s, false, kD, kT, Plane{{0, 4, 0}, {0, 1, 0}});
    EXPECT_FALSE(r.piece);
    EXPECT_EQ(r.trace, "");
}

bool same(const Polyhedron& a, const Polyhedron& b) {
    return a.vertices == b.vertices && a.faces == b.faces && a.tris == b.tris && a.edges == b.edges;
}

TEST(BandCut, GrowFaceMergesTheBandIntoTheCylinder) {
    BandSheet s = band_sheet({.columns = cylinder_then_flat(10 * kT, 0.1, 2), .closed = true});
    ASSERT_TRUE(bad_edges(s.p.faces).empty());
    const GrowResult r = grow_face(s.p, s.g, s.n, kD, kT, false);
    ASSERT_TRUE((std::holds_alternative<std::pair<std::uint64_t, double>>(r))) << std::get<std::string>(r);
    EXPECT_EQ(std::get<0>(std::get<std::pair<std::uint64_t, double>>(r)), 1u);
    const Id merged = s.p.faces.size() - 1;
    EXPECT_EQ(s.p.faces[merged]->surface, Surface{kCyl});
    EXPECT_NEAR(deepest_node(s.p, merged), 6 * kT, 1e-4);
    EXPECT_TRUE(bad_edges(s.p.faces).empty());
}

TEST(BandCut, GrowFaceTakesABandThroughWithinTheLargerMoveLimit) {
    // N's far rim stands 0.25 off the cylinder: more than d, within L = 0.5.
    BandSheet s = band_sheet({.columns = half_turn(6, 0.25), .closed = true, .n_surface = kCyl});
    ASSERT_TRUE(bad_edges(s.p.faces).empty());
    const qel::test::ScopedEnv on("GROW_TRACE", "");
    testing::internal::CaptureStderr();
    const GrowResult r = grow_face(s.p, s.g, s.n, kD, kT, true);
    const std::string trace = testing::internal::GetCapturedStderr();
    ASSERT_TRUE((std::holds_alternative<std::pair<std::uint64_t, double>>(r))) << std::get<std::string>(r) << trace;
    const auto [count, moved] = std::get<std::pair<std::uint64_t, double>>(r);
    EXPECT_EQ(count, 1u);
    EXPECT_NEAR(moved, 0.25, 1e-9);
    EXPECT_EQ(trace,
              "rect 0->1: through, along_v false width 20.00 mm, cuts false false\n"
              "grow: face 0 takes a band of 1 through\n");
    EXPECT_EQ(s.p.faces.back()->surface, Surface{kCyl});
    EXPECT_TRUE(bad_edges(s.p.faces).empty());
}

TEST(BandCut, GrowFaceRefusesABandThatLeavesTheFaceTouchingItsOwnEdge) {
    // The solid the band is taken through above, once as it is and once with a
    // hole in G whose corner lies 4e-7 off G's left rim, a ruling of the
    // cylinder, between two of its nodes: the grown face's loops touch there,
    // though no two of its edges cross. A small cylinder face fills the hole.
    for (const bool touching : {false, true}) {
        SCOPED_TRACE(touching ? "touching" : "apart");
        BandSheet s = band_sheet({.columns = half_turn(6, 0.25), .closed = true, .n_surface = kCyl});
        const auto node = [&](double arc, double z) {
            Vec3 q = on_cylinder(arc / kR);
            q[2] = z;
            s.p.vertices.push_back(q);
            return Id(s.p.vertices.size() - 1);
        };
        const Id h1 = node(touching ? 4e-7 : 0.1, 0.75), h2 = node(0.4, 0.6), h3 = node(0.4, 0.9);
        const Id filler = add_face_from_nodes(s.p, kCyl, {{h1, h2, h3}}, {});
        face_mut(s.p, s.g).loops.push_back(reversed_loop(s.p.faces[filler]->loops[0]));
        ASSERT_TRUE(bad_edges(s.p.faces).empty());
        const Polyhedron before = clone_polyhedron(s.p);
        const GrowResult r = grow_face(s.p, s.g, s.n, kD, kT, true);
        if (touching) {
            ASSERT_TRUE(std::holds_alternative<std::string>(r));
            EXPECT_EQ(std::get<std::string>(r), "no band runs through");
            EXPECT_TRUE(same(s.p, before));
        } else {
            EXPECT_TRUE((std::holds_alternative<std::pair<std::uint64_t, double>>(r))) << std::get<std::string>(r);
        }
    }
}

TEST(BandCut, GrowFaceTracesTheBandItTakes) {
    // The band is cut and traced; the force engine cannot merge on an open
    // sheet, so the call refuses and everything is put back.
    BandSheet s = band_sheet({.columns = cylinder_then_flat(10 * kT, 0.1, 2)});
    const Polyhedron before = clone_polyhedron(s.p);
    for (const bool through : {false, true}) {
        const qel::test::ScopedEnv on("GROW_TRACE", "");
        testing::internal::CaptureStderr();
        const GrowResult r = grow_face(s.p, s.g, s.n, kD, kT, through);
        const std::string trace = testing::internal::GetCapturedStderr();
        EXPECT_NE(trace.find(through ? "grow: face 0 takes a band of 1 through\n" : "grow: face 0 takes a band of 1\n"),
                  std::string::npos)
            << trace;
        EXPECT_TRUE(std::holds_alternative<std::string>(r));
        EXPECT_TRUE(same(s.p, before));
    }
}

TEST(BandCut, GrowFaceThroughRefusalPutsEverythingBack) {
    // The rest on a plane cannot hold the cut: the side cut is undone.
    BandSheet s = band_sheet({.columns = half_turn(6, 0.25), .n_hi = 5, .far_lift = 0.125, .wall = true});
    const Polyhedron before = clone_polyhedron(s.p);
    EXPECT_EQ(std::get<std::string>(grow_face(s.p, s.g, s.n, kD, kT, true)), "no band runs through");
    EXPECT_TRUE(same(s.p, before));
}

}  // namespace

}  // namespace facet_band_cut_test
