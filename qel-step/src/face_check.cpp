#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <limits>
#include <numbers>
#include <type_traits>

#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/step/check.hpp"
#include "qel/step/face_domain.hpp"

namespace qel::step {

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;

using VertexId = FaceCheckScratch::VertexId;
using Sample = FaceCheckScratch::Sample;
using Segment = FaceCheckScratch::Segment;

// Scales that turn the raw parameters into lengths; nothing for the kinds
// that are not checked.
std::optional<Vec2> uv_scales(const Surface& surface) {
    return std::visit(
        [](const auto& s) -> std::optional<Vec2> {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, Plane>) return Vec2{1, 1};
            else if constexpr (std::is_same_v<S, Cylinder>) return Vec2{s.r, 1};
            else if constexpr (std::is_same_v<S, Cone>) return Vec2{std::max(std::fabs(s.r), 1e-9), 1};
            else if constexpr (std::is_same_v<S, Torus>) return Vec2{s.major, s.minor};
            else if constexpr (std::is_same_v<S, Sphere>) return Vec2{s.r, s.r};
            else if constexpr (std::is_same_v<S, HeightField>) return Vec2{s.u[1], s.v[1]};
            else return std::nullopt;
        },
        surface);
}

// Samples per edge: one for a line, eight per spline span, and for circles
// and arcs enough that each chord stays within 0.1 tol of the curve.
std::size_t sample_count(const Curve& curve, double tol) {
    return visit(
        [&](const auto& c) -> std::size_t {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, Line>) {
                return 1;
            } else if constexpr (std::is_same_v<C, Spline>) {
                if (c.poles.size() < 4) fault("spline with fewer than four poles");
                return 8 * (c.poles.size() - 3);
            } else {
                double sweep = two_pi;
                if constexpr (std::is_same_v<C, Arc>) sweep = std::fabs(c.sweep);
                double cosine = std::max(1.0 - 0.1 * tol / c.r, -1.0);
                if (std::isnan(cosine)) cosine = -1.0;
                const std::size_t n = qel::saturating_cast<std::size_t>(std::ceil(sweep / (2.0 * std::acos(cosine))));
                return std::clamp<std::size_t>(n, 8, 4096);
            }
        },
        curve);
}

double point_segment_distance(const Vec2& p, const Vec2& a, const Vec2& b) {
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p[0] - (a[0] + t * dx), p[1] - (a[1] + t * dy));
}

double segment_distance(const Segment& a, const Segment& b) {
    if (segments_cross(a.start, a.end, b.start, b.end)) return 0.0;
    double d = point_segment_distance(a.start, b.start, b.end);
    d = std::fmin(d, point_segment_distance(a.end, b.start, b.end));
    d = std::fmin(d, point_segment_distance(b.start, a.start, a.end));
    return std::fmin(d, point_segment_distance(b.end, a.start, a.end));
}

// True when the boxes of the two segments lie apart on some axis by enough
// that every distance segment_distance computes exceeds `margin` whatever its
// rounding: each is a hypot at least as large as its gap along that axis. The
// room of 1e-12 covers rounding errors of a few units of 2^-53 of the largest
// coordinate and of hypot's last place. Coordinates that are not finite give false.
bool boxes_apart(const Segment& a, const Segment& b, double margin) {
    const double size = std::fabs(a.start[0]) + std::fabs(a.start[1]) + std::fabs(a.end[0]) + std::fabs(a.end[1]) +
                        std::fabs(b.start[0]) + std::fabs(b.start[1]) + std::fabs(b.end[0]) + std::fabs(b.end[1]);
    if (!(size <= std::numeric_limits<double>::max())) return false;
    const double room = margin * (1 + 1e-12) + 1e-12 * size;
    for (int k = 0; k < 2; ++k) {
        const double a_low = std::min(a.start[k], a.end[k]), a_high = std::max(a.start[k], a.end[k]);
        const double b_low = std::min(b.start[k], b.end[k]), b_high = std::max(b.start[k], b.end[k]);
        if (b_low - a_high > room || a_low - b_high > room) return true;
    }
    return false;
}

// margin > segment_distance(a, b), without the distances when the boxes
// alone show them to be larger.
bool within_margin(const Segment& a, const Segment& b, double margin) {
    if (boxes_apart(a, b, margin)) return segments_cross(a.start, a.end, b.start, b.end) && margin > 0.0;
    return margin > segment_distance(a, b);
}

double low_u(const Segment& s) { return std::fmin(s.start[0], s.end[0]); }
double high_u(const Segment& s) { return std::fmax(s.start[0], s.end[0]); }

constexpr std::size_t kGridFrom = 256;  // faces with fewer segments are swept along u alone
// Faces with at least this many segments spread their work when they can: a plate's cap with hundreds of holes.
constexpr std::size_t kSpreadFrom = 4096;
constexpr std::size_t kSearchStep = 256;  // segments searched between looks at the other parts

// Parts of n items, each of at least a few thousand, at most 64.
std::size_t part_count(std::size_t n) { return std::clamp<std::size_t>(n / 2048, 1, 64); }

struct GridAnswer {
    bool used = false;                                          // false: sweep along u instead
    std::optional<std::pair<std::size_t, std::size_t>> pair;  // the first pair the sweep would report
};

// The pair (i, j) the sweep along u would report first, found through a grid
// of cells over (u, v): the smallest i that has one, with its smallest j. The
// sweep pairs a segment with every later one whose u range it reaches, which
// on a face with many holes in a row is the whole row; here it meets only the
// segments of the cells its box, widened by far more than any margin the
// distance test allows, covers. Pairs whose boxes lie farther apart are
// passed over: boxes apart cannot cross. Faces that are small or carry a
// coordinate that is not finite are left to the sweep.
template <class Meets>
GridAnswer grid_first_pair(const std::vector<Segment>& segments, double margin, FaceCheckScratch& scratch,
                           Meets meets) {
    scratch.cell_start.clear();
    scratch.cell_items.clear();
    const std::size_t n = segments.size();
    if (n < kGridFrom) return {};
    double lo[2] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    double hi[2] = {-lo[0], -lo[1]};
    double largest = 0, lengths = 0;
    for (const Segment& s : segments) {
        for (int k = 0; k < 2; ++k)
            for (const double x : {s.start[k], s.end[k]}) {
                if (!std::isfinite(x)) return {};
                lo[k] = std::min(lo[k], x);
                hi[k] = std::max(hi[k], x);
                largest = std::max(largest, std::fabs(x));
            }
        lengths += std::max(std::fabs(s.end[0] - s.start[0]), std::fabs(s.end[1] - s.start[1]));
    }
    // Twice the widest room boxes_apart leaves a pair, whose size is at most
    // eight coordinates.
    const double pad = 2 * (margin * (1 + 1e-12) + 8e-12 * largest) + 1e-300;
    double cell = std::max({2 * lengths / static_cast<double>(n), pad, 1e-300});
    const auto count_of = [&](int k) {
        return static_cast<std::size_t>(std::min((hi[k] - lo[k]) / cell, 1e9)) + 1;
    };
    while (static_cast<double>(count_of(0)) * static_cast<double>(count_of(1)) > 4.0 * static_cast<double>(n))
        cell *= 2;
    const std::size_t nu = count_of(0), nv = count_of(1);
    const auto index = [&](int k, double x) {
        const double at = std::floor((x - lo[k]) / cell);
        const std::size_t top = k == 0 ? nu - 1 : nv - 1;
        return at <= 0 ? std::size_t{0} : std::min(static_cast<std::size_t>(at), top);
    };
    struct Range {
        std::size_t u0, u1, v0, v1;
    };
    const auto range = [&](const Segment& s, double widen) {
        return Range{index(0, std::min(s.start[0], s.end[0]) - widen), index(0, std::max(s.start[0], s.end[0]) + widen),
                     index(1, std::min(s.start[1], s.end[1]) - widen), index(1, std::max(s.start[1], s.end[1]) + widen)};
    };
    std::vector<std::size_t>& start = scratch.cell_start;
    std::vector<std::size_t>& items = scratch.cell_items;
    start.assign(nu * nv + 1, 0);
    for (const Segment& s : segments) {
        const Range r = range(s, 0);
        for (std::size_t u = r.u0; u <= r.u1; ++u)
            for (std::size_t v = r.v0; v <= r.v1; ++v) ++start[u * nv + v + 1];
    }
    for (std::size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
    items.resize(start.back());
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
        const Range r = range(segments[i], 0);
        for (std::size_t u = r.u0; u <= r.u1; ++u)
            for (std::size_t v = r.v0; v <= r.v1; ++v) items[fill[u * nv + v]++] = i;
    }
    // The first pair of segments i0 <= i < i1.
    const auto first_pair = [&](std::size_t i0, std::size_t i1) -> std::optional<std::pair<std::size_t, std::size_t>> {
        for (std::size_t i = i0; i < i1; ++i) {
            const Segment& a = segments[i];
            const double reach = high_u(a) + margin;
            const Range r = range(a, pad);
            std::optional<std::size_t> best;
            for (std::size_t u = r.u0; u <= r.u1; ++u)
                for (std::size_t v = r.v0; v <= r.v1; ++v) {
                    const auto first = items.begin() + static_cast<std::ptrdiff_t>(start[u * nv + v]);
                    const auto last = items.begin() + static_cast<std::ptrdiff_t>(start[u * nv + v + 1]);
                    for (auto it = std::upper_bound(first, last, i); it != last; ++it) {
                        const std::size_t j = *it;
                        if (best && j >= *best) break;
                        const Segment& b = segments[j];
                        if (low_u(b) > reach) break;  // so are the later ones of the cell, sorted by low u
                        if (meets(a, b)) best = j;
                    }
                }
            if (best) return std::pair{i, *best};
        }
        return std::nullopt;
    };
    GridAnswer out{true, std::nullopt};
    if (!scratch.spread || n < kSpreadFrom) {
        out.pair = first_pair(0, n);
        return out;
    }
    // Each part of the i range finds its own first pair; the answer is that
    // of the first part with one. A part gives up once an earlier one has found.
    const std::size_t parts = part_count(n);
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> found(parts);
    std::atomic<std::size_t> first_found{parts};
    scratch.spread(parts, [&](std::size_t k) {
        const std::size_t i0 = n * k / parts, i1 = n * (k + 1) / parts;
        for (std::size_t at = i0; at < i1 && first_found.load(std::memory_order_relaxed) > k; at += kSearchStep) {
            found[k] = first_pair(at, std::min(at + kSearchStep, i1));
            if (!found[k]) continue;
            std::size_t was = first_found.load(std::memory_order_relaxed);
            while (k < was && !first_found.compare_exchange_weak(was, k, std::memory_order_relaxed)) {
            }
            return;
        }
    });
    for (const auto& f : found)
        if (f) {
            out.pair = f;
            break;
        }
    return out;
}

bool share_vertex(const Segment& a, const Segment& b) {
    for (const VertexId& x : {a.start_vertex, a.end_vertex})
        for (const VertexId& y : {b.start_vertex, b.end_vertex})
            if (x && y && *x == *y) return true;
    return false;
}

}  // namespace

std::optional<Crossing> check_face(const Brep& brep, const Face& face, double tol) {
    FaceCheckScratch scratch;
    return check_face(brep, face, tol, scratch);
}

std::optional<Crossing> check_face(const Brep& brep, const Face& face, double tol, FaceCheckScratch& scratch) {
    const std::optional<Vec2> scales = uv_scales(face.surface);
    if (!scales) return std::nullopt;
    const double su = (*scales)[0], sv = (*scales)[1];
    const SurfaceKind kind = kind_of(face.surface);
    const bool flat = kind == SurfaceKind::Plane || kind == SurfaceKind::HeightField;
    const Frame frame = face_frame(brep, face);

    // Loop l's polyline is appended to `samples` from `begin` on, and its
    // segments to `segments`.
    const auto sample_loop = [&](std::size_t l, std::vector<Sample>& samples, std::vector<Segment>& segments) {
        const std::size_t begin = samples.size();
        // Raw (u,v) of a point, unwrapped against the loop's previous sample and scaled.
        const auto scaled_uv = [&](const Vec3& p) {
            Vec2 uv = face_uv(face.surface, frame, p);
            if (samples.size() > begin && !flat) {
                uv[0] = unwrap_near(uv[0], samples.back().uv[0] / su, two_pi);
                if (kind == SurfaceKind::Torus) uv[1] = unwrap_near(uv[1], samples.back().uv[1] / sv, two_pi);
            }
            return Vec2{uv[0] * su, uv[1] * sv};
        };
        const Loop& loop = face.loops[l];
        for (const EdgeUse& use : loop) {
            const Edge& edge = qel::at(brep.edges, use.edge);
            const std::size_t n = sample_count(edge.curve, tol);
            const std::uint64_t start = use_start(edge, use);
            bool first = true;
            for_each_use_point(brep, use, n, [&](const Vec3& pt) {
                const bool k0 = first;
                first = false;
                const Vec2 uv = scaled_uv(pt);
                // hypot is within a unit of its last place of at least either
                // argument, so a step of 2 tol along one axis is not close
                // without calling it.
                if (k0 && samples.size() > begin) {
                    const double du = uv[0] - samples.back().uv[0], dv = uv[1] - samples.back().uv[1];
                    if (std::fabs(du) < 2 * tol && std::fabs(dv) < 2 * tol && std::hypot(du, dv) < tol) return;
                }
                samples.push_back({uv, k0 ? VertexId{start} : VertexId{}});
            });
        }
        if (samples.size() > begin) {
            const Edge& first = qel::at(brep.edges, loop.front().edge);
            const Vec3& p = qel::at(brep.vertices, use_start(first, loop.front()));
            const Sample closing{scaled_uv(p), samples[begin].vertex};
            samples.push_back(closing);
        }
        for (std::size_t i = begin; i + 1 < samples.size(); ++i)
            segments.push_back({samples[i].vertex, l, i - begin, samples[i].uv, samples[i + 1].uv, samples[i + 1].vertex});
    };

    std::vector<Segment>& segments = scratch.segments;
    scratch.samples.clear();
    segments.clear();
    // The samples to come, about, loop by loop: an edge gives its sample count.
    std::size_t count = 0;
    std::vector<std::size_t> loop_samples;
    if (scratch.spread && face.loops.size() >= 2)
        for (const Loop& loop : face.loops) {
            std::size_t m = 0;
            for (const EdgeUse& use : loop) m += sample_count(qel::at(brep.edges, use.edge).curve, tol);
            loop_samples.push_back(m);
            count += m;
        }
    // By low u; equal ones stay in boundary order, which is (loop, index)
    // order. A stable sort: the plain sort's unguarded insertion stepped
    // before the start of the range on a face of a filleted fuse cap and
    // corrupted the heap; the merge stays inside it whatever the keys.
    const auto before = [&](const Segment& a, const Segment& b) {
        const auto order = qel::total_cmp(low_u(a), low_u(b));
        if (order != 0) return order < 0;
        return a.loop != b.loop ? a.loop < b.loop : a.index < b.index;
    };
    if (count < kSpreadFrom) {
        for (std::size_t l = 0; l < face.loops.size(); ++l) sample_loop(l, scratch.samples, segments);
        std::stable_sort(segments.begin(), segments.end(), before);
    } else {
        // Parts of the loops, each sampled and sorted on its own, then merged.
        // No two segments share (loop, index), so the order is total and the
        // merges give the sequence one sort of them all gives.
        const std::size_t loops = face.loops.size();
        const std::size_t parts = std::min(loops, part_count(count));
        // The parts' storage is reserved here, on the calling thread, so that
        // it comes from this thread's heap rather than growing the workers'.
        std::vector<std::vector<Segment>> part_segments(parts);
        std::vector<std::vector<Sample>> part_samples(parts);
        for (std::size_t k = 0; k < parts; ++k) {
            std::size_t all = 0, most = 0;
            for (std::size_t l = loops * k / parts; l < loops * (k + 1) / parts; ++l) {
                all += loop_samples[l] + 1;
                most = std::max(most, loop_samples[l] + 1);
            }
            part_segments[k].reserve(all);
            part_samples[k].reserve(most);
        }
        scratch.spread(parts, [&](std::size_t k) {
            std::vector<Sample>& samples = part_samples[k];
            for (std::size_t l = loops * k / parts; l < loops * (k + 1) / parts; ++l) {
                samples.clear();
                sample_loop(l, samples, part_segments[k]);
            }
            std::stable_sort(part_segments[k].begin(), part_segments[k].end(), before);
        });
        // The sorted parts are merged in pairs, round after round, the merges of
        // a round side by side; the last two are merged here. The storage of
        // each round is reserved on the calling thread, as the parts' was.
        while (part_segments.size() > 2) {
            const std::size_t pairs = part_segments.size() / 2;
            std::vector<std::vector<Segment>> merged(pairs);
            for (std::size_t k = 0; k < pairs; ++k)
                merged[k].reserve(part_segments[2 * k].size() + part_segments[2 * k + 1].size());
            scratch.spread(pairs, [&](std::size_t k) {
                const std::vector<Segment>& a = part_segments[2 * k];
                const std::vector<Segment>& b = part_segments[2 * k + 1];
                std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(merged[k]), before);
            });
            if (part_segments.size() % 2 == 1) merged.push_back(std::move(part_segments.back()));
            part_segments = std::move(merged);
        }
        const std::vector<Segment>& left = part_segments[0];
        if (part_segments.size() == 1) {
            segments.assign(left.begin(), left.end());
        } else {
            const std::vector<Segment>& right = part_segments[1];
            segments.reserve(left.size() + right.size());
            std::merge(left.begin(), left.end(), right.begin(), right.end(), std::back_inserter(segments), before);
        }
    }
    if (segments.empty()) return std::nullopt;

    const double margin = 0.005 * tol;
    // Whether the pair (i, j), j after i, is one the check reports.
    const auto meets = [&](const Segment& a, const Segment& b) {
        if (a.loop == b.loop) {
            const std::size_t gap = a.index > b.index ? a.index - b.index : b.index - a.index;
            if (gap < 2) return false;
        } else if (!flat) {
            return false;
        }
        return !share_vertex(a, b) && within_margin(a, b, margin);
    };
    if (const GridAnswer grid = grid_first_pair(segments, margin, scratch, meets); grid.used) {
        if (!grid.pair) return std::nullopt;
        const Segment& a = segments[grid.pair->first];
        const Segment& b = segments[grid.pair->second];
        return Crossing{a.start_vertex, a.end_vertex, b.start_vertex, b.end_vertex};
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& a = segments[i];
        const double reach = high_u(a) + margin;
        for (std::size_t j = i + 1; j < segments.size(); ++j) {
            const Segment& b = segments[j];
            if (low_u(b) > reach) break;
            if (meets(a, b)) return Crossing{a.start_vertex, a.end_vertex, b.start_vertex, b.end_vertex};
        }
    }
    return std::nullopt;
}

}  // namespace qel::step
