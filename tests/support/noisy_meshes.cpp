/*
 * Makes small closed meshes and perturbs copies of them. The shaft and the dome are (radius,
 * height) profiles that go through turned_mesh to turned_part, the rounded box comes from
 * rounded_box, and the torus is laid out here on a grid that wraps both ways. noisy_copy needs
 * only a PlainMesh, so it takes the result of each builder.
 */
#include "noisy_meshes.hpp"

#include <cmath>
#include <numbers>
#include <random>

#include "corner_solids.hpp"
#include "turned_parts.hpp"

namespace qel::test {

namespace {

// A triangulated turned part of the profile, cut into as many sectors as it has
// facets around.
PlainMesh turned_mesh(const char* name, const std::vector<step::Vec2>& profile, unsigned around) {
    TurnedOptions options;
    options.around = around;
    options.sectors = around;
    options.triangles = true;
    const TurnedPart part = turned_part(profile, options);
    return {name, part.p.vertices, part.p.triangles};
}

}  // namespace

PlainMesh stepped_shaft_mesh() {
    return turned_mesh("stepped shaft",
                       {{0, 0}, {1, 0}, {1, 1.2}, {0.7, 1.2}, {0.7, 2.4}, {0.4, 2.4}, {0.4, 3.2}, {0, 3.2}}, 16);
}

PlainMesh dome_mesh() {
    std::vector<step::Vec2> profile{{0, 0}, {1.5, 0}, {1.5, 2}};
    append_profile(profile, profile_arc({0, 2}, 1.5, 0, std::numbers::pi / 2, 8));
    // Puts the last point exactly on the axis at height 2 + 1.5 = 3.5, because a computed cosine
    // of pi / 2 is tiny but not 0.
    profile.back() = {0, 3.5};
    return turned_mesh("dome", profile, 32);
}

PlainMesh rounded_box_mesh() {
    const RoundedBox box = rounded_box({1.1, 0.6, 0.4}, {0.4, 0.4, 0.4}, 2, 2);
    return {"rounded box", box.vertices, box.triangles};
}

PlainMesh torus_ring_mesh() {
    constexpr unsigned around = 20, across = 8;
    constexpr double major = 2, minor = 0.5, two_pi = 2 * std::numbers::pi;
    PlainMesh mesh{"torus ring", {}, {}};
    for (unsigned i = 0; i < around; ++i)
        for (unsigned j = 0; j < across; ++j) {
            const double u = two_pi * i / around, v = two_pi * j / across;
            const double rho = major + minor * std::cos(v);
            mesh.vertices.push_back({rho * std::cos(u), rho * std::sin(u), minor * std::sin(v)});
        }
    // Wraps both indices, so the last row and column join the first without duplicate vertices:
    // id(20, 8) is 0 * 8 + 0 = 0.
    const auto id = [&](unsigned i, unsigned j) { return static_cast<std::uint32_t>((i % around) * across + j % across); };
    for (unsigned i = 0; i < around; ++i)
        for (unsigned j = 0; j < across; ++j) {
            // Outward: u grows anticlockwise about z, v from the outside up and over.
            mesh.triangles.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            mesh.triangles.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    return mesh;
}

PlainMesh noisy_copy(const PlainMesh& mesh, double sigma, std::uint32_t seed) {
    PlainMesh out = mesh;
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    // Triangles refer to vertices by index, so moving a shared vertex once opens no crack.
    for (auto& v : out.vertices)
        for (double& c : v) c += noise(random);
    return out;
}

}  // namespace qel::test
