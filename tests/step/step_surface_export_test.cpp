// Faces on the sampled kinds written as B-spline surfaces: the shape of the
// written entity, and the surface read back by a real STEP reader evaluating
// to the surface's own points.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "qel/core/fault.hpp"
#include "qel/step/step_writer.hpp"
#include "qel/step/surface_eval.hpp"
#include "qel/step/surface_export.hpp"
#include "step_check.hpp"

namespace qel::step::step_step_surface_export_test {
namespace {

constexpr double pi = std::numbers::pi;

// Overlapping matches count too, because each search resumes one character after the last hit.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// The text of the surface entity and the number of points written before it.
struct Written {
    // Runs from "#N=" of the surface to the end of the writer's text.
    std::string entity;
    std::size_t points = 0;
    std::uint64_t number = 0;
};
// Each call gets a fresh StepWriter, so entity numbers start at 1 and tests can name points as #1,
// #2 and so on.
template <class F>
Written write_with(F&& writer) {
    StepWriter w;
    Written out;
    out.number = writer(w);
    out.points = count(w.text(), "CARTESIAN_POINT(");
    // The "=" keeps "#1" from matching "#15=", and a mere reference to the number has no "=" after
    // it. If the writer returned a number it never wrote, rfind gives npos and substr throws.
    out.entity = w.text().substr(w.text().rfind("#" + std::to_string(out.number) + "="));
    return out;
}

// list_of(3, "1") gives "1,1,1", the form of a multiplicity list; zero items give an empty string.
std::string list_of(std::size_t n, const char* item) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + std::string(item);
    return s;
}
// integers(3) gives "0.,1.,2.", with the trailing point that STEP reals need.
std::string integers(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(i) + ".";
    return s;
}

// The pairs {2, 5} and {-1, 4} are start and length, not start and end: the read-back test expects
// x offsets 2 + 5s and y offsets -1 + 4t. The sample count must be nu * nv.
HeightField wavy_field(std::uint32_t nu, std::uint32_t nv) {
    HeightField hf{{1, 2, 3}, {1, 0, 0}, {0, 1, 0}, {2, 5}, {-1, 4}, nu, nv, {}};
    for (std::uint32_t i = 0; i < nu * nv; ++i) hf.h.push_back(std::sin(0.7 * i));
    return hf;
}

// Five spine points, radius 3 and a 4 x 4 grid, which is why sixteen zeros follow. Only the angle
// range phi varies between tests.
Pipe bent_pipe(Vec2 phi) {
    return Pipe{{{0, 0, 0}, {10, 0, 0}, {20, 5, 0}, {25, 15, 2}, {25, 25, 4}}, 3, {0, 0, 1}, false, phi,
                4, 4, std::vector<double>(16, 0.0)};
}

// The 50 values fill a 10 x 5 grid, so a test that changes nv must refill rho to match. They stay
// between 1.8 and 2.2.
TubeField bulged_tube() {
    TubeField t{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 10, {-pi / 2, pi / 2}, 10, 5, {}};
    for (int i = 0; i < 50; ++i) t.rho.push_back(2 + 0.2 * std::sin(i));
    return t;
}

// Three profile points give a v range of 0 to 2, with a kink at v = 1.
Helicoid thread_flank() {
    return Helicoid{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, 2, {{0, 0.8}, {0.5, 1}, {1, 0.8}}, {0, 2 * pi}, {0, 0.1}};
}

TEST(BsplineExport, KnotListsAndSolver) {
    EXPECT_EQ(clamped_knot_texts(4), (std::pair<std::string, std::string>{"4,4", "0.,1."}));
    // Sixteen poles of a cubic leave 16 - 4 = 12 single interior knots. With the two ends that
    // makes 14 knots, hence 13 commas below.
    const auto [m16, k16] = clamped_knot_texts(16);
    EXPECT_EQ(m16, "4," + list_of(12, "1") + ",4");
    EXPECT_EQ(k16.substr(0, 3), "0.,");
    EXPECT_EQ(k16.substr(k16.size() - 3), ",1.");
    EXPECT_EQ(count(k16, ","), 13u);
    // A cubic needs at least four poles.
    EXPECT_THROW(clamped_knot_texts(3), InternalFault);

    EXPECT_EQ(greville(0, 10), 0.0);
    EXPECT_EQ(greville(9, 10), 1.0);
    // Ten clamped cubic poles make 7 spans, so the knots averaged for index 1 are 0, 0 and 1/7,
    // which gives 1/21.
    EXPECT_DOUBLE_EQ(greville(1, 10), 1.0 / 21);

    // Equal candidate pivots: the lower row is taken, the result is the same.
    const std::vector<std::vector<double>> rows{{1, 2}, {-1, 1}};
    // Each column of the right-hand side is solved on its own. For x: a + 2b = 3 and -a + b = 0
    // give 1 and 1; for y: a + 2b = 0 and -a + b = 3 give -2 and 1.
    const auto x = solve_points(rows, {{3, 0, 1}, {0, 3, 0}});
    EXPECT_NEAR(x[0][0], 1, 1e-15);
    EXPECT_NEAR(x[1][0], 1, 1e-15);
    EXPECT_NEAR(x[0][1], -2, 1e-15);
    EXPECT_NEAR(x[1][1], 1, 1e-15);

    // The collocation matrix reproduces the points at the Greville abscissae.
    const std::vector<Vec3> poles{{0, 0, 0}, {1, 2, 0}, {2, -1, 0}, {4, 0, 1}, {5, 3, 2}, {6, 0, 0}};
    const auto m = collocation_rows(6);
    std::vector<Vec3> pts;
    for (std::size_t i = 0; i < 6; ++i) pts.push_back(bspline_point(poles, greville(i, 6)));
    // Solving for the sampled points must return the poles they came from, which ties greville,
    // collocation_rows and bspline_point to the same knots.
    const auto back = solve_points(m, pts);
    for (std::size_t i = 0; i < 6; ++i)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(back[i][c], poles[i][c], 1e-12);
}

TEST(BsplineExport, EntityShapes) {
    // TubeField 10 x 4: sampled 96 x 16, 99 rows, periodic knots in u.
    TubeField t = bulged_tube();
    t.nv = 4;
    // rho must hold nu * nv = 10 * 4 values once nv has changed.
    t.rho.assign(40, 2.0);
    Written wr = write_with([&](StepWriter& w) { return write_tubefield_surface(w, Surface{t}); });
    // 99 rows are the 96 samples around plus 3 repeated ones, which a periodic cubic needs to
    // close.
    EXPECT_EQ(wr.points, 99u * 16);
    // The surface comes straight after its points, with no entity in between.
    EXPECT_EQ(wr.number, 99u * 16 + 1);
    // A cubic with 99 rows has 99 + 3 + 1 = 103 knots, here 0 to 102 with multiplicity one. The
    // first flag, .T., marks u as closed.
    EXPECT_NE(wr.entity.find(".UNSPECIFIED.,.T.,.F.,.F.,(" + list_of(103, "1") + "),(4," + list_of(12, "1") +
                             ",4),(" + integers(103) + "),("),
              std::string::npos);

    // Closed Extrusion of 8 points: 11 rows of two, h as the v knots.
    Extrusion ex{{}, true, {0, 0, 1}, {-1, 2.5}};
    for (int i = 0; i < 8; ++i) ex.curve.push_back({std::cos(i * pi / 4), std::sin(i * pi / 4), 0});
    wr = write_with([&](StepWriter& w) { return write_extrusion_surface(w, Surface{ex}); });
    EXPECT_EQ(wr.points, 22u);
    // Degree 3 along the curve and 1 along the height. Each inner list pairs the bottom and top
    // point of one row, so v runs fastest.
    EXPECT_NE(wr.entity.find("B_SPLINE_SURFACE_WITH_KNOTS('',3,1,((#1,#2),(#3,#4),"), std::string::npos);
    EXPECT_NE(wr.entity.find(".UNSPECIFIED.,.T.,.F.,.F.,(" + list_of(15, "1") + "),(2,2),(" + integers(15) +
                             "),(-1.,2.5),.UNSPECIFIED.)"),
              std::string::npos);
    ex.closed = false;
    ex.curve.resize(4);
    wr = write_with([&](StepWriter& w) { return write_extrusion_surface(w, Surface{ex}); });
    // Four open points make a single clamped span from 0 to 1, and the closed flag drops to .F.
    EXPECT_NE(wr.entity.find(",.F.,.F.,.F.,(4,4),(2,2),(0.,1.),(-1.,2.5),"), std::string::npos);

    // Helicoid: a full turn at radius 10 takes 15 segments, 46 rows.
    Helicoid h = thread_flank();
    h.profile = {{0, 10}, {1, 9}};
    wr = write_with([&](StepWriter& w) { return write_helicoid_surface(w, Surface{h}, 0, 2 * pi); });
    // Cubic segments share their end rows: 3 * 15 + 1 = 46, times two profile points. The 14
    // joints between them appear below as knots of multiplicity 3.
    EXPECT_EQ(wr.points, 46u * 2);
    EXPECT_NE(wr.entity.find("(4," + list_of(14, "3") + ",4),(2,2),(0.,"), std::string::npos);
    EXPECT_NE(wr.entity.find(",6.283185307179586),(0.,1.),"), std::string::npos);
    h.profile = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}};  // small radius: pi/4 steps
    // The range 1 to 1.5 is shorter than pi/4, so one segment with four rows is enough. The angles
    // themselves serve as u knots, and the profile indices 0 to 4 as v knots.
    wr = write_with([&](StepWriter& w) { return write_helicoid_surface(w, Surface{h}, 1, 1.5); });
    EXPECT_EQ(wr.points, 4u * 5);
    EXPECT_NE(wr.entity.find("(4,4),(2,1,1,1,2),(1.,1.5),(0.,1.,2.,3.,4.)"), std::string::npos);

    // Pipes: a half turn is a clamped 16 x 20 net; just short of a full turn
    // is still open, a full turn less 1e-10 is closed.
    Pipe p = bent_pipe({0, pi});
    wr = write_with([&](StepWriter& w) { return write_pipe_surface(w, Surface{p}); });
    EXPECT_EQ(wr.points, 16u * 20);
    EXPECT_NE(wr.entity.find(".UNSPECIFIED.,.F.,.F.,.F.,(4," + list_of(12, "1") + ",4),(4," + list_of(16, "1") + ",4),"),
              std::string::npos);
    // About 2.2e-9 short of 2 pi, which still counts as open: 32 rows, none repeated.
    p.phi = {0, 6.283185305};
    wr = write_with([&](StepWriter& w) { return write_pipe_surface(w, Surface{p}); });
    EXPECT_EQ(wr.points, 32u * 20);
    // About 0.7e-9 short of 2 pi, which counts as a full turn: 32 rows plus 3 repeated ones.
    p.phi = {0, 6.2831853065};
    wr = write_with([&](StepWriter& w) { return write_pipe_surface(w, Surface{p}); });
    EXPECT_EQ(wr.points, 35u * 20);

    // A surface of another kind is refused by the writer, as is a profile with a single point,
    // which spans no width.
    EXPECT_THROW(write_with([&](StepWriter& w) { return write_pipe_surface(w, Surface{h}); }), InternalFault);
    h.profile.resize(1);
    EXPECT_THROW(write_with([&](StepWriter& w) { return write_helicoid_surface(w, Surface{h}, 0, 1); }),
                 InternalFault);
}

// One face on the surface, without bounds, read back; each probe pairs a
// parameter of the written surface with the point the surface itself gives.
struct Probe {
    double u, v;
    Vec3 expected;
};

// Tests the whole path: write_step makes the text, the reader evaluates it, and the points are
// compared one coordinate at a time.
void expect_read_back(const Surface& s, const std::vector<Probe>& probes, double tol) {
    Brep brep;
    brep.faces = {{s, {}, true}};
    std::vector<qel::test::SurfacePointRequest> requests;
    for (const auto& p : probes) requests.push_back({0, p.u, p.v});
    const auto r = qel::test::step_check(write_step(brep, "face", 0.01), requests);
    // These assertions go from the outside in: the tool ran, the text was read, the face has the
    // right kind, the counts agree. The last one keeps the loop below from indexing past r.points.
    ASSERT_TRUE(r.ran) << r.output;
    ASSERT_TRUE(r.read);
    ASSERT_EQ(r.face_types, std::vector<std::string>{"BSplineSurface"});
    ASSERT_EQ(r.points.size(), probes.size()) << r.output;
    for (std::size_t i = 0; i < probes.size(); ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(r.points[i][c], probes[i].expected[c], tol)
                << "probe " << i << " at (" << probes[i].u << ", " << probes[i].v << ")";
}

TEST(BsplineExportReadBack, SurfacesEvaluateToTheirOwnPoints) {
    if (!qel::test::step_check_available()) GTEST_SKIP() << "no STEP reader built";
    {
        SCOPED_TRACE("HeightField");
        const HeightField hf = wavy_field(6, 5);
        std::vector<Probe> probes;
        for (double s : {0.0, 0.3, 0.77, 1.0})
            for (double t : {0.0, 0.45, 1.0}) {
                const double h = heightfield_height(hf, s, t);
                // At s = 1 and t = 0 this is (8, 1, 3 + h): origin plus start plus length along
                // each axis, with h added along z.
                probes.push_back({s, t, {1 + 2 + 5 * s, 2 - 1 + 4 * t, 3 + h}});
            }
        expect_read_back(hf, probes, 1e-9);
    }
    {
        SCOPED_TRACE("Extrusion");
        // The heights -1 and 4 become the v knots, so a probe's v is a plain height.
        Extrusion open{{{0, 0, 0}, {3, 1, 0}, {5, -2, 0}, {8, 0, 0}, {9, 3, 0}}, false, {0, 0, 1}, {-1, 4}};
        std::vector<Probe> probes;
        for (double u : {0.0, 0.21, 0.6, 1.0})
            for (double v : {-1.0, 2.0}) probes.push_back({u, v, *extrusion_point(open, u, v)});
        expect_read_back(open, probes, 1e-9);

        Extrusion closed{{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {-1, 2, 0}}, true, {0, 0, 1}, {0, 3}};
        // The written surface starts one pole on: u = 3 is the profile at t = 1/5.
        probes.clear();
        for (double t : {0.0, 0.13, 0.5, 0.92})
            probes.push_back({3 + 5 * t, 1.5, *extrusion_point(closed, 2 * pi * (t + 0.2), 1.5)});
        expect_read_back(closed, probes, 1e-9);
    }
    {
        SCOPED_TRACE("TubeField");
        const TubeField t = bulged_tube();
        const std::size_t nu = 96, nv = 16;
        std::vector<Probe> probes;
        for (std::size_t i : {0, 17, 95})
            for (std::size_t l : {0, 5, 15}) {
                const double tl = greville(l, nv);
                // The periodic cubic's usable range starts at knot 3, so sample i lies at u = 3 +
                // i. In v the probes sit at the Greville abscissae, scaled by pi because phi spans
                // half a turn.
                probes.push_back({3.0 + double(i), tl,
                                  *tubefield_point(t, 2 * pi * double(i) / double(nu), t.phi[0] + tl * pi)});
            }
        expect_read_back(t, probes, 1e-6);
    }
    {
        SCOPED_TRACE("Pipe");
        // Starting at 0.5 instead of 0 shows whether the start angle is carried into the samples.
        const Pipe full = bent_pipe({0.5, 0.5 + 2 * pi});
        const std::size_t nu = 32, nv = 20;  // max(32, 4 nu), max(16, 2 nv, 4 spine)
        std::vector<Probe> probes;
        for (std::size_t i : {0, 9, 31})
            for (std::size_t l : {0, 7, 19}) {
                const double tl = greville(l, nv);
                probes.push_back({3.0 + double(i), tl, *pipe_point(full, 0.5 + 2 * pi * double(i) / double(nu), tl)});
            }
        expect_read_back(full, probes, 1e-6);

        const Pipe half = bent_pipe({-1, -1 + pi});
        const std::size_t j = 16;
        probes.clear();
        for (std::size_t n : {0, 5, 15})
            for (std::size_t l : {0, 12, 19}) {
                // An open pipe is clamped both ways, so u is a Greville abscissa too and not a
                // whole knot.
                const double gn = greville(n, j), tl = greville(l, nv);
                probes.push_back({gn, tl, *pipe_point(half, -1 + pi * gn, tl)});
            }
        expect_read_back(half, probes, 1e-6);
    }
    {
        SCOPED_TRACE("Helicoid");
        const Helicoid h = thread_flank();
        // Segments of pi/4 (radius at most 1.05): exact at the knot angles,
        // linear across the profile.
        std::vector<Probe> probes;
        // k = 8 is the end of the full turn, and v = 0.4 and 1.5 fall between profile points.
        for (int k : {0, 3, 8})
            for (double v : {0.0, 0.4, 1.5, 2.0})
                probes.push_back({k * pi / 4, v, helicoid_point(h, k * pi / 4, v)->point});
        expect_read_back(h, probes, 1e-9);
    }
}

}  // namespace
}  // namespace qel::step
