/*
 * Builds a closed triangle mesh of a threaded rod or of a block with a threaded hole. The wall is
 * laid out in columns, one per angle, each with its own list of heights where the profile bends;
 * neighbouring columns are then joined into strips, and the ends are closed against the first and
 * last vertex of each column. Every vertex enters once through `add` and is shared by index, which
 * keeps the mesh welded. Heights and radii stay in millimetres until `add` scales them.
 */
#include "thread_solids.hpp"

#include "qel/facet/polyhedron.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace qel::test {

using step::Vec3;

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kMinGap = 0.002;  // mm: a row this close to the one below is left out

// A positive depth wins; otherwise 5/8 H with H = P * sqrt(3) / 2. For a pitch of 1.25 that is
// about 0.677 mm. The absolute value lets left-handed pitches through.
double depth_of(const ThreadOptions& o) {
    return o.depth > 0 ? o.depth : 5.0 / 8.0 * std::abs(o.pitch) * std::sqrt(3.0) / 2;
}

// Radius of the ISO basic profile at `phase` in [0, P): crest, flank, root, flank.
double profile_r(const ThreadOptions& o, double phase) {
    const double p = std::abs(o.pitch), d = depth_of(o);
    // The breakpoints 1/8, 7/16 and 11/16 must match `corners` in threaded_mesh, or mesh rows miss
    // the bends. At x = 9/32, midway down the first flank, the radius is major_r - d / 2.
    const double x = phase / p;
    if (x <= 1.0 / 8) return o.major_r;
    if (x <= 7.0 / 16) return o.major_r - d * (x - 1.0 / 8) / (5.0 / 16);
    if (x <= 11.0 / 16) return o.major_r - d;
    return o.major_r - d + d * (x - 11.0 / 16) / (5.0 / 16);
}

// Rounds to 1e-6 of the internal scale (1e-5 mm), so noise such as cos(pi / 2) = 6e-17 becomes
// zero.
Vec3 snap6(const Vec3& v) {
    return {std::round(v[0] * 1e6) / 1e6, std::round(v[1] * 1e6) / 1e6, std::round(v[2] * 1e6) / 1e6};
}

}  // namespace

double thread_minor_r(const ThreadOptions& o) { return o.major_r - depth_of(o); }

qel::facet::FacetMesh threaded_mesh(const ThreadOptions& o) {
    qel::facet::FacetMesh m;
    const double p = std::abs(o.pitch), len = o.length;
    const unsigned n = o.segments;
    const double corners[4] = {0, p / 8, 7 * p / 16, 11 * p / 16};
    const double chamfer_from = len - o.chamfer, depth = depth_of(o);
    const double advance = o.helical ? o.pitch : 0.0;
    const double runout_from = len - o.runout;
    auto radius = [&](double theta, double z) {
        // Taking off the advance at this angle unwinds the helix. fmod keeps the sign of its first
        // argument, hence the shift: z = 0 at half a turn with pitch 1.25 gives -0.625, then
        // 0.625, which is on the root.
        double phase = std::fmod(z - advance * theta / kTwoPi, p);
        if (phase < 0) phase += p;
        double r = profile_r(o, phase);
        // The chamfer is a cone that only cuts material away, so the smaller radius counts.
        if (o.chamfer > 0 && z > chamfer_from) r = std::min(r, o.major_r - (z - chamfer_from));
        // At z = len the full depth has been added, which puts the root at major_r.
        if (o.runout > 0 && z > runout_from) r += depth * (z - runout_from) / o.runout;
        return r;
    };
    auto add = [&](double r, double theta, double z) {
        m.vertices.push_back(snap6(Vec3{r * std::cos(theta) / 10, r * std::sin(theta) / 10, z / 10}));
        return static_cast<std::uint64_t>(m.vertices.size() - 1);
    };
    auto tri = [&](std::uint64_t a, std::uint64_t b, std::uint64_t c) {
        // The wall of a hole faces the axis, so its winding is swapped. Only the strips go through
        // here; the end faces and the block's outside choose their own order.
        if (o.tapped) m.triangles.push_back(qel::facet::triangle_of(a, c, b));
        else m.triangles.push_back(qel::facet::triangle_of(a, b, c));
    };

    // Columns of the threaded wall, z ascending in each.
    std::vector<std::vector<std::uint64_t>> ids(n);
    std::vector<std::vector<double>> zs(n);
    for (unsigned j = 0; j < n; ++j) {
        const double theta = kTwoPi * j / n;
        std::vector<double> z{0, len};
        // The helix shifts a column by less than one pitch up or down, so two spare pitches at
        // either end cover both hands.
        for (double base = -2 * p; base < len + 2 * p; base += p)
            for (const double c : corners) {
                const double zz = base + c + advance * theta / kTwoPi;
                if (zz > 0 && zz < len) z.push_back(zz);
            }
        // The cone meets the flanks between profile corners, so extra rows span the stretch in
        // which it falls from the crest to the root radius.
        if (o.chamfer > 0)
            for (int k = 0; k <= 12; ++k) z.push_back(chamfer_from + depth * k / 12);
        std::sort(z.begin(), z.end());
        std::vector<double> kept;
        for (const double zz : z)
            if (kept.empty() || zz - kept.back() > kMinGap) kept.push_back(zz);
        // The top row must lie exactly at len for a flat end. If a row at 19.999 caused 20 to be
        // left out, that row is moved up to 20.
        if (len - kept.back() <= kMinGap) kept.back() = len;
        if (o.runout > 0) {
            // A ring where the run-out starts: the profile bends there.
            kept.push_back(runout_from);
            std::sort(kept.begin(), kept.end());
            std::vector<double> apart;
            for (const double zz : kept)
                if (apart.empty() || zz - apart.back() > kMinGap) apart.push_back(zz);
            // The second thinning can drop len again, so the last row is put back on it.
            apart.back() = len;
            kept = std::move(apart);
        }
        for (const double zz : kept) ids[j].push_back(add(radius(theta, zz), theta, zz));
        zs[j] = kept;
    }
    // Strips between neighbouring columns, merged by height.
    for (unsigned j = 0; j < n; ++j) {
        const unsigned k = (j + 1) % n;
        const auto& a = ids[j];
        const auto& b = ids[k];
        const auto& za = zs[j];
        // Column n is column 0 one pitch on: the same heights.
        const auto& zb = zs[k];
        std::size_t i = 0, l = 0;
        // The columns can differ in row count. Each step advances the side whose next row is
        // lower, or the one that still has rows: heights {0, 1, 3} and {0, 2, 3} give four
        // triangles, one per step.
        while (i + 1 < a.size() || l + 1 < b.size()) {
            const bool step_a = l + 1 >= b.size() || (i + 1 < a.size() && za[i + 1] <= zb[l + 1]);
            if (step_a) {
                tri(a[i], b[l], a[i + 1]);
                ++i;
            } else {
                tri(a[i], b[l], b[l + 1]);
                ++l;
            }
        }
    }
    if (!o.tapped) {
        // The rod's ends are fans about a centre vertex, wound in opposite directions so that both
        // face outwards.
        const auto bottom = add(0, 0, 0), top = add(0, 0, len);
        for (unsigned j = 0; j < n; ++j) {
            const unsigned k = (j + 1) % n;
            m.triangles.push_back(qel::facet::triangle_of(bottom, ids[k].front(), ids[j].front()));
            m.triangles.push_back(qel::facet::triangle_of(top, ids[j].back(), ids[k].back()));
        }
    } else {
        // The block's outer rings use the same angles as the columns, so each end is a ring of
        // quads, two triangles per sector, with no extra vertices.
        std::vector<std::uint64_t> lo(n), hi(n);
        for (unsigned j = 0; j < n; ++j) {
            const double theta = kTwoPi * j / n;
            lo[j] = add(o.block_r, theta, 0);
            hi[j] = add(o.block_r, theta, len);
        }
        for (unsigned j = 0; j < n; ++j) {
            const unsigned k = (j + 1) % n;
            m.triangles.push_back(qel::facet::triangle_of(lo[j], lo[k], hi[k]));
            m.triangles.push_back(qel::facet::triangle_of(lo[j], hi[k], hi[j]));
            m.triangles.push_back(qel::facet::triangle_of(ids[j].back(), hi[j], hi[k]));
            m.triangles.push_back(qel::facet::triangle_of(ids[j].back(), hi[k], ids[k].back()));
            m.triangles.push_back(qel::facet::triangle_of(ids[j].front(), lo[k], lo[j]));
            m.triangles.push_back(qel::facet::triangle_of(ids[j].front(), ids[k].front(), lo[k]));
        }
    }
    // Each triangle is its own origin, which keeps `origin` as long as `triangles`.
    for (std::size_t i = 0; i < m.triangles.size(); ++i) m.origin.push_back(i);
    return m;
}

}  // namespace qel::test
