// free_creases: a sharp ridge that starts on the border of two pipe faces and
// dies out inside them is carried on along its line, across a hole, to the far
// border, and the two faces are rebuilt as the two sides of the cut.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <variant>

#include "qel/facet/passes/free_creases.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "seam_solids.hpp"
#include "solid_builders.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_passes_free_creases_test {

namespace {

using qel::facet::Id;
using qel::facet::Polyhedron;
namespace step = qel::step;
constexpr double kPi = std::numbers::pi;

// An open half pipe of radius 1 along x from 0 to 6 (z >= 0), `around` cells
// over the half turn and `along` cells along it, with a ridge on top whose
// height `h` holds up to x = 2.5 and dies out by x = 4 (`fade` false: it holds
// all the way). The cells at the ridge over x in [4.5, 5) are a hole. Face 0
// covers x < 3, face 1 the rest; both on a straight Pipe (face 0's with `nu`
// round its ring).
struct RidgeSpec {
    double h = 0.1;
    bool fade = true;
    bool hole = true;
    std::uint32_t nu = 16;
};

Polyhedron ridge_pipes(const RidgeSpec& spec) {
    const unsigned around = 24, along = 24;
    const double w = kPi / 6;  // half width of the ridge
    qel::facet::Points vertices;
    auto node = [&](unsigned i, unsigned j) { return Id{j * (around + 1) + i}; };
    for (unsigned j = 0; j <= along; ++j)
        for (unsigned i = 0; i <= around; ++i) {
            const double x = 6.0 * j / along, phi = -kPi / 2 + kPi * i / around;
            double height = spec.h;
            if (spec.fade && x > 2.5) height *= std::max(0.0, (4 - x) / 1.5);
            const double rho = 1 + (std::abs(phi) < w ? height * std::pow(1 - std::abs(phi) / w, 2) : 0);
            vertices.push_back({x, rho * std::sin(phi), rho * std::cos(phi)});
        }
    std::vector<qel::facet::Triangle> triangles;
    std::vector<unsigned> labels;
    for (unsigned j = 0; j < along; ++j)
        for (unsigned i = 0; i < around; ++i) {
            const double x = 6.0 * (j + 0.5) / along;
            const bool ridge_cell = i == around / 2 - 1 || i == around / 2;
            if (spec.hole && ridge_cell && x > 4.5 && x < 5) continue;
            triangles.push_back(qel::facet::triangle_of(node(i, j), node(i + 1, j), node(i + 1, j + 1)));
            triangles.push_back(qel::facet::triangle_of(node(i, j), node(i + 1, j + 1), node(i, j + 1)));
            labels.push_back(x < 3 ? 0 : 1);
            labels.push_back(x < 3 ? 0 : 1);
        }
    step::Pipe pipe{{{-0.5, 0, 0}, {1.5, 0, 0}, {4.5, 0, 0}, {6.5, 0, 0}}, 1.0, {0, 0, 1}, false, {-kPi, kPi},
                    0, 0, {}};
    step::Pipe first = pipe;
    first.nu = spec.nu;
    first.nv = spec.nu ? 4 : 0;
    first.rho.assign(std::size_t{first.nu} * first.nv, 0.0);
    Polyhedron p = qel::test::labelled_solid(vertices, triangles, labels, {first, pipe});
    p.orig = std::make_shared<const qel::facet::Points>(p.vertices);
    return p;
}

TEST(FreeCreases, FreeCreaseIsCarriedAcrossAHoleAndSplitsThePair) {
    Polyhedron p = ridge_pipes({});
    const std::string out = qel::test::traced([&] { qel::facet::free_creases(p, 0.01); });
    EXPECT_NE(out.find("free crease 0|1: "), std::string::npos) << out;
    EXPECT_NE(out.find("  regroup: Ok((2, 3))"), std::string::npos) << out;
    ASSERT_EQ(p.faces.size(), 4u) << out;
    EXPECT_FALSE(p.faces[0]);
    EXPECT_FALSE(p.faces[1]);
    for (Id f : {2, 3}) {
        ASSERT_TRUE(p.faces[f]);
        const auto* pipe = std::get_if<step::Pipe>(&p.faces[f]->surface);
        ASSERT_NE(pipe, nullptr);
        EXPECT_GT(pipe->nu, 0u);
        // each new face lies on one side of the ridge line (y = 0)
        double lo = 1e9, hi = -1e9;
        for (Id t : p.tris[f])
            for (Id v : p.triangles[t]) {
                lo = std::min(lo, p.vertices[v][1]);
                hi = std::max(hi, p.vertices[v][1]);
            }
        EXPECT_TRUE(lo >= -1e-9 || hi <= 1e-9) << f << ": " << lo << " .. " << hi;
        EXPECT_EQ(p.tris[f].size(), 24u * 24 - 4);  // half of the triangles, less half the hole
    }
}

TEST(FreeCreases, LeavesThePairAlone) {
    struct Case {
        const char* what;
        RidgeSpec spec;
        double tol;
        const char* line;
    };
    RidgeSpec flat;
    flat.h = 0;
    RidgeSpec no_grid;
    no_grid.nu = 0;
    const std::vector<Case> cases = {
        {"no crease", flat, 0.01, "groups [1144]"},
        {"a pipe without a grid", no_grid, 0.01, "free crease 0|1"},
        {"no section fits", RidgeSpec{}, 1e-7, "  no fit"},
    };
    for (const auto& c : cases) {
        Polyhedron p = ridge_pipes(c.spec);
        const Polyhedron before = qel::facet::clone_polyhedron(p);
        const std::string out = qel::test::traced([&] { qel::facet::free_creases(p, c.tol); });
        std::string what;
        EXPECT_TRUE(qel::test::same_solid(p, before, &what)) << c.what << ": " << what;
        EXPECT_NE(out.find(c.line), std::string::npos) << c.what << "\n" << out;
        EXPECT_EQ(out.find("regroup"), std::string::npos) << c.what;
    }
}

TEST(FreeCreases, BorderToBorderCreaseOnlyCuts) {
    // The ridge holds to the far border: it is not extended, its own edges cut.
    RidgeSpec spec;
    spec.fade = false;
    spec.hole = false;
    Polyhedron p = ridge_pipes(spec);
    const std::string out = qel::test::traced([&] { qel::facet::free_creases(p, 0.01); });
    EXPECT_NE(out.find("free crease 0|1: 24 cut edges, groups [576, 576]"), std::string::npos) << out;
}

}  // namespace

}  // namespace facet_passes_free_creases_test
