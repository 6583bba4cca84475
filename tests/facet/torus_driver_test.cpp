// The torus driver end to end on hand-built rounds: a ring torus, a tube
// bent by a quarter torus between two cylinders and a ball, each giving one
// candidate over every curved facet, the same for every thread count.
#include <gtest/gtest.h>

#include <sstream>

#include "qel/facet/torus/consolidation.hpp"
#include "qel/facet/torus/final_refits.hpp"
#include "qel/facet/torus/region_fit.hpp"
#include "qel/facet/torus/round_graphs.hpp"
#include "qel/facet/torus/sphere_fit.hpp"
#include "qel/facet/torus/torus_driver.hpp"
#include "qel/facet/torus/torus_runs.hpp"
#include "torus_fixtures.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_torus_driver_test {

using namespace qel::facet;
using namespace qel::test;

namespace {

constexpr double kTol = 0.01;

std::vector<Id> sorted(std::vector<Id> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<Id> range(Id from, Id to) {
    std::vector<Id> ids;
    for (Id i = from; i < to; ++i)
        ids.push_back(i);
    return ids;
}

// A printable summary of a result, for comparing thread counts.
std::string summary(const TorusResult& r) {
    std::ostringstream out;
    out.precision(17);
    for (const auto* list : {&r.tori, &r.spheres})
        for (const TorusCandidate& c : *list) {
            std::visit(
                [&](const auto& k) {
                    out << k.faces.size() << ' ' << k.centre[0] << ' ' << k.centre[1] << ' ' << k.centre[2]
                        << ' ' << k.dev << ' ' << k.inward << ' ';
                    for (Id f : k.faces) out << f << ',';
                    for (Id f : k.rounds) out << f << ';';
                },
                c);
            out << '\n';
        }
    for (const Shape& s : r.rounds)
        out << s.facets.size() << '|';
    return out.str();
}

// The ring torus, R 25 mm and r 5 mm, 48 slices of 24 quads, closed round the ring.
SlicedTorus ring_torus() {
    const TorusGeom t{{0.1, 0.2, -0.3}, {0, 0, 1}, 2.5, 0.5};
    SlicedTorus s = sliced_torus(t, 0, 360, 48, 24);
    for (int j = 0; j < 24; ++j)
        link(s.provider, static_cast<Id>(47 * 24 + j), static_cast<Id>(j));
    return s;
}

// A straight tube of m quads continuing the torus tube at spine angle phi
// along `dir` (+1 forwards along the spine tangent, -1 backwards), its end
// facets linked to the band `band` at that angle.
Shape add_tube(Provider& pv, const TorusGeom& t, double phi, double dir, int m, const std::vector<Id>& band) {
    constexpr double len = 3;
    const Vec3 step_along = qel::step::scale(t.tangent(phi), dir * len);
    Shape s;
    for (int j = 0; j < m; ++j) {
        const double a = 360.0 * j / m, b = 360.0 * (j + 1) / m;
        const Vec3 p = t.point(phi, a), q = t.point(phi, b);
        s.facets.push_back(add_facet(pv, {p, qel::step::add(p, step_along), qel::step::add(q, step_along), q}));
    }
    for (int j = 0; j < m; ++j) {
        link(pv, s.facets[j], s.facets[(j + 1) % m]);
        link(pv, s.facets[j], band[j]);
    }
    s.axis = t.tangent(phi);
    s.centre = qel::step::add(t.spine(phi), qel::step::scale(step_along, 0.5));
    s.r = s.r_mid = t.minor;
    s.len = len;
    s.sweep = 360;
    s.full = true;
    s.sense = 1;
    return s;
}

struct Fixture {
    Provider provider;
    std::vector<Shape> rounds;
};

Fixture bent_tube() {
    const TorusGeom t{{0, 0, 0}, {0, 0, 1}, 2.5, 0.5};
    SlicedTorus s = sliced_torus(t, 0, 90, 12, 24);
    Fixture f{std::move(s.provider), std::move(s.rounds)};
    const std::vector<Id> first = f.rounds.front().facets, last = f.rounds.back().facets;
    f.rounds.push_back(add_tube(f.provider, t, 0, -1, 24, first));
    f.rounds.push_back(add_tube(f.provider, t, 90, 1, 24, last));
    return f;
}

// A ball of 64 x 32 facets; its rounds are the 64 longitude columns, each a
// short strip of the great circle about the axis normal to its meridian.
Fixture ball() {
    Fixture f;
    const Vec3 c{0.4, -0.1, 0.2};
    constexpr double r = 2;
    const SpherePatch p = add_sphere_patch(f.provider, c, r, 0, 360, 64, -90, 90, 32);
    for (int k = 0; k < 32; ++k)
        link(f.provider, p.cells.back()[k], p.cells.front()[k]);
    for (int i = 0; i < 64; ++i) {
        const double phi = 360.0 * (i + 0.5) / 64;
        Shape s;
        s.facets = p.cells[i];
        s.axis = {-std::sin(rad(phi)), std::cos(rad(phi)), 0};
        s.centre = c;
        s.r = s.r_mid = r;
        s.len = 2 * r * std::sin(rad(360.0 / 64 / 2));
        s.sweep = 180;
        s.sense = 1;
        f.rounds.push_back(std::move(s));
    }
    return f;
}

TorusResult detect_with(const char* threads, const Provider& pv, const std::vector<Shape>& rounds) {
    TorusResult r;
    with_threads(threads, [&] { r = detect_tori(pv, rounds, kTol); });
    return r;
}

}  // namespace

TEST(TorusDriver, RingTorusIsOneTorusOverEveryFacet) {
    const SlicedTorus s = ring_torus();
    const TorusResult r = detect_with("1", s.provider, s.rounds);
    ASSERT_EQ(r.tori.size(), 1u);
    EXPECT_TRUE(r.spheres.empty());
    EXPECT_TRUE(r.rounds.empty());
    const auto& t = std::get<TorusForm>(r.tori[0]);
    EXPECT_EQ(sorted(t.faces), range(0, 48 * 24));
    EXPECT_NEAR(t.major, 2.5, 1e-6);
    EXPECT_NEAR(t.minor_use, 0.5, 1e-9);
    for (const char* threads : {"3", "8"})
        EXPECT_EQ(summary(detect_with(threads, s.provider, s.rounds)), summary(r)) << threads;
}

TEST(TorusDriver, BentTubeKeepsItsCylindersAsRounds) {
    const Fixture f = bent_tube();
    const TorusResult r = detect_with("1", f.provider, f.rounds);
    ASSERT_EQ(r.tori.size(), 1u);
    EXPECT_TRUE(r.spheres.empty());
    const auto& t = std::get<TorusForm>(r.tori[0]);
    EXPECT_EQ(sorted(t.faces), range(0, 12 * 24));
    EXPECT_NEAR(t.major, 2.5, 1e-6);
    EXPECT_NEAR(t.minor_use, 0.5, 1e-9);
    ASSERT_EQ(r.rounds.size(), 2u);
    EXPECT_EQ(r.rounds[0].facets, f.rounds[12].facets);
    EXPECT_EQ(r.rounds[1].facets, f.rounds[13].facets);
    for (const char* threads : {"3", "8"})
        EXPECT_EQ(summary(detect_with(threads, f.provider, f.rounds)), summary(r)) << threads;
}

TEST(TorusDriver, BallIsOneSphereOverEveryFacet) {
    const Fixture f = ball();
    const TorusResult r = detect_with("1", f.provider, f.rounds);
    EXPECT_TRUE(r.tori.empty());
    ASSERT_EQ(r.spheres.size(), 1u);
    const auto& s = std::get<SphereForm>(r.spheres[0]);
    EXPECT_EQ(sorted(s.faces), range(0, 64 * 32));
    EXPECT_NEAR(s.r_use, 2, 1e-9);
    EXPECT_TRUE(r.rounds.empty());
    for (const char* threads : {"3", "8"})
        EXPECT_EQ(summary(detect_with(threads, f.provider, f.rounds)), summary(r)) << threads;
}

TEST(TorusRun, LargeRegionIsConfirmedOnAllItsPoints) {
    // A ring of 48 slices of 192 quads holds more points than the search's fits
    // check, so they check every second point. One vertex that no such sample
    // holds (the second of its quad, every list index of a quad's first vertex
    // being even) lies 3 tol off the torus: the run must keep its slice out of
    // the torus it takes, and state the deviation of all the torus's points.
    const TorusGeom t{{0.1, 0.2, -0.3}, {0, 0, 1}, 2.5, 0.5};
    constexpr int slices = 48, per = 192, bumped_slice = 30;
    SlicedTorus s = sliced_torus(t, 0, 360, slices, per);
    for (int j = 0; j < per; ++j)
        link(s.provider, static_cast<Id>((slices - 1) * per + j), static_cast<Id>(j));
    ASSERT_GT(slices * per * 4, static_cast<int>(kSearchCheckPoints));
    const Id bumped = static_cast<Id>(bumped_slice * per + 7);
    Vec3& p = s.provider.faces.edit_vertices(bumped)[1];
    const Vec3 d = qel::step::sub(p, t.center);
    const Vec3 radial = qel::step::normalized(qel::step::sub(d, qel::step::scale(t.axis, qel::step::dot(d, t.axis))));
    const Vec3 out = qel::step::normalized(qel::step::sub(p, qel::step::add(t.center, qel::step::scale(radial, t.major))));
    p = qel::step::add(p, qel::step::scale(out, 3 * kTol));

    const FacetOwners owners = facet_owners(s.rounds);
    const RoundGraphs graphs = round_graphs(s.rounds, s.provider, owners, straight_strips(s.rounds, s.provider));
    const std::vector<Id> seeds = seed_order(s.rounds);
    FitCache cache;
    TorusRunState state{s.provider, s.rounds, graphs, seeds, kTol, {}, {}, {}};
    torus_run(state, TorusRun::first, cache);
    ASSERT_EQ(state.tori.size(), 1u);
    const auto& torus = std::get<TorusForm>(state.tori[0]);
    EXPECT_EQ(std::count(torus.rounds.begin(), torus.rounds.end(), Id{bumped_slice}), 0);
    EXPECT_EQ(torus.rounds.size(), static_cast<std::size_t>(slices - 1));
    RoundKey key(torus.rounds.begin(), torus.rounds.end());
    const auto points = torus_candidate_step(s.provider, s.rounds, key);
    EXPECT_EQ(torus.dev, torus_max_deviation(points, torus.centre, torus.axis, torus.major, torus.minor));
    EXPECT_LE(torus.dev, kTol);
}

TEST(TorusRun, LargeToriOneAfterAnotherAreTheSameForOneThreeAndEightThreads) {
    // Two quarter tori far apart, each of 20 slices of 128 quads, their
    // slices taken in turn so that the seeds of one lie among the other's: a
    // search grows to sets large enough for helpers (2,048 faces) on either.
    // At several threads the lead search hands its fits over, and the searches
    // seeded on the other torus beside it give up and are made again when the
    // run comes to them: the run must take both whole tori, as at one thread.
    Provider pv;
    std::vector<Shape> rounds;
    constexpr int n = 20, m = 128;
    const TorusGeom tori[2] = {elbow_torus(), {{40, 5, -3}, qel::step::normalized(Vec3{-0.3, 0.1, 0.8}), 2.5, 0.5}};
    std::vector<std::vector<Id>> bands[2];
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < 2; ++i) {
            const double a = 90.0 * k / n, b = 90.0 * (k + 1) / n;
            bands[i].push_back(add_band(pv, tori[i], a, b, m));
            rounds.push_back(band_round(tori[i], a, b, bands[i].back()));
        }
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k + 1 < n; ++k)
            for (int j = 0; j < m; ++j)
                link(pv, bands[i][k][j], bands[i][k + 1][j]);
    const RoundGraphs graphs = round_graphs(rounds, pv, facet_owners(rounds), straight_strips(rounds, pv));
    const std::vector<Id> seeds = seed_order(rounds);
    std::vector<std::string> runs;
    for (const char* threads : {"1", "3", "8"})
        with_threads(threads, [&] {
            FitCache cache;
            TorusRunState state{pv, rounds, graphs, seeds, kTol, {}, {}, {}};
            torus_run(state, TorusRun::first, cache);
            ASSERT_EQ(state.tori.size(), 2u) << threads;
            std::ostringstream out;
            out.precision(17);
            for (const TorusCandidate& c : state.tori) {
                const auto& t = std::get<TorusForm>(c);
                EXPECT_EQ(t.rounds.size(), 20u) << threads;
                out << sorted(t.faces).front() << ' ' << t.faces.size() << ' ' << t.centre[0] << ' ' << t.centre[1]
                    << ' ' << t.centre[2] << ' ' << t.major << ' ' << t.minor << ' ' << t.dev << '\n';
            }
            runs.push_back(out.str());
        });
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1], runs[0]);
    EXPECT_EQ(runs[2], runs[0]);
}

TEST(TorusDriver, NothingToFindGivesEmptyLists) {
    Provider pv;
    EXPECT_EQ(summary(detect_tori(pv, {}, kTol)), "");
    std::vector<Shape> empty(3);
    for (Shape& s : empty) {
        s.axis = {0, 0, 1};
        s.r = 1;
    }
    const TorusResult r = detect_tori(pv, empty, kTol);
    EXPECT_TRUE(r.tori.empty() && r.spheres.empty() && r.rounds.empty());
}

TEST(TorusDriver, InwardVoteFollowsTheFaceNormals) {
    // Four faces of a sphere about the origin; normals out (+1) or in (-1).
    struct Case {
        std::vector<int> votes;
        bool inward;
    };
    for (const Case& c : std::vector<Case>{{{1, 1, 1, 1}, false}, {{-1, -1, -1, 1}, true}, {{-1, 1, -1, 1}, false},
                                          {{}, false}}) {
        Provider pv;
        SphereForm s;
        s.r = 1;
        for (std::size_t i = 0; i < c.votes.size(); ++i) {
            const Vec3 p = sphere_point({0, 0, 0}, 1, 90.0 * static_cast<double>(i), 0);
            const Id f = add_facet(pv, {p, p, p});
            pv.faces[f]->normal = qel::step::scale(p, c.votes[i]);
            s.faces.push_back(f);
        }
        EXPECT_EQ(inward_vote(pv, s), c.inward);
    }
}

TEST(TorusDriver, FinalRefitDropsFacesOffTheSurface) {
    // A ball patch whose last facet has one vertex 2 tol outside the sphere.
    Provider pv;
    const Vec3 c{0, 0, 0};
    const SpherePatch p = add_sphere_patch(pv, c, 1, 0, 90, 4, 0, 60, 3);
    pv.faces.edit_vertices(11)[2] = qel::step::scale(pv.faces[11]->vertices[2], 1 + 2 * kTol);
    SphereForm s;
    s.faces = p.all();
    s.r = s.r_use = 1;
    TorusCandidate k = s;
    refit_candidate(pv, k, kTol);
    const auto& out = std::get<SphereForm>(k);
    EXPECT_EQ(out.faces, range(0, 11));
    EXPECT_EQ(out.r, 1);  // median residual 0: the surface stays untouched
}

}  // namespace facet_torus_driver_test
