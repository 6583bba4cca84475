/*
 * Makes closed test meshes of revolved, extruded, twisted, bent and threaded solids, gives the
 * volumes of the smooth shapes behind some of them, adds seeded noise, and counts the kinds of
 * surface in STEP text. Revolved, extruded and twisted meshes differ only in the corner function
 * they pass to ring_stack, while the elbow and the thread lay out their own vertices. Triangles
 * share vertices by index, so noise moves points without opening a mesh. Each builder ends by
 * giving every triangle its own index as its origin.
 */
#include "family_meshes.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <stdexcept>

namespace qel::test {

using qel::facet::FacetMesh;
using step::Vec2;
using step::Vec3;

namespace {

// Standard normal numbers by Box-Muller over a seeded engine, so that a mesh
// is the same on every platform.
struct Gauss {
    std::mt19937 engine;
    explicit Gauss(std::uint32_t seed) : engine(seed) {}
    // The result lies strictly between 0 and 1: an engine value of 0 gives 1 / 4294967297, and the
    // largest gives 4294967296 / 4294967297. The logarithm below therefore never sees 0.
    double uniform() { return (static_cast<double>(engine()) + 1.0) / 4294967297.0; }
    double operator()() { return std::sqrt(-2 * std::log(uniform())) * std::cos(2 * std::numbers::pi * uniform()); }
};

}  // namespace

void add_normal_noise(FacetMesh& mesh, double sigma, std::uint32_t seed) {
    std::vector<Vec3> normals(mesh.vertices.size(), Vec3{0, 0, 0});
    for (const auto& t : mesh.triangles) {
        // The cross product is left at twice the triangle's area, so large triangles weigh more in
        // a vertex normal than slivers do. All normals are summed before the first vertex moves;
        // otherwise the noise on early vertices would tilt the directions of later ones.
        const Vec3 n = step::cross(step::sub(mesh.vertices[t[1]], mesh.vertices[t[0]]),
                                   step::sub(mesh.vertices[t[2]], mesh.vertices[t[0]]));
        for (const auto v : t) normals[v] = step::add(normals[v], n);
    }
    // One number per vertex in index order, so the same seed on reordered vertices gives another
    // surface.
    Gauss g(seed);
    for (std::size_t v = 0; v < mesh.vertices.size(); ++v)
        mesh.vertices[v] = step::add(mesh.vertices[v], step::scale(step::normalized(normals[v]), sigma * g()));
}

void add_coordinate_noise(FacetMesh& mesh, double sigma, std::uint32_t seed) {
    // Three independent numbers per vertex, so points also slide within the surface, unlike with
    // add_normal_noise.
    Gauss g(seed);
    for (Vec3& p : mesh.vertices)
        for (double& x : p) x += sigma * g();
}

namespace {

// Rings of n corners at heights height j / rows (j = 0 .. rows), corner i of
// ring j at xy(j, i), joined by quads of two triangles, and each end closed by
// a fan about its point on the z axis.
FacetMesh ring_stack(unsigned n, unsigned rows, double height, const std::function<Vec2(unsigned, unsigned)>& xy) {
    // Zero rows would make the heights below divide by zero, and fewer than three corners enclose
    // no area.
    if (n < 3 || rows < 1) throw std::invalid_argument("ring stack: three corners and one row");
    FacetMesh m;
    for (unsigned j = 0; j <= rows; ++j)
        for (unsigned i = 0; i < n; ++i) {
            const Vec2 p = xy(j, i);
            m.vertices.push_back({p[0], p[1], height * j / rows});
        }
    // Ring j starts at index j * n because rings are pushed whole and in order. The wrap lets
    // callers pass i + 1 freely: with n = 4, at(1, 4) is 4, the first corner of ring 1.
    const auto at = [&](unsigned j, unsigned i) { return static_cast<std::uint32_t>(j * n + i % n); };
    for (unsigned j = 0; j < rows; ++j)
        for (unsigned i = 0; i < n; ++i) {
            // The two triangles share the diagonal from corner i to corner i + 1 one ring up. They
            // face outwards when xy runs anticlockwise seen from above; a clockwise outline would
            // turn the whole mesh inside out.
            m.triangles.push_back({at(j, i), at(j, i + 1), at(j + 1, i + 1)});
            m.triangles.push_back({at(j, i), at(j + 1, i + 1), at(j + 1, i)});
        }
    // The two centres come after the rings, so that at() needs no offset. A fan covers its end
    // cleanly only if the outline is star-shaped about the z axis. In total there are 2 n rows + 2
    // n triangles, 16 for n = 4 and one row.
    const auto bottom = static_cast<std::uint32_t>(m.vertices.size());
    m.vertices.push_back({0, 0, 0});
    const auto top = static_cast<std::uint32_t>(m.vertices.size());
    m.vertices.push_back({0, 0, height});
    for (unsigned i = 0; i < n; ++i) {
        m.triangles.push_back({bottom, at(0, i + 1), at(0, i)});
        m.triangles.push_back({top, at(rows, i), at(rows, i + 1)});
    }
    m.origin.resize(m.triangles.size());
    for (std::size_t t = 0; t < m.origin.size(); ++t) m.origin[t] = static_cast<std::uint32_t>(t);
    return m;
}

}  // namespace

FacetMesh revolved_mesh(const std::function<double(double)>& radius, double height, unsigned around, unsigned rows) {
    return ring_stack(around, rows, height, [&](unsigned j, unsigned i) {
        // radius is asked at the ring heights from 0 to height, and again for each corner of a
        // ring, so it must give the same value for the same height. It should stay positive, or
        // the wall would cross the axis.
        const double r = radius(height * j / rows), a = 2 * std::numbers::pi * i / around;
        return Vec2{r * std::cos(a), r * std::sin(a)};
    });
}

FacetMesh vase_mesh(const VaseShape& s, unsigned around, unsigned rows) {
    // period is half a wave: the radius is a at z = 0, a + b at period / 2 and a again at period.
    // b must be smaller than a in size if the wave goes on into its negative half.
    return revolved_mesh([s](double z) { return s.a + s.b * std::sin(std::numbers::pi * z / s.period); }, s.height,
                         around, rows);
}

double vase_volume(const VaseShape& s) {
    // pi times the integral of (a + b sin(k z))^2 from 0 to h, k = pi / period.
    const double k = std::numbers::pi / s.period, h = s.height;
    // The integral of 2 a b sin(k z), where the integral of the sine is (1 - cos(k h)) / k. For a
    // = 10, b = 2 and h = period = 20 this is 1600 / pi, about 509.3.
    const double cross = 2 * s.a * s.b * (1 - std::cos(k * h)) / k;
    // The integral of b^2 sin^2(k z). In the same example the sine term vanishes and 4 * 10 = 40
    // is left, so the volume is pi (2000 + 509.3 + 40), about 8009. A mesh only approaches this as
    // its facets get finer.
    const double square = s.b * s.b * (h / 2 - std::sin(2 * k * h) / (4 * k));
    return std::numbers::pi * (s.a * s.a * h + cross + square);
}

std::vector<Vec2> cam_outline(unsigned points, double base) {
    std::vector<Vec2> out;
    for (unsigned i = 0; i < points; ++i) {
        const double t = 2 * std::numbers::pi * i / points;
        // The two waves add at most 2.5 to the radius or take 2.5 from it, so a base above 2.5
        // keeps it positive and the outline star-shaped about the origin.
        const double r = base + 1.5 * std::cos(3 * t) + std::sin(5 * t);
        out.push_back({r * std::cos(t), r * std::sin(t)});
    }
    return out;
}

std::vector<Vec2> ellipse_outline(unsigned points, double a, double b) {
    std::vector<Vec2> out;
    for (unsigned i = 0; i < points; ++i) {
        const double t = 2 * std::numbers::pi * i / points;
        // t is the parameter of the ellipse and not the polar angle: for a = 4 and b = 2, t = 45
        // degrees gives (2.83, 1.41), which lies at about 26.6 degrees. Points are thus unevenly
        // spaced in angle.
        out.push_back({a * std::cos(t), b * std::sin(t)});
    }
    return out;
}

FacetMesh extruded_mesh(const std::vector<Vec2>& outline, double height, unsigned rows) {
    return ring_stack(static_cast<unsigned>(outline.size()), rows, height,
                      [&](unsigned, unsigned i) { return outline[i]; });
}

std::vector<Vec2> offset_circle_outline(unsigned points, double r, double offset) {
    std::vector<Vec2> out;
    for (unsigned i = 0; i < points; ++i) {
        const double t = 2 * std::numbers::pi * i / points;
        // The origin lies inside the circle only while offset is smaller than r in size, which
        // matters to the end fans of ring_stack.
        out.push_back({offset + r * std::cos(t), r * std::sin(t)});
    }
    return out;
}

FacetMesh twisted_mesh(const std::vector<Vec2>& outline, double length, double pitch, unsigned rows) {
    return ring_stack(static_cast<unsigned>(outline.size()), rows, length, [&](unsigned j, unsigned i) {
        // pitch is the height of one full turn, so it must not be 0, and its sign sets the hand:
        // positive turns anticlockwise as z rises. With length 10, 5 rows and pitch 40, each row
        // turns 18 degrees and the top stands at 90. A rotation keeps the area of a section, so
        // the smooth solid has the volume outline_area times length.
        const double a = 2 * std::numbers::pi * (length * j / rows) / pitch;
        const Vec2& p = outline[i];
        return Vec2{p[0] * std::cos(a) - p[1] * std::sin(a), p[0] * std::sin(a) + p[1] * std::cos(a)};
    });
}

double outline_area(const std::vector<Vec2>& outline) {
    double twice = 0;
    for (std::size_t i = 0; i < outline.size(); ++i) {
        const Vec2& p = outline[i];
        const Vec2& q = outline[(i + 1) % outline.size()];
        // The shoelace sum, with the last point joined to the first. It is positive for an
        // anticlockwise outline: (0, 0), (2, 0), (2, 1) gives 0 + 2 + 0 and so an area of 1. An
        // empty outline gives 0.
        twice += p[0] * q[1] - q[0] * p[1];
    }
    return twice / 2;
}

FacetMesh elbow_mesh(const ElbowShape& s, unsigned around, unsigned bend_rows, unsigned leg_rows) {
    if (around < 3 || bend_rows < 1 || leg_rows < 1) throw std::invalid_argument("elbow mesh: too few facets");
    // Stations along the centre line: point, tangent and the in-plane normal
    // away from the bend centre (the bend centre is the origin, the bend in
    // the xy plane, starting at angle 0 with the tangent +y).
    struct Station {
        Vec3 c, t, n;
    };
    std::vector<Station> st;
    const double a1 = s.bend_deg * std::numbers::pi / 180, rb = s.bend_radius;
    // Stops short of y = 0, because the bend's first station is that very point; a second one
    // would add a row of triangles without area. The whole path has 2 leg_rows + bend_rows + 1
    // stations, 9 for 2 and 4.
    for (unsigned j = 0; j < leg_rows; ++j)
        st.push_back({{rb, -s.leg + s.leg * j / leg_rows, 0}, {0, 1, 0}, {1, 0, 0}});
    for (unsigned j = 0; j <= bend_rows; ++j) {
        const double a = a1 * j / bend_rows;
        st.push_back({{rb * std::cos(a), rb * std::sin(a), 0}, {-std::sin(a), std::cos(a), 0}, {std::cos(a), std::sin(a), 0}});
    }
    // A copy, not a reference, since the push_back calls in the next loop may move the stations.
    // That loop starts at 1 for the same reason the first leg stops early.
    const Station end = st.back();
    for (unsigned j = 1; j <= leg_rows; ++j) st.push_back({step::add(end.c, step::scale(end.t, s.leg * j / leg_rows)), end.t, end.n});
    FacetMesh m;
    const Vec3 b{0, 0, 1};
    const auto ring = [&](const Station& x, double r) {
        for (unsigned i = 0; i < around; ++i) {
            const double p = 2 * std::numbers::pi * i / around;
            // n and the z axis b span the plane across the centre line, so each ring stands square
            // to the path. outer must stay below bend_radius, or the inner side of the bend would
            // fold over the bend centre.
            m.vertices.push_back(step::add(x.c, step::add(step::scale(x.n, r * std::cos(p)), step::scale(b, r * std::sin(p)))));
        }
    };
    // Outer ring first, then inner, per station: at() relies on this when it puts them at ring
    // numbers 2 j and 2 j + 1.
    for (const Station& x : st) {
        ring(x, s.outer);
        ring(x, s.inner);
    }
    const auto at = [&](std::size_t j, bool inner, unsigned i) {
        return static_cast<std::uint32_t>((2 * j + (inner ? 1 : 0)) * around + i % around);
    };
    // Each triangle turned to face `out`.
    const auto add = [&](std::uint32_t p, std::uint32_t q, std::uint32_t r, const Vec3& out) {
        // The winding is settled here from the geometry, so callers may list corners in either
        // direction as long as out points to the proper side.
        const Vec3 n = step::cross(step::sub(m.vertices[q], m.vertices[p]), step::sub(m.vertices[r], m.vertices[p]));
        if (step::dot(n, out) < 0) std::swap(q, r);
        m.triangles.push_back({p, q, r});
    };
    for (std::size_t j = 0; j + 1 < st.size(); ++j)
        for (unsigned i = 0; i < around; ++i)
            for (const bool inner : {false, true}) {
                const std::uint32_t p = at(j, inner, i), q = at(j, inner, i + 1), r = at(j + 1, inner, i + 1),
                                    u = at(j + 1, inner, i);
                // The middle of the quad's diagonal seen from the middle of the centre line gives
                // a direction away from the path. The wall of the channel takes the opposite one,
                // because there the material lies outside the surface.
                const Vec3 mid = step::scale(step::add(m.vertices[p], m.vertices[r]), 0.5);
                const Vec3 axis_pt = step::scale(step::add(st[j].c, st[j + 1].c), 0.5);
                const Vec3 radial = step::sub(mid, axis_pt);
                const Vec3 out = inner ? step::scale(radial, -1) : radial;
                add(p, q, r, out);
                add(p, r, u, out);
            }
    // The two ends are closed by flat rings between the outer and the inner circle, so that the
    // channel stays open. The first faces back along the path, the last one forwards.
    for (const std::size_t j : {std::size_t{0}, st.size() - 1}) {
        const Vec3 out = j == 0 ? step::scale(st[j].t, -1) : st[j].t;
        for (unsigned i = 0; i < around; ++i) {
            add(at(j, false, i), at(j, false, i + 1), at(j, true, i + 1), out);
            add(at(j, false, i), at(j, true, i + 1), at(j, true, i), out);
        }
    }
    m.origin.resize(m.triangles.size());
    for (std::size_t t = 0; t < m.origin.size(); ++t) m.origin[t] = static_cast<std::uint32_t>(t);
    return m;
}

double elbow_volume(const ElbowShape& s) {
    // By Pappus, the volume is the area of the ring section times the path of its centre, in the
    // bend as in the legs. Legs of 10 and a 90 degree bend of radius 20 give 20 + 31.4 = 51.4.
    const double path = 2 * s.leg + s.bend_radius * s.bend_deg * std::numbers::pi / 180;
    return std::numbers::pi * (s.outer * s.outer - s.inner * s.inner) * path;
}

namespace {

// The corners of the basic profile over one pitch as (phase, radius), from
// the start of the crest flat to the crest one pitch on.
std::vector<Vec2> thread_corners(const SweptThreadShape& s) {
    const double p = s.pitch, minor = swept_thread_minor_r(s);
    // Crest flat p / 8, flank 5 p / 16, root flat p / 4, flank 5 p / 16, which add up to p. The
    // depth is about 0.541 p, so each flank leans 30 degrees from the plane across the axis. The
    // last corner repeats the first one pitch on, which lets thread_radius interpolate without
    // wrapping.
    return {{0, s.major_r}, {p / 8, s.major_r}, {7 * p / 16, minor}, {11 * p / 16, minor}, {p, s.major_r}};
}

double thread_radius(const std::vector<Vec2>& corners, double phase) {
    // Takes the first piece that ends at or after the phase; at a corner both pieces give the same
    // radius. The caller keeps phase between 0 and one pitch. A value that rounding lifts just
    // past the end falls through to the crest radius.
    for (std::size_t i = 1; i < corners.size(); ++i)
        if (phase <= corners[i][0]) {
            const Vec2 a = corners[i - 1], b = corners[i];
            return a[1] + (b[1] - a[1]) * (phase - a[0]) / (b[0] - a[0]);
        }
    return corners.back()[1];
}

}  // namespace

double swept_thread_minor_r(const SweptThreadShape& s) { return s.major_r - 5.0 / 8 * std::sqrt(3.0) / 2 * s.pitch; }

double swept_thread_volume(const SweptThreadShape& s) {
    // Every cross-section meets one full turn of the profile, so its area is
    // pi times the mean of r^2 over a pitch.
    const auto c = thread_corners(s);
    // Integrates r^2 piece by piece: where r runs linearly from r0 to r1 over a width w, the
    // integral is w (r0^2 + r0 r1 + r1^2) / 3. A piece of width 3 from 1 to 2 adds 3 * 7 / 3 = 7.
    double sum = 0;
    for (std::size_t i = 1; i < c.size(); ++i)
        sum += (c[i][0] - c[i - 1][0]) * (c[i - 1][1] * c[i - 1][1] + c[i - 1][1] * c[i][1] + c[i][1] * c[i][1]) / 3;
    const double hole = std::numbers::pi * s.length * sum / s.pitch;
    // For an internal thread the profile bounds the hole, so its volume is taken from the block, a
    // cylinder of radius block_r.
    return s.internal ? std::numbers::pi * s.block_r * s.block_r * s.length - hole : hole;
}

FacetMesh swept_thread_mesh(const SweptThreadShape& s, unsigned sections, unsigned slices) {
    // The negated comparisons also turn away NaN, which a plain <= 0 would let through.
    if (sections < 3 || slices < 1 || !(s.pitch > 0) || !(s.length > 0))
        throw std::invalid_argument("swept thread mesh: too few facets");
    const double p = s.pitch, len = s.length;
    const auto corners = thread_corners(s);
    // The phases of one pitch: the even slices and the profile's corners.
    std::vector<double> phase;
    for (unsigned i = 0; i < slices; ++i) phase.push_back(p * i / slices);
    // The first and last corners are left out: phase 0 is already there as slice 0, and phase p is
    // the 0 of the next pitch.
    for (std::size_t c = 1; c + 1 < corners.size(); ++c) phase.push_back(corners[c][0]);
    std::sort(phase.begin(), phase.end());
    // Drops phases that nearly coincide, which would give slivers. With 8 slices the corner at p /
    // 8 falls on a slice, while those at 7 p / 16 and 11 p / 16 are new, so 10 phases remain.
    std::vector<double> apart;
    for (const double x : phase)
        if (apart.empty() || x - apart.back() > 1e-3 * p) apart.push_back(x);
    phase = std::move(apart);
    const auto per_pitch = static_cast<long>(phase.size());

    FacetMesh m;
    const auto add = [&](double r, double theta, double z) {
        m.vertices.push_back({r * std::cos(theta), r * std::sin(theta), z});
        return static_cast<std::uint32_t>(m.vertices.size() - 1);
    };
    // Per section, its vertices from bottom to top: the end points on z = 0
    // and z = len and between them every sample strictly inside, each keyed
    // by its sample number g (phase[g mod per_pitch] + pitch (g div per_pitch)
    // from the section's start height); an end point's key is the lowest or
    // highest possible.
    struct Column {
        std::vector<std::uint32_t> ids;
        std::vector<long> keys;
    };
    std::vector<Column> col(sections);
    // Division in C++ rounds towards zero, but negative sample numbers need rounding down: with 10
    // phases sample -1 belongs to turn -1 at phase index 9. b must be positive.
    const auto floor_div = [](long a, long b) { return a / b - (a % b < 0 ? 1 : 0); };
    for (unsigned k = 0; k < sections; ++k) {
        // The profile starts higher by p / sections from one section to the next, which makes the
        // thread a right-hand helix; after a full round it has risen by one pitch.
        const double theta = 2 * std::numbers::pi * k / sections, start = p * k / sections;
        const auto radius_at = [&](double z) {
            // fmod keeps the sign of z - start, so heights below the section's start get a pitch
            // added to bring the phase into range.
            const double x = std::fmod(z - start, p);
            return thread_radius(corners, x < 0 ? x + p : x);
        };
        Column& c = col[k];
        c.ids.push_back(add(radius_at(0), theta, 0));
        c.keys.push_back(std::numeric_limits<long>::min());
        // start is less than one pitch, so sample -2 * per_pitch lies below z = 0 in every section
        // and none is missed. Heights rise with g, hence the break at the top and the continue at
        // the bottom. The margin of a thousandth of a pitch keeps samples off the end points,
        // where they would make slivers.
        for (long g = -2 * per_pitch;; ++g) {
            const long turn = floor_div(g, per_pitch);
            const double z = start + static_cast<double>(turn) * p + phase[static_cast<std::size_t>(g - turn * per_pitch)];
            if (z >= len - 1e-3 * p) break;
            if (z <= 1e-3 * p) continue;
            c.ids.push_back(add(radius_at(z), theta, z));
            c.keys.push_back(g);
        }
        c.ids.push_back(add(radius_at(len), theta, len));
        c.keys.push_back(std::numeric_limits<long>::max());
    }
    // The strips are listed to face away from the axis. An internal thread has its material
    // outside the surface, so two corners change places.
    const auto tri = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        if (s.internal) m.triangles.push_back({a, c, b});
        else m.triangles.push_back({a, b, c});
    };
    // Strips between neighbouring sections, sample joined to sample; the
    // section after the last is the first one pitch on, so its samples lie
    // one pitch's worth of numbers lower.
    for (unsigned k = 0; k < sections; ++k) {
        const Column& a = col[k];
        const Column& b = col[(k + 1) % sections];
        const long shift = k + 1 == sections ? per_pitch : 0;
        const auto key_b = [&](std::size_t l) {
            const long key = b.keys[l];
            // The end keys stand for the ends of the column and stay as they are; shifting the
            // lowest long would overflow.
            return key == std::numeric_limits<long>::min() || key == std::numeric_limits<long>::max() ? key
                                                                                                       : key - shift;
        };
        std::size_t i = 0, l = 0;
        while (i + 1 < a.ids.size() || l + 1 < b.ids.size()) {
            // The two columns are merged like sorted lists: the side with the lower next key moves
            // up, and a goes first on a tie. Equal samples thus give one quad of two triangles,
            // and a sample that one column lacks gives a single triangle. Each triangle moves one
            // side by one vertex, so a strip has as many triangles as the two columns have
            // vertices, less two.
            const bool step_a = l + 1 >= b.ids.size() || (i + 1 < a.ids.size() && a.keys[i + 1] <= key_b(l + 1));
            if (step_a) {
                tri(a.ids[i], b.ids[l], a.ids[i + 1]);
                ++i;
            } else {
                tri(a.ids[i], b.ids[l], b.ids[l + 1]);
                ++l;
            }
        }
    }
    if (!s.internal) {
        // The front and back of each column are its end points on z = 0 and z = length, so the
        // fans reuse the vertices of the thread and leave no gap.
        const auto bottom = add(0, 0, 0), top = add(0, 0, len);
        for (unsigned j = 0; j < sections; ++j) {
            const unsigned k = (j + 1) % sections;
            m.triangles.push_back({bottom, col[k].ids.front(), col[j].ids.front()});
            m.triangles.push_back({top, col[j].ids.back(), col[k].ids.back()});
        }
    } else {
        // An internal thread gets the wall of the block as one row of quads, and flat rings
        // joining it to the column ends. block_r must exceed major_r, or the wall would cut into
        // the thread.
        std::vector<std::uint32_t> lo(sections), hi(sections);
        for (unsigned j = 0; j < sections; ++j) {
            const double theta = 2 * std::numbers::pi * j / sections;
            lo[j] = add(s.block_r, theta, 0);
            hi[j] = add(s.block_r, theta, len);
        }
        for (unsigned j = 0; j < sections; ++j) {
            const unsigned k = (j + 1) % sections;
            m.triangles.push_back({lo[j], lo[k], hi[k]});
            m.triangles.push_back({lo[j], hi[k], hi[j]});
            // Top ring: outwards and then anticlockwise, so it faces +z. The bottom ring below
            // lists its corners the other way round to face -z.
            m.triangles.push_back({col[j].ids.back(), hi[j], hi[k]});
            m.triangles.push_back({col[j].ids.back(), hi[k], col[k].ids.back()});
            m.triangles.push_back({col[j].ids.front(), lo[k], lo[j]});
            m.triangles.push_back({col[j].ids.front(), col[k].ids.front(), lo[k]});
        }
    }
    m.origin.resize(m.triangles.size());
    for (std::size_t t = 0; t < m.origin.size(); ++t) m.origin[t] = static_cast<std::uint32_t>(t);
    return m;
}

std::string FaceKinds::text() const {
    std::string out;
    const auto put = [&](const char* name, unsigned n) {
        if (n == 0) return;
        // Kinds that do not occur are left out and the order is fixed, so equal counts give equal
        // strings. Two planes and one cylinder read "pla 2 cyl 1", and no faces at all read "-".
        if (!out.empty()) out += ' ';
        out += name + std::string(" ") + std::to_string(n);
    };
    put("pla", planes);
    put("cyl", cylinders);
    put("con", cones);
    put("sph", spheres);
    put("tor", tori);
    put("oth", others);
    return out.empty() ? "-" : out;
}

std::map<unsigned long, std::string> step_entities(const std::string& text) {
    // Scanned by hand: a regular expression recurses once per character and
    // overflows the stack on the long entity of a surface with many poles.
    std::map<unsigned long, std::string> out;
    for (std::size_t at = text.find('#'); at != std::string::npos; at = text.find('#', at + 1)) {
        std::size_t d = at + 1;
        while (d < text.size() && std::isdigit(static_cast<unsigned char>(text[d]))) ++d;
        // Digits followed directly by '=' mark a definition; a reference such as "#5," inside a
        // list is passed over. "#12=PLANE('',#5);" is stored as 12 with the body "PLANE('',#5)".
        if (d == at + 1 || d >= text.size() || text[d] != '=') continue;
        const std::size_t end = text.find(';', d);
        // Without a closing ';' the entity is incomplete and is left out, along with whatever
        // follows it.
        if (end == std::string::npos) break;
        out[std::stoul(text.substr(at + 1, d - at - 1))] = text.substr(d + 1, end - d - 1);
        // Goes on behind the body, so the references in it are not looked at again.
        at = end;
    }
    return out;
}

FaceKinds face_kinds(const std::string& text) {
    const auto entity = step_entities(text);
    FaceKinds k;
    for (const auto& [id, body] : entity) {
        if (!body.starts_with("ADVANCED_FACE(")) continue;
        // The surface is the last reference of the face.
        const std::size_t hash = body.rfind('#');
        std::size_t d = hash + 1;
        while (d < body.size() && std::isdigit(static_cast<unsigned char>(body[d]))) ++d;
        // In ADVANCED_FACE('',(#10),#20,.T.) this looks up 20. A face whose surface is not defined
        // in the text counts among the others, as does a surface whose body opens with a bracket
        // instead of a type name. A face with no reference at all makes stoul throw.
        const auto it = entity.find(std::stoul(body.substr(hash + 1, d - hash - 1)));
        const std::string surface = it == entity.end() ? "" : it->second;
        if (surface.starts_with("PLANE(")) ++k.planes;
        else if (surface.starts_with("CYLINDRICAL_SURFACE(")) ++k.cylinders;
        else if (surface.starts_with("CONICAL_SURFACE(")) ++k.cones;
        else if (surface.starts_with("SPHERICAL_SURFACE(")) ++k.spheres;
        else if (surface.starts_with("TOROIDAL_SURFACE(")) ++k.tori;
        else ++k.others;
    }
    return k;
}

}  // namespace qel::test
