// Fuzz target `calls`: the input bytes pick a mesh (one of the test builders' solids,
// perhaps shaken by a little noise, or raw STL bytes), then drive a sequence of C
// interface calls with arbitrary arguments, as a careless host might. Every result
// is checked against the range its export allows; a face-level call that ends in an
// internal fault (-2) must leave the model, its outputs and the undo history as
// they were. Each -2 is noted on standard error as "fuzz: -2 from NAME", right
// after the library's own message, so that a run's log can be summarised.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "dovrakin_core.h"
#include "host_checks.hpp"
#include "support/mesh_builders.hpp"
#include "support/round_solids.hpp"
#include "support/stl_builders.hpp"
#include "support/thread_solids.hpp"

namespace {

using fuzz::expect;
using qel::stl::StlTriangle;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr std::size_t kMaxCalls = 16;  // calls after loading; keeps one input well under a second or two
// Converts that do work, per input (refused arguments are not counted). A convert
// at a tolerance below kFineTolerance finds little that fits, so it tries every
// free-form grid on every leftover region: up to a dozen times the work of a usual
// one, seconds under the sanitizers. It takes the whole allowance, so an input holds
// two usual converts or one fine one; repeating adds nothing the first calls did not
// reach, so later ones are read and skipped.
constexpr std::size_t kMaxConverts = 2;
constexpr double kFineTolerance = 1e-3;  // mm
std::size_t converts_left = kMaxConverts;

// What the harness knows of the session between calls. It lives as long as the
// library's own state: both outlast one input.
struct Known {
    bool mesh = false;
    std::optional<bool> model = false;  // unknown after a fault outside the face-level calls
    std::int64_t committed = 0;         // per-triangle commit outputs' length, -1 unknown
};
Known known;

// The export `select`, looked up as a host does: a direct call would bind to the C
// library's select or the sanitizer's wrapper of it.
std::int32_t select_ids(const std::uint32_t* ids, std::uint32_t n) {
    using Select = std::int32_t (*)(const std::uint32_t*, std::uint32_t);
    static const Select fn = [] {
        void* lib = dlopen("libdovrakin_core.so", RTLD_LAZY | RTLD_NOLOAD);
        expect(lib != nullptr, "the library is not loaded");
        return reinterpret_cast<Select>(dlsym(lib, "select"));
    }();
    expect(fn != nullptr, "the library has no select");
    return fn(ids, n);
}

// With FUZZ_TRACE set, each call is listed on standard error (to replay a finding).
template <class... Args>
void trace(const char* format, Args... args) {
    static const bool on = std::getenv("FUZZ_TRACE") != nullptr;
    if (on) std::fprintf(stderr, format, args...);
}

void fault_seen(const char* name) { std::fprintf(stderr, "fuzz: -2 from %s\n", name); }

std::vector<StlTriangle> builder_mesh(FuzzedDataProvider& in) {
    using qel::test::stl_triangles;
    switch (in.ConsumeIntegralInRange(0, 6)) {
    case 0: return qel::test::box_triangles({0, 0, 0}, {10, 8, 6});
    case 1: return qel::test::grid_box_triangles(10, in.ConsumeIntegralInRange(1u, 3u));
    case 2: return qel::test::tetrahedron_triangles({0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10});
    case 3:
        return stl_triangles(qel::test::cylinder_mesh(in.ConsumeIntegralInRange(6u, 40u), 0.5, 1.0,
                                                      in.ConsumeIntegralInRange(1u, 3u)));
    case 4:
        return stl_triangles(qel::test::plate_with_holes_mesh(in.ConsumeIntegralInRange(1u, 2u),
                                                              4 * in.ConsumeIntegralInRange(2u, 4u), 2.0, 0.6, 0.5));
    case 5: {
        // A shaft with a rounded shoulder and a chamfered top.
        std::vector<qel::step::Vec2> profile{{0.3, 0}, {0.3, 0.2}};
        for (int k = 1; k <= 6; ++k) {
            const double t = std::numbers::pi * (1 - k / 12.0);
            profile.push_back({0.4 + 0.1 * std::cos(t), 0.2 + 0.1 * std::sin(t)});
        }
        profile.push_back({0.6, 0.3});
        profile.push_back({0.6, 0.7});
        profile.push_back({0.5, 0.8});
        const auto m = qel::test::revolved_mesh(profile, in.ConsumeIntegralInRange(8u, 24u));
        return stl_triangles(m.vertices, m.triangles);
    }
    default: {
        qel::test::ThreadOptions o;
        // One turn: the sanitizers make a thousand-triangle part take seconds.
        o.length = o.pitch;
        o.segments = in.ConsumeIntegralInRange(12u, 16u);
        o.tapped = in.ConsumeBool();
        return stl_triangles(qel::test::threaded_mesh(o));
    }
    }
}

// The STL file bytes of the input's mesh.
std::vector<std::uint8_t> mesh_bytes(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 1 << 16));
    std::vector<StlTriangle> tris = builder_mesh(in);
    // Seeded noise: every coordinate moved by up to `amount` mm.
    if (const int level = in.ConsumeIntegralInRange(0, 3); level > 0) {
        const float amount = level == 1 ? 1e-4f : level == 2 ? 1e-2f : 0.3f;
        std::uint32_t seed = in.ConsumeIntegral<std::uint32_t>() | 1u;
        for (StlTriangle& t : tris)
            for (auto* p : {&t.p1, &t.p2, &t.p3})
                for (float& c : *p) {
                    seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
                    c += amount * (static_cast<float>(seed % 2001) / 1000.0f - 1.0f);
                }
    }
    return in.ConsumeBool() ? qel::test::binary_stl(tris, "fuzz") : qel::test::bytes_of(qel::test::ascii_stl(tris));
}

// A length in mm: the usual ones, the edges of the doubles, or any bits.
double length(FuzzedDataProvider& in) {
    static constexpr double table[] = {0.05, 0.01, 0.2, 1.0, 5.0, 0.0, -0.0, -0.05, nan, inf, -inf,
                                       1e-300, 1e300, 4.9e-324, std::numeric_limits<double>::max()};
    if (in.ConsumeBool()) return in.PickValueInArray(table);
    return in.ConsumeFloatingPoint<double>();
}

// An STL triangle id: mostly one of the mesh's, sometimes one just past it or far off.
std::uint32_t triangle(FuzzedDataProvider& in) {
    const std::uint32_t n = tri_count();
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return n + in.ConsumeIntegralInRange<std::uint32_t>(0, 2);
    case 1: return in.ConsumeIntegral<std::uint32_t>();
    default: return n ? in.ConsumeIntegralInRange<std::uint32_t>(0, n - 1) : 0;
    }
}

// A face id or surface kind code: a face slot, one of the codes, or any 32 bits.
std::int32_t face(FuzzedDataProvider& in) {
    const auto slots = static_cast<std::int32_t>(std::min<std::uint32_t>(check_len(), 1u << 30));
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return in.ConsumeIntegralInRange(-6, -1);
    case 1: return in.ConsumeIntegral<std::int32_t>();
    default: return in.ConsumeIntegralInRange(0, slots + 1);
    }
}

std::uint32_t step_hash() {
    std::uint32_t h = 2166136261u;
    const std::uint8_t* p = step_ptr();
    for (std::uint32_t i = 0, n = step_len(); i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

// Wraps one face-level call: its result range, the undo history it leaves, and the
// model left in place after a fault.
template <class Call>
void face_level(const char* name, bool edit, std::int32_t lo, std::int32_t hi, Call call) {
    const std::uint32_t history = undo_len();
    const std::uint32_t step = step_hash();
    const std::int32_t r = call();
    trace("%s -> %d\n", name, r);
    if (!known.mesh || known.model == false) expect(r == -1, "a face-level call without a mesh or a model");
    if (r == -2) {
        fault_seen(name);
        expect(undo_len() == history, "a face-level fault changed the undo history");
        expect(step_hash() == step, "a face-level fault changed the STEP text");
        const std::uint8_t none = 0;
        expect(step_for(&none, 0, 0) >= 0, "a face-level fault took the model away");
        known.model = true;
        return;
    }
    expect(r >= lo && r <= hi, name);
    if (edit && r == 0) {
        expect(undo_len() == std::min(history + 1, 30u), "a done edit pushed no undo entry");
        known.model = true;
        known.committed = tri_count();
    } else if (edit) {
        expect(undo_len() == history && step_hash() == step, "a refused edit changed the model");
    }
}

void load(FuzzedDataProvider& in) {
    // Start from a known session: an empty mesh drops the previous input's model.
    static constexpr char empty[] = "solid reset\nendsolid reset\n";
    std::uint8_t* buffer = alloc(sizeof empty - 1);
    std::memcpy(buffer, empty, sizeof empty - 1);
    expect(parse(buffer, sizeof empty - 1) == 0, "the empty mesh did not load");
    known.mesh = true;
    known.model = false;

    const std::vector<std::uint8_t> bytes = mesh_bytes(in);
    buffer = alloc(static_cast<std::uint32_t>(bytes.size()));
    expect(buffer != nullptr, "alloc returned null");
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    const std::int32_t n = parse(buffer, static_cast<std::uint32_t>(bytes.size()));
    trace("parse %zu bytes -> %d\n", bytes.size(), n);
    expect(n >= -1 && (n == -1) == (error_code() != 0), "parse result and error code disagree");
    known.mesh = n >= 0;
}

void call_one(FuzzedDataProvider& in) {
    const std::uint32_t n = tri_count();
    switch (in.ConsumeIntegralInRange(0, 22)) {
    case 0:
    case 1: {
        static constexpr std::uint32_t flags[] = {0x2F, 0x3F, 0xAF, 0x00, 0x40, 0x100, 0xFF};
        const double tol_mm = length(in);
        const double angle = in.ConsumeBool() ? in.PickValueInArray({1.0, 5.0, 0.0, 90.0, -1.0, 720.0, nan, inf})
                                              : in.ConsumeFloatingPoint<double>();
        const std::uint32_t f = in.ConsumeBool() ? in.PickValueInArray(flags) : in.ConsumeIntegral<std::uint32_t>();
        const bool valid = tol_mm > 0 && std::isfinite(tol_mm) && std::isfinite(angle);
        if (valid && known.mesh) {
            const std::size_t cost = tol_mm < kFineTolerance ? kMaxConverts : 1;
            if (converts_left < cost) {
                trace("convert %g %g 0x%X skipped\n", tol_mm, angle, f);
                return;
            }
            converts_left -= cost;
        }
        const std::int32_t r = convert(tol_mm, angle, f);
        trace("convert %g %g 0x%X -> %d\n", tol_mm, angle, f, r);
        if (r == -2) {
            fault_seen("convert");
            known.model.reset();
            known.committed = -1;
            return;
        }
        expect(r >= -1, "convert");
        if (!known.mesh) expect(r == -1, "convert without a mesh");
        if (known.mesh && valid) expect(r >= 0, "convert refused a good tolerance");
        if (r >= 0) {
            // A tolerance below ten times the smallest double works at 0.
            expect(undo_len() == 0 && tol() >= 0, "convert left a history or a negative tolerance");
            known.model = true;
            known.committed = n;
        }
        return;
    }
    case 2: {
        const std::uint32_t history = undo_len();
        const std::int32_t r = undo();
        if (r == -2) {
            fault_seen("undo");
            known.model.reset();
            known.committed = -1;
            return;
        }
        expect(r >= -1, "undo");
        if (history == 0) expect(r == -1 && undo_len() == 0, "undo with an empty history");
        else expect(undo_len() == history - 1, "undo did not take one entry");
        if (r >= 0) {
            known.model = true;
            known.committed = tri_count();
        }
        return;
    }
    case 3: {
        // Body ids (any 32 bits, or small ones that name lines) then name lines.
        const std::uint32_t ids = in.ConsumeIntegralInRange(0u, 8u);
        std::vector<std::uint8_t> buf(4 * ids);
        for (std::uint32_t i = 0; i < ids; ++i) {
            const std::int32_t id = in.ConsumeBool() ? in.ConsumeIntegralInRange(-1, 3) : in.ConsumeIntegral<std::int32_t>();
            std::memcpy(buf.data() + 4 * i, &id, 4);
        }
        const std::string names = in.ConsumeRandomLengthString(64);
        buf.insert(buf.end(), names.begin(), names.end());
        const std::uint8_t none = 0;
        const std::int32_t r = step_for(buf.empty() ? &none : buf.data(), ids, static_cast<std::uint32_t>(names.size()));
        if (r == -2) {
            fault_seen("step_for");
            return;
        }
        expect(r >= -1, "step_for");
        if (known.model) expect((r == -1) == !*known.model, "step_for and the model disagree");
        return;
    }
    case 4: {
        // A selection: none (null or zero), ids in range, or some past the end.
        const std::uint32_t k = in.ConsumeIntegralInRange(0u, 40u);
        std::vector<std::uint32_t> ids(k);
        bool out_of_range = false;
        for (auto& id : ids) {
            id = triangle(in);
            out_of_range |= id >= n;
        }
        const bool null = in.ConsumeBool();
        const std::int32_t r = select_ids(null ? nullptr : ids.data(), k);
        if (k == 0) expect(r == 0, "select of nothing");
        else if (!known.mesh || out_of_range) expect(r == -1, "select took a bad id");
        else expect(r == 0 || (null && r == -1), "select");
        return;
    }
    case 5: {
        std::vector<std::int32_t> ids(in.PickValueInArray<std::uint32_t>({0u, 1u, n, n + 7, 1u << 16}));
        for (auto& id : ids) id = in.ConsumeIntegralInRange(-2, 3);
        expect(set_bodies(ids.empty() ? nullptr : ids.data(), static_cast<std::uint32_t>(ids.size())) == 0,
               "set_bodies");
        return;
    }
    case 6: {
        const double tol_mm = length(in);
        const std::int32_t r = decimate(tol_mm);
        trace("decimate %g -> %d\n", tol_mm, r);
        if (r == -2) {
            fault_seen("decimate");
            known.model.reset();
            return;
        }
        if (!known.mesh || std::isnan(tol_mm)) return expect(r == -1, "decimate without a mesh or a number");
        expect(r >= 0 && static_cast<std::uint32_t>(r) <= n && tri_count() == static_cast<std::uint32_t>(r),
               "decimate grew the mesh");
        if (static_cast<std::uint32_t>(r) < n || n == 0) known.model = false;
        return;
    }
    case 7: {
        const std::int32_t r = decimate_to(in.PickValueInArray({0.5, 0.25, 0.0, -1.0, 1.0, 2.0, nan, inf}));
        if (r == -2) {
            fault_seen("decimate_to");
            known.model.reset();
            return;
        }
        if (!known.mesh) return expect(r == -1, "decimate_to without a mesh");
        expect(r >= 0 && tri_count() == static_cast<std::uint32_t>(r), "decimate_to");
        known.model = false;
        return;
    }
    case 8: {
        const std::uint32_t tri = triangle(in);
        const std::int32_t target = face(in);
        face_level("force", true, -1, 1, [&] { return force(tri, target); });
        return;
    }
    case 9: {
        const std::uint32_t tri = triangle(in);
        face_level("fix", true, -1, 1, [&] { return fix(tri); });
        return;
    }
    case 10: {
        const std::uint32_t tri = triangle(in);
        const std::int32_t other = face(in);
        const double reach = length(in);
        face_level("grow", true, -1, 1, [&] { return grow(tri, other, reach); });
        return;
    }
    case 11: {
        const std::uint32_t tri = triangle(in);
        const auto other = static_cast<std::uint32_t>(face(in));
        if (in.ConsumeBool()) face_level("snap", true, -1, 1, [&] { return snap(tri, other); });
        else face_level("tangent", true, -1, 1, [&] { return tangent(tri, other); });
        return;
    }
    case 12: {
        const std::uint32_t tri = triangle(in);
        const double diameter = length(in);
        const std::int32_t all = in.ConsumeIntegral<std::int32_t>();
        face_level("resize", true, -1, 1, [&] { return resize(tri, diameter, all); });
        return;
    }
    case 13: {
        const std::uint32_t tri = triangle(in);
        face_level("fit_orig", true, -1, 1, [&] { return fit_orig(tri); });
        return;
    }
    case 14: {
        const std::uint32_t tri = triangle(in);
        std::int32_t r = 0;
        face_level("tidy", false, -1, 3, [&] { return r = tidy(tri); });
        if (r > 0) {
            const double* info = tidy_info_ptr();
            double listed = 0;
            for (std::int32_t i = 0; i < r; ++i) listed += info[5 * i + 4];
            expect(listed == tidy_tris_len(), "tidy rows and their triangles disagree");
        }
        return;
    }
    case 15: {
        const std::uint32_t tri = triangle(in);
        const std::uint32_t row = in.ConsumeBool() ? in.ConsumeIntegralInRange(0u, 3u) : in.ConsumeIntegral<std::uint32_t>();
        face_level("tidy_apply", true, -1, 1, [&] { return tidy_apply(tri, row); });
        return;
    }
    case 16: {
        const std::uint32_t tri = triangle(in);
        std::int32_t r = 0;
        face_level("bore", false, -1, std::numeric_limits<std::int32_t>::max(), [&] { return r = bore(tri); });
        if (r > 0) {
            const double* v = bore_ptr();
            expect(v[0] > 0 && v[1] >= 0 && (v[2] == 0 || v[2] == 1), "bore numbers");
        }
        return;
    }
    case 17: {
        const std::uint32_t tri = triangle(in);
        const std::int32_t all = in.ConsumeIntegral<std::int32_t>();
        std::int32_t r = 0;
        face_level("bore_geo", false, -1, std::numeric_limits<std::int32_t>::max(), [&] { return r = bore_geo(tri, all); });
        if (r > 0) {
            const double* v = bore_ptr();
            double listed = 0;
            for (std::int32_t i = 0; i < r; ++i) listed += v[8 * i + 7];
            expect(listed == sel_len(), "bore_geo rows and their triangles disagree");
        }
        return;
    }
    case 18: {
        const std::uint32_t tri = triangle(in);
        std::int32_t r = 0;
        face_level("element", false, -1, std::numeric_limits<std::int32_t>::max(), [&] { return r = element(tri); });
        if (r > 0) {
            const double* v = bore_ptr();
            for (std::int32_t i = 0; i < r; ++i)
                expect(v[3 * i] >= 0 && v[3 * i] < check_len(), "element lists a face past the slots");
        }
        return;
    }
    case 19: {
        // The thread operations change no model: each leaves the STEP text and history alone.
        const std::uint32_t tri = triangle(in);
        const std::uint32_t history = undo_len();
        const std::uint32_t step = step_hash();
        switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0: face_level("thread_info", false, -1, 1, [&] { return thread_info(tri); }); break;
        case 1: {
            const std::uint32_t kind = in.ConsumeIntegralInRange(0u, 2u);
            const double diameter = length(in);
            const double pitch = length(in);
            face_level("thread_norm", false, -1, 1, [&] { return thread_norm(tri, kind, diameter, pitch); });
            break;
        }
        default:
            face_level("rethread", false, -1, std::numeric_limits<std::int32_t>::max(), [&] { return rethread(tri); });
        }
        expect(undo_len() == history && step_hash() == step, "a thread operation changed the model");
        return;
    }
    case 20: {
        const std::uint32_t tri = triangle(in);
        if (in.ConsumeBool()) {
            const std::uint32_t mode = in.ConsumeBool() ? in.ConsumeIntegralInRange(0u, 1u) : in.ConsumeIntegral<std::uint32_t>();
            face_level("remodel", true, -1, 1, [&] { return remodel(tri, mode); });
            return;
        }
        const double tol_mm = length(in);
        const double angle = in.PickValueInArray({1.0, 5.0, 0.0, -1.0, nan, inf});
        const std::int32_t f = in.ConsumeBool() ? in.PickValueInArray({0x01, 0x2F, 0x3F}) : in.ConsumeIntegral<std::int32_t>();
        const std::int32_t keep = in.ConsumeIntegralInRange(0, 1);
        const double limit = length(in);
        const std::uint32_t rings = in.ConsumeBool() ? in.ConsumeIntegralInRange(0u, 7u) : in.ConsumeIntegral<std::uint32_t>();
        face_level("recognise", true, -1, 1, [&] { return recognise(tri, tol_mm, angle, f, keep, limit, rings); });
        return;
    }
    case 21: {
        // A line of mesh edges: null with any count, empty, or a few (triangle, edge number) pairs.
        const std::uint32_t pairs = in.ConsumeIntegralInRange(0u, 12u);
        std::vector<std::uint32_t> edges(2 * pairs);
        for (std::uint32_t i = 0; i < pairs; ++i) {
            edges[2 * i] = triangle(in);
            edges[2 * i + 1] = in.ConsumeBool() ? in.ConsumeIntegralInRange(0u, 4u) : in.ConsumeIntegral<std::uint32_t>();
        }
        const bool null = in.ConsumeBool();
        const std::uint32_t count = null ? in.PickValueInArray({0u, 1u, 0x80000000u, 0xFFFFFFFFu}) : pairs;
        const std::uint32_t* list = null ? nullptr : edges.data();
        if (in.ConsumeBool()) {
            std::int32_t r = 0;
            face_level("cut", true, -1, 1, [&] { return r = cut(list, count); });
            if (null && count > 0) expect(r == -1, "cut took a null list");
            return;
        }
        const std::uint32_t history = undo_len();
        const std::uint32_t step = step_hash();
        const std::int32_t r = extend(list, count);
        trace("extend %u -> %d\n", count, r);
        if (r == -2) return fault_seen("extend");
        if (null && count > 0) expect(r == -1, "extend took a null list");
        expect(r >= -1, "extend");
        expect(undo_len() == history && step_hash() == step, "extend changed the model");
        return;
    }
    case 22: {
        if (in.ConsumeBool()) {
            const std::uint32_t tri = triangle(in);
            const std::uint32_t k = in.ConsumeBool() ? in.ConsumeIntegralInRange(0u, 4u) : in.ConsumeIntegral<std::uint32_t>();
            const std::uint32_t end = in.ConsumeIntegralInRange(0u, 2u);
            face_level("extend_apply", true, -1, 1, [&] { return extend_apply(tri, k, end); });
            return;
        }
        const std::int32_t r = lines();
        trace("lines -> %d\n", r);
        if (r == -2) return fault_seen("lines");
        if (known.model) expect((r == -1) == !*known.model, "lines and the model disagree");
        expect(r >= -1, "lines");
        return;
    }
    default:
        return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    converts_left = kMaxConverts;
    load(in);
    fuzz::read_getters(known.committed);
    for (std::size_t i = 0; i < kMaxCalls && in.remaining_bytes() > 0; ++i) {
        call_one(in);
        fuzz::read_getters(known.committed);
    }
    return 0;
}
