// The command-line host dovrakin-convert, run as a user runs it: its summary
// line counts the faces it wrote by surface kind, and a tolerance below the
// smallest it takes is refused with a message naming that bound.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "force_solids.hpp"
#include "mesh_builders.hpp"
#include "stl_builders.hpp"
#include "thread_solids.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace e2e_convert_tool_test {

#ifdef DOVRAKIN_CONVERT_PATH

namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ToolRun {
    int exit_code = -1;
    std::string out, err, step;
};

// Writes the triangles as a binary STL file and converts it with the options.
ToolRun run_tool(const std::vector<qel::test::StlTriangle>& tris, const std::string& options) {
    // Names of this process's own: the tests may run side by side.
    const std::string base = testing::TempDir() + "convert_tool_" + std::to_string(getpid());
    const std::string stl = base + ".stl", step = base + ".step", out = base + ".out", err = base + ".err";
    const auto bytes = qel::test::binary_stl(tris, "part");
    std::ofstream(stl, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    const std::string command = std::string("'") + DOVRAKIN_CONVERT_PATH + "' '" + stl + "' '" + step + "' " + options +
                                " >'" + out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    ToolRun r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_text(out);
    r.err = read_text(err);
    r.step = read_text(step);
    for (const std::string& path : {stl, step, out, err}) std::remove(path.c_str());
    return r;
}

std::size_t count_of(const std::string& text, const std::string& word) {
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

struct Summary {
    unsigned planes = 0, cylinders = 0, cones = 0, tori = 0, spheres = 0, helicoids = 0, freeform = 0, faces = 0;
};

Summary summary_of(const std::string& out) {
    Summary s;
    std::smatch m;
    const std::regex faces(R"(-> (\d+) faces in)");
    if (std::regex_search(out, m, faces)) s.faces = static_cast<unsigned>(std::stoul(m[1]));
    const std::regex line(R"(surfaces: (\d+) planes, (\d+) cylinders, (\d+) cones, (\d+) tori, (\d+) spheres, )"
                          R"((\d+) helicoids, (\d+) free-form; \d+ candidates refused)");
    if (!std::regex_search(out, m, line)) {
        ADD_FAILURE() << "no surfaces line in:\n" << out;
        return s;
    }
    unsigned* fields[] = {&s.planes, &s.cylinders, &s.cones, &s.tori, &s.spheres, &s.helicoids, &s.freeform};
    for (std::size_t i = 0; i < std::size(fields); ++i) *fields[i] = static_cast<unsigned>(std::stoul(m[i + 1]));
    return s;
}

// The summary agrees with the surfaces of the STEP file written, and every
// face written is counted once.
void expect_summary_matches_step(const ToolRun& r) {
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Summary s = summary_of(r.out);
    EXPECT_EQ(s.planes, count_of(r.step, "=PLANE("));
    EXPECT_EQ(s.cylinders, count_of(r.step, "=CYLINDRICAL_SURFACE("));
    EXPECT_EQ(s.cones, count_of(r.step, "=CONICAL_SURFACE("));
    EXPECT_EQ(s.tori, count_of(r.step, "=TOROIDAL_SURFACE("));
    EXPECT_EQ(s.spheres, count_of(r.step, "=SPHERICAL_SURFACE("));
    EXPECT_EQ(s.helicoids + s.freeform, count_of(r.step, "=B_SPLINE_SURFACE_WITH_KNOTS("));
    EXPECT_EQ(s.planes + s.cylinders + s.cones + s.tori + s.spheres + s.helicoids + s.freeform, s.faces);
    EXPECT_EQ(s.faces, count_of(r.step, "=ADVANCED_FACE("));
}

TEST(ConvertTool, SummaryCountsHelicoidFlanks) {
    qel::test::ThreadOptions o;
    o.chamfer = 1.0;
    o.length = 4.0;
    o.segments = 48;
    const ToolRun r = run_tool(qel::test::stl_triangles(qel::test::threaded_mesh(o)), "--flags 0x3F");
    expect_summary_matches_step(r);
    const Summary s = summary_of(r.out);
    EXPECT_GT(s.helicoids, 0u) << r.out;
    EXPECT_GT(s.cylinders, 0u) << r.out;
    EXPECT_GT(s.cones, 0u) << r.out;
}

TEST(ConvertTool, SummaryCountsFreeFormFaces) {
    // A 60 x 60 x 10 mm plate topped by a smooth bump that no analytic surface fits.
    const qel::test::BumpMesh box = qel::test::height_box(6, 1, 31, [](double x, double y) {
        const double u = 10 * x - 30, v = 10 * y - 30;
        return 0.3 * std::exp(-u * u / 50 - v * v / 200);
    });
    const ToolRun r = run_tool(qel::test::stl_triangles(box.vertices, box.triangles), "");
    expect_summary_matches_step(r);
    EXPECT_GT(summary_of(r.out).freeform, 0u) << r.out;
}

// Below the smallest normal double a tolerance is refused with that bound;
// the bound itself is taken, and values that are no positive number keep
// their own message.
TEST(ConvertTool, TolBelowTheSmallestIsRefusedNamingTheBound) {
    const auto box = qel::test::box_triangles({0, 0, 0}, {10, 10, 10});
    const std::string below = " is below the smallest tolerance taken, 2.2250738585072014e-308 mm\n";
    struct Case {
        const char* tol;
        std::string message;
    };
    const Case cases[] = {
        {"4.94066e-324", "dovrakin-convert: --tol 4.94066e-324" + below},
        {"1e-400", "dovrakin-convert: --tol 1e-400" + below},
        {"-1e-320", "dovrakin-convert: --tol wants a positive number, not '-1e-320'\n"},
        {"0", "dovrakin-convert: --tol wants a positive number, not '0'\n"},
        {"1e400", "dovrakin-convert: --tol wants a positive number, not '1e400'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tol);
        const ToolRun r = run_tool(box, std::string("--tol ") + c.tol);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, c.message);
        EXPECT_TRUE(r.step.empty());
    }
    const ToolRun r = run_tool(box, "--tol 2.2250738585072014e-308");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(r.step.empty());
}

}  // namespace

#endif  // DOVRAKIN_CONVERT_PATH

}  // namespace e2e_convert_tool_test
