// The pass "absorb_freeform/carried": free-form faces onto the analytic
// neighbours that carry them, small analytic faces into larger carriers, and
// bits beside a thread into the thread face, every refused try undone.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>

#include "qel/core/fault.hpp"
#include "qel/facet/force/force_nodes.hpp"
#include "qel/facet/freeform/absorb.hpp"
#include "qel/facet/freeform/force_target.hpp"
#include "qel/facet/pipeline/checkpoint.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/step/surface_eval.hpp"
#include "round_solids.hpp"
#include "scoped_env.hpp"
#include "seam_solids.hpp"
#include "solid_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_freeform_absorb_test {

namespace {

using qel::facet::Id;
using qel::facet::Polyhedron;
namespace step = qel::step;
namespace facet = qel::facet;

const step::Cylinder kCylinder{{0, 0, 0}, {0, 0, 1}, 5};

// A closed 96-sided cylinder of radius 5 and height 3: faces 0 and 2 the caps,
// face 1 the wall but for the cells of row 1 listed in `cells`, which form
// face 3 on `small`.
Polyhedron cylinder_with_patch(const step::Surface& small, std::initializer_list<unsigned> cells) {
    const qel::test::RevolvedMesh m = qel::test::revolved_mesh({{5, 0}, {5, 1}, {5, 2}, {5, 3}}, 96);
    facet::Labels labels = qel::test::row_labels(m, 0, {1, 1, 1}, 2);
    for (unsigned s : cells) qel::test::label_quad(m, labels, 1, s, 3);
    return qel::test::labelled_solid(m, labels,
                                     {qel::test::cap_plane(m, false), kCylinder, qel::test::cap_plane(m, true), small});
}

step::HeightField flat_field() {
    step::HeightField hf;
    hf.origin = {5, 0, 0};
    hf.x = {0, 1, 0};
    hf.y = {0, 0, 1};
    hf.u = {-5, 10};
    hf.v = {0, 3};
    hf.nu = hf.nv = 4;
    hf.h.assign(16, 0.0);
    return hf;
}

std::string traced(const std::function<void()>& run) {
    const qel::test::ScopedEnv trace("QF_TRACE", "");
    testing::internal::CaptureStdout();
    run();
    return testing::internal::GetCapturedStdout();
}

TEST(AbsorbFreeform, RungsStayWithinTwoTenthsOfAMillimetre) {
    const struct {
        double tol;
        std::vector<double> rungs;
    } cases[] = {{0.004, {0.004, 0.008, 0.016}}, {0.008, {0.008, 0.016}}, {0.01, {0.01, 0.02}}, {0.03, {0.03}}};
    for (const auto& c : cases) EXPECT_EQ(facet::absorb_rungs(c.tol), c.rungs) << c.tol;
}

TEST(AbsorbFreeform, AHeightFieldOnItsCylinderNeighbourGoesIntoIt) {
    Polyhedron p = cylinder_with_patch(flat_field(), {0, 1, 2});
    bool changed = false;
    // An absorbed face prints no trace line of its own.
    const std::string out = traced([&] { changed = facet::absorb_freeform(p, 0.01, 1.0, {}); });
    EXPECT_EQ(out.find("absorb_freeform "), std::string::npos) << out;
    EXPECT_TRUE(changed);
    EXPECT_FALSE(p.faces[1]);
    EXPECT_FALSE(p.faces[3]);
    ASSERT_EQ(p.faces.size(), 5u);
    // The neighbour comes before the face's own fitted cylinder: the wall keeps
    // the neighbour's surface exactly.
    EXPECT_EQ(p.faces[4]->surface, step::Surface(kCylinder));
    EXPECT_EQ(p.tris[4].size(), 576u);
}

TEST(AbsorbFreeform, NoFreeFormFaceNoAttempt) {
    Polyhedron p = cylinder_with_patch(kCylinder, {0, 1, 2});
    const auto count = facet::force_count.load();
    bool changed = true;
    EXPECT_EQ(traced([&] { changed = facet::absorb_freeform(p, 0.01, 1.0, {}); }), "");
    EXPECT_FALSE(changed);
    EXPECT_EQ(facet::force_count.load(), count);
}

TEST(AbsorbFreeform, AFlatNoisyFaceTakesAPlaneNotAHugeCylinder) {
    // The wall of a 96-sided cylinder of radius 5 flattened onto the chord
    // plane over -15 .. 15 degrees, its inner nodes moved off that plane by
    // up to 0.004 (tol 0.01), which tilts facets past the 1 degree angle:
    // face 3, a height field. Its own fitted cylinder is hundreds of times
    // wider than the part and bends less than tol over the face.
    qel::test::RevolvedMesh m = qel::test::revolved_mesh({{5, 0}, {5, 1}, {5, 2}, {5, 3}}, 96);
    const double chord = 5 * std::cos(15 * std::numbers::pi / 180);
    for (std::size_t ring = 0; ring < m.rings; ++ring)
        for (int s = -3; s <= 3; ++s) {
            step::Vec3& q = m.vertices[m.ring_vertex(ring, static_cast<unsigned>(s + 96))];
            const double off = 0.004 * std::sin(1.7 * static_cast<double>(ring * 7 + 3 + s));
            q = {chord + off, q[1] * chord / q[0], q[2]};
        }
    facet::Labels labels = qel::test::row_labels(m, 0, {1, 1, 1}, 2);
    for (std::size_t row = 0; row < 3; ++row)
        for (unsigned s : {92u, 93u, 94u, 95u, 0u, 1u, 2u, 3u}) qel::test::label_quad(m, labels, row, s, 3);
    step::HeightField side = flat_field();
    side.origin = {chord, 0, 0};
    Polyhedron p = qel::test::labelled_solid(
        m, labels, {qel::test::cap_plane(m, false), kCylinder, qel::test::cap_plane(m, true), side});
    EXPECT_TRUE(facet::absorb_freeform(p, 0.01, 1.0, {}));
    EXPECT_FALSE(p.faces[3]);
    ASSERT_TRUE(p.faces.back());
    EXPECT_TRUE(std::holds_alternative<step::Plane>(p.faces.back()->surface))
        << step::to_text(p.faces.back()->surface);
}

TEST(AbsorbCarried, ASmallCylinderFaceGoesIntoItsLargerCoaxialNeighbour) {
    Polyhedron p = cylinder_with_patch(kCylinder, {0, 1, 2});
    bool changed = false;
    const std::string out = traced([&] { changed = facet::absorb_carried(p, 0.01, 1.0); });
    EXPECT_TRUE(changed);
    const auto line = out.find("absorb_carried ");
    EXPECT_EQ(out.substr(line, out.find('\n', line) - line + 1), "absorb_carried 3 (6 tris) into 1 (kind 0)\n");
    EXPECT_EQ(out.find("absorb_carried ", line + 1), std::string::npos);
    EXPECT_FALSE(p.faces[3]);
    EXPECT_EQ(p.faces.back()->surface, step::Surface(kCylinder));
}

TEST(AbsorbCarried, EqualTriangleCountsStayApart) {
    // Face 3 takes half of row 1 and, below, the caps... here the whole of row
    // 1's other half goes to face 1: 12 + 12 against 6 * 2 + 24.
    const qel::test::RevolvedMesh m = qel::test::revolved_mesh({{5, 0}, {5, 1}, {5, 2}}, 96);
    facet::Labels labels = qel::test::row_labels(m, 0, {1, 3}, 2);
    for (unsigned s = 0; s < 48; ++s) {
        qel::test::label_quad(m, labels, 0, s, 3);
        qel::test::label_quad(m, labels, 1, s, 1);
    }
    Polyhedron p = qel::test::labelled_solid(
        m, labels, {qel::test::cap_plane(m, false), kCylinder, qel::test::cap_plane(m, true), kCylinder});
    ASSERT_EQ(p.tris[1].size(), p.tris[3].size());
    const Polyhedron before = facet::clone_polyhedron(p);
    EXPECT_FALSE(facet::absorb_carried(p, 0.01, 1.0));
    EXPECT_TRUE(qel::test::same_solid(p, before));
}

// --- Thread bits -----------------------------------------------------------------

// A helicoid flank about z: w from 1 to 2 (profile parameter 0 to 1), one
// turn per unit of height.
step::Helicoid flank() {
    step::Helicoid h;
    h.origin = {0, 0, 0};
    h.axis = {0, 0, 1};
    h.ref_dir = {1, 0, 0};
    h.pitch = 1;
    h.profile = {{0, 1}, {0, 2}};
    h.range = {0, 2};
    return h;
}

// A slab under the flank, 0.5 deep along the axis: its top is a grid of cells
// on the flank, columns at u = 0.1 i (i <= columns), rows at the profile
// parameters `rows`, and label(i, j) names the face of top cell (i, j) (0 the
// flank); `surfaces` from 1 on are the others of the top. Then come the
// bottom (a second flank), the inner and outer cylinders and the two end
// planes through the axis. With `flat` columns more, the flank's end at
// u = 0.1 columns is a plane across the axis instead: the slab goes on for
// `flat` columns between two such planes (its top and bottom there), the
// last end plane through the axis beyond them.
template <class Label>
Polyhedron flank_slab(unsigned columns, const std::vector<double>& rows, std::vector<step::Surface> surfaces,
                      Label label, unsigned flat = 0) {
    const step::Surface s = flank();
    const auto depth = step::Vec3{0, 0, -0.5};
    const double u_end = 0.1 * columns;
    const double z_end = step::helicoid_point(s, u_end, 0)->point[2];
    const unsigned last = columns + flat;
    facet::Points vertices;
    for (int level = 0; level < 2; ++level)
        for (double v : rows)
            for (unsigned i = 0; i <= last; ++i) {
                step::Vec3 q = step::helicoid_point(s, 0.1 * i, v)->point;
                if (i > columns) q[2] = z_end;
                vertices.push_back(level == 0 ? q : step::add(q, depth));
            }
    const unsigned n = static_cast<unsigned>(rows.size());
    const auto T = [&](unsigned i, unsigned j) -> Id { return j * (last + 1) + i; };
    const auto B = [&](unsigned i, unsigned j) -> Id { return (n + j) * (last + 1) + i; };
    const unsigned first = static_cast<unsigned>(surfaces.size());
    step::Helicoid bottom = flank();
    bottom.origin = depth;
    const double u_last = 0.1 * last;
    surfaces.push_back(bottom);
    surfaces.push_back(step::Cylinder{{0, 0, 0}, {0, 0, 1}, 1 + rows.front()});
    surfaces.push_back(step::Cylinder{{0, 0, 0}, {0, 0, 1}, 1 + rows.back()});
    surfaces.push_back(step::Plane{{0, 0, 0}, {0, -1, 0}});
    surfaces.push_back(step::Plane{{0, 0, 0}, {-std::sin(u_last), std::cos(u_last), 0}});
    if (flat > 0) {
        surfaces.push_back(step::Plane{{0, 0, z_end}, {0, 0, 1}});
        surfaces.push_back(step::Plane{step::add({0, 0, z_end}, depth), {0, 0, -1}});
    }
    std::vector<facet::Triangle> triangles;
    std::vector<unsigned> labels;
    const auto quad = [&](Id a, Id b, Id c, Id d, unsigned l) {
        triangles.push_back(qel::facet::triangle_of(a, b, c));
        triangles.push_back(qel::facet::triangle_of(a, c, d));
        labels.push_back(l);
        labels.push_back(l);
    };
    for (unsigned j = 0; j + 1 < n; ++j)
        for (unsigned i = 0; i < last; ++i) {
            quad(T(i, j), T(i, j + 1), T(i + 1, j + 1), T(i + 1, j), i < columns ? label(i, j) : first + 5);
            quad(B(i, j), B(i + 1, j), B(i + 1, j + 1), B(i, j + 1), i < columns ? first : first + 6);
        }
    for (unsigned i = 0; i < last; ++i) {
        quad(T(i, 0), T(i + 1, 0), B(i + 1, 0), B(i, 0), first + 1);
        quad(T(i, n - 1), B(i, n - 1), B(i + 1, n - 1), T(i + 1, n - 1), first + 2);
    }
    for (unsigned j = 0; j + 1 < n; ++j) {
        quad(T(0, j), B(0, j), B(0, j + 1), T(0, j + 1), first + 3);
        quad(T(last, j), T(last, j + 1), B(last, j + 1), B(last, j), first + 4);
    }
    return qel::test::labelled_solid(std::move(vertices), std::move(triangles), labels, surfaces);
}

// The plane through three points of the flank near the cell (i, j).
step::Plane plane_near(double u, double v) {
    const step::Surface s = flank();
    const auto hp = step::helicoid_point(s, u, v);
    return step::Plane{hp->point, step::unit_or_same(step::cross(hp->du, hp->dv))};
}

const std::vector<double> kRows{0, 0.25, 0.5, 0.75, 1};

TEST(AbsorbThreadBits, MoveLimitsOfTheTry) {
    const struct {
        double distance, tol, limit;
    } cases[] = {{0.006, 0.004, 0.008}, {0.015, 0.004, 0.016}, {0.019, 0.004, 0.02}, {0, 0.03, 0.02}, {0.01, 0.03, 0.02}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(facet::thread_force_tol(c.distance, c.tol), c.limit) << c.distance;
}

TEST(AbsorbThreadBits, APlaneSliverOnAFlankGoesIntoIt) {
    Polyhedron p = flank_slab(10, kRows, {flank(), plane_near(0.45, 0.625)},
                              [](unsigned i, unsigned j) { return i == 4 && j == 2 ? 1u : 0u; });
    bool changed = false;
    const std::string out = traced([&] { changed = facet::absorb_thread_bits(p, 0.01); });
    EXPECT_TRUE(changed) << out;
    EXPECT_NE(out.find("absorb_thread_bits 1 into 0 at 0.100 mm: Ok("), std::string::npos) << out;
    EXPECT_FALSE(p.faces[0]);
    EXPECT_FALSE(p.faces[1]);
    ASSERT_TRUE(p.faces.back());
    EXPECT_TRUE(std::holds_alternative<step::Helicoid>(p.faces.back()->surface));
    EXPECT_FALSE(facet::thread_target_allowed);
}

// Refused: the model and the face table are exactly as before the try.
void expect_refused(Polyhedron& p, const char* reason) {
    const Polyhedron before = facet::clone_polyhedron(p);
    bool changed = true;
    const std::string out = traced([&] { changed = facet::absorb_thread_bits(p, 0.001); });
    EXPECT_FALSE(changed);
    EXPECT_NE(out.find(std::string("Err(\"") + reason + "\")"), std::string::npos) << out;
    EXPECT_EQ(p.faces.size(), before.faces.size());
    EXPECT_TRUE(qel::test::same_solid(p, before));
    EXPECT_FALSE(facet::thread_target_allowed);
}

TEST(AbsorbThreadBits, ANodePastTheProfileIsRefused) {
    // A strip of the flank's extension beyond the profile's end.
    const std::vector<double> rows{0, 0.25, 0.5, 0.75, 1, 1.1};
    Polyhedron p = flank_slab(10, rows, {flank(), plane_near(0.45, 1.05)},
                              [](unsigned i, unsigned j) { return j == 4 && i >= 3 && i <= 5 ? 1u : 0u; });
    expect_refused(p, "a node past the profile");
}

// Past the profile's end the flank's surface stops. A bit there whose node
// stands off the flank (on a root beside an end face, say) would be laid
// onto the surface's edge, its sides folding back along it; within the
// profile's slack but on the surface, the same bit joins.
TEST(AbsorbThreadBits, ANodeJustPastTheProfileAndOffTheFlankIsRefused) {
    const std::vector<double> rows{0, 0.25, 0.5, 0.75, 1, 1.015};
    const auto slab = [&] {
        return flank_slab(10, rows, {flank(), plane_near(0.05, 1.0075)},
                          [](unsigned i, unsigned j) { return j == 4 && i <= 1 ? 1u : 0u; });
    };
    Polyhedron sound = slab();
    EXPECT_TRUE(facet::absorb_thread_bits(sound, 0.001));
    Polyhedron p = slab();
    p.vertices[5 * 11][2] += 0.003;
    expect_refused(p, "a node past the profile");
}

// Past the profile's end by more than its slack, a bit's node still joins
// where it lies within 2 tol of the surface's edge (the flank's profile is 1
// long here, so 0.03 past its end is within 2 tol of 0.02) and on an end plane
// across the axis; not farther, and not where the end plane runs through the
// axis. The bit is the flank's last cell at the profile's end, its corner
// node moved along the flank past that end.
TEST(AbsorbThreadBits, ANodePastTheSlackJoinsNearTheSurfaceEdgeOnAnEndPlane) {
    const struct {
        double past;
        unsigned flat;
        bool joins;
    } cases[] = {{0.03, 2, true}, {0.05, 2, false}, {0.03, 0, false}};
    for (const auto& c : cases) {
        Polyhedron p = flank_slab(
            10, kRows, {flank(), plane_near(0.95, 0.875)}, [](unsigned i, unsigned j) { return i == 9 && j == 3 ? 1u : 0u; },
            c.flat);
        const Id corner = 4 * (11 + c.flat) + 10;
        p.vertices[corner] = step::helicoid_point(flank(), 1, 1 + c.past)->point;
        bool changed = false;
        const std::string out = traced([&] { changed = facet::absorb_thread_bits(p, 0.02); });
        EXPECT_EQ(changed, c.joins) << c.past << " " << c.flat << out;
        if (c.joins) {
            EXPECT_NE(out.find("absorb_thread_bits 1 into 0 at"), std::string::npos) << out;
        } else {
            EXPECT_NE(out.find("Err(\"a node past the profile\")"), std::string::npos) << c.past << " " << c.flat << out;
        }
    }
}

// The bit's outer side holds a thin spike of the face beside it: joined, the
// flank's outline runs out and back within 0.001 of itself, a neck that the
// face check of other kinds flags. In the helicoid's (u, v) the outline does
// not cross itself, so the flank takes the bit.
TEST(AbsorbThreadBits, ANeckThatDoesNotCrossInUvJoins) {
    const std::vector<double> rows{0, 0.25, 0.5, 0.5004, 0.5008, 0.75, 1};
    Polyhedron p = flank_slab(10, rows, {flank(), plane_near(0.45, 0.5), plane_near(0.75, 0.5)},
                              [](unsigned i, unsigned j) { return i >= 5 ? 2u : i == 4 && j >= 1 && j <= 4 ? 1u : 0u; });
    // The spike's tip: node (5, 3) moved along the flank to u = 0.58.
    p.vertices[3 * 11 + 5] = step::helicoid_point(flank(), 0.58, 0.5004)->point;
    bool changed = false;
    const std::string out = traced([&] { changed = facet::absorb_thread_bits(p, 0.001); });
    EXPECT_TRUE(changed) << out;
    EXPECT_NE(out.find("absorb_thread_bits 1 into 0 at"), std::string::npos) << out;
    EXPECT_FALSE(p.faces[1]);
}

TEST(AbsorbThreadBits, ARimOffTheThreadIsRefused) {
    // The bit's middle node stands 0.003 off the flank, so the force may move
    // by 4 tol; the flank's outer rim edges bulge up to 0.003 off it, within
    // that but beyond 2.5 tol.
    Polyhedron p = flank_slab(10, kRows, {flank(), plane_near(0.4, 0.5)},
                              [](unsigned i, unsigned j) { return (j == 1 || j == 2) && (i == 3 || i == 4) ? 1u : 0u; });
    p.vertices[2 * 11 + 4][2] += 0.003;
    const Id outer = 4 * 11;
    for (step::Edge& e : p.edges)
        if (e.a >= outer && e.a <= outer + 10 && e.b >= outer && e.b <= outer + 10) {
            const step::Vec3 a = p.vertices[e.a], b = p.vertices[e.b], up{0, 0, 0.004};
            const step::Vec3 third = step::scale(step::sub(b, a), 1.0 / 3);
            e.curve = step::Spline{{a, step::add(step::add(a, third), up), step::add(step::sub(b, third), up), b}};
        }
    expect_refused(p, "its rim runs off the thread");
}

// The bit is column 0, the only top face at the end plane u = 0; that end
// face already winds across itself (a bottom node lifted above the top), so
// the joined thread face gains a suspect face around it.
TEST(AbsorbThreadBits, AJoinNextToASuspectFaceIsRefused) {
    const auto slab = [] {
        return flank_slab(10, kRows, {flank(), plane_near(0.05, 0.5)},
                          [](unsigned i, unsigned) { return i == 0 ? 1u : 0u; });
    };
    Polyhedron sound = slab();
    EXPECT_TRUE(facet::absorb_thread_bits(sound, 0.001));  // the same bit beside a sound end face joins
    Polyhedron p = slab();
    p.vertices[(5 + 2) * 11][2] = 0.3;
    expect_refused(p, "suspect to the CAD check");
}

// An internal fault inside the force calls still withdraws the thread face's
// permission as a target: no later force of this thread may take one.
TEST(AbsorbThreadBits, AFaultInsideATryClearsTheThreadPermission) {
    // Columns 0-4 the flank, column 5 the bit, columns 6-15 a large plane face
    // beside the bit only, with a loop naming an edge that does not exist.
    Polyhedron p = flank_slab(16, kRows, {flank(), plane_near(0.55, 0.5), plane_near(1.1, 0.5)},
                              [](unsigned i, unsigned) { return i < 5 ? 0u : i == 5 ? 1u : 2u; });
    ASSERT_GT(p.tris[2].size(), 40u);
    p.faces[2]->loops.push_back({step::EdgeUse{999999, true}});
    EXPECT_THROW(facet::absorb_thread_bits(p, 0.01), qel::InternalFault);
    EXPECT_FALSE(facet::thread_target_allowed);
}

}  // namespace

}  // namespace facet_freeform_absorb_test
