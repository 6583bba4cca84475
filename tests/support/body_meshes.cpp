/*
 * Builds triangle lists for solids of several bodies: a sphere moved off the origin and rows of
 * boxes or wedges. The functions share no state and add nothing to the lists they are given, so a
 * caller joins shells by appending lists, with an inner one passed through turned first.
 */
#include "body_meshes.hpp"

#include <utility>

#include "icosphere.hpp"
#include "mesh_builders.hpp"

namespace qel::test {

std::vector<StlTriangle> turned(std::vector<StlTriangle> triangles) {
    for (StlTriangle& t : triangles) std::swap(t.p2, t.p3);
    return triangles;
}

std::vector<StlTriangle> sphere_triangles(Vec3f center, float radius, unsigned levels) {
    std::vector<StlTriangle> out = stl_triangles(icosphere_mesh(levels, radius), 1.0);
    for (StlTriangle& t : out)
        for (Vec3f* p : {&t.p1, &t.p2, &t.p3})
            for (int k = 0; k < 3; ++k) (*p)[k] += center[k];
    return out;
}

std::vector<StlTriangle> box_row(Vec3f lo, Vec3f hi, Vec3f step, unsigned count) {
    std::vector<StlTriangle> out;
    for (unsigned k = 0; k < count; ++k) {
        const float f = static_cast<float>(k);
        // The offset is k * step afresh, not a running sum, so rounding does not pile up along the
        // row. With lo 0, hi 1 and step 1, copy 2 spans 2 to 3.
        const auto box = box_triangles({lo[0] + f * step[0], lo[1] + f * step[1], lo[2] + f * step[2]},
                                       {hi[0] + f * step[0], hi[1] + f * step[1], hi[2] + f * step[2]});
        out.insert(out.end(), box.begin(), box.end());
    }
    return out;
}

std::vector<StlTriangle> wedge_row(float width, float depth, float height, unsigned count) {
    std::vector<StlTriangle> out;
    for (unsigned k = 0; k < count; ++k) {
        const float x = static_cast<float>(k) * width;
        // The section's corners, anticlockwise seen from -y, at y = 0 and y = depth.
        const float xs[3] = {x, x + width, x + width / 2}, zs[3] = {height, height, 0};
        Vec3f front[3], back[3];
        for (int i = 0; i < 3; ++i) front[i] = {xs[i], 0, zs[i]}, back[i] = {xs[i], depth, zs[i]};
        // The cycle 0, 1, 2 has its normal along +y, as (width, 0, 0) x (width / 2, 0, -height) =
        // (0, width * height, 0), so the front cap takes it reversed.
        out.push_back({front[0], front[2], front[1]});
        out.push_back({back[0], back[1], back[2]});
        for (int i = 0; i < 3; ++i) {
            const int j = (i + 1) % 3;
            out.push_back({front[i], front[j], back[j]});
            out.push_back({front[i], back[j], back[i]});
        }
    }
    return out;
}

}  // namespace qel::test
