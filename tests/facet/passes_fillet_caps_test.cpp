/*
 * Checks when the fillet_caps pass turns a patch of small faces between a wall and a fillet into
 * one height field, and when it declines. Patch builds the mesh and face labels, and its solid()
 * joins them with the wall and fillet surfaces that a test picks. Each test then runs the pass
 * inside traced(), so that the trace text shows which condition decided the outcome as well as the
 * returned count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "qel/facet/passes/fillet_caps.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "round_solids.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_passes_fillet_caps_test {

namespace {

using qel::facet::Id;
using qel::facet::Polyhedron;
namespace step = qel::step;
constexpr double kTol = 0.01;
constexpr double pi = std::numbers::pi;

step::Surface wall_surface() {
    step::Extrusion e;
    for (int k = 0; k < 12; ++k) e.curve.push_back({std::cos(k * pi / 6), std::sin(k * pi / 6), 0});
    e.closed = true;
    e.dir = {0, 0, 1};
    e.h = {0, 1};
    return e;
}

// The mesh keeps radius 1 whatever r is, so a test can move the pass's size limit through r
// without changing the patch.
step::Surface fillet_surface(double r) {
    step::Pipe pipe;
    pipe.spine = {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}};
    pipe.r = r;
    pipe.ref_dir = {1, 0, 0};
    pipe.phi = {-pi, pi};
    return pipe;
}

// Fits the mesh but is neither an extrusion nor a pipe, so it also serves to take the wall or the
// fillet away.
const step::Surface kRound = step::Cylinder{{0, 0, 0}, {0, 0, 1}, 1};

// A cylinder r 1 from z = 0 to 1 in 4 rows of 16 quads: faces 0 bottom, 1 the
// lowest row (the wall), 2 the upper rows (the fillet), 3 top, then one small
// face per cell of row 1 from cell 0 on.
struct Patch {
    qel::test::RevolvedMesh m = qel::test::revolved_mesh({{1, 0}, {1, 0.25}, {1, 0.5}, {1, 0.75}, {1, 1}}, 16);
    qel::facet::Labels labels = qel::test::row_labels(m, 0, {1, 2, 2, 2}, 3);
    std::size_t faces = 0;
    explicit Patch(unsigned cells) {
        // Row 1 is the lowest fillet row, so each relabelled cell touches the wall below and the
        // fillet above.
        for (unsigned s = 0; s < cells; ++s) qel::test::label_quad(m, labels, 1, s, 4 + s);
        faces = cells;
    }
    Polyhedron solid(const step::Surface& wall, const step::Surface& fillet) const {
        // The order must follow the face ids 0 to 3; the resize then gives ids from 4 on the round
        // surface.
        std::vector<step::Surface> surfaces{qel::test::cap_plane(m, false), wall, fillet, qel::test::cap_plane(m, true)};
        surfaces.resize(4 + faces, kRound);
        return qel::test::labelled_solid(m, labels, surfaces);
    }
    // The diagonal of the box around the patch's cells.
    double extent() const {
        step::Vec3 lo{1e9, 1e9, 1e9}, hi{-1e9, -1e9, -1e9};
        for (Id t = 0; t < labels.size(); ++t)
            if (labels[t] >= 4)
                for (Id v : m.triangles[t])
                    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], m.vertices[v][k]), hi[k] = std::max(hi[k], m.vertices[v][k]);
        return step::norm(step::sub(hi, lo));
    }
};

// Removed faces leave empty slots, which are skipped.
std::size_t height_fields(const Polyhedron& p) {
    std::size_t n = 0;
    for (const auto& f : p.faces) n += f && std::holds_alternative<step::HeightField>(f->surface);
    return n;
}

TEST(FilletCaps, PatchBesideAWallWithinSixRadiiBecomesOneHeightField) {
    const Patch patch(3);
    // The smallest fillet radius whose six times reaches the patch's extent.
    double r = patch.extent() / 6;
    while (6 * r < patch.extent()) r = std::nextafter(r, 1.0);
    // The first radius meets the limit exactly and must pass; the next double below must fail.
    for (const double fillet_r : {r, std::nextafter(r, 0.0)}) {
        SCOPED_TRACE(fillet_r);
        Polyhedron p = patch.solid(wall_surface(), fillet_surface(fillet_r));
        qel::facet::RecognitionResult result;
        std::uint64_t caps = 0;
        const std::string out = qel::test::traced([&] { caps = qel::facet::fillet_caps(p, kTol, result); });
        // Expected for both radii, so a refusal comes from the size limit and not from a patch
        // that was missed.
        EXPECT_NE(out.find(": 3 faces, extent"), std::string::npos) << out;
        EXPECT_NE(out.find("beside a wall true"), std::string::npos) << out;
        const bool accepted = fillet_r == r;
        EXPECT_EQ(caps, accepted ? 1u : 0u) << out;
        EXPECT_EQ(height_fields(p), accepted ? 1u : 0u);
    }
}

TEST(FilletCaps, NoWallOrNoFilletReturnsZeroUntraced) {
    const Patch patch(3);
    for (const auto& [wall, fillet] : {std::pair{kRound, fillet_surface(1)}, std::pair{wall_surface(), kRound}}) {
        Polyhedron p = patch.solid(wall, fillet);
        qel::facet::RecognitionResult result;
        // Starts at 1 so that the zero has to come from the pass.
        std::uint64_t caps = 1;
        const std::string out = qel::test::traced([&] { caps = qel::facet::fillet_caps(p, kTol, result); });
        EXPECT_EQ(caps, 0u);
        EXPECT_EQ(out.find("fillet cap"), std::string::npos) << out;
    }
}

TEST(FilletCaps, PatchRoundMoreThanHalfATurnHasNoFacingPlane) {
    // Ten of 16 cells have normals spanning 9 * 22.5 = 202.5 degrees, and no direction is within
    // 90 degrees of them all. With fillet radius 1 the limit is 6, more than the box of a unit
    // cylinder this low can reach, so size is not the reason.
    const Patch patch(10);
    Polyhedron p = patch.solid(wall_surface(), fillet_surface(1));
    qel::facet::RecognitionResult result;
    std::uint64_t caps = 1;
    const std::string out = qel::test::traced([&] { caps = qel::facet::fillet_caps(p, kTol, result); });
    EXPECT_EQ(caps, 0u);
    EXPECT_NE(out.find("fillet cap: 10 faces, no plane faces all its triangles"), std::string::npos) << out;
}

}  // namespace

}  // namespace facet_passes_fillet_caps_test
