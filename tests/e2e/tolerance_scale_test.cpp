// Parts whose details sit at the scale of the tolerance: a block whose edge is
// rounded and whose top steps by a few hundredths of a millimetre, and chips
// only a few tolerances across with rounded edges. Their meshes have sides
// shorter than the tolerance, so a face that cannot be made sound at the given
// tolerance cannot go back to facets either. Each must read back as one valid
// closed solid with sound loops, no straight edge shorter than the uncertainty
// the file states, and the mesh's volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "../capi/core_api.hpp"
#include "corner_solids.hpp"
#include "family_meshes.hpp"
#include "force_solids.hpp"
#include "mesh_builders.hpp"
#include "step_check.hpp"
#include "stl_builders.hpp"

namespace e2e_tolerance_scale_test {
namespace {

using qel::test::core;
using qel::step::Vec2;
using qel::step::Vec3;

constexpr double tol_mm = 0.05;

// The numbers after each '#' in an entity's text, in order.
std::vector<unsigned long> references(const std::string& text) {
    std::vector<unsigned long> out;
    for (std::size_t at = text.find('#'); at != std::string::npos; at = text.find('#', at + 1))
        out.push_back(std::stoul(text.substr(at + 1)));
    return out;
}

// The length of the shortest edge on a straight line, in millimetres.
double shortest_line_edge(const std::string& step_text) {
    const auto entities = qel::test::step_entities(step_text);
    const auto point_of = [&](unsigned long vertex) {
        const std::string& p = entities.at(references(entities.at(vertex)).at(0));
        Vec3 q{};
        std::sscanf(p.c_str() + p.rfind('('), "(%lf,%lf,%lf", &q[0], &q[1], &q[2]);
        return q;
    };
    double shortest = std::numeric_limits<double>::infinity();
    for (const auto& [id, text] : entities) {
        if (text.rfind("EDGE_CURVE", 0) != 0) continue;
        const std::vector<unsigned long> refs = references(text);
        if (entities.at(refs.at(2)).rfind("LINE", 0) != 0) continue;
        shortest = std::min(shortest, qel::step::distance(point_of(refs[0]), point_of(refs[1])));
    }
    return shortest;
}

struct Outcome {
    bool converted = false;
    double volume_error = NAN;  // read-back volume against the mesh's
};

// Converts the mesh (internal units, a tenth of a millimetre) at the default
// tolerance and reads the result back, checking it as a sound solid.
Outcome convert_and_read(const qel::facet::Points& vertices, const std::vector<qel::facet::Triangle>& triangles) {
    Outcome out;
    const auto tris = qel::test::stl_triangles(vertices, triangles);
    EXPECT_EQ(core().load(qel::test::binary_stl(tris, "part")), static_cast<std::int32_t>(tris.size()));
    if (core().convert(tol_mm, 1.0, 0x2F) <= 0) return out;
    out.converted = true;
    const std::string text = core().step_text();
    const qel::test::StepReport report = qel::test::read_back_solid(text);
    EXPECT_LE(report.uncertainty, tol_mm);
    EXPECT_GE(shortest_line_edge(text), report.uncertainty) << "an edge shorter than the file's uncertainty";
    const double mesh = 1000 * qel::test::mesh_volume(vertices, triangles);  // mm^3
    out.volume_error = (report.volume - mesh) / mesh;
    return out;
}

// A block 3 x 2 mm across and 1.5 mm high (as an extruded outline about the
// origin) whose top steps up by `step` beyond x = 0.5 and whose edge at +x
// on top is rounded by a fillet of radius `fillet` in `segments` chords.
std::vector<Vec2> stepped_block_outline(double fillet, double step, unsigned segments) {
    std::vector<Vec2> outline{{-1.5, -1.0}, {1.5, -1.0}};
    for (unsigned i = 0; i <= segments; ++i) {
        const double a = std::numbers::pi / 2 * i / segments;
        outline.push_back({1.5 - fillet + fillet * std::cos(a), 1.0 + step - fillet + fillet * std::sin(a)});
    }
    outline.push_back({0.5, 1.0 + step});
    outline.push_back({0.5, 1.0});
    outline.push_back({-1.5, 1.0});
    for (Vec2& q : outline) q = {q[0] / 10, q[1] / 10};
    return outline;
}

TEST(ToleranceScale, BlockWithFilletAndStepAtTheToleranceReadsBackSound) {
    if (!qel::test::step_check_available()) GTEST_SKIP() << "no STEP reader built";
    const struct {
        const char* name;
        double fillet, step;  // mm
        unsigned segments;
    } cases[] = {
        {"fillet and step at the tolerance", 0.05, 0.05, 6},
        {"fillet and step below it", 0.03, 0.03, 4},
        {"coarse fillet above it, step at it", 0.08, 0.05, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qel::facet::FacetMesh m =
            qel::test::extruded_mesh(stepped_block_outline(c.fillet, c.step, c.segments), 0.15);
        const Outcome out = convert_and_read(m.vertices, m.triangles);
        ASSERT_TRUE(out.converted);
        EXPECT_LT(std::fabs(out.volume_error), 0.01);
    }
}

TEST(ToleranceScale, ChipAFewTolerancesAcrossReadsBackSound) {
    if (!qel::test::step_check_available()) GTEST_SKIP() << "no STEP reader built";
    // Half sizes of the flat middle and the edge radius, in millimetres.
    const struct {
        const char* name;
        std::array<double, 3> a;
        double r;
        unsigned rows;       // chords across each round
        double volume_error;  // allowed, as a share of the mesh's volume
    } cases[] = {
        {"0603 body", {0.7, 0.3, 0.15}, 0.1, 3, 0.01},
        {"0402 body", {0.45, 0.2, 0.2}, 0.05, 4, 0.01},
        // Rounds of two chords on a body 0.3 mm thick: the corners the fit
        // cuts are a few percent of it.
        {"0201 body, coarse", {0.25, 0.1, 0.1}, 0.05, 2, 0.04},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qel::test::RoundedBox box =
            qel::test::rounded_box({c.a[0] / 10, c.a[1] / 10, c.a[2] / 10}, {c.r / 10, c.r / 10, c.r / 10}, c.rows, 2);
        const Outcome out = convert_and_read(box.vertices, box.triangles);
        ASSERT_TRUE(out.converted);
        EXPECT_LT(std::fabs(out.volume_error), c.volume_error);
    }
}

}  // namespace
}  // namespace e2e_tolerance_scale_test
