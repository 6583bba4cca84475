// Lofted tubes: the candidate search, the frame and its angle bins, the loft of
// a tube whose axis turns slowly, the side loft over part of the turn, and the
// angle range of a set of triangles about a pipe.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <variant>

#include "qel/facet/blends/loft_sections.hpp"
#include "qel/facet/blends/loft_tubes.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "seam_solids.hpp"
#include "solid_builders.hpp"
#include "trace_capture.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_blends_loft_test {

namespace {

using qel::facet::FaceSet;
using qel::facet::Id;
using qel::facet::Polyhedron;
namespace step = qel::step;
constexpr double kPi = std::numbers::pi;

// A closed tube 8 long whose axis turns by `turn_deg` in the xz plane, with an
// elliptic section (1 by `ellipse`), `around` nodes round and `rings` stations.
// Faces 0 and 1 are the flat end caps; then `bands` bands along the tube, each
// cut round into `split` equal faces (face 2 + band * split + part), each on
// the cylinder along the axis at its middle. With `gap` the cells of the first
// `gap` nodes round (over the whole length) form the last face, on a torus.
struct TubeSpec {
    double turn_deg = 10;
    double ellipse = 1.02;
    unsigned around = 48;
    unsigned rings = 17;
    unsigned bands = 4;
    unsigned split = 1;
    unsigned gap = 0;
};

struct Station {
    step::Vec3 c, t, n1, n2;
};

Station station(const TubeSpec& spec, double s) {
    const double L = 8;
    if (spec.turn_deg == 0) return {{(s - 0.5) * L, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
    const double turn = spec.turn_deg * kPi / 180, rb = L / turn, th = (s - 0.5) * turn;
    return {{rb * std::sin(th), 0, rb * (1 - std::cos(th))},
            {std::cos(th), 0, std::sin(th)},
            {-std::sin(th), 0, std::cos(th)},
            {0, -1, 0}};
}

Polyhedron bent_tube(const TubeSpec& spec) {
    auto m = qel::test::tube_mesh(spec.around, spec.rings, [&](unsigned i, unsigned j) {
        const Station st = station(spec, double(j) / (spec.rings - 1));
        const double phi = 2 * kPi * i / spec.around;
        return step::add(st.c, step::add(step::scale(st.n1, std::cos(phi)),
                                         step::scale(st.n2, spec.ellipse * std::sin(phi))));
    });
    std::vector<unsigned> labels;
    const unsigned cells = spec.rings - 1;
    const unsigned gap_label = 2 + spec.bands * spec.split;
    for (unsigned j = 0; j < cells; ++j)
        for (unsigned i = 0; i < spec.around; ++i) {
            const unsigned band = j * spec.bands / cells, part = i * spec.split / spec.around;
            const unsigned label = i < spec.gap ? gap_label : 2 + band * spec.split + part;
            labels.push_back(label);
            labels.push_back(label);
        }
    const Id c0 = m.vertices.size(), c1 = c0 + 1;
    m.vertices.push_back(station(spec, 0).c);
    m.vertices.push_back(station(spec, 1).c);
    for (unsigned i = 0; i < spec.around; ++i) {
        m.triangles.push_back(qel::facet::triangle_of(c0, m.node(i + 1, 0), m.node(i, 0)));
        labels.push_back(0);
        m.triangles.push_back(qel::facet::triangle_of(c1, m.node(i, cells), m.node(i + 1, cells)));
        labels.push_back(1);
    }
    const Station s0 = station(spec, 0), s1 = station(spec, 1);
    std::vector<step::Surface> surfaces{step::Plane{s0.c, step::scale(s0.t, -1)}, step::Plane{s1.c, s1.t}};
    for (unsigned b = 0; b < spec.bands; ++b) {
        const Station mid = station(spec, (b + 0.5) / spec.bands);
        for (unsigned k = 0; k < spec.split; ++k) surfaces.push_back(step::Cylinder{mid.c, mid.t, 1.0});
    }
    if (spec.gap) surfaces.push_back(step::Torus{{0, 0, 0}, {0, 0, 1}, 5, 1});
    Polyhedron p = qel::test::labelled_solid(m.vertices, m.triangles, labels, surfaces);
    p.orig = std::make_shared<const qel::facet::Points>(p.vertices);
    return p;
}

std::size_t live_faces(const Polyhedron& p) {
    std::size_t n = 0;
    for (const auto& f : p.faces) n += f.has_value();
    return n;
}

TEST(LoftTubes, SlowlyTurningTubeBecomesOneLoftedPipe) {
    Polyhedron p = bent_tube({});
    const auto candidates = qel::facet::tube_candidates(p, false);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].faces.size(), 4u);
    const std::string out = qel::test::traced([&] { qel::facet::loft_tubes(p, 0.002); });
    EXPECT_NE(out.find("loft? 4 faces, 4 axes, spread 7.5°"), std::string::npos) << out;
    EXPECT_NE(out.find("phi bins 36/36, kinds [\"Cyli\", \"Cyli\", \"Cyli\", \"Cyli\"]"), std::string::npos) << out;
    EXPECT_NE(out.find("  loft pipe: 4 faces -> one"), std::string::npos) << out;
    ASSERT_EQ(live_faces(p), 3u) << out;
    const auto* pipe = std::get_if<step::Pipe>(&p.faces.back()->surface);
    ASSERT_NE(pipe, nullptr);
    EXPECT_GT(pipe->nu, 0u);
    EXPECT_EQ(pipe->rho.size(), std::size_t{pipe->nu} * pipe->nv);
    EXPECT_EQ(pipe->spine.size(), 4u);
    EXPECT_TRUE(qel::facet::bad_edges(p.faces).empty());
}

TEST(LoftTubes, LeavesOtherTubesAlone) {
    struct Case {
        const char* what;
        TubeSpec spec;
    };
    TubeSpec straight;
    straight.turn_deg = 0;
    TubeSpec sharp;
    sharp.turn_deg = 40;
    sharp.bands = 8;
    TubeSpec gap;
    gap.gap = 3;
    for (const auto& c : {Case{"straight", straight}, Case{"turning 40 degrees", sharp}, Case{"an empty bin", gap}}) {
        Polyhedron p = bent_tube(c.spec);
        const Polyhedron before = qel::facet::clone_polyhedron(p);
        const std::string out = qel::test::traced([&] { qel::facet::loft_tubes(p, 0.002); });
        std::string what;
        EXPECT_TRUE(qel::test::same_solid(p, before, &what)) << c.what << ": " << what << "\n" << out;
        EXPECT_EQ(out.find("loft pipe"), std::string::npos) << c.what;
    }
}

TEST(LoftTubes, FrameOfACandidate) {
    Polyhedron p = bent_tube({});
    auto candidates = qel::facet::tube_candidates(p, false);
    ASSERT_EQ(candidates.size(), 1u);
    const auto frame = qel::facet::tube_frame(p, candidates[0], false);
    EXPECT_TRUE(frame.full_turn());
    ASSERT_EQ(frame.spine.size(), 4u);
    for (const auto& pole : frame.spine) {
        const step::Vec3 d = step::sub(pole, frame.centroid);
        EXPECT_NEAR(step::norm(step::cross(d, frame.axis)), 0, 1e-9);
    }
    EXPECT_NEAR(frame.r0, 1.01, 0.02);
    EXPECT_NEAR(step::dot(frame.ref_dir, frame.axis), 0, 1e-12);
    // A slot an earlier rewrite emptied is left out without a fault.
    const Id gone = candidates[0].faces[1];
    const std::size_t tris_gone = p.tris[gone].size();
    qel::facet::remove_face(p, gone);
    const auto fewer = qel::facet::tube_frame(p, candidates[0], false);
    EXPECT_EQ(fewer.triangles.size(), frame.triangles.size() - tris_gone);
}

TEST(LoftTubes, SideOverPartOfTheTurnBecomesOnePartialPipe) {
    TubeSpec spec;
    spec.split = 2;
    Polyhedron p = bent_tube(spec);
    auto candidates = qel::facet::tube_candidates(p, false);
    ASSERT_EQ(candidates.size(), 1u);
    const auto frame = qel::facet::tube_frame(p, candidates[0], false);
    // The first half round of every band.
    const FaceSet side{2, 4, 6, 8};
    const std::size_t faces = p.faces.size();
    const std::string out = qel::test::traced([&] { qel::facet::loft_side(p, side, frame, 0.002); });
    EXPECT_NE(out.find("  loft side: 4 faces -> one"), std::string::npos) << out;
    ASSERT_EQ(p.faces.size(), faces + 1);
    const auto* pipe = std::get_if<step::Pipe>(&p.faces.back()->surface);
    ASSERT_NE(pipe, nullptr);
    EXPECT_GT(pipe->phi[1] - pipe->phi[0], kPi);
    EXPECT_LT(pipe->phi[1] - pipe->phi[0], 1.3 * kPi);
    for (Id f : side) EXPECT_FALSE(p.faces[f]);
    EXPECT_TRUE(qel::facet::bad_edges(p.faces).empty());
}

TEST(LoftSections, AngleRangeUnwrapsAcrossPi) {
    TubeSpec spec;
    spec.turn_deg = 0;
    spec.split = 8;  // eighths of the turn: part 3 and 4 meet at the angle pi
    const Polyhedron p = bent_tube(spec);
    const step::Surface pipe =
        step::Pipe{{{-4, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {4, 0, 0}}, 1.0, {0, 0, 1}, false, {-kPi, kPi}, 0, 0, {}};
    // Faces of parts 3 and 4 of the first band: angles from pi/2 .. 3 pi/2 about
    // the x axis from +z, i.e. across the angle pi of the pipe's frame.
    std::vector<Id> tris = p.tris[2 + 3];
    tris.insert(tris.end(), p.tris[2 + 4].begin(), p.tris[2 + 4].end());
    const step::Vec2 range = qel::facet::ring_angle_range(p, tris, pipe);
    EXPECT_LT(range[1] - range[0], 0.6 * kPi);
    EXPECT_GT(range[1], kPi);
    EXPECT_LT(range[0], kPi);
    const step::Vec2 none = qel::facet::ring_angle_range(p, {}, pipe);
    EXPECT_EQ(none[0], std::numeric_limits<double>::infinity());
    EXPECT_EQ(none[1], -std::numeric_limits<double>::infinity());
}

TEST(LoftSections, TubeZoneTakesOnlyRoundFaces) {
    Polyhedron p = bent_tube({});
    auto candidates = qel::facet::tube_candidates(p, false);
    ASSERT_EQ(candidates.size(), 1u);
    const auto frame = qel::facet::tube_frame(p, candidates[0], false);
    const qel::facet::TubeZone zone{frame.reference_pipe(), frame.centroid, frame.axis, frame.r0};
    EXPECT_FALSE(qel::facet::in_tube_zone(zone, p, 0));  // a cap plane
    EXPECT_TRUE(qel::facet::in_tube_zone(zone, p, 3));   // an inner band
    EXPECT_FALSE(qel::facet::in_tube_zone({zone.pipe, zone.point, zone.axis, 0.3}, p, 3));  // too far out
    EXPECT_TRUE(qel::facet::grow_on_surface(p, {}, zone.pipe, 0.1) == std::nullopt);
}

}  // namespace

}  // namespace facet_blends_loft_test
