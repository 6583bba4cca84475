// Screw threads meshed by sweeping the ISO profile along the helix, at several
// section and slice counts, pitches, inside and out, with and without noise.
// Planar-region growth merges a section's straight run of profile samples
// into one face of many collinear corners; the thread must be found however
// the regions merged: with flags 0xAF the thread becomes one cylinder carrying
// its thread record, with 0x3F its flanks become helicoids.
#include <fcntl.h>
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../capi/core_api.hpp"
#include "family_convert.hpp"
#include "family_meshes.hpp"
#include "host_library.hpp"
#include "mesh_builders.hpp"

// The file's names, kept apart from the other files built with it in one unit.
namespace e2e_swept_thread_family_test {

namespace {

struct ThreadCase {
    unsigned sections;  // per turn
    unsigned slices;    // per pitch
    double pitch;       // mm
    bool internal;
    double noise;  // mm
    std::uint32_t flags;
};

std::string name_of(const ThreadCase& c) {
    return std::to_string(c.sections) + "x" + std::to_string(c.slices) + "_p" +
           std::to_string(static_cast<int>(c.pitch * 100)) + (c.internal ? "_internal" : "_external") + "_noise_" +
           std::to_string(static_cast<int>(c.noise * 1000)) + "um_flags_" + std::to_string(c.flags);
}

// About three turns: enough facets for a thread, few enough to convert fast.
qel::test::SweptThreadShape shape_of(const ThreadCase& c) {
    qel::test::SweptThreadShape s;
    s.pitch = c.pitch;
    s.major_r = c.pitch > 2 ? 6 : 4;
    s.block_r = s.major_r + 3;
    s.length = 3 * c.pitch;
    s.internal = c.internal;
    return s;
}

// The member's mesh, with its noise.
std::vector<qel::stl::StlTriangle> triangles_of(const ThreadCase& c) {
    auto mesh = qel::test::swept_thread_mesh(shape_of(c), c.sections, c.slices);
    if (c.noise > 0) qel::test::add_normal_noise(mesh, c.noise, 5);
    return qel::test::stl_triangles(mesh, 1.0);
}

// The member's mesh converted with its flags.
qel::test::FamilyResult convert_case(const ThreadCase& c) { return qel::test::convert_member(triangles_of(c), c.flags); }

// The solid a swept thread should give with flags 0x3F: its two end planes,
// helicoid flanks and cylinders, within the deviation given, read back valid.
void expect_flanks_between_end_planes(const qel::test::FamilyResult& r, double most_deviation) {
    EXPECT_EQ(r.kinds.others, 2u);
    EXPECT_EQ(r.kinds.planes, 2u);
    EXPECT_EQ(r.kinds.total(), r.kinds.cylinders + r.kinds.others + 2u);
    EXPECT_LE(r.deviation, most_deviation);
    if (qel::test::step_check_available()) {
        EXPECT_TRUE(r.valid);
    }
}

class SweptThreadFamily : public testing::TestWithParam<ThreadCase> {};

TEST_P(SweptThreadFamily, ThreadIsFound) {
    const ThreadCase& c = GetParam();
    const qel::test::SweptThreadShape s = shape_of(c);
    const auto r = convert_case(c);
    qel::test::print_member(name_of(c), r, qel::test::swept_thread_volume(s));
    auto& lib = qel::test::host();
    const std::uint32_t threads = lib.fn<std::uint32_t()>("threads_count")();
    if (c.flags & 0x80) {
        // The plain solid: the ends and the cylinder at the thread's crest
        // (and a block's outer wall).
        EXPECT_EQ(r.kinds.cylinders, c.internal ? 2u : 1u);
        EXPECT_EQ(r.kinds.planes, 2u);
        EXPECT_EQ(r.kinds.total(), r.kinds.cylinders + 2u);
        ASSERT_EQ(threads, 1u);
        const double* t = lib.fn<const double*()>("threads_ptr")();
        EXPECT_NEAR(std::abs(t[8]), c.pitch, 0.01 * c.pitch);
        EXPECT_EQ(t[9], c.internal ? 1.0 : 0.0);
        EXPECT_NEAR(t[6], s.major_r, 0.05 + 4 * c.noise);
        EXPECT_NEAR(t[7], qel::test::swept_thread_minor_r(s), 0.05 + 4 * c.noise);
    } else {
        // Helicoid flanks (free-form in STEP), the crest and root on
        // cylinders, and no plane but the ends: not a plane per facet row.
        EXPECT_GE(r.kinds.others, 2u);
        EXPECT_EQ(r.kinds.planes, 2u);
        EXPECT_EQ(r.kinds.total(), r.kinds.cylinders + r.kinds.others + 2u);
        EXPECT_LE(r.deviation, 0.05 + 4 * c.noise);
        if (qel::test::step_check_available()) {
            EXPECT_TRUE(r.valid);
        }
    }
}

// Sixteen sections per turn with noise: the root's cylinder pieces, some a
// little off, once went into one pipe with the flanks' seams along it left as
// chords sagging 0.09 mm; near an end two of them crossed on the pipe. The
// root stays on the thread's cylinder, and the only free-form faces are the
// two helicoid flanks.
TEST(SweptThreadRoot, CoarseNoisyRootStaysOnItsCylinder) {
    const ThreadCase c{16, 64, 2.5, false, 0.01, 0x3F};
    const qel::test::SweptThreadShape s = shape_of(c);
    const auto r = convert_case(c);
    qel::test::print_member(name_of(c), r, qel::test::swept_thread_volume(s));
    EXPECT_EQ(r.kinds.others, 2u);
    EXPECT_GE(r.kinds.cylinders, 2u);
    EXPECT_LE(r.deviation, 0.05 + 4 * c.noise);
    if (qel::test::step_check_available()) {
        EXPECT_TRUE(r.valid);
    }
}

// Sixteen sections per turn at a fine pitch. In a tapped hole a chord of the
// end face's outline runs from a flank across the root corner to the root,
// sagging 0.07 mm inside the helix: unless the chord is cut where the corner
// crosses the end face, the flank face is bounded along it, across its own
// border with the root, and is read back as crossing itself; every coarser
// retry then loses the thread. Where the corner meets the end plane the flank
// ends in a wedge no wider than the sag of the chords leaving its tip (along
// the end plane and along the corner), and on a rod, or on a noisy hole, those
// two chords cross once laid onto the helicoid unless they are split onto the
// curves they stand for. A flank this coarse lies up to 0.065 mm off its
// fitted helicoid, so the deviation is not checked against the tolerance;
// but where the flank's outline crosses itself at such a tip, the neck at
// the crossing is the one cut, and the tip goes to the face beside it, not
// to one that leaves its triangles 0.13 mm away.
TEST(SweptThreadEnds, CoarseFlankEndsAtTheCornerOnTheEndFace) {
    for (const ThreadCase& c : {ThreadCase{16, 32, 1.25, true, 0, 0x3F}, ThreadCase{16, 32, 1.25, false, 0, 0x3F},
                                ThreadCase{16, 32, 1.25, true, 0.01, 0x3F}}) {
        SCOPED_TRACE(name_of(c));
        const qel::test::SweptThreadShape s = shape_of(c);
        const auto r = convert_case(c);
        qel::test::print_member(name_of(c), r, qel::test::swept_thread_volume(s));
        expect_flanks_between_end_planes(r, 0.07 + 4 * c.noise);
    }
}

// A thin tip of a coarse rod's flank, cut off at the end face and handed to
// a neighbour, takes the flank's triangles that lie inside it. Seen along the
// axis, the flank passes under the tip again on every turn: those triangles
// lie a pitch or more away and must stay with the flank, else the face that
// takes the tip stands millimetres from mesh triangles it claims.
TEST(SweptThreadEnds, CoarseTipTakesNoTriangleOfAnotherTurn) {
    const ThreadCase c{16, 16, 1.25, false, 0, 0x3F};
    const qel::test::SweptThreadShape s = shape_of(c);
    const auto r = convert_case(c);
    qel::test::print_member(name_of(c), r, qel::test::swept_thread_volume(s));
    EXPECT_EQ(r.kinds.others, 2u);
    EXPECT_EQ(r.kinds.planes, 2u);
    // The coarse flank itself lies up to 0.07 mm off its helicoid.
    EXPECT_LE(r.deviation, 0.1);
    if (qel::test::step_check_available()) {
        EXPECT_TRUE(r.valid);
    }
}

// Where a corner helix runs out into an end face, the facets across it must be
// cut along it, or they fit neither segment and stay planes beside the end
// face. At sixteen sections a turn a long edge's crossing slides along the
// corner line by nearly twice the chord's 0.1 mm sag (a rod, 16 slices a
// pitch); at a fine pitch the last crossings before the end lie just inside
// half a tol from it (32 sections, 1.25 mm). In a tapped hole a crossing can
// come within a third of a tol of the end where the facet beside it is cut on
// the rim, the cut running on to the end face (32 sections, 16 slices,
// 1.25 mm).
TEST(SweptThreadEnds, FacetsAcrossACornerAtTheEndsAreCut) {
    for (const ThreadCase& c : {ThreadCase{16, 16, 2.5, false, 0, 0x3F}, ThreadCase{32, 16, 1.25, false, 0, 0x3F},
                                ThreadCase{32, 16, 1.25, true, 0, 0x3F}}) {
        SCOPED_TRACE(name_of(c));
        const qel::test::SweptThreadShape s = shape_of(c);
        const auto r = convert_case(c);
        qel::test::print_member(name_of(c), r, qel::test::swept_thread_volume(s));
        // Sixteen flat sections a turn sag 0.115 mm off the crest.
        expect_flanks_between_end_planes(r, 0.15);
    }
}

// Coarse and fine sections per turn, few and many slices per pitch, the
// three pitch sizes, a tapped hole, and noise of 0.01 mm. Sixteen sections
// per turn make each facet span a sixteenth of a turn, far from tangent to the
// helix at its centroid. In a noisy tapped block the end faces break into
// small facets, and the thread's facet group runs on over them to the block's
// outer wall; at a fine pitch those end facets fit the screw motion, and
// their outer corners must not reach the thread's profile, nor may the wall's
// facets, which fit any motion about the axis (with flags 0x3F the thread is
// found on the mesh before any plane or cylinder is). Helical flanks are
// built for the fine meshings, at a coarse and a fine pitch, and with noise,
// where corner cuts leave slivers inside a crest or root strip that the noise
// puts on a flank. At the ends of a tapped hole with 48 sections per turn a
// flank's planar region takes in the root's last triangles at the end face,
// reaching round the corner with no edge across it: unless it is cut there,
// the flank's first and last part turns stay out of its face and end as
// planes. On a coarse noisy rod an end face can be left on a height field:
// its small facets tilt past the angle, yet it lies within half the
// tolerance of its plane and must end as that plane; where only part of the
// end face was left so, the rest, already a plane, goes into that plane with
// it rather than staying a second plane beside it. In a noisy tapped hole a
// lone sliver triangle between the root and a flank, with no area to speak of
// and its normal set by the noise, lies on the root's cylinder: the flank
// refuses it, and it goes into that cylinder rather than staying a plane,
// although it stands across the cylinder. With many sections per turn and
// noise, a planar region along the strip at the minor radius takes in
// corner nodes that the noise put a hair on the flank's side, one section on
// this side of the corner helix and the next on that, so that its outline
// zigzags across the corner: unless it is cut along the corner between all its
// passages, it fits no segment and ends as a plane. Where the minor radius's
// arc on an end face meets the end of the corner there, the flank's short
// edge on the end face runs on along that arc's circle: the arc's end must
// stay where it is, not move out along the edge and take the flank's corner,
// below the end face, onto the cylinder.
INSTANTIATE_TEST_SUITE_P(
    Meshings, SweptThreadFamily,
    testing::Values(ThreadCase{64, 64, 2.5, false, 0, 0xAF}, ThreadCase{32, 128, 1.25, false, 0, 0xAF},
                    ThreadCase{48, 32, 2.5, true, 0, 0xAF}, ThreadCase{16, 16, 2.5, false, 0, 0xAF},
                    ThreadCase{16, 8, 1.25, false, 0, 0xAF}, ThreadCase{24, 16, 4, false, 0, 0xAF},
                    ThreadCase{128, 8, 2.5, false, 0, 0xAF}, ThreadCase{32, 16, 2.5, true, 0, 0xAF},
                    ThreadCase{32, 16, 2.5, false, 0.01, 0xAF}, ThreadCase{16, 16, 1.25, true, 0.01, 0xAF},
                    ThreadCase{32, 32, 1.25, true, 0.01, 0xAF},
                    ThreadCase{64, 64, 2.5, false, 0, 0x3F}, ThreadCase{32, 128, 1.25, false, 0, 0x3F},
                    ThreadCase{32, 32, 2.5, false, 0.01, 0x3F}, ThreadCase{32, 32, 1.25, true, 0.01, 0x3F},
                    ThreadCase{48, 32, 1.25, true, 0, 0x3F}, ThreadCase{16, 16, 1.25, false, 0.01, 0x3F},
                    ThreadCase{16, 64, 1.25, false, 0.01, 0x3F}, ThreadCase{32, 64, 1.25, true, 0.01, 0x3F},
                    ThreadCase{64, 32, 1.25, true, 0.01, 0x3F}),
    [](const testing::TestParamInfo<ThreadCase>& info) { return name_of(info.param); });

// Slices closer together than the noise (128 per 1.25 mm pitch, with 0.01 mm
// of noise): where a flank tapers into the cusp between the crest or root and
// an end face, and where the border between two faces hops between slices,
// the loops run out to thin spikes and back along sides closer than the
// tolerance, which cross once laid onto the flank. The flanks are kept as
// helicoids and the solid is sound; unmended, the conversion fell back to
// thousands of facets.
TEST(SweptThreadFamily, FlanksOfFineNoisySlicesStayHelicoids) {
    const ThreadCase c{16, 128, 1.25, false, 0.01, 0x3F};
    const auto r = convert_case(c);
    EXPECT_EQ(r.kinds.others, 2u) << r.kinds.text();
    EXPECT_LE(r.faces, 14) << r.kinds.text();
    EXPECT_LE(r.deviation, 0.1);
    if (qel::test::step_check_available()) {
        EXPECT_TRUE(r.valid);
    }
}

// Writes a new file: one already there, or a link in its place, is left
// alone and reported, so that a shared folder's files are never overwritten.
bool write_new_file(const std::string& path, const void* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0 && done == size;
}

// Every member of the family with flags 0x3F, one row each (faces by type,
// deviation, read-back validity, time), to see the whole family after a
// change. Run by hand with --gtest_also_run_disabled_tests and
// --gtest_filter='SweptThreadSweep.*'; QEL_SWEEP_MEMBERS picks members by a
// shell pattern on their names ('16x32_*', say; all when unset), so that
// several processes can share the family. QEL_SWEEP_KEEP names a folder to
// keep each member's mesh (NAME.stl) and result (NAME.step) in; files already
// there are not overwritten.
TEST(SweptThreadSweep, DISABLED_EveryMember) {
    const char* pattern = std::getenv("QEL_SWEEP_MEMBERS");
    const char* keep = std::getenv("QEL_SWEEP_KEEP");
    for (const unsigned sections : {16u, 32u, 64u, 128u})
        for (const unsigned slices : {8u, 16u, 32u, 64u, 128u})
            for (const double pitch : {1.25, 2.5})
                for (const bool internal : {false, true})
                    for (const double noise : {0.0, 0.01}) {
                        const ThreadCase c{sections, slices, pitch, internal, noise, 0x3F};
                        const std::string name = name_of(c);
                        if (pattern && fnmatch(pattern, name.c_str(), 0) != 0) continue;
                        const auto tris = triangles_of(c);
                        const auto r = qel::test::convert_member(tris, c.flags);
                        if (keep) {
                            const std::string base = std::string(keep) + "/" + name;
                            const auto stl = qel::test::binary_stl(tris, "family");
                            EXPECT_TRUE(write_new_file(base + ".stl", stl.data(), stl.size())) << base << ".stl";
                            EXPECT_TRUE(write_new_file(base + ".step", r.step.data(), r.step.size())) << base << ".step";
                        }
                        std::printf("SWEEP | %s | %d | %s | %.4f | %s | %.2f s |\n", name.c_str(), r.faces,
                                    r.kinds.text().c_str(), r.deviation, r.valid ? "valid" : "INVALID", r.seconds);
                        std::fflush(stdout);
                    }
}

}  // namespace

}  // namespace e2e_swept_thread_family_test
