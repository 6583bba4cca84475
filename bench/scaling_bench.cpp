// How the whole conversion grows with the part: plates of 25 to 1,600 holes and
// the benchmark torus at 100k to 4M triangles, each converted through the C
// interface (parse and convert, as a host calls them) in a child process of its
// own, at 1 and 8 workers. Each row gives wall and CPU time, time per triangle
// and per feature, the child's peak memory per triangle and a hash of the STEP
// text (equal hashes across worker counts show the output does not depend on
// them); the exponents between consecutive sizes of a family follow, where 1
// is linear growth.
//
//   SCALING_THREADS="1 8"   the worker counts (default 1 and 8)
//   SCALING_PARTS="plate25 plate100 torus100k ..."   only these parts (blanks or commas between)
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "sample_part.hpp"
#include "topics.hpp"

namespace {

// A plate of cols x rows cells, 20 mm each and 10 mm thick, with a hole of
// diameter 8 mm cut into 48 facets in the middle of every cell. Each cap is
// triangulated as a CAD export does it: every hole edge fanned to the nearest
// cell corner, so the caps carry about one triangle per hole vertex.
std::vector<bench::Facet> hole_plate(unsigned cols, unsigned rows) {
    constexpr int n = 48;
    constexpr double pitch = 20, radius = 4, thickness = 10, two_pi = 6.283185307179586;
    const auto point = [](double x, double y, double z) {
        return bench::Point{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
    };
    std::vector<bench::Facet> facets;
    const auto quad = [&](bench::Point a, bench::Point b, bench::Point c, bench::Point d) {
        facets.push_back({a, b, c});
        facets.push_back({a, c, d});
    };
    for (unsigned row = 0; row < rows; ++row)
        for (unsigned col = 0; col < cols; ++col) {
            const double x0 = pitch * col, y0 = pitch * row;
            // The cell corners anticlockwise from the upper right one.
            const double cx[4] = {x0 + pitch, x0, x0, x0 + pitch};
            const double cy[4] = {y0 + pitch, y0 + pitch, y0, y0};
            const auto hole = [&](int i, double z) {
                const double a = two_pi * ((i % n) + 0.5) / n;
                return point(x0 + pitch / 2 + radius * std::cos(a), y0 + pitch / 2 + radius * std::sin(a), z);
            };
            const auto corner = [&](int g, double z) { return point(cx[g % 4], cy[g % 4], z); };
            for (int i = 0; i < n; ++i) {
                const int g = ((i + 1) % n) / (n / 4);  // the corner nearest the edge's middle
                facets.push_back({hole(i, thickness), corner(g, thickness), hole(i + 1, thickness)});
                facets.push_back({hole(i + 1, 0), corner(g, 0), hole(i, 0)});
                quad(hole(i + 1, 0), hole(i, 0), hole(i, thickness), hole(i + 1, thickness));
            }
            for (int g = 0; g < 4; ++g) {  // the triangle between two corners where the fans meet
                const int h = (g * (n / 4) + n - 1) % n;
                facets.push_back({hole(h, thickness), corner(g + 3, thickness), corner(g, thickness)});
                facets.push_back({corner(g, 0), corner(g + 3, 0), hole(h, 0)});
            }
        }
    // The outer walls, one quad per cell side on the border, anticlockwise seen from above.
    const double w = pitch * cols, h = pitch * rows;
    const auto wall = [&](double xa, double ya, double xb, double yb) {
        quad(point(xa, ya, 0), point(xb, yb, 0), point(xb, yb, thickness), point(xa, ya, thickness));
    };
    for (unsigned c = 0; c < cols; ++c) {
        wall(pitch * c, 0, pitch * (c + 1), 0);
        wall(pitch * (c + 1), h, pitch * c, h);
    }
    for (unsigned r = 0; r < rows; ++r) {
        wall(w, pitch * r, w, pitch * (r + 1));
        wall(0, pitch * (r + 1), 0, pitch * r);
    }
    return facets;
}

struct Part {
    std::string name;
    std::string family;
    unsigned features;  // holes, or the one torus face
    std::vector<std::uint8_t> (*make)(unsigned);
    unsigned size;
};

std::vector<std::uint8_t> plate_stl(unsigned side) { return bench::binary_stl(hole_plate(side, side), "hole plate"); }
std::vector<std::uint8_t> torus_stl(unsigned triangles) { return bench::torus_stl(triangles); }

struct Run {
    std::uint32_t triangles = 0;
    std::int32_t faces = 0;
    double wall = 0, cpu = 0, peak_mb = 0, base_mb = 0;
    std::uint64_t hash = 0;
};

std::uint64_t fnv1a(const std::uint8_t* p, std::size_t n) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Converts the part in a child process at the given worker count.
bool run_part(const Part& part, const char* threads, Run& out) {
    return bench::run_in_child(&out, sizeof out, [&](void* into) {
        setenv("QF_THREADS", threads, 1);
        Run r;
        void* core = dlopen(DOVRAKIN_CORE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!core) return false;
        auto* alloc = reinterpret_cast<std::uint8_t* (*)(std::uint32_t)>(dlsym(core, "alloc"));
        auto* parse = reinterpret_cast<std::int32_t (*)(const std::uint8_t*, std::uint32_t)>(dlsym(core, "parse"));
        auto* convert = reinterpret_cast<std::int32_t (*)(double, double, std::uint32_t)>(dlsym(core, "convert"));
        auto* step_ptr = reinterpret_cast<const std::uint8_t* (*)()>(dlsym(core, "step_ptr"));
        auto* step_len = reinterpret_cast<std::uint32_t (*)()>(dlsym(core, "step_len"));
        if (!alloc || !parse || !convert || !step_ptr || !step_len) return false;
        {
            std::vector<std::uint8_t> file = part.make(part.size);
            std::memcpy(&r.triangles, file.data() + 80, 4);
            const auto size = static_cast<std::uint32_t>(file.size());
            std::uint8_t* buffer = alloc(size);
            std::memcpy(buffer, file.data(), size);
            r.base_mb = bench::peak_mb();
            const double cpu0 = bench::cpu_seconds();
            bool parsed = true;
            r.wall = bench::time_of([&] {
                parsed = parse(buffer, size) >= 0;
                if (parsed) r.faces = convert(0.05, 1.0, 0x2F);
            });
            r.cpu = bench::cpu_seconds() - cpu0;
            if (!parsed) return false;
        }
        r.peak_mb = bench::peak_mb();
        r.hash = fnv1a(step_ptr(), step_len());
        std::memcpy(into, &r, sizeof r);
        return true;
    });
}

std::vector<std::string> words(const char* env, const char* fallback) {
    const char* text = std::getenv(env);
    // Names may be parted by blanks or commas.
    std::string list = text && *text ? text : fallback;
    std::replace(list.begin(), list.end(), ',', ' ');
    std::istringstream in(list);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

void scaling_topic() {
    const std::vector<Part> all = {
        {"plate25", "plate", 25, plate_stl, 5},          {"plate100", "plate", 100, plate_stl, 10},
        {"plate400", "plate", 400, plate_stl, 20},       {"plate1600", "plate", 1600, plate_stl, 40},
        {"torus100k", "torus", 1, torus_stl, 100'000},   {"torus1M", "torus", 1, torus_stl, 1'000'000},
        {"torus4M", "torus", 1, torus_stl, 4'000'000},
    };
    const std::vector<std::string> threads = words("SCALING_THREADS", "1 8");
    const std::vector<std::string> wanted = words("SCALING_PARTS", "");
    for (const std::string& w : wanted)
        if (std::none_of(all.begin(), all.end(), [&](const Part& part) { return part.name == w; }))
            std::fprintf(stderr, "scaling: no part is named %s\n", w.c_str());
    std::printf("%-10s %7s %9s %6s %9s %9s %9s %10s %9s %8s %16s\n", "part", "workers", "triangles", "faces",
                "wall s", "cpu s", "us/tri", "ms/feature", "cpu us/tri", "B/tri", "step hash");
    struct Row {
        const Part* part;
        std::string threads;
        Run run;
    };
    std::vector<Row> rows;
    for (const Part& part : all) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), part.name) == wanted.end()) continue;
        for (const std::string& t : threads) {
            Run r;
            if (!run_part(part, t.c_str(), r)) {
                std::printf("%-10s %7s failed\n", part.name.c_str(), t.c_str());
                continue;
            }
            const double n = r.triangles;
            std::printf("%-10s %7s %9u %6d %9.2f %9.2f %9.2f %10.2f %9.2f %8.0f %016llx\n", part.name.c_str(),
                        t.c_str(), r.triangles, r.faces, r.wall, r.cpu, r.wall * 1e6 / n, r.wall * 1e3 / part.features,
                        r.cpu * 1e6 / n, (r.peak_mb - r.base_mb) * 1048576.0 / n,
                        static_cast<unsigned long long>(r.hash));
            std::fflush(stdout);
            rows.push_back({&part, t, r});
        }
    }
    // The exponent k in time ~ size^k between consecutive sizes of a family:
    // triangles for the wall and CPU time, and features for the plates.
    std::printf("\nexponents between sizes (1 = linear):\n");
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = i + 1; j < rows.size(); ++j) {
            const Row& a = rows[i];
            const Row& b = rows[j];
            if (a.part->family != b.part->family || a.threads != b.threads) continue;
            const double size = std::log(static_cast<double>(b.run.triangles) / a.run.triangles);
            std::printf("  %-10s -> %-10s %3s workers: wall %5.2f  cpu %5.2f", a.part->name.c_str(),
                        b.part->name.c_str(), a.threads.c_str(), std::log(b.run.wall / a.run.wall) / size,
                        std::log(b.run.cpu / a.run.cpu) / size);
            if (a.part->features != b.part->features)
                std::printf("  per feature: %5.2f", std::log(b.run.wall / a.run.wall) /
                                                        std::log(static_cast<double>(b.part->features) /
                                                                 a.part->features));
            std::printf("\n");
            break;  // only the next size of the family
        }
    // Speed-up of the most workers over one.
    if (threads.size() >= 2) {
        std::printf("\nspeed-up, %s workers over %s:\n", threads.back().c_str(), threads.front().c_str());
        for (const Row& a : rows) {
            if (a.threads != threads.front()) continue;
            for (const Row& b : rows)
                if (b.part == a.part && b.threads == threads.back())
                    std::printf("  %-10s x%.2f%s\n", a.part->name.c_str(), a.run.wall / b.run.wall,
                                a.run.hash == b.run.hash ? "" : "  (STEP text differs!)");
        }
    }
}

const bench::Topic topic{"scaling",
                         "whole conversions of hole plates (25 to 1,600 holes) and tori (100k to 4M triangles) at 1 "
                         "and 8 workers: time per triangle and feature, exponents, peak memory",
                         scaling_topic};

}  // namespace
