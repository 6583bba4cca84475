// Rebuilding a part of a solid from shaped pieces, on a block whose top is a
// faceted half-cylinder (a vault) and on a plate with a square hole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <thread>
#include <tuple>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/loop_validity.hpp"
#include "qel/facet/passes/row_faces.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/segment/apply_segments.hpp"
#include "qel/facet/segment/rebuild.hpp"
#include "qel/step/step_writer.hpp"
#include "scoped_env.hpp"
#include "seam_solids.hpp"
#include "solid_builders.hpp"
#include "step_check.hpp"
#include "trace_capture.hpp"

namespace qel::facet::facet_segment_rebuild_test {
namespace {

using step::Vec3;
using test::same_solid;

constexpr double kHeight = 1, kLength = 2;
constexpr double kTol = 0.01, kLimit = 0.01;

// The block [-r, r] x [0, 2] x [0, 1] under a half-cylinder about the line
// x = 0, z = 1 through n strips, node ring k (k = 0 .. n, at angle pi k / n
// from +x) at radius radius[k]. Strip k covers triangles 2k and 2k + 1 and is
// face strip_label[k] on strip_surfaces[that]; the five flat sides follow as
// faces front (y = 0), back, bottom, right (x > 0) and left.
struct Vault {
    unsigned n = 0;
    Polyhedron p;
    Id front = 0, back = 0, bottom = 0, right = 0, left = 0;
    std::vector<Id> strip_tris(unsigned k0, unsigned k1) const {
        std::vector<Id> out;
        for (unsigned k = k0; k < k1; ++k) out.insert(out.end(), {2 * k, 2 * k + 1});
        return out;
    }
};

Vec3 ring_point(double r, double angle, double y) { return {r * std::cos(angle), y, kHeight + r * std::sin(angle)}; }

Vault vault(const std::vector<double>& radius, const std::vector<unsigned>& strip_label,
            std::vector<step::Surface> surfaces) {
    const auto n = static_cast<unsigned>(radius.size() - 1);
    Points v;
    for (unsigned k = 0; k <= n; ++k) v.push_back(ring_point(radius[k], std::numbers::pi * k / n, 0));
    for (unsigned k = 0; k <= n; ++k) v.push_back(ring_point(radius[k], std::numbers::pi * k / n, kLength));
    const Id a0 = 0, b0 = n + 1, d0 = v.size(), d1 = d0 + 1, e0 = d0 + 2, e1 = d0 + 3;
    const double r0 = radius.front(), rn = radius.back();
    v.insert(v.end(), {{r0, 0, 0}, {-rn, 0, 0}, {r0, kLength, 0}, {-rn, kLength, 0}});

    std::vector<Triangle> tris;
    std::vector<unsigned> labels;
    const auto S = static_cast<unsigned>(surfaces.size());
    const auto add = [&](Id a, Id b, Id c, unsigned label) {
        tris.push_back(qel::facet::triangle_of(a, b, c));
        labels.push_back(label);
    };
    for (unsigned k = 0; k < n; ++k) {
        add(a0 + k, a0 + k + 1, b0 + k + 1, strip_label[k]);
        add(a0 + k, b0 + k + 1, b0 + k, strip_label[k]);
    }
    for (unsigned k = 0; k < n; ++k) add(d0, a0 + k, a0 + k + 1, S);
    add(d0, a0 + n, d1, S);
    for (unsigned k = 0; k < n; ++k) add(e0, b0 + k, b0 + k + 1, S + 1);
    add(e0, b0 + n, e1, S + 1);
    add(d0, d1, e1, S + 2);
    add(d0, e1, e0, S + 2);
    add(d0, a0, b0, S + 3);
    add(d0, b0, e0, S + 3);
    add(d1, a0 + n, b0 + n, S + 4);
    add(d1, b0 + n, e1, S + 4);
    // The solid is convex: turn every triangle away from a point inside.
    const Vec3 inside{0, kLength / 2, kHeight / 2};
    for (Triangle& t : tris) {
        const Vec3 normal = step::cross(step::sub(v[t[1]], v[t[0]]), step::sub(v[t[2]], v[t[0]]));
        if (step::dot(normal, step::sub(v[t[0]], inside)) < 0) std::swap(t[1], t[2]);
    }
    surfaces.push_back(step::Plane{{0, 0, 0}, {0, -1, 0}});
    surfaces.push_back(step::Plane{{0, kLength, 0}, {0, 1, 0}});
    surfaces.push_back(step::Plane{{0, 0, 0}, {0, 0, -1}});
    surfaces.push_back(step::Plane{{r0, 0, 0}, {1, 0, 0}});
    surfaces.push_back(step::Plane{{-rn, 0, 0}, {-1, 0, 0}});
    Vault out{n, test::labelled_solid(std::move(v), std::move(tris), labels, surfaces), S, S + 1, S + 2, S + 3, S + 4};
    return out;
}

step::Cylinder vault_cylinder(double r) { return {{0, 0, kHeight}, {0, 1, 0}, r}; }

// Eight strips at radius 1, each its own plane face.
Vault faceted_vault() {
    constexpr unsigned n = 8;
    std::vector<unsigned> labels;
    std::vector<step::Surface> planes;
    for (unsigned k = 0; k < n; ++k) {
        labels.push_back(k);
        const double mid = std::numbers::pi * (k + 0.5) / n;
        planes.push_back(step::Plane{ring_point(1, std::numbers::pi * k / n, 0), {std::cos(mid), 0, std::sin(mid)}});
    }
    return vault(std::vector<double>(n + 1, 1.0), labels, planes);
}

std::vector<Id> range(Id from, Id to) {
    std::vector<Id> out;
    for (Id f = from; f < to; ++f) out.push_back(f);
    return out;
}

std::size_t live_faces(const Polyhedron& p) {
    return static_cast<std::size_t>(std::count_if(p.faces.begin(), p.faces.end(), [](const auto& f) { return f.has_value(); }));
}

void expect_sound(const Polyhedron& p) {
    EXPECT_TRUE(bad_edges(p.faces).empty());
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f]) {
            EXPECT_EQ(check_face_loops(p, f), std::nullopt) << f;
        }
}

RebuildResult done(const std::variant<RebuildResult, std::string>& r) {
    if (const auto* text = std::get_if<std::string>(&r)) {
        ADD_FAILURE() << *text;
        return {};
    }
    return std::get<RebuildResult>(r);
}

TEST(Rebuild, AFacetedVaultBecomesOneCylinderFace) {
    Vault v = faceted_vault();
    const Points before = v.p.vertices;
    const auto r = rebuild(v.p, range(0, v.n), {Piece{v.strip_tris(0, v.n), vault_cylinder(1)}}, kLimit, kTol);
    const RebuildResult result = done(r);
    EXPECT_EQ(result.attempts, 0u);
    ASSERT_EQ(result.piece_faces.size(), 1u);
    const Id made = result.piece_faces[0];
    ASSERT_TRUE(v.p.faces[made]);
    EXPECT_TRUE(std::holds_alternative<step::Cylinder>(v.p.faces[made]->surface));
    EXPECT_EQ(v.p.tris[made].size(), 2 * v.n);
    EXPECT_EQ(live_faces(v.p), 6u);
    EXPECT_LE(result.max_move, kLimit);
    for (Id i = 0; i < before.size(); ++i)
        EXPECT_LE(step::norm(step::sub(v.p.vertices[i], before[i])), kLimit) << i;
    expect_sound(v.p);

    if (!test::step_check_available()) GTEST_SKIP() << "no STEP reader";
    const step::Brep brep{v.p.vertices, v.p.edges, copy_face(v.p)};
    const test::StepReport report = test::step_check(step::write_step(brep, "vault", 0.01));
    ASSERT_TRUE(report.read) << report.output;
    EXPECT_TRUE(report.valid) << report.output;
    EXPECT_TRUE(report.closed) << report.output;
    EXPECT_EQ(report.faces, 6);
}

// The faceted vault with its strips in two plane faces: strips 0-3 face 0 and
// strips 4-7 face 1.
Vault two_face_vault() {
    Vault v = faceted_vault();
    std::vector<unsigned> labels(v.n, 0);
    std::fill(labels.begin() + v.n / 2, labels.end(), 1u);
    std::vector<step::Surface> planes;
    for (unsigned face : {0u, 1u}) planes.push_back(v.p.faces[face * v.n / 2]->surface);
    return vault(std::vector<double>(v.n + 1, 1.0), labels, planes);
}

// One piece cuts no face, and the apply judges each face of the part whole
// without cutting it: the outcome, the solid and the trace are those of the
// same piece with an empty piece beside it, which takes the general way.
TEST(Rebuild, OnePieceAppliesAsWithAnEmptyPieceBeside) {
    struct Case {
        const char* name;
        Vault (*make)();
        std::vector<Id> part;
        unsigned k0, k1;  // the piece's strips
    };
    const std::vector<Case> cases{
        {"every strip of every face", faceted_vault, range(0, 8), 0, 8},
        {"two faces untouched", faceted_vault, range(0, 8), 0, 6},
        {"face 1 in part", two_face_vault, {0, 1}, 0, 6},
        {"face 0 in part, face 1 untouched", two_face_vault, {0, 1}, 0, 4},
        {"beyond the part", two_face_vault, {0}, 0, 6},
    };
    const test::ScopedEnv seg("SEG_TRACE", "");
    for (const Case& c : cases) {
        std::string trace[2];
        std::optional<Polyhedron> solid[2];
        std::string outcome[2];
        for (const bool beside : {false, true}) {
            Vault v = c.make();
            std::vector<Piece> pieces{Piece{v.strip_tris(c.k0, c.k1), vault_cylinder(1)}};
            if (beside) pieces.push_back(Piece{{}, std::nullopt});
            testing::internal::CaptureStderr();
            const auto r = rebuild(v.p, c.part, pieces, kLimit, kTol);
            trace[beside] = testing::internal::GetCapturedStderr();
            if (const auto* text = std::get_if<std::string>(&r)) {
                outcome[beside] = *text;
            } else {
                const RebuildResult& res = std::get<RebuildResult>(r);
                outcome[beside] = std::to_string(res.piece_faces[0]) + " " + std::to_string(res.max_move) + " " +
                                  std::to_string(res.attempts);
            }
            solid[beside] = std::move(v.p);
        }
        EXPECT_EQ(outcome[0], outcome[1]) << c.name;
        EXPECT_EQ(trace[0], trace[1]) << c.name;
        std::string what;
        EXPECT_TRUE(same_solid(*solid[0], *solid[1], &what)) << c.name << ": " << what;
    }
}

// Every refusal leaves the solid exactly as it was on entry.
TEST(Rebuild, RefusalsLeaveTheSolidAsItWas) {
    Vault v = faceted_vault();
    std::vector<Piece> same;
    for (unsigned k = 0; k < v.n; ++k) same.push_back({v.strip_tris(k, k + 1), v.p.faces[k]->surface});
    std::vector<Piece> bare{{v.strip_tris(0, v.n), std::nullopt}};
    remove_face(v.p, v.left);  // an empty slot to name
    const Polyhedron before = clone_polyhedron(v.p);
    struct Case {
        std::vector<Id> part;
        std::vector<Piece> pieces;
        std::string reason;
    };
    const std::vector<Case> cases{
        {range(0, v.n), same, "nothing simpler fits"},
        {range(0, v.n), bare, "nothing simpler fits"},
        {{0, 99}, same, "no such face"},
        {{0, v.left}, same, "no such face"},
    };
    for (const Case& c : cases) {
        const auto r = rebuild(v.p, c.part, c.pieces, kLimit, kTol);
        ASSERT_TRUE(std::holds_alternative<std::string>(r));
        EXPECT_EQ(std::get<std::string>(r), c.reason);
        std::string what;
        EXPECT_TRUE(same_solid(v.p, before, &what)) << c.reason << ": " << what;
    }
}

// A piece keeps the face whose triangles and surface it has, while a piece of
// another size beside it is shaped anew.
TEST(Rebuild, APieceWithAFacesTrianglesAndSurfaceKeepsThatFace) {
    Vault v = faceted_vault();
    const step::Surface first = v.p.faces[0]->surface;
    const auto r = rebuild(v.p, range(0, v.n),
                           {Piece{v.strip_tris(0, 1), first}, Piece{v.strip_tris(1, v.n), vault_cylinder(1)}}, kLimit,
                           kTol);
    const RebuildResult result = done(r);
    ASSERT_EQ(result.piece_faces.size(), 2u);
    EXPECT_EQ(result.piece_faces[0], 0u);
    ASSERT_TRUE(v.p.faces[0]);
    EXPECT_TRUE(surface_eq(v.p.faces[0]->surface, first));
    ASSERT_TRUE(v.p.faces[result.piece_faces[1]]);
    EXPECT_TRUE(std::holds_alternative<step::Cylinder>(v.p.faces[result.piece_faces[1]]->surface));
    expect_sound(v.p);
}

TEST(Rebuild, APieceThatDoesNotApplyIsDropped) {
    Vault v = faceted_vault();
    std::vector<Id> part = range(0, v.n);
    part.push_back(v.bottom);
    const std::vector<Id> bottom_tris = v.p.tris[v.bottom];
    const auto r = rebuild(v.p, part,
                           {Piece{v.strip_tris(0, v.n), vault_cylinder(1)},
                            Piece{bottom_tris, step::Sphere{{0, 0, -50}, 1}}},
                           kLimit, kTol);
    const RebuildResult result = done(r);
    EXPECT_EQ(result.attempts, 1u);
    ASSERT_EQ(result.piece_faces.size(), 2u);
    EXPECT_EQ(result.piece_faces[1], v.bottom);
    EXPECT_TRUE(std::holds_alternative<step::Plane>(v.p.faces[v.bottom]->surface));
    EXPECT_TRUE(std::holds_alternative<step::Cylinder>(v.p.faces[result.piece_faces[0]]->surface));
    expect_sound(v.p);
}

// OnDrop::restore keeps a clean apply and puts back one that needed a drop,
// still counting the attempts.
TEST(Rebuild, OnDropRestoreKeepsOnlyACleanApply) {
    Vault v = faceted_vault();
    std::vector<Id> part = range(0, v.n);
    part.push_back(v.bottom);
    const std::vector<Id> bottom_tris = v.p.tris[v.bottom];
    const Polyhedron before = clone_polyhedron(v.p);
    const auto dropped = rebuild(v.p, part,
                                 {Piece{v.strip_tris(0, v.n), vault_cylinder(1)},
                                  Piece{bottom_tris, step::Sphere{{0, 0, -50}, 1}}},
                                 kLimit, kTol, OnDrop::restore);
    EXPECT_EQ(done(dropped).attempts, 1u);
    std::string what;
    EXPECT_TRUE(same_solid(v.p, before, &what)) << what;

    const auto clean =
        rebuild(v.p, range(0, v.n), {Piece{v.strip_tris(0, v.n), vault_cylinder(1)}}, kLimit, kTol, OnDrop::restore);
    const RebuildResult result = done(clean);
    EXPECT_EQ(result.attempts, 0u);
    ASSERT_EQ(result.piece_faces.size(), 1u);
    ASSERT_TRUE(v.p.faces[result.piece_faces[0]]);
    EXPECT_TRUE(std::holds_alternative<step::Cylinder>(v.p.faces[result.piece_faces[0]]->surface));
    expect_sound(v.p);
}

// Inside a trial edit the caller opened, every outcome (a refusal, a drop put
// back, a drop kept) leaves that trial edit open and innermost, and its
// rollback finds the solid as it was. Under the journal check each rollback is
// compared with a copy taken at its begin.
TEST(Rebuild, InsideAnOpenTrialEditTheCallersRollbackStillRestores) {
    const test::ScopedEnv check("QF_JOURNAL_CHECK", "");
    for (const auto& [name, on_drop, refuse] : {std::tuple{"refused", OnDrop::keep, true},
                                                std::tuple{"drop put back", OnDrop::restore, false},
                                                std::tuple{"drop kept", OnDrop::keep, false}}) {
        SCOPED_TRACE(name);
        Vault v = faceted_vault();
        std::vector<Id> part = range(0, v.n);
        part.push_back(v.bottom);
        const std::vector<Id> bottom_tris = v.p.tris[v.bottom];
        std::vector<Piece> pieces{Piece{v.strip_tris(0, v.n), vault_cylinder(1)},
                                  Piece{bottom_tris, step::Sphere{{0, 0, -50}, 1}}};
        if (refuse) part.push_back(99);
        const Polyhedron before = clone_polyhedron(v.p);
        begin(v.p);
        const Journal* outer = v.p.journal.get();
        face_mut(v.p, v.front).sense = true;
        const Polyhedron at_call = clone_polyhedron(v.p);
        const auto r = rebuild(v.p, part, pieces, kLimit, kTol, on_drop);
        EXPECT_EQ(v.p.journal.get(), outer);
        std::string what;
        if (refuse) {
            EXPECT_TRUE(std::holds_alternative<std::string>(r));
        } else {
            EXPECT_EQ(done(r).attempts, 1u);
        }
        EXPECT_EQ(same_solid(v.p, at_call, &what), on_drop == OnDrop::restore || refuse) << what;
        rollback(v.p);
        EXPECT_FALSE(v.p.journal);
        EXPECT_TRUE(same_solid(v.p, before, &what)) << what;
    }
}

// A plate [0, 5]^2 x [-1, 0] with the square hole [2, 3]^2: the top (face 0)
// covers the 48 triangles of the unit cells around the hole; its outer loop has
// the four corners only. The other faces have no triangles.
struct HolePlate {
    Polyhedron p;
    std::vector<Id> all, strip;
};

HolePlate hole_plate() {
    HolePlate h;
    Points v;
    const auto top = [](unsigned i, unsigned j) -> Id { return j * 6 + i; };
    for (unsigned j = 0; j <= 5; ++j)
        for (unsigned i = 0; i <= 5; ++i) v.push_back({double(i), double(j), 0});
    std::vector<std::pair<unsigned, unsigned>> corners{{0, 0}, {5, 0}, {5, 5}, {0, 5}, {2, 2}, {2, 3}, {3, 3}, {3, 2}};
    std::map<Id, Id> low;
    for (const auto& [i, j] : corners) {
        low[top(i, j)] = v.size();
        v.push_back({double(i), double(j), -1});
    }
    h.p = Polyhedron(std::move(v));
    for (unsigned j = 0; j < 5; ++j)
        for (unsigned i = 0; i < 5; ++i) {
            if (i == 2 && j == 2) continue;
            h.p.triangles.push_back(qel::facet::triangle_of(top(i, j), top(i + 1, j), top(i + 1, j + 1)));
            h.p.triangles.push_back(qel::facet::triangle_of(top(i, j), top(i + 1, j + 1), top(i, j + 1)));
            h.all.push_back(h.p.triangles.size() - 2);
            h.all.push_back(h.p.triangles.size() - 1);
            if (i < 2 && j == 2) h.strip.insert(h.strip.end(), {h.all[h.all.size() - 2], h.all.back()});
        }
    const std::vector<Id> outer{top(0, 0), top(5, 0), top(5, 5), top(0, 5)};
    const std::vector<Id> hole{top(2, 2), top(2, 3), top(3, 3), top(3, 2)};
    add_face_from_nodes(h.p, step::Plane{{0, 0, 0}, {0, 0, 1}}, {outer, hole}, h.all);
    std::vector<std::vector<Id>> bottom(2);
    for (const auto* loop : {&outer, &hole}) {
        auto& out = bottom[loop == &outer ? 0 : 1];
        for (auto it = loop->rbegin(); it != loop->rend(); ++it) out.push_back(low[*it]);
        for (std::size_t k = 0; k < loop->size(); ++k) {
            const Id a = (*loop)[k], b = (*loop)[(k + 1) % loop->size()];
            const Vec3 d = step::sub(h.p.vertices[b], h.p.vertices[a]);
            add_face_from_nodes(h.p, step::Plane{h.p.vertices[a], step::unit_or_same({d[1], -d[0], 0})},
                                {{b, a, low[a], low[b]}}, {});
        }
    }
    add_face_from_nodes(h.p, step::Plane{{0, 0, -1}, {0, 0, -1}}, bottom, {});
    return h;
}

TEST(Rebuild, APartThatWouldOpenIsRefused) {
    HolePlate h = hole_plate();
    ASSERT_TRUE(bad_edges(h.p.faces).empty());
    const Polyhedron before = clone_polyhedron(h.p);
    std::vector<Id> rest;
    for (Id t : h.all)
        if (std::find(h.strip.begin(), h.strip.end(), t) == h.strip.end()) rest.push_back(t);
    // The strip reaches from the outer rim to the hole: both its ends on the
    // outer rim split the same rim edge, the second after the bridge of the
    // first, so that the bridge undone no longer matches its neighbour.
    const test::ScopedEnv seg("SEG_TRACE", "");
    testing::internal::CaptureStderr();
    const auto r = rebuild(h.p, {0},
                           {Piece{h.strip, step::Plane{{0, 0, 0}, {0, 0, 1}}}, Piece{rest, std::nullopt}}, kLimit,
                           kTol);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), "the pieces would not close");
    EXPECT_NE(err.find("segment apply: the pieces would not close\n"), std::string::npos) << err;
    std::string what;
    EXPECT_TRUE(same_solid(h.p, before, &what)) << what;
}

// The vault of 64 strips with a row plane: strips 0-30 on the cylinder of
// radius 1 (face 0), strips 32-63 with their nodes on the one of radius 1 + d
// (face 2), strips 31 and 32 a plane face (face 1) through the nodes of strip
// 31. Strip 31 lies as near to one cylinder as to the other and goes to face 0,
// strip 32 to face 2.
constexpr double kRowGap = 0.0009;
constexpr unsigned kRowStrips = 64, kRowPlane = 31;

Vault row_vault() {
    std::vector<double> radius(kRowStrips + 1, 1.0);
    std::vector<unsigned> labels(kRowStrips, 0);
    for (unsigned k = kRowPlane + 1; k <= kRowStrips; ++k) radius[k] = 1 + kRowGap;
    for (unsigned k = kRowPlane + 2; k < kRowStrips; ++k) labels[k] = 2;
    labels[kRowPlane] = labels[kRowPlane + 1] = 1;
    const Vec3 a = ring_point(radius[kRowPlane], std::numbers::pi * kRowPlane / kRowStrips, 0);
    const Vec3 b = ring_point(radius[kRowPlane + 1], std::numbers::pi * (kRowPlane + 1) / kRowStrips, 0);
    const Vec3 normal = step::unit_or_same(step::cross(Vec3{0, 1, 0}, step::sub(b, a)));
    return vault(radius, labels, {vault_cylinder(1), step::Plane{a, normal}, vault_cylinder(1 + kRowGap)});
}

// The trace line of the row plane among the force engine's.
std::string row_plane_line(const std::string& out) {
    const auto at = out.find("row plane ");
    if (at == std::string::npos) return "";
    return out.substr(at, out.find('\n', at) - at);
}

TEST(Rebuild, FacesOnOneSurfaceMergeOutsideAHostCut) {
    for (const bool cutting : {false, true}) {
        Vault v = row_vault();
        const std::vector<Piece> pieces{{v.strip_tris(0, kRowPlane + 1), vault_cylinder(1)},
                                        {v.strip_tris(kRowPlane + 1, kRowStrips), vault_cylinder(1 + kRowGap)}};
        std::variant<RebuildResult, std::string> r;
        {
            std::optional<InCut> scope;
            if (cutting) scope.emplace();
            EXPECT_EQ(in_cut(), cutting);
            r = rebuild(v.p, {1, 0, 2}, pieces, kLimit, kTol);
        }
        EXPECT_FALSE(in_cut());
        const RebuildResult result = done(r);
        EXPECT_EQ(result.attempts, 0u);
        EXPECT_FALSE(v.p.faces[1]);
        std::size_t cylinders = 0;
        for (const auto& f : v.p.faces)
            if (f && std::holds_alternative<step::Cylinder>(f->surface)) ++cylinders;
        EXPECT_EQ(cylinders, cutting ? 2u : 1u) << "cutting " << cutting;
        EXPECT_EQ(live_faces(v.p), 5u + cylinders);
        expect_sound(v.p);
    }
}

TEST(Rebuild, AFaultInsideAHostCutClearsTheMark) {
    EXPECT_FALSE(in_cut());
    EXPECT_THROW(
        {
            const InCut scope;
            EXPECT_TRUE(in_cut());
            // The mark belongs to this thread only.
            bool elsewhere = true;
            std::thread([&] { elsewhere = in_cut(); }).join();
            EXPECT_FALSE(elsewhere);
            qel::fault("index out of range");
        },
        InternalFault);
    EXPECT_FALSE(in_cut());
}

TEST(RowPlanes, APlaneBetweenTwoCylinderRowsGoesIntoThem) {
    Vault v = row_vault();
    const std::string line = row_plane_line(test::traced([&] { dissolve_row_planes(v.p, kTol); }));
    EXPECT_EQ(line.rfind("row plane 1 into {0, 2}: Ok(([", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 5), ", 0))") << line;
    EXPECT_FALSE(v.p.faces[1]);
    std::size_t top_tris = 0;
    for (Id f = 0; f < v.p.faces.size(); ++f) {
        if (v.p.faces[f] && std::holds_alternative<step::Cylinder>(v.p.faces[f]->surface))
            top_tris += v.p.tris[f].size();
        // The faces the rebuild removed keep no triangle list for later copies to carry.
        if (!v.p.faces[f]) {
            EXPECT_EQ(v.p.tris[f].capacity(), 0u) << "face " << f;
        }
    }
    EXPECT_EQ(top_tris, 2 * v.n);
    expect_sound(v.p);
}

TEST(RowPlanes, ARowPlaneThatDropsAPieceStays) {
    Vault v = row_vault();
    const Polyhedron before = clone_polyhedron(v.p);
    // At this tolerance the node between strips 3 and 4 lies off the first
    // cylinder, and the two cylinders never meet: the first piece goes, and
    // the second applies alone.
    const std::string line = row_plane_line(test::traced([&] { dissolve_row_planes(v.p, 0.0004); }));
    EXPECT_EQ(line.rfind("row plane 1 into {0, 2}: Ok(([", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 5), ", 1))") << line;
    std::string what;
    EXPECT_TRUE(same_solid(v.p, before, &what)) << what;
}

}  // namespace
}  // namespace qel::facet
