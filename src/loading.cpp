// Mesh loading and selection: alloc, parse, select and set_bodies.
#include "loading.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "boundary.hpp"
#include "dovrakin_core.h"
#include "qel/core/large_arrays.hpp"

namespace dovrakin {
namespace {

using qel::stl::Vec3f;

// The normal of the triangle whose nine corner floats start at `p`.
Vec3f corner_normal(const float* p) {
    // The cross product of the two edges leaving the first corner follows the winding: corners
    // (0,0,0), (1,0,0), (0,1,0) give u = (1,0,0), v = (0,1,0) and the normal (0,0,1). Swapping two
    // corners flips it.
    const Vec3f u{p[3] - p[0], p[4] - p[1], p[5] - p[2]};
    const Vec3f v{p[6] - p[0], p[7] - p[1], p[8] - p[2]};
    const Vec3f n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const float length2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    // Written as a negated test so that a NaN length is caught too. Very small triangles also end
    // here: legs of 1e-12 give a cross product near 1e-24, whose square underflows to zero in
    // single precision.
    if (!(length2 > 0.0f)) return {0.0f, 0.0f, 0.0f};
    const float length = std::sqrt(length2);
    return {n[0] / length, n[1] / length, n[2] / length};
}

// The entry points return -1 for failure, so a count above 2147483647 is held at that value
// instead of wrapping to a negative number.
std::int32_t count_result(std::uint32_t count) {
    return count > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())
               ? std::numeric_limits<std::int32_t>::max()
               : static_cast<std::int32_t>(count);
}

// The ids in their first-occurrence order, each once: welding removes a triangle
// that occurs an even number of times, so a repeated id would cut a hole.
std::vector<std::uint64_t> distinct_ids(const std::uint32_t* ids, std::uint32_t n, std::size_t mesh_size) {
    // One flag per mesh triangle, indexed without a range check: the caller must have made sure
    // that each id is below mesh_size. Ids 5, 2, 5 come out as 5, 2.
    std::vector<bool> taken(mesh_size, false);
    std::vector<std::uint64_t> out;
    out.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (taken[ids[i]]) continue;
        taken[ids[i]] = true;
        out.push_back(ids[i]);
    }
    return out;
}

}  // namespace

// Floats left over after the last full group of nine get no normal.
void fill_normals(std::span<const float> positions, std::vector<float>& normals) {
    const std::size_t triangles = positions.size() / 9;
    normals.clear();
    qel::reserve_to_fill(normals, 3 * triangles);
    normals.resize(3 * triangles);
    for (std::size_t t = 0; t < triangles; ++t) {
        const Vec3f n = corner_normal(positions.data() + 9 * t);
        std::copy(n.begin(), n.end(), normals.begin() + static_cast<std::ptrdiff_t>(3 * t));
    }
}

std::array<float, 6> mesh_bounds(std::span<const float> positions) {
    std::array<float, 6> box{};
    if (positions.size() < 9) return box;
    // The box starts at the first corner, not at zero, or a mesh lying away from the origin would
    // get bounds that include the origin.
    box = {positions[0], positions[1], positions[2], positions[0], positions[1], positions[2]};
    for (std::size_t at = 0; at + 3 <= positions.size(); at += 3) {
        for (std::size_t k = 0; k < 3; ++k) {
            // fmin and fmax return the other operand when one is NaN, so even a NaN taken from the
            // first corner gives way to the first number met on that axis.
            box[k] = std::fmin(box[k], positions[at + k]);
            box[3 + k] = std::fmax(box[3 + k], positions[at + k]);
        }
    }
    return box;
}

// The normals and bounds are computed from s.positions, so the move into the session has to come
// first.
std::uint32_t install_positions(State& s, std::string name, std::vector<float> positions) {
    s.positions = std::move(positions);
    fill_normals(s.positions, s.normals);
    s.bounds = mesh_bounds(s.positions);
    s.input = platform::ZeroedBuffer();
    s.step = std::string();
    s.model.reset();
    s.undo.clear();
    // Cleared together with s.undo, since extend_apply treats the last entry here as belonging to
    // the undo step it has just pushed.
    s.undo_mesh.clear();
    s.tidy_plan.clear();
    s.selection.reset();
    s.bodies = {};
    s.mesh = LoadedMesh{std::move(name)};
    return count32(triangle_count(s));
}

std::uint32_t install_mesh(State& s, qel::stl::Mesh mesh) {
    std::vector<float> positions;
    qel::reserve_to_fill(positions, 9 * mesh.triangles.size());
    positions.resize(9 * mesh.triangles.size());
    auto out = positions.begin();
    // Corners are written in the order p1, p2, p3, giving coordinate c of corner k of triangle t
    // the index 9t + 3k + c that the line tools also use.
    for (const auto& t : mesh.triangles) {
        out = std::copy(t.p1.begin(), t.p1.end(), out);
        out = std::copy(t.p2.begin(), t.p2.end(), out);
        out = std::copy(t.p3.begin(), t.p3.end(), out);
    }
    mesh.triangles = {};  // the corners are kept once, in the display list
    return install_positions(s, std::move(mesh.name), std::move(positions));
}

}  // namespace dovrakin

using dovrakin::State;

extern "C" {

uint8_t* alloc(uint32_t len) {
    return dovrakin::guarded_value<uint8_t*>(dovrakin::session_lock(), nullptr, [&]() -> uint8_t* {
        State& s = dovrakin::state();
        // Zero is handled apart because allocate(0) gives an empty buffer, which the test below
        // would take for a failed allocation.
        if (len == 0) {
            s.input = dovrakin::platform::ZeroedBuffer();
            return static_cast<uint8_t*>(const_cast<void*>(dovrakin::empty_list_address()));
        }
        auto buffer = dovrakin::platform::ZeroedBuffer::allocate(len);
        if (buffer.empty()) return nullptr;  // the previous buffer stays
        // The session owns the buffer and keeps just one, so the address from an earlier call is
        // dead from here on.
        s.input = std::move(buffer);
        return s.input.data();
    });
}

int32_t parse(const uint8_t* data, uint32_t len) {
    return dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        State& s = dovrakin::state();
        // A null address holds no file; it is read as zero bytes.
        const std::span<const std::uint8_t> bytes(data, data ? len : 0);
        auto result = qel::stl::read_stl(bytes);
        auto* mesh = std::get_if<qel::stl::Mesh>(&result);
        if (!mesh) {
            const auto* error = std::get_if<qel::stl::StlError>(&result);
            s.error_code = error ? error->code() : 1;
            s.positions.clear();
            s.normals.clear();
            s.mesh.reset();
            return -1;
        }
        s.error_code = 0;
        // Installing frees the session's input buffer, so bytes must not be read afterwards if
        // data came from alloc.
        return dovrakin::count_result(dovrakin::install_mesh(s, std::move(*mesh)));
    });
}

int32_t dovrakin_select(const uint32_t* ids, uint32_t n) {
    return dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        State& s = dovrakin::state();
        // Clearing comes before the other checks, so it succeeds with a null list and with no mesh
        // loaded.
        if (n == 0) {
            s.selection.reset();
            return 0;
        }
        if (!ids || !s.mesh) return -1;
        const std::size_t size = dovrakin::triangle_count(s);
        // All ids are checked before anything is stored, so one bad id leaves the previous
        // selection as it was. With 12 triangles, 11 passes and 12 is refused.
        for (std::uint32_t i = 0; i < n; ++i)
            if (ids[i] >= size) return -1;
        s.selection = dovrakin::distinct_ids(ids, n, size);
        return 0;
    });
}

// The list length is not compared with the mesh. Installing a mesh empties the list, so body ids
// have to be set after parse.
int32_t set_bodies(const int32_t* ids, uint32_t n) {
    return dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        // A null address holds no ids: the list becomes empty.
        dovrakin::state().bodies = ids ? std::vector<std::int32_t>(ids, ids + n) : std::vector<std::int32_t>();
        return 0;
    });
}

}  // extern "C"
