// Cosmetic-thread measurement. For each thread-facet group: the screw fit of
// thread detection; the axis squared to a coordinate axis when it is within 2
// degrees of one (and its point refitted for that direction); the point moved
// onto a coaxial cylinder face that continues the thread; then the radial band
// of the group's nodes, the profile over one pitch in 96 bins, the radii, the
// sense, the axial extent, the chamfer lines at both ends, the end cones that
// pin nodes, and the rim nodes of triangles that reach well past the thread.
// Nothing in the model changes.
#include "qel/core/sorting.hpp"
#include "qel/facet/thread/cosmetic_thread.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <string>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/linalg.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/thread/thread_detect.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr double kSquareCos = 0.9993908270190958;  // cos 2 degrees: an axis this close is squared
constexpr double kMinResidualThreshold = 1e-4;     // residual threshold floor of the point refit
constexpr double kParallelSine = 0.001;            // a cylinder axis this close is coaxial
constexpr double kCylinderTols = 10;               // a coaxial cylinder within this many tol moves the axis
constexpr int kBins = 96;                          // profile bins over one pitch
constexpr double kMinTurns = 1.5;                  // pitches of profile nodes a thread needs
constexpr std::size_t kMinLinePoints = 6;          // points a chamfer or end-cone line needs
constexpr double kMinTaper = 0.1;                  // flatter lines are no chamfer

const char* const kEndNames[2] = {"start", "end"};

double median_or_zero(std::vector<double> v) { return upper_median(v).value_or(0); }

// Axial coordinate and radius of p about the thread.
struct ZR {
    double z = 0;
    double r = 0;
};
ZR zr_of(const ThreadRecord& t, const Vec3& p) {
    const Vec3 d = step::sub(p, t.origin);
    const double z = step::dot(d, t.axis);
    return {z, step::norm(step::sub(d, step::scale(t.axis, z)))};
}

// Ordinary least squares radius = r + taper z with the worst deviation.
struct LineFit {
    double r = 0;
    double taper = 0;
    double worst = 0;
};
std::optional<LineFit> fit_line(std::span<const ZR> pts) {
    const LineSums sums = line_sums(pts, [](const ZR& p) { return p.z; }, [](const ZR& p) { return p.r; });
    if (sums.sxx < 1e-12) return std::nullopt;
    LineFit f;
    f.taper = sums.sxy / sums.sxx;
    f.r = sums.ym - f.taper * sums.xm;
    for (const ZR& p : pts) f.worst = std::fmax(f.worst, std::abs(f.r + f.taper * p.z - p.r));
    return f;
}

// A fitted axis within 2 degrees of a coordinate axis becomes that axis
// and its point is refitted for it, twice, the second time without outliers.
void square_axis(const Provider& provider, std::span<const Id> group, ThreadRecord& t) {
    Vec3 cand{0, 0, 0};
    bool found = false;
    for (std::size_t i = 0; i < 3 && !found; ++i)
        if (std::abs(t.axis[i]) >= kSquareCos) {
            cand[i] = t.axis[i] < 0 ? -1.0 : 1.0;
            found = true;
        }
    if (!found || cand == t.axis) return;
    std::vector<FaceRecord> records;
    std::vector<ScrewSample> samples;
    for (const Id f : group) {
        const ProviderFace& face = provider_face(provider, f);
        records.push_back({face.centroid, face.normal, face.area});
        samples.push_back({face.centroid, face.normal, 1.0});
    }
    if (step::dot(cand, t.axis) < 0) cand = step::scale(cand, -1);
    const double k = t.pitch / (2 * std::numbers::pi);
    const std::optional<Vec3> p1 = fit_axis_point(records, cand, k);
    if (!p1) return;
    const std::vector<double> res = screw_residuals(Helix{*p1, cand, t.pitch}, samples);
    const double threshold = std::max(3 * median_or_zero(res), kMinResidualThreshold);
    std::vector<FaceRecord> kept;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (res[i] <= threshold) kept.push_back(records[i]);
    const std::optional<Vec3> p2 = fit_axis_point(kept, cand, k);
    t.origin = p2 ? *p2 : *p1;
    t.axis = cand;
}

std::vector<Id> group_nodes(const Polyhedron& model, std::span<const Id> group) {
    std::vector<Id> nodes;
    for (const Id f : group) {
        const std::vector<Id> n = face_nodes(model, f);
        nodes.insert(nodes.end(), n.begin(), n.end());
    }
    sort_distinct(nodes);
    return nodes;
}

// The 96 bin values: median radius per bin, empty bins from their nearest
// filled neighbour (the one ahead on a tie).
std::vector<double> profile_bins(std::span<const std::pair<double, double>> samples, double ap) {
    std::vector<std::vector<double>> radii(kBins);
    for (const auto& [phase, r] : samples) {
        const int b = std::clamp(saturating_cast<int>(std::floor(phase / ap * kBins)), 0, kBins - 1);
        radii[static_cast<std::size_t>(b)].push_back(r);
    }
    std::vector<double> bins(kBins, 0);
    for (int b = 0; b < kBins; ++b) {
        for (int k = 0; k < kBins; ++k) {
            const auto ahead = static_cast<std::size_t>((b + k) % kBins);
            const auto behind = static_cast<std::size_t>(((b - k) % kBins + kBins) % kBins);
            if (!radii[ahead].empty()) {
                bins[static_cast<std::size_t>(b)] = median_or_zero(radii[ahead]);
                break;
            }
            if (!radii[behind].empty()) {
                bins[static_cast<std::size_t>(b)] = median_or_zero(radii[behind]);
                break;
            }
        }
    }
    return bins;
}

struct Measure {
    const Polyhedron& model;
    const CosmeticThread& thread;
    const std::vector<Id>& band;
    double tol;
    bool trace;
};

// At one end (0 start, 1 end): the chamfer line of the nodes cut below
// the profile, when it is steep, straight and meets the thread.
std::optional<ChamferLine> chamfer_at(const Measure& m, int end, double depth, double mid) {
    const ThreadRecord& t = m.thread.record;
    const double ap = std::abs(t.pitch);
    const double cut_min = std::max(0.25 * depth, 2 * m.tol);
    std::vector<ZR> pts;
    for (const Id v : m.band) {
        const ZR p = zr_of(t, m.model.vertices[v]);
        if ((end == 0) != (p.z < mid)) continue;
        const double prof = bin_radius_at(m.thread.bins, ap, helix_coords(Helix{t.origin, t.axis, t.pitch},
                                                                          m.model.vertices[v]).phase);
        const double cut = t.internal ? p.r - prof : prof - p.r;
        if (cut > cut_min) pts.push_back(p);
    }
    if (pts.size() < kMinLinePoints) return std::nullopt;
    const std::optional<LineFit> f = fit_line(pts);
    if (!f) return std::nullopt;
    if (m.trace)
        trace_out(std::string("  chamfer ") + kEndNames[end] + ": " + std::to_string(pts.size()) + " nodes, slope " +
                  fixed_text(f->taper, 3) + ", worst " + fixed_text(f->worst * 10, 4) + " mm");
    const double big_r = t.internal ? t.r_min : t.r_max;
    const double zc = (big_r - f->r) / f->taper;
    const bool rising = f->taper > 0;
    const bool sign_ok = (end == 0) == (t.internal ? !rising : rising);
    const bool meets = sign_ok && (end == 0 ? zc <= t.z_min + ap : zc >= t.z_max - ap);
    if (m.trace)
        trace_out("    meets the thread at z " + fixed_text(zc * 10, 3) + " mm, at its end " +
                  (meets ? "true" : "false"));
    if (std::abs(f->taper) >= kMinTaper && f->worst <= 2 * m.tol && meets) return ChamferLine{f->r, f->taper};
    return std::nullopt;
}

// At one end: the band nodes on the line of the end faces' nodes when
// those make a steep, straight cone.
void pin_end_cone(const Measure& m, int end, double mid, const std::vector<char>& in_band, std::vector<char>& pinned) {
    const ThreadRecord& t = m.thread.record;
    std::vector<Id> nodes;
    for (Id f = 0; f < m.model.faces.size(); ++f) {
        if (!m.model.faces[f]) continue;
        const std::vector<Id> fn = face_nodes(m.model, f);
        if (fn.empty()) continue;
        bool band = false, outside = false;
        double zsum = 0;
        for (const Id v : fn) {
            const ZR p = zr_of(t, m.model.vertices[v]);
            band = band || in_band[v];
            outside = outside || p.r < t.r_min - m.tol || p.r > t.r_max + m.tol;
            zsum += p.z;
        }
        const bool side = zsum / static_cast<double>(fn.size()) < mid;
        if (band && outside && side == (end == 0)) nodes.insert(nodes.end(), fn.begin(), fn.end());
    }
    sort_distinct(nodes);
    if (nodes.size() < kMinLinePoints) return;
    std::vector<ZR> pts;
    for (const Id v : nodes) pts.push_back(zr_of(t, m.model.vertices[v]));
    const std::optional<LineFit> f = fit_line(pts);
    if (!f || std::abs(f->taper) < kMinTaper || f->worst > m.tol) return;
    std::size_t count = 0;
    for (const Id v : m.band) {
        const ZR p = zr_of(t, m.model.vertices[v]);
        if (std::abs(f->r + f->taper * p.z - p.r) <= f->worst + 0.1 * m.tol) {
            pinned[v] = 1;
            ++count;
        }
    }
    if (m.trace)
        trace_out(std::string("  cone at the ") + kEndNames[end] + " end: " + std::to_string(nodes.size()) +
                  " nodes, slope " + fixed_text(f->taper, 3) + ", worst " + fixed_text(f->worst * 10, 4) + " mm, " +
                  std::to_string(count) + " band nodes pinned");
}

std::optional<CosmeticThread> measure_group(const Polyhedron& model, const Provider& provider,
                                            std::span<const Id> group, double tol, bool trace,
                                            bool past_end_planes) {
    const std::optional<ThreadFit> fit = thread_of(provider, group, tol, past_end_planes);
    if (!fit) return std::nullopt;
    CosmeticThread out;
    ThreadRecord& t = out.record;
    t.origin = fit->origin;
    t.axis = fit->axis;
    t.pitch = fit->pitch;
    square_axis(provider, group, t);
    const double ap = std::abs(t.pitch);

    // The group's axial range; a coaxial cylinder that continues
    // the thread carries the axis.
    const std::vector<Id> nodes = group_nodes(model, group);
    double zg_lo = std::numeric_limits<double>::quiet_NaN(), zg_hi = zg_lo;
    for (const Id v : nodes) {
        const double z = zr_of(t, qel::at(model.vertices, v)).z;
        zg_lo = std::fmin(zg_lo, z);
        zg_hi = std::fmax(zg_hi, z);
    }
    std::optional<std::pair<double, Vec3>> best;
    for (Id f = 0; f < model.faces.size(); ++f) {
        const auto c = coaxial_cylinder(model, f, t, zg_lo, zg_hi, tol);
        if (c && (!best || total_less(c->first, best->first))) best = c;
    }
    if (best) {
        if (trace) trace_out("  axis onto a coaxial cylinder, " + fixed_text(best->first * 10, 4) + " mm off");
        t.origin = step::add(t.origin, best->second);
    }
    const Helix helix{t.origin, t.axis, t.pitch};

    // The radial band of quarter-pitch slices, its samples, the bins.
    std::map<std::int64_t, std::pair<double, double>> slices;
    for (const Id v : nodes) {
        const ZR p = zr_of(t, model.vertices[v]);
        const auto key = saturating_cast<std::int64_t>(std::floor(p.z / (0.25 * ap)));
        auto [it, fresh] = slices.try_emplace(key, p.r, p.r);
        if (!fresh) {
            it->second.first = std::fmin(it->second.first, p.r);
            it->second.second = std::fmax(it->second.second, p.r);
        }
    }
    std::vector<double> lows, highs;
    for (const auto& [key, lh] : slices) {
        lows.push_back(lh.first);
        highs.push_back(lh.second);
    }
    const double a = median_or_zero(lows), b = median_or_zero(highs);
    std::vector<Id> k_set;
    for (const Id v : nodes) {
        const ZR p = zr_of(t, model.vertices[v]);
        if (a - tol <= p.r && p.r <= b + tol) {
            out.samples.emplace_back(helix_coords(helix, model.vertices[v]).phase, p.r);
            k_set.push_back(v);
        }
    }
    out.bins = profile_bins(out.samples, ap);

    // Radii and the pitch test.
    t.r_min = *std::min_element(out.bins.begin(), out.bins.end());
    t.r_max = *std::max_element(out.bins.begin(), out.bins.end());
    if (!(ap <= t.r_max)) {
        if (trace)
            trace_out("cosmetic reject: pitch " + fixed_text(ap * 10, 3) + " mm on r " + fixed_text(t.r_max * 10, 3) +
                      " mm");
        return std::nullopt;
    }

    // The sense from the faces' normals against the radial direction, over
    // the faces within the profile's radii: where noise breaks the end faces
    // into small facets, the group runs on over them to the far wall of a
    // block, whose larger area would otherwise outvote the thread.
    double sense = 0;
    for (const Id f : group) {
        const ProviderFace& face = provider_face(provider, f);
        const Vec3 d = step::sub(face.centroid, t.origin);
        const Vec3 radial = step::sub(d, step::scale(t.axis, step::dot(d, t.axis)));
        const double r = step::norm(radial);
        if (r < t.r_min - tol || r > t.r_max + tol) continue;
        sense += face.area * step::dot(face.normal, step::unit_or_zero(radial));
    }
    t.internal = sense < 0;

    // The axial extent of the nodes on the profile.
    bool any = false;
    t.z_min = std::numeric_limits<double>::infinity();
    t.z_max = -t.z_min;
    for (std::size_t i = 0; i < k_set.size(); ++i) {
        const auto [phase, r] = out.samples[i];
        if (r < t.r_min - tol || r > t.r_max + tol || std::abs(r - bin_radius_at(out.bins, ap, phase)) > tol) continue;
        const double z = zr_of(t, model.vertices[k_set[i]]).z;
        t.z_min = std::fmin(t.z_min, z);
        t.z_max = std::fmax(t.z_max, z);
        any = true;
    }
    if (!any || (t.z_max - t.z_min) / ap < kMinTurns) return std::nullopt;

    // The band nodes of the whole model.
    std::vector<Id> band;
    std::vector<char> in_band(model.vertices.size(), 0);
    for (Id v = 0; v < model.vertices.size(); ++v) {
        const ZR p = zr_of(t, model.vertices[v]);
        if (p.z >= t.z_min - tol && p.z <= t.z_max + tol && p.r >= t.r_min - tol && p.r <= t.r_max + tol) {
            band.push_back(v);
            in_band[v] = 1;
        }
    }
    const double depth = t.r_max - t.r_min;
    const double mid = (t.z_min + t.z_max) * 0.5;
    const Measure m{model, out, band, tol, trace};

    // Chamfer lines, then end cones.
    for (int end = 0; end < 2; ++end)
        if (const auto c = chamfer_at(m, end, depth, mid)) out.chamfers.push_back(*c);
    std::vector<char> pinned(model.vertices.size(), 0);
    for (int end = 0; end < 2; ++end) pin_end_cone(m, end, mid, in_band, pinned);

    // Rim nodes, then the nodes to move.
    for (const Triangle& tri : model.triangles) {
        bool beyond = false;
        for (const Id v : tri) {
            const double z = zr_of(t, qel::at(model.vertices, v)).z;
            beyond = beyond || z < t.z_min - ap || z > t.z_max + ap;
        }
        if (!beyond) continue;
        for (const Id v : tri)
            if (in_band[v]) out.rim.insert(v);
    }
    for (const Id v : band)
        if (!pinned[v]) out.nodes.push_back(v);

    if (trace)
        trace_out("cosmetic thread: axis " + fixed_point_text(t.axis, 4) + " point " + fixed_point_text(step::scale(t.origin, 10), 3) +
                  " mm, pitch " + fixed_text(t.pitch * 10, 4) + " mm, r " + fixed_text(t.r_min * 10, 3) + ".." +
                  fixed_text(t.r_max * 10, 3) + " mm, " + (t.internal ? "internal" : "external") + ", z " +
                  fixed_text(t.z_min * 10, 2) + ".." + fixed_text(t.z_max * 10, 2) + " mm, " +
                  std::to_string(out.nodes.size()) + " nodes, " + std::to_string(out.chamfers.size()) + " chamfers");
    return out;
}

}  // namespace

std::optional<Vec3> fit_axis_point(std::span<const FaceRecord> records, const Vec3& axis, double k) {
    std::vector<std::vector<double>> a(3, std::vector<double>(3, 0.0));
    std::vector<double> b(3, 0.0);
    auto add_normal_row = [&](const Vec3& v, double w) {
        for (std::size_t i = 0; i < 3; ++i) {
            for (std::size_t j = 0; j < 3; ++j) a[i][j] += v[i] * v[j];
            b[i] += w * v[i];
        }
    };
    for (const FaceRecord& r : records) {
        const Vec3 v = step::cross(r.normal, axis);
        add_normal_row(v, step::dot(r.centroid, v) + k * step::dot(axis, r.normal));
    }
    add_normal_row(axis, 0);
    const auto x = solve_dense(a, b, 3);
    if (!x) return std::nullopt;
    return Vec3{(*x)[0], (*x)[1], (*x)[2]};
}

std::optional<std::pair<double, Vec3>> coaxial_cylinder(const Polyhedron& model, Id face, const ThreadRecord& t,
                                                        double z_lo, double z_hi, double tol) {
    const auto& f = model.faces.at(face);
    if (!f) return std::nullopt;
    const auto* cyl = std::get_if<step::Cylinder>(&f->surface);
    if (!cyl) return std::nullopt;
    const Vec3 ca = step::normalized(cyl->axis);
    if (!(step::norm(step::cross(t.axis, ca)) < kParallelSine)) return std::nullopt;
    double v = std::numeric_limits<double>::quiet_NaN(), w = v;
    for (const Id n : face_nodes(model, face)) {
        const double z = zr_of(t, qel::at(model.vertices, n)).z;
        v = std::fmin(v, z);
        w = std::fmax(w, z);
    }
    const double ap = std::abs(t.pitch);
    if (!(z_lo - ap > v || w > z_hi + ap)) return std::nullopt;
    const Vec3 d = step::sub(cyl->origin, t.origin);
    const Vec3 offset = step::sub(d, step::scale(t.axis, step::dot(d, t.axis)));
    const double dist = step::norm(offset);
    if (!(dist <= kCylinderTols * tol)) return std::nullopt;
    return std::pair{dist, offset};
}

double bin_radius_at(std::span<const double> bins, double abs_pitch, double phase) {
    const auto n = static_cast<std::int64_t>(bins.size());
    if (phase < 0) phase += abs_pitch;
    const double f = phase / abs_pitch * static_cast<double>(n) - 0.5;
    const double h = std::floor(f);
    const std::int64_t m = ((saturating_cast<std::int64_t>(h) % n) + n) % n;
    const double w = f - h;
    return (1 - w) * bins[static_cast<std::size_t>(m)] + w * bins[static_cast<std::size_t>((m + 1) % n)];
}

std::vector<CosmeticThread> cosmetic_thread(const Polyhedron& model, double tol, bool past_end_planes) {
    const Provider provider = build_provider(model);
    const bool trace = switch_on("QF_TRACE");
    std::vector<CosmeticThread> out;
    for (const std::vector<Id>& group : thread_facets(provider))
        if (auto t = measure_group(model, provider, group, tol, trace, past_end_planes)) out.push_back(std::move(*t));
    return out;
}

}  // namespace qel::facet
