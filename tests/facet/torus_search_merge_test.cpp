#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel/facet/torus/candidate_merge.hpp"
#include "torus_fixtures.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace facet_torus_search_merge_test {

using namespace qel::facet;
using namespace qel::test;

namespace {

constexpr double kTol = 0.01;

std::vector<Id> ids_between(Id from, Id to) {
    std::vector<Id> ids;
    for (Id k = from; k < to; ++k) ids.push_back(k);
    return ids;
}

TorusForm torus_of(const TorusGeom& t, std::vector<Id> faces, std::vector<Id> rounds) {
    TorusForm c;
    c.faces = std::move(faces);
    c.rounds = std::move(rounds);
    c.centre = t.center;
    c.axis = t.axis;
    c.major = t.major;
    c.minor = c.minor_use = t.minor;
    return c;
}

SphereForm sphere_of(const Vec3& centre, double r, std::vector<Id> faces) {
    SphereForm s;
    s.faces = std::move(faces);
    s.centre = centre;
    s.r = s.r_use = r;
    return s;
}

// Half a torus as 12 slices of 12 quads: faces of slices 0-5 and 6-11.
struct Halves {
    SlicedTorus t;
    std::vector<Id> first, second;
    explicit Halves(const TorusGeom& g) : t(sliced_torus(g, 0, 180, 12, 12)) {
        first = ids_between(0, 72);
        second = ids_between(72, 144);
    }
};

}  // namespace

TEST(TorusSearchMerge, TwoHalvesOfOneTorusMergeFirstFacesFirst) {
    const TorusGeom g = elbow_torus();
    Halves h(g);
    TorusGeom off = g;
    off.center = qel::step::add(g.center, qel::step::scale(g.axis, 0.2 * kTol));
    std::vector<TorusCandidate> list{torus_of(g, h.first, {0, 1}), torus_of(off, h.second, {2})};
    merge_torus_candidates(h.t.provider, list, kTol, kRadiusStep);
    ASSERT_EQ(list.size(), 1u);
    const auto& m = std::get<TorusForm>(list[0]);
    std::vector<Id> faces = h.first;
    faces.insert(faces.end(), h.second.begin(), h.second.end());
    EXPECT_EQ(m.faces, faces);
    EXPECT_EQ(m.rounds, (std::vector<Id>{0, 1, 2}));
    EXPECT_LE(m.dev, 1e-9);
    EXPECT_NEAR(m.minor, 0.5, 1e-9);
    EXPECT_EQ(m.minor_use, 0.5);
}

TEST(TorusSearchMerge, AFailedPairLeavesNoPointsInTheNextUnion) {
    // A far sphere patch between the two halves in the list: the first half
    // fails to merge with it, then merges with the second half, whose union
    // must hold the two halves' points only.
    const TorusGeom g = elbow_torus();
    Halves h(g);
    const std::vector<Id> far = add_sphere_patch(h.t.provider, {5, 0, 0}, 0.5, 0, 90, 4, 0, 60, 4).all();
    std::vector<TorusCandidate> list{torus_of(g, h.first, {0}), sphere_of({5, 0, 0}, 0.5, far),
                                     torus_of(g, h.second, {1})};
    merge_torus_candidates(h.t.provider, list, kTol, kRadiusStep);
    ASSERT_EQ(list.size(), 2u);
    std::vector<Id> faces = h.first;
    faces.insert(faces.end(), h.second.begin(), h.second.end());
    EXPECT_EQ(std::get<TorusForm>(list[0]).faces, faces);
    EXPECT_LE(std::get<TorusForm>(list[0]).dev, 1e-9);
    EXPECT_EQ(std::get<SphereForm>(list[1]).faces, far);
}

TEST(TorusSearchMerge, PairsWhoseSurfacesMissTheOthersPointsStay) {
    const TorusGeom g = elbow_torus();
    Halves h(g);
    TorusGeom fat = g, thin = g;
    fat.minor += 1.5 * kTol;
    thin.minor -= 1.5 * kTol;
    const std::vector<TorusCandidate> before{torus_of(fat, h.first, {0}), torus_of(thin, h.second, {1})};
    std::vector<TorusCandidate> list = before;
    merge_torus_candidates(h.t.provider, list, kTol, kRadiusStep);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(std::get<TorusForm>(list[0]).minor, fat.minor);
    EXPECT_EQ(std::get<TorusForm>(list[1]).faces, h.second);

    // One surface carries the other's points, but nothing fits the union within tol.
    Provider pv;
    const std::vector<Id> near = add_sphere_patch(pv, {0, 0, 0}, 0.5, 0, 90, 4, 0, 60, 4).all();
    const std::vector<Id> far = add_sphere_patch(pv, {5, 0, 0}, 0.5, 0, 90, 4, 0, 60, 4).all();
    std::vector<TorusCandidate> apart{sphere_of({5, 0, 0}, 0.5, near), sphere_of({5, 0, 0}, 0.5, far)};
    merge_torus_candidates(pv, apart, kTol, kRadiusStep);
    ASSERT_EQ(apart.size(), 2u);
    EXPECT_EQ(std::get<SphereForm>(apart[0]).faces, near);
    EXPECT_EQ(std::get<SphereForm>(apart[0]).dev, 0);
}

TEST(TorusSearchMerge, EqualDeviationsKeepTheFirstAsBase) {
    const TorusGeom g = elbow_torus();
    Halves h(g);
    TorusForm a = torus_of(g, h.first, {}), b = torus_of(g, h.second, {});
    b.inward = true;
    for (const bool swapped : {false, true}) {
        std::vector<TorusCandidate> list{a, b};
        if (swapped)
            std::swap(list[0], list[1]);
        merge_torus_candidates(h.t.provider, list, kTol, kRadiusStep);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(std::get<TorusForm>(list[0]).inward, swapped);
    }
}

TEST(TorusSearchMerge, SphereAndTorusMergeInTheFormThatFitsBetter) {
    // A cap of a ball, once as a sphere and once as a torus of major radius 0
    // (the same ball, half a tol too wide): the sphere serves in either order.
    Provider pv;
    const std::vector<Id> one = add_sphere_patch(pv, {0, 0, 0}, 0.5, 0, 180, 6, 0, 80, 4).all();
    const std::vector<Id> two = add_sphere_patch(pv, {0, 0, 0}, 0.5, 180, 360, 6, 0, 80, 4).all();
    TorusForm ball_torus = torus_of({{0, 0, 0}, {0, 0, 1}, 0, 0.5 + 0.5 * kTol}, two, {7});
    for (const bool swapped : {false, true}) {
        std::vector<TorusCandidate> list{sphere_of({0, 0, 0}, 0.5, one), ball_torus};
        if (swapped)
            std::swap(list[0], list[1]);
        merge_torus_candidates(pv, list, kTol, kRadiusStep);
        ASSERT_EQ(list.size(), 1u);
        const auto* s = std::get_if<SphereForm>(&list[0]);
        ASSERT_TRUE(s);
        EXPECT_NEAR(s->r, 0.5, 1e-9);
        EXPECT_EQ(s->faces.front(), swapped ? two.front() : one.front());
        EXPECT_EQ(s->rounds, std::vector<Id>{7});
    }
}

TEST(TorusSearchMerge, RefitsThatChangeRingIntoSpindleAreRefused) {
    struct Case {
        std::string name;
        double true_major, true_minor;  // where the points lie
        double major, minor;            // the candidates' surface
        bool refit;
    };
    const std::vector<Case> cases{
        {"ring stays ring", 0.501, 0.5, 0.5005, 0.4995, true},
        {"ring into spindle", 0.499, 0.5, 0.5005, 0.4995, false},
        {"spindle into ring", 0.501, 0.5, 0.4995, 0.5005, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TorusGeom truth = elbow_torus();
        truth.major = c.true_major;
        truth.minor = c.true_minor;
        Halves h(truth);
        TorusGeom cand = truth;
        cand.major = c.major;
        cand.minor = c.minor;
        std::vector<TorusCandidate> list{torus_of(cand, h.first, {}), torus_of(cand, h.second, {})};
        merge_torus_candidates(h.t.provider, list, kTol, kRadiusStep);
        ASSERT_EQ(list.size(), 1u);
        const auto& m = std::get<TorusForm>(list[0]);
        if (c.refit) {
            EXPECT_NEAR(m.major, c.true_major, 1e-7);
            EXPECT_NEAR(m.minor, c.true_minor, 1e-7);
            EXPECT_LT(m.dev, 1e-7);
        } else {
            EXPECT_EQ(m.major, c.major);
            EXPECT_EQ(m.minor, c.minor);
            EXPECT_GT(m.dev, 1e-4);
            EXPECT_LE(m.dev, kTol);
        }
    }
}

TEST(TorusSearchMerge, AMergedCandidateIsComparedAgainWithEveryLaterOne) {
    // Top and bottom caps of a ball on spheres that miss each other's cap by
    // 2 tol; the band between them on the ball itself. The top merges with the
    // band, and the refitted ball then carries the bottom cap too.
    Provider pv;
    const std::vector<Id> top = add_sphere_patch(pv, {0, 0, 0}, 0.5, 0, 360, 12, 60, 90, 3).all();
    const std::vector<Id> bottom = add_sphere_patch(pv, {0, 0, 0}, 0.5, 0, 360, 12, -90, -60, 3).all();
    const std::vector<Id> band = add_sphere_patch(pv, {0, 0, 0}, 0.5, 0, 360, 12, -30, 30, 6).all();
    std::vector<TorusCandidate> list{sphere_of({0, 0, -kTol}, 0.5 + kTol, top),
                                     sphere_of({0, 0, kTol}, 0.5 + kTol, bottom), sphere_of({0, 0, 0}, 0.5, band)};
    merge_torus_candidates(pv, list, kTol, kRadiusStep);
    ASSERT_EQ(list.size(), 1u);
    std::vector<Id> faces = top;
    faces.insert(faces.end(), band.begin(), band.end());
    faces.insert(faces.end(), bottom.begin(), bottom.end());
    EXPECT_EQ(std::get<SphereForm>(list[0]).faces, faces);
}

}  // namespace facet_torus_search_merge_test
