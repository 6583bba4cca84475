/*
 * Checks how torus and sphere candidates grow over neighbouring facets that lie on their surface,
 * how the result is split into connected pieces, and how rounds are chosen to go with a candidate.
 * Facets are added by hand, many of them as small triangles computed on one known torus, and two
 * facets are neighbours only where a test links them. Ids count up from 0 in the order of
 * creation, and the expected lists rely on that. Growth changes shared state: it takes facets out
 * of rounds and records them as claimed, and later candidates of the same context see this.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "qel/core/fault.hpp"
#include "qel/facet/torus/candidate_growth.hpp"
#include "torus_fixtures.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_torus_candidate_test {

using namespace qel::facet;
using qel::step::Vec3;
using qel::test::add_facet;

namespace {

// The torus about z through the origin, spine radius 4, tube radius 1.
const qel::test::TorusGeom kTorus{{0, 0, 0}, {0, 0, 1}, 4, 1};

TorusForm torus_candidate(std::vector<Id> faces) {
    TorusForm t;
    t.faces = std::move(faces);
    t.rounds = {7};
    t.centre = kTorus.center;
    t.axis = kTorus.axis;
    t.major = kTorus.major;
    t.minor = kTorus.minor;
    // Unlike `minor` on purpose: facets on the tube of radius 1 are taken at a tolerance of 0.01,
    // so growth measures against `minor`. 1.5 and 0.125 are exact in binary, so the copies can be
    // compared with plain equality.
    t.minor_use = 1.5;
    t.dev = 0.125;
    return t;
}

// A small triangle on the torus near (phi, theta), or lifted `off` away from it.
Id on_torus(Provider& pv, double phi, double theta, double off = 0) {
    qel::test::TorusGeom t = kTorus;
    // Widening the tube lifts all three corners by the same distance: `off` = 0.5 puts them on a
    // tube of radius 1.5.
    t.minor += off;
    return add_facet(pv, {t.point(phi, theta), t.point(phi + 0.1, theta), t.point(phi, theta + 0.1)});
}

// Entered in both directions, so that growth can cross the pair from either side.
void link(Provider& pv, Id a, Id b) {
    pv.neighbours.add(a, b);
    pv.neighbours.add(b, a);
}

// Facets first .. first + n - 1 on the torus, linked in a chain.
std::vector<Id> chain(Provider& pv, std::size_t n, double phi = 0) {
    std::vector<Id> ids;
    for (std::size_t i = 0; i < n; ++i) {
        // Steps of 2 in phi keep the triangles, 0.1 wide, apart. They share no vertices, so the
        // chain holds together by its links alone.
        ids.push_back(on_torus(pv, phi + 2.0 * static_cast<double>(i), 30));
        if (i > 0)
            link(pv, ids[i - 1], ids[i]);
    }
    return ids;
}

std::vector<Id> faces_of(const TorusCandidate& c) { return candidate_faces(c); }

std::vector<Id> range(Id from, Id to) {
    std::vector<Id> ids;
    for (Id i = from; i < to; ++i)
        ids.push_back(i);
    return ids;
}

// The state a growth runs on, kept as members so that a test can inspect it afterwards. Two empty
// rounds exist from the start because `owners` names a round by its index, and the tests give
// facets to round 1.
struct Growth {
    Provider pv;
    std::vector<Shape> rounds = std::vector<Shape>(2);
    FacetOwners owners;
    FacetMask claimed;
    std::vector<TorusCandidate> grow(const TorusCandidate& c, double tol = 0.01) {
        // The context refers to the members and does not copy them: the tests read the changed
        // rounds and the claimed facets from here after the call.
        GrowthContext context{pv, rounds, owners, claimed, tol};
        return grow_and_split_candidate(c, context);
    }
};

}  // namespace

TEST(GrowCandidate, AHeldFacetIsTakenOnlyOnceEnclosed) {
    Growth g;
    chain(g.pv, 8);                           // 0 .. 7, the candidate
    const Id held = on_torus(g.pv, 16, 30);   // 8, held by round 1
    const Id free = on_torus(g.pv, 16, 34);   // 9, no round's
    link(g.pv, 7, held);
    link(g.pv, 7, free);
    link(g.pv, held, free);
    // The held facet is listed twice to show that both entries go and the rest keep their order:
    // {8, 3, 8, 5} becomes {3, 5}. Facets 3 and 5 stay although they are also among the
    // candidate's own.
    g.rounds[1].facets = {held, 3, held, 5};
    g.owners.set(held, 1);

    // Pass 1 skips the held facet (its neighbour 9 is outside) and takes 9;
    // pass 2 finds it enclosed, takes it and removes it from round 1.
    const auto grown = g.grow(torus_candidate(range(0, 8)));
    ASSERT_EQ(grown.size(), 1u);
    EXPECT_EQ(faces_of(grown[0]), range(0, 10));
    EXPECT_EQ(g.rounds[1].facets, (std::vector<Id>{3, 5}));
    // Only the facets that growth added are claimed, here 8 and 9, not the eight the candidate
    // began with.
    EXPECT_EQ(g.claimed.size(), 2u);
    EXPECT_TRUE(g.claimed.contains(held) && g.claimed.contains(free));
    // Everything but the face list is copied.
    const auto& t = std::get<TorusForm>(grown[0]);
    EXPECT_EQ(t.rounds, (std::vector<Id>{7}));
    EXPECT_EQ(t.minor_use, 1.5);
    EXPECT_EQ(t.dev, 0.125);
}

TEST(GrowCandidate, AHeldFacetWithANeighbourOffTheSurfaceStaysWithItsRound) {
    Growth g;
    chain(g.pv, 8);
    const Id held = on_torus(g.pv, 16, 30);
    // At 0.5 off against a tolerance of 0.01 this facet never joins, so the held facet beside it
    // is never enclosed.
    const Id off = on_torus(g.pv, 16, 34, 0.5);
    link(g.pv, 7, held);
    link(g.pv, held, off);
    g.rounds[1].facets = {held};
    g.owners.set(held, 1);
    const auto grown = g.grow(torus_candidate(range(0, 8)));
    ASSERT_EQ(grown.size(), 1u);
    EXPECT_EQ(faces_of(grown[0]), range(0, 8));
    EXPECT_EQ(g.rounds[1].facets, (std::vector<Id>{held}));
    EXPECT_TRUE(g.claimed.empty());
}

TEST(GrowCandidate, TakesFacetsReachedOnlyThroughOtherTakenFacets) {
    Growth g;
    chain(g.pv, 8);
    // Facet 9 is linked only to 8 and 10, so it can be reached only after 8 is taken. Facet 10 is
    // 0.5 off and ends the growth.
    const Id a = on_torus(g.pv, 16, 30), b = on_torus(g.pv, 18, 30), c = on_torus(g.pv, 20, 30, 0.5);
    link(g.pv, 7, a);
    link(g.pv, a, b);
    link(g.pv, b, c);
    // The faces are given out of order, and the grown list is still expected in ascending order.
    const auto grown = g.grow(torus_candidate({5, 3, 0, 1, 2, 4, 6, 7}));
    ASSERT_EQ(grown.size(), 1u);
    EXPECT_EQ(faces_of(grown[0]), range(0, 10));
}

TEST(GrowCandidate, ANeighbourExactlyTolOffIsTaken) {
    // About z the frame measures radial distance along x exactly: these
    // vertices lie |sqrt(0.75^2 + 1^2) - 1| = |1.25 - 1| = 0.25 off the torus,
    // the centroid closer.
    for (const double tol : {0.25, std::nextafter(0.25, 0.0)}) {
        Growth g;
        chain(g.pv, 8);
        const Id edge = add_facet(g.pv, {{5, 0, 0.75}, {5.25, 0, 0}, {5, 0, -0.75}});
        link(g.pv, 7, edge);
        const auto grown = g.grow(torus_candidate(range(0, 8)), tol);
        ASSERT_EQ(grown.size(), 1u);
        // One double below 0.25 the facet is refused, so the limit is inclusive. It also shows
        // that the corners count: the centroid, at x = 5.083, is only 0.083 off and would pass in
        // both runs.
        EXPECT_EQ(faces_of(grown[0]).size(), tol == 0.25 ? 9u : 8u);
    }
}

TEST(GrowCandidate, SplitsIntoPiecesOfEightFacetsOrMore) {
    Growth g;
    const auto twelve = chain(g.pv, 12);       // 0 .. 11
    const auto eight = chain(g.pv, 8, 100);    // 12 .. 19
    const auto seven = chain(g.pv, 7, 200);    // 20 .. 26
    std::vector<Id> faces(eight.begin(), eight.end());
    faces.insert(faces.end(), seven.begin(), seven.end());
    // The chains go in as eight, seven, then twelve reversed, but come back as twelve, then eight,
    // each ascending, so the order of the input does not carry over. The seven are dropped.
    faces.insert(faces.end(), twelve.rbegin(), twelve.rend());
    const auto grown = g.grow(torus_candidate(faces));
    ASSERT_EQ(grown.size(), 2u);
    EXPECT_EQ(faces_of(grown[0]), twelve);
    EXPECT_EQ(faces_of(grown[1]), eight);

    // Seven facets and nothing around them on the surface: no candidate.
    Growth h;
    const auto few = chain(h.pv, 7);
    // Taking this neighbour would make eight facets, just enough for a piece. It is 0.5 off and
    // refused, so seven remain.
    link(h.pv, few[6], on_torus(h.pv, 20, 30, 0.5));
    EXPECT_TRUE(h.grow(torus_candidate(few)).empty());
}

TEST(GrownCandidates, AnEarlierCandidateWinsAContestedFacet) {
    // Two tori 0.02 apart in tube radius, tol 0.015: each chain lies on its own
    // torus only, the facet between them (0.01 from both) on either.
    Growth g;
    std::vector<Id> inner, outer;
    for (int i = 0; i < 8; ++i)
        inner.push_back(on_torus(g.pv, 2.0 * i, 30));        // 0 .. 7
    for (int i = 0; i < 8; ++i)
        outer.push_back(on_torus(g.pv, 18 + 2.0 * i, 30, 0.02));  // 8 .. 15
    const Id contested = on_torus(g.pv, 16, 30, 0.01);         // 16
    for (int i = 0; i + 1 < 8; ++i) {
        link(g.pv, inner[i], inner[i + 1]);
        link(g.pv, outer[i], outer[i + 1]);
    }
    link(g.pv, inner.back(), contested);
    link(g.pv, contested, outer.front());
    TorusForm wider = torus_candidate(outer);
    wider.minor = 1.02;
    SphereForm far;  // a sphere candidate grows by the same rules
    far.faces = inner;
    // The sphere is nowhere near the inner chain, yet the chain comes back whole: the facets a
    // candidate starts with are not held to the tolerance, only those it would add.
    far.centre = {1000, 0, 0};
    far.r = 1;
    // The order of the list decides who gets facet 16. The second and third candidates both start
    // from the inner chain and both keep it, since starting facets are not claimed.
    const std::vector<TorusCandidate> list{wider, torus_candidate(inner), far};
    GrowthContext context{g.pv, g.rounds, g.owners, g.claimed, 0.015};
    auto seq = grown_candidates(list, context);

    const auto a = seq.next();
    ASSERT_TRUE(a);
    // Growth stops at 16: facet 7 behind it is 0.02 off the wider torus, above 0.015.
    EXPECT_EQ(faces_of(*a), range(8, 17));
    EXPECT_EQ(g.claimed.size(), 1u);
    EXPECT_TRUE(g.claimed.contains(contested));
    const auto b = seq.next();
    ASSERT_TRUE(b);
    EXPECT_EQ(faces_of(*b), inner);
    const auto c = seq.next();
    ASSERT_TRUE(c);
    EXPECT_TRUE(std::holds_alternative<SphereForm>(*c));
    EXPECT_EQ(faces_of(*c), inner);
    EXPECT_FALSE(seq.next());
}

TEST(UntakenRounds, CopiesTheRoundsNotTakenInIndexOrder) {
    std::vector<Shape> rounds(3);
    // The radius carries the index, because the sequence yields shapes and not ids.
    for (std::size_t i = 0; i < 3; ++i)
        rounds[i].r = static_cast<double>(i);
    IdHashSet taken;
    auto all = untaken_rounds(rounds, taken);
    for (double r : {0.0, 1.0, 2.0})
        EXPECT_EQ(all.next()->r, r);
    EXPECT_FALSE(all.next());
    taken.insert(1);
    auto some = untaken_rounds(rounds, taken);
    EXPECT_EQ(some.next()->r, 0.0);
    EXPECT_EQ(some.next()->r, 2.0);
    EXPECT_FALSE(some.next());
}

TEST(NextFittingRound, YieldsUntakenRoundsOnTheCandidate) {
    Provider pv;
    std::vector<Shape> rounds(5);
    rounds[0].facets = {on_torus(pv, 0, 0), on_torus(pv, 5, 90)};
    // One facet on the torus is not enough: the second is 0.5 off, above 0.25, so the round is
    // passed over.
    rounds[1].facets = {on_torus(pv, 10, 0), on_torus(pv, 15, 0, 0.5)};
    rounds[2].facets = {add_facet(pv, {{5, 0, 0.75}, {5.25, 0, 0}, {5, 0, -0.75}})};  // exactly 0.25 off
    rounds[4].facets = {on_torus(pv, 20, 0)};
    const IdHashSet taken{4};
    const TorusCandidate candidate = torus_candidate({});
    const std::vector<Id> order{4, 3, 2, 1, 0};
    // One source serves all four calls, and each call resumes where the one before stopped. Round
    // 4 lies on the torus too, but it is taken and so skipped by the first call.
    const auto source = ids_of(order);
    const FittingRoundContext context{taken, candidate, rounds, pv, 0.25};
    EXPECT_EQ(next_fitting_round(source, context), 3u);  // no facets: passes
    EXPECT_EQ(next_fitting_round(source, context), 2u);
    EXPECT_EQ(next_fitting_round(source, context), 0u);
    EXPECT_FALSE(next_fitting_round(source, context));
}

TEST(NextPartnerRound, OffersShortRoundsOfAgreeingRadius) {
    struct R {
        double r, len;
        bool straight;
    };
    // Round 0 looks for partners. The larger radius may be at most twice the smaller: 4 / 2 = 2
    // passes, 4 / 1.9 = 2.1 does not.
    const std::vector<R> spec{{4, 1, false},   {2, 4, false}, {1.9, 1, false}, {4, 8.5, false},
                              {4, 1, true},    {4, 1, false}, {4, 8, false}};
    std::vector<Shape> rounds;
    std::vector<bool> straight;
    for (const R& s : spec) {
        rounds.emplace_back();
        rounds.back().r = s.r;
        rounds.back().len = s.len;
        straight.push_back(s.straight);
    }
    std::vector<RoundKey> sets(rounds.size());
    sets[0] = {5};
    const std::vector<Id> all = range(0, rounds.size());
    std::vector<Id> got;
    const auto source = ids_of(all);
    while (const auto j = next_partner_round(source, 0, rounds, straight, sets))
        got.push_back(*j);
    // 1: len exactly 2 r, radii 4 and 2; 6: len exactly 2 r. Not 0 (itself), 2 (radius 1.9),
    // 3 (long), 4 (straight), 5 (in round 0's set).
    EXPECT_EQ(got, (std::vector<Id>{1, 6}));
    // With empty sets, round 1 finds round 0, so the radius rule also holds from the smaller side.
    // Round 4 is straight and gets no partner, though rounds 0, 5 and 6 share its radius.
    const std::vector<RoundKey> none(rounds.size());
    EXPECT_EQ(next_partner_round(ids_of(all), 1, rounds, straight, none), 0u);
    EXPECT_FALSE(next_partner_round(ids_of(all), 4, rounds, straight, none));
}

TEST(CandidatePoints, VerticesOfTheCandidatesFacetsInOrder) {
    Provider pv;
    const Id a = add_facet(pv, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    const Id b = add_facet(pv, {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
    // Listing b before a shows that the points follow the face list and not the ids. The two
    // shared corners come twice, as nothing is merged.
    const TorusCandidate c = torus_candidate({b, a});
    EXPECT_EQ(candidate_points(pv, c),
              (std::vector<Vec3>{{1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    EXPECT_TRUE(candidate_points(pv, torus_candidate({})).empty());
    // The candidate still names facet a after the reset, and asking for its points then throws
    // instead of giving a shorter list.
    pv.faces.reset(a);
    EXPECT_THROW(candidate_points(pv, c), qel::InternalFault);
}

}  // namespace facet_torus_candidate_test
