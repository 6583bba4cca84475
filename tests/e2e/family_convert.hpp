// One conversion of a family member through the C interface, summed up for
// the family tests: faces by surface type, the largest distance of a mesh
// corner from its face's surface, the read-back volume and the time taken.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../capi/core_api.hpp"
#include "family_meshes.hpp"
#include "step_check.hpp"
#include "stl_builders.hpp"

namespace qel::test {

struct FamilyResult {
    std::int32_t faces = 0;
    FaceKinds kinds;
    double deviation = 0;  // mm
    double volume = NAN;   // mm^3, NaN without the STEP reader
    bool valid = false;
    double seconds = 0;
    std::string step;
};

inline FamilyResult convert_member(const std::vector<stl::StlTriangle>& tris, std::uint32_t flags = 0x2F,
                                   double tol_mm = 0.05, bool read_back = true) {
    FamilyResult r;
    const auto t0 = std::chrono::steady_clock::now();
    if (core().load(binary_stl(tris, "family")) != static_cast<std::int32_t>(tris.size())) return r;
    r.faces = core().convert(tol_mm, 1.0, flags);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.step = core().step_text();
    r.kinds = face_kinds(r.step);
    // A failed conversion leaves no display data to read.
    const float* dev = r.faces > 0 ? core().dev_ptr() : nullptr;
    if (dev)
        for (std::size_t i = 0; i < 3 * tris.size(); ++i)
            if (std::isfinite(dev[i])) r.deviation = std::max(r.deviation, static_cast<double>(dev[i]));
    if (read_back && step_check_available()) {
        const StepReport report = step_check(r.step);
        r.valid = report.read && report.valid && report.closed && report.solids == 1;
        r.volume = report.volume;
    }
    return r;
}

// One row of a family's table on standard output.
inline void print_member(const std::string& params, const FamilyResult& r, double ideal_volume = NAN) {
    const double err = 100 * (r.volume - ideal_volume) / ideal_volume;
    std::printf("| %s | %d | %s | %.4f | %s | %.2f s |\n", params.c_str(), r.faces, r.kinds.text().c_str(),
                r.deviation, std::isfinite(err) ? (std::to_string(err).substr(0, 6) + " %").c_str() : "-",
                r.seconds);
}

}  // namespace qel::test
