/*
 * Lays out box, plate and tetrahedron surfaces as flat triangle lists, turns such lists into
 * binary or ASCII STL, and measures the volume they enclose. Box and plate sides are grids of
 * squares spanned by two edge vectors, whose order sets the side that faces out. No vertex is
 * shared between triangles, so neighbours join only where their corners come out as the same
 * floats. The solids leave the normal field empty, so winding alone tells inside from outside, and
 * the volume relies on it too.
 */
#include "stl_builders.hpp"

#include <bit>
#include <charconv>
#include <cstring>

namespace qel::test {
namespace {

Vec3f lerp_corner(Vec3f origin, Vec3f du, Vec3f dv, float s, float t) {
    return {origin[0] + s * du[0] + t * dv[0], origin[1] + s * du[1] + t * dv[1], origin[2] + s * du[2] + t * dv[2]};
}

// The n x n grid of the square origin + [0,1] du + [0,1] dv, wound along du x dv.
void add_grid(std::vector<StlTriangle>& out, Vec3f origin, Vec3f du, Vec3f dv, unsigned n) {
    // k / n (not k times 1/n) so that the last grid line lands exactly on 1 and the
    // sides of the box meet corner to corner.
    auto at = [n](unsigned k) { return static_cast<float>(k) / static_cast<float>(n); };
    // Square (i, j) gives triangles 2 (n i + j) and the next, so the order of the two loops fixes
    // the triangle indices. With n = 0 nothing is added and no division takes place.
    for (unsigned i = 0; i < n; ++i) {
        for (unsigned j = 0; j < n; ++j) {
            const float s0 = at(i), s1 = at(i + 1), t0 = at(j), t1 = at(j + 1);
            const Vec3f a = lerp_corner(origin, du, dv, s0, t0), b = lerp_corner(origin, du, dv, s1, t0);
            const Vec3f c = lerp_corner(origin, du, dv, s1, t1), d = lerp_corner(origin, du, dv, s0, t1);
            out.push_back({a, b, c, {}});
            out.push_back({a, c, d, {}});
        }
    }
}

// The nu x nv grid of the rectangle origin + [0,1] du + [0,1] dv, wound along
// du x dv; with `alternate`, odd columns (along du) take the other diagonal.
void add_rect_grid(std::vector<StlTriangle>& out, Vec3f origin, Vec3f du, Vec3f dv, unsigned nu, unsigned nv,
                   bool alternate) {
    for (unsigned i = 0; i < nu; ++i) {
        for (unsigned j = 0; j < nv; ++j) {
            const float s0 = float(i) / float(nu), s1 = float(i + 1) / float(nu);
            const float t0 = float(j) / float(nv), t1 = float(j + 1) / float(nv);
            const Vec3f a = lerp_corner(origin, du, dv, s0, t0), b = lerp_corner(origin, du, dv, s1, t0);
            const Vec3f c = lerp_corner(origin, du, dv, s1, t1), d = lerp_corner(origin, du, dv, s0, t1);
            // Either diagonal keeps the winding along du x dv: for b c d, (c - b) x (d - b) is dv
            // x (dv - du), which is again du x dv.
            if (alternate && i % 2 == 1) {
                out.push_back({a, b, d, {}});
                out.push_back({b, c, d, {}});
            } else {
                out.push_back({a, b, c, {}});
                out.push_back({a, c, d, {}});
            }
        }
    }
}

// Shifting puts the lowest byte first whatever the host's byte order, as binary STL needs: 12
// becomes 0C 00 00 00.
void append_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

void append_vec(std::vector<std::uint8_t>& out, const Vec3f& v) {
    for (float f : v) append_u32(out, std::bit_cast<std::uint32_t>(f));
}

// to_chars ignores the locale, so the decimal mark stays a point, and it writes no terminator,
// hence the append up to `end`. 32 characters are ample for the shortest form of a float.
void append_number(std::string& out, float v) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    out.append(buffer, end);
}

void append_xyz(std::string& out, const char* word, const Vec3f& v) {
    out += word;
    for (float f : v) {
        out += ' ';
        append_number(out, f);
    }
    out += '\n';
}

}  // namespace

// Opposite sides swap du and dv so that both face out: y x x points to -z for the bottom, x x y to
// +z for the top. This needs lo below hi on each axis; one reversed axis would turn the whole box
// inside out.
std::vector<StlTriangle> box_triangles(Vec3f lo, Vec3f hi) {
    std::vector<StlTriangle> out;
    const Vec3f size{hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
    const Vec3f x{size[0], 0, 0}, y{0, size[1], 0}, z{0, 0, size[2]};
    add_grid(out, lo, y, x, 1);                              // z = lo
    add_grid(out, {lo[0], lo[1], hi[2]}, x, y, 1);           // z = hi
    add_grid(out, lo, x, z, 1);                              // y = lo
    add_grid(out, {lo[0], hi[1], lo[2]}, z, x, 1);           // y = hi
    add_grid(out, lo, z, y, 1);                              // x = lo
    add_grid(out, {hi[0], lo[1], lo[2]}, y, z, 1);           // x = hi
    return out;
}

std::vector<StlTriangle> grid_box_triangles(float size, unsigned n) {
    std::vector<StlTriangle> out;
    // Six sides of n x n squares with two triangles each; n = 4 gives 192.
    out.reserve(12u * n * n);
    const Vec3f x{size, 0, 0}, y{0, size, 0}, z{0, 0, size};
    add_grid(out, {0, 0, 0}, y, x, n);
    add_grid(out, {0, 0, size}, x, y, n);
    add_grid(out, {0, 0, 0}, x, z, n);
    add_grid(out, {0, size, 0}, z, x, n);
    add_grid(out, {0, 0, 0}, z, y, n);
    add_grid(out, {size, 0, 0}, y, z, n);
    return out;
}

std::vector<StlTriangle> grid_plate_triangles() {
    std::vector<StlTriangle> out;
    const Vec3f x{40, 0, 0}, y{0, 30, 0}, z{0, 0, 10};
    // The top has to come first, since its triangle indices are counted from 0: square (3, 5) is
    // triangles 82 and 83, in an odd column and so split as a b d, b c d. Where a side swaps du
    // and dv, its counts swap with them, which keeps the grid lines of adjoining sides together.
    add_rect_grid(out, {0, 0, 10}, x, y, 16, 12, true);   // top
    add_rect_grid(out, {0, 0, 0}, y, x, 12, 16, false);   // bottom
    add_rect_grid(out, {0, 0, 0}, x, z, 16, 1, false);    // y = 0
    add_rect_grid(out, {0, 30, 0}, z, x, 1, 16, false);   // y = 30
    add_rect_grid(out, {0, 0, 0}, z, y, 1, 12, false);    // x = 0
    add_rect_grid(out, {40, 0, 0}, y, z, 12, 1, false);   // x = 40
    return out;
}

// Each edge is run once in either direction by its two triangles. With a at the origin and b, c, d
// one unit along x, y, z, the base a c b faces -z, away from d.
std::vector<StlTriangle> tetrahedron_triangles(Vec3f a, Vec3f b, Vec3f c, Vec3f d) {
    return {{a, c, b, {}}, {a, b, d, {}}, {b, c, d, {}}, {c, a, d, {}}};
}

std::vector<std::uint8_t> binary_stl(const std::vector<StlTriangle>& triangles, std::string_view header) {
    // The zero fill pads a short header to 80 bytes; a longer one is cut there.
    std::vector<std::uint8_t> out(80, 0);
    std::memcpy(out.data(), header.data(), std::min<std::size_t>(header.size(), 80));
    append_u32(out, static_cast<std::uint32_t>(triangles.size()));
    for (const StlTriangle& t : triangles) {
        append_vec(out, t.normal);
        append_vec(out, t.p1);
        append_vec(out, t.p2);
        append_vec(out, t.p3);
        // Two zero bytes for the attribute count complete the record: 12 floats of 4 bytes plus 2
        // make 50. A box of 12 triangles thus takes 84 + 600 = 684 bytes.
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

std::string ascii_stl(const std::vector<StlTriangle>& triangles, std::string_view name) {
    std::string out = "solid " + std::string(name) + "\n";
    for (const StlTriangle& t : triangles) {
        append_xyz(out, "  facet normal", t.normal);
        out += "    outer loop\n";
        append_xyz(out, "      vertex", t.p1);
        append_xyz(out, "      vertex", t.p2);
        append_xyz(out, "      vertex", t.p3);
        out += "    endloop\n  endfacet\n";
    }
    out += "endsolid " + std::string(name) + "\n";
    return out;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

double stl_volume(const std::vector<StlTriangle>& triangles) {
    double v = 0;
    for (const StlTriangle& t : triangles) {
        const auto& a = t.p1;
        const auto& b = t.p2;
        const auto& c = t.p3;
        // Adds p1 . (p2 x p3) / 6, widened to double before multiplying. Inward winding gives a
        // negative result, and an open surface one that depends on where the origin lies. For the
        // unit corner tetrahedron only the face off the origin counts, giving 1/6.
        v += (double{a[0]} * (double{b[1]} * c[2] - double{b[2]} * c[1]) -
              double{a[1]} * (double{b[0]} * c[2] - double{b[2]} * c[0]) +
              double{a[2]} * (double{b[0]} * c[1] - double{b[1]} * c[0])) / 6;
    }
    return v;
}

}  // namespace qel::test
