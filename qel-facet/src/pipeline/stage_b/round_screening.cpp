// Round screening.
//
// Round finding sees a strip of narrow facets as a cylinder or cone whether the
// part was turned or is a polygonal prism, and torus finding hands over pieces
// of one blend fitted several times with slightly different tori. Before
// stage B writes rounds it screens them in six steps:
//  0. torus candidates and rounds whose facets slide along a pitched screw
//     motion are pieces of a helical sweep, not of a surface of revolution:
//     they leave their lists and their facets stay planes;
//  1. torus candidates that nearly coincide with another piece (a blend fitted
//     piecewise) leave the candidate list as scattered tori, and rounds lying
//     wholly on one of them go with them;
//  2. a round that bends away from its chord by no more than the tolerance
//     over its own sweep (noise on a flat patch read as a round of metres) is
//     no round: its facets stay planes;
//  3. every round is measured by the angle between neighbouring facets; one
//     with eight sides or fewer, or one much coarser than the model's finer
//     rounds, is a polygon and its facets stay planes;
//  4. when a good share of the rounds were polygons the whole model is
//     low-poly, and narrow rounds (under 10 degrees) stay planes as well;
//  5. rounds take over the thin unowned facets beside them that lie on them,
//     pass after pass, and grown rounds get their new axial extent.
// The model sagitta (how coarsely the fine rounds are faceted) comes out of
// step 3 for the later steps that judge facet rows.
#include "qel/facet/pipeline/stage_b/round_screening.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <set>
#include <unordered_map>
#include <variant>

#include "qel/core/env.hpp"
#include "qel/core/large_arrays.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/flatness.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/revolve/profile_tools.hpp"
#include "qel/facet/revolve/screw_motion.hpp"
#include "qel/facet/rounds/sweep_check.hpp"
#include "qel/facet/torus/find_tori.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr double kCoarseSagitta = 8;   // a coarse round's sagitta is over this many model sagittas
constexpr double kCoarseStep = 2;      // ... and its facet step over this many model steps
constexpr std::uint64_t kMaxCoarseSides = 64;  // rounds of more sides are never coarse
constexpr std::size_t kLowPolyCount = 10;      // fewest polygons of a low-poly model
constexpr double kLowPolyShare = 0.35;         // ... and their share of all screened rounds
constexpr double kNarrowSweep = 10;            // rounds narrower than this (degrees) stay planes when low-poly
constexpr double kClearScrewShare = 0.25;      // a screw's squared residuals against a pure turn's
constexpr double kPinnedAxisCos = 0.99;        // cos 8 deg: the axis each half of the samples gives again
constexpr double kPinnedPitchShare = 0.2;      // ... and the share of the pitch by which its pitch may differ
constexpr double kPinnedAxisMargin = 0.05;     // a second axis fitting within this share leaves the motion free
constexpr double kCoaxialShare = 0.1;          // a round's axis this share of its radius off a screw's axis is on it
constexpr std::size_t kCornerStretch = 65536;  // a torus candidate's sorted corners are numbered in stretches of this many
constexpr std::size_t kVertexStretch = 16384;  // ... and its vertices sampled in stretches of this many
constexpr std::size_t kSortPiece = 16384;      // ... and its corners and edges sorted in pieces of at least this many

// Real text without the ".0" of an integral value, as notes print a count.
std::string count_text(double x) {
    std::string text = real_text(x);
    if (text.size() > 2 && text.ends_with(".0")) text.resize(text.size() - 2);
    return text;
}

// Whether the torus lies within its carry tolerance of every vertex of every facet.
bool carries(const Provider& provider, const ScatteredTorus& torus, const Shape& round) {
    const Surface surface = torus.surface;
    for (const Id f : round.facets)
        for (const Vec3& p : provider_face(provider, f).vertices) {
            const std::optional<double> d = surface_distance(surface, p);
            if (!d || !(*d < torus.carry_tol)) return false;
        }
    return true;
}

// The samples of a screw-motion fit over a torus candidate's facets: every
// vertex inside the set (each edge at it shared by two facets of the set) with
// the area-weighted mean of the normals of the facets around it. A facet's own
// centroid and normal would not do on a candidate's broad patch: on a
// triangulated torus the velocity of the turn at a triangle's centroid leans
// out of the triangle's plane by up to half the facet angle, with a sign that
// follows the diagonals, and a least-squares fit can turn that lean into a
// pitched motion about another axis. Around an inner vertex the leans cancel.
std::vector<ScrewSample> inner_vertex_samples(const Provider& provider, const std::vector<Id>& facets) {
    using Key = std::array<double, 3>;
    // A candidate runs to a million facets, so the corners are sorted once by
    // position in a flat list (stably: the normals around a vertex add up in
    // facet order) and the edges are counted on vertex numbers, not in trees;
    // both sorts run on the workers, and so do the passes over the sorted
    // corners, each vertex judged on its own.
    std::size_t corner_count = 0;
    for (const Id f : facets) corner_count += provider_face(provider, f).vertices.size();
    std::vector<Key> keys;             // every corner, facet by facet
    std::vector<std::uint32_t> owner;  // the facet (its place in `facets`) of each corner
    std::vector<Vec3> pull;            // per facet: its normal times its area
    reserve_to_fill(keys, corner_count);
    reserve_to_fill(owner, corner_count);
    reserve_to_fill(pull, facets.size());
    for (std::uint32_t k = 0; k < facets.size(); ++k) {
        const ProviderFace& face = provider_face(provider, facets[k]);
        pull.push_back(scale(face.normal, face.area));
        for (const Vec3& p : face.vertices) {
            keys.push_back({p[0], p[1], p[2]});
            owner.push_back(k);
        }
    }
    std::vector<std::uint32_t> order(keys.size());
    for (std::uint32_t c = 0; c < order.size(); ++c) order[c] = c;
    parallel_stable_sort(order, [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; }, kSortPiece);
    // Vertex numbers ascend with the position, the first corner of each stands
    // for it: each stretch of the sorted corners counts the vertices that start
    // in it, and then numbers them from the count of the stretches before.
    const auto starts_vertex = [&](std::size_t i) { return i == 0 || keys[order[i - 1]] < keys[order[i]]; };
    const std::vector<std::size_t> counts =
        parallel_stretches(order.size(), kCornerStretch, [&](std::size_t from, std::size_t to) {
            std::size_t n = 0;
            for (std::size_t i = from; i < to; ++i) n += starts_vertex(i) ? 1 : 0;
            return n;
        });
    std::vector<std::size_t> before(counts.size() + 1, 0);
    for (std::size_t k = 0; k < counts.size(); ++k) before[k + 1] = before[k] + counts[k];
    std::vector<std::uint32_t> vertex(keys.size());
    std::vector<std::uint32_t> first(before.back());
    parallel_stretches(order.size(), kCornerStretch, [&](std::size_t from, std::size_t to) {
        std::size_t v = before[from / kCornerStretch];
        for (std::size_t i = from; i < to; ++i) {
            if (starts_vertex(i)) first[v++] = static_cast<std::uint32_t>(i);
            vertex[order[i]] = static_cast<std::uint32_t>(v - 1);
        }
        return true;
    });
    // Edges as (lower, higher) vertex numbers; a vertex of an edge not shared
    // by exactly two facets of the set is open.
    std::vector<std::uint64_t> edges;
    edges.reserve(keys.size());
    for (std::size_t c = 0, start = 0; c < keys.size(); ++c) {
        const bool last = c + 1 == keys.size() || owner[c + 1] != owner[c];
        const std::size_t next = last ? start : c + 1;
        const std::uint64_t a = vertex[c], b = vertex[next];
        edges.push_back(std::min(a, b) << 32 | std::max(a, b));
        if (last) start = c + 1;
    }
    parallel_stable_sort(edges, std::less<>(), kSortPiece);
    std::vector<bool> open(first.size(), false);
    for (std::size_t i = 0; i < edges.size();) {
        std::size_t j = i + 1;
        while (j < edges.size() && edges[j] == edges[i]) ++j;
        if (j - i != 2) open[edges[i] >> 32] = open[edges[i] & 0xffffffffu] = true;
        i = j;
    }
    // One sample per inner vertex with a normal, in vertex order: each
    // stretch of vertices writes its samples in their own places, and the
    // places of vertices without one are closed up after.
    std::vector<ScrewSample> samples;
    reserve_to_fill(samples, first.size());
    samples.resize(first.size());
    std::vector<char> kept(first.size(), 0);
    parallel_stretches(first.size(), kVertexStretch, [&](std::size_t from, std::size_t to) {
        for (std::size_t v = from; v < to; ++v) {
            if (open[v]) continue;
            const std::size_t end = v + 1 < first.size() ? first[v + 1] : order.size();
            Vec3 normal{};
            for (std::size_t i = first[v]; i < end; ++i) normal = add(normal, pull[owner[order[i]]]);
            const double len = norm(normal);
            if (!(len > 0)) continue;
            const Key& p = keys[order[first[v]]];
            samples[v] = {Vec3{p[0], p[1], p[2]}, scale(normal, 1 / len), 1.0};
            kept[v] = 1;
        }
        return true;
    });
    std::size_t n = 0;
    for (std::size_t v = 0; v < samples.size(); ++v)
        if (kept[v]) samples[n++] = samples[v];
    samples.resize(n);
    return samples;
}

// Step 1: the scattered pieces leave `tori`, the rounds they carry leave `rounds`.
std::vector<ScatteredTorus> take_scattered(const Provider& provider, std::vector<Shape>& rounds,
                                           std::vector<TorusCandidate>& tori, double tol) {
    std::vector<TorusPiece> pieces;
    for (std::size_t i = 0; i < tori.size(); ++i)
        if (const auto* t = std::get_if<TorusForm>(&tori[i])) pieces.push_back({i, t->centre, t->major, t->minor_use});
    const auto scattered = scattered_torus_pieces(pieces, tol);
    if (scattered.empty()) return {};
    if (switch_on("QF_TRACE"))
        trace_out("blend tori: " + std::to_string(scattered.size()) + " scattered pieces dropped");

    std::vector<ScatteredTorus> out;
    std::vector<TorusCandidate> kept;
    for (std::size_t i = 0; i < tori.size(); ++i) {
        if (!scattered.contains(i)) {
            kept.push_back(std::move(tori[i]));
            continue;
        }
        const auto& t = std::get<TorusForm>(tori[i]);
        out.push_back({Torus{t.centre, t.axis, t.major, t.minor_use}, 0.1 * t.minor_use, t.faces.size()});
    }
    tori = std::move(kept);
    std::stable_sort(out.begin(), out.end(),
                     [](const ScatteredTorus& a, const ScatteredTorus& b) { return a.facet_count > b.facet_count; });

    std::vector<Shape> left;
    for (Shape& round : rounds) {
        if (round.facets.empty()) continue;
        const bool carried = std::any_of(out.begin(), out.end(),
                                         [&](const ScatteredTorus& t) { return carries(provider, t, round); });
        if (!carried) left.push_back(std::move(round));
    }
    rounds = std::move(left);
    return out;
}

void trace_polygon_check(const Shape& s, double step, double sagitta, double model_step, double model_sagitta,
                         bool coarse) {
    const auto f1 = [](double x) { return fixed_text(x, 1); };
    const auto f2 = [](double x) { return fixed_text(x, 2); };
    trace_out("polygon check sweep=" + f1(s.sweep) + " n=" + std::to_string(s.facets.size()) +
              " normals=" + std::to_string(s.normal_cells) + " taper=" + fixed_text(s.taper, 3) +
              " full=" + (s.full ? "true" : "false") + " r=" + fixed_text(s.r_mid * 10, 4) +
              " sides=" + f1(360 / step) + " step=" + f2(step) + " sag=" + fixed_text(sagitta * 10, 5) +
              " (model " + fixed_text(model_sagitta * 10, 5) + ", " + f2(model_step) + ") coarse=" +
              (coarse ? "true" : "false") + " c=(" + f1(s.centre[0] * 10) + "," + f1(s.centre[1] * 10) + "," +
              f1(s.centre[2] * 10) + ") axis=(" + f2(s.axis[0]) + "," + f2(s.axis[1]) + "," + f2(s.axis[2]) +
              ") len=" + f1(s.len * 10));
}

// Step 4: thin unowned facets join the round beside them that they fit best,
// until a pass adds nothing; grown rounds get their facets, extent and the
// radii at their new middle anew.
void grow_over_thin_facets(const Provider& provider, std::vector<Shape>& rounds,
                           const std::unordered_set<Id, IdHash>& blend_faces, double tol) {
    std::unordered_map<Id, std::size_t, IdHash> owner;
    std::vector<std::set<Id>> sets(rounds.size());
    for (std::size_t i = 0; i < rounds.size(); ++i)
        for (const Id f : rounds[i].facets) {
            owner[f] = i;
            sets[i].insert(f);
        }
    std::vector<bool> grew(rounds.size(), false);
    for (bool added = true; added;) {
        added = false;
        for (const Id f : provider.ids) {
            if (owner.contains(f) || blend_faces.contains(f)) continue;
            const ProviderFace& face = provider_face(provider, f);
            if (!thin_facet(face)) continue;
            std::optional<std::size_t> best;
            double best_dev = 0;
            for (const Id g : provider.neighbours[f]) {
                const auto it = owner.find(g);
                if (it == owner.end()) continue;
                const SweepCheck check = shape_sweep_check(rounds[it->second], face);
                if (!check.ok || !(check.deviation <= tol)) continue;
                if (!best || check.deviation < best_dev) {
                    best = it->second;
                    best_dev = check.deviation;
                }
            }
            if (!best) continue;
            sets[*best].insert(f);
            owner[f] = *best;
            grew[*best] = true;
            added = true;
        }
    }
    for (std::size_t i = 0; i < rounds.size(); ++i) {
        if (!grew[i]) continue;
        Shape& s = rounds[i];
        s.facets.assign(sets[i].begin(), sets[i].end());
        double lo = std::numeric_limits<double>::infinity();
        double hi = -lo;
        for (const Id f : s.facets)
            for (const Vec3& p : provider_face(provider, f).vertices) {
                const double t = dot(p, s.axis);
                lo = std::min(lo, t);
                hi = std::max(hi, t);
            }
        // The radii belong to the centre: on a cone they move with it along
        // the slope (the snapped taper for r, the fitted one for r_mid).
        const double move = 0.5 * (lo + hi) - dot(s.centre, s.axis);
        s.centre = add(s.centre, scale(s.axis, move));
        s.r += s.taper * move;
        s.r_mid += s.fit_taper * move;
        s.len = hi - lo;
    }
}

// The pitched screw motion that the samples slide along, when it explains them
// clearly better than a pure turn, both about the motion's own axis and about
// the piece's own axis (`own`, pitch 0): a quarter of either turn's squared
// residuals or less. A piece that lies on a surface of revolution fits one of
// these turns about as well as any motion: a pitch fitted to the lean of
// coarse facets gains little over them. The motion must also be pinned by the
// samples: the samples at even and at odd places, fitted apart, give its axis
// (within 8 degrees) and its pitch (within a fifth) again. Samples that leave
// the motion free (a ring of facets all at one height) fit some pitched
// motion exactly, but a different one for each half. And the motion must turn
// more than it slides: an advance per radian beyond the samples' mean distance
// from its axis is mostly a slide, along which a cylinder or an extrusion
// moves anyway, and noise picks its pitch.
std::optional<ScrewMotion> clear_screw_motion(const std::vector<ScrewSample>& samples, const Helix& own, double tol) {
    auto motion = pitched_screw(samples, tol);
    if (!motion) return std::nullopt;
    double reach = 0;
    for (const ScrewSample& x : samples) {
        const Vec3 d = sub(x.point, motion->origin);
        reach += norm(sub(d, scale(motion->axis, dot(d, motion->axis))));
    }
    reach /= static_cast<double>(samples.size());
    if (!(std::fabs(motion->pitch) <= 2 * std::numbers::pi * reach)) return std::nullopt;
    const auto squares = [&](const Helix& h) {
        double sum = 0;
        for (const double r : screw_residuals(h, samples)) sum += r * r;
        return sum;
    };
    const double screw = squares(*motion);
    if (!(screw <= kClearScrewShare * squares(Helix{motion->origin, motion->axis, 0}) &&
          screw <= kClearScrewShare * squares(own)))
        return std::nullopt;
    for (std::size_t start = 0; start < 2; ++start) {
        std::vector<ScrewSample> half;
        for (std::size_t i = start; i < samples.size(); i += 2) half.push_back(samples[i]);
        const auto again = fit_screw_motion(half);
        if (!again || !(std::fabs(dot(again->axis, motion->axis)) >= kPinnedAxisCos) ||
            !(std::fabs(again->pitch - motion->pitch) <= kPinnedPitchShare * std::fabs(motion->pitch)))
            return std::nullopt;
    }
    return motion;
}

bool clear_screw(const std::vector<ScrewSample>& samples, const Helix& own, double tol) {
    return clear_screw_motion(samples, own, tol).has_value();
}

// The screw pieces found so far, and the piece each of their facets belongs to
// (the first one that took it).
struct ScrewPieces {
    std::vector<std::vector<Id>> facets;
    std::unordered_map<Id, std::size_t, IdHash> owner;
    void add(std::vector<Id> piece) {
        for (const Id f : piece) owner.emplace(f, facets.size());
        facets.push_back(std::move(piece));
    }
    // The facets of every piece that holds or borders a facet of `own`, less `own`.
    std::vector<Id> beside(const Provider& provider, const std::vector<Id>& own) const {
        std::set<std::size_t> near;
        const auto note = [&](Id f) {
            if (const auto it = owner.find(f); it != owner.end()) near.insert(it->second);
        };
        for (const Id f : own) {
            note(f);
            for (const Id g : provider.neighbours[f]) note(g);
        }
        std::set<Id> out;
        for (const std::size_t k : near) out.insert(facets[k].begin(), facets[k].end());
        for (const Id f : own) out.erase(f);
        return {out.begin(), out.end()};
    }
};

// Whether a round, judged together with the screw pieces beside it, is one
// more piece of their sweep: the pooled samples pin a clear screw motion
// (see `clear_screw`) and every facet of the round is among its inliers.
// Returns the pooled facets then.
std::optional<std::vector<Id>> joins_screw(const Provider& provider, const ScrewPieces& pieces, const Shape& s,
                                           double tol) {
    const std::vector<Id> beside = pieces.beside(provider, s.facets);
    if (beside.empty()) return std::nullopt;
    std::vector<Id> pool = s.facets;
    pool.insert(pool.end(), beside.begin(), beside.end());
    const std::vector<ScrewSample> samples = face_samples(provider, pool);
    if (!(screw_axis_margin(samples).value_or(0) >= kPinnedAxisMargin)) return std::nullopt;
    const auto motion = clear_screw_motion(samples, Helix{s.centre, s.axis, 0}, tol);
    if (!motion) return std::nullopt;
    // A round about the motion's own axis (a thread's crest or root) is left
    // in place by every screw about that axis: it fits the pooled motion, yet
    // it is a surface of revolution, not a piece of the sweep.
    const Vec3 off = sub(s.centre, motion->origin);
    if (std::fabs(dot(s.axis, motion->axis)) >= kPinnedAxisCos &&
        norm(sub(off, scale(motion->axis, dot(off, motion->axis)))) <= kCoaxialShare * std::fabs(s.r_mid))
        return std::nullopt;
    // The inliers are ascending: the round's own facets come first in the pool.
    const std::size_t own = s.facets.size();
    if (motion->inliers.size() < own || motion->inliers[own - 1] != own - 1) return std::nullopt;
    return pool;
}

}  // namespace

void drop_screw_pieces(const Provider& provider, std::vector<Shape>& rounds, std::vector<TorusCandidate>& tori,
                       double tol) {
    ScrewPieces pieces;
    const std::size_t tori_before = tori.size();
    std::erase_if(tori, [&](const TorusCandidate& c) {
        const auto* t = std::get_if<TorusForm>(&c);
        if (!t || !clear_screw(inner_vertex_samples(provider, t->faces), Helix{t->centre, t->axis, 0}, tol))
            return false;
        pieces.add(t->faces);
        return true;
    });
    const std::size_t rounds_before = rounds.size();
    // A round is often a strip one facet wide with no inner vertex: its facets'
    // centroids and normals are the samples, their lean held in check by the
    // turn about the round's own axis (see `clear_screw`). Such a strip may
    // leave a second axis nearly free (a ring of facets round a tube that
    // bends), which its fit then fills with any pitch: it is judged on its own
    // only when the samples pin the axis.
    std::vector<bool> gone(rounds.size(), false);
    for (std::size_t i = 0; i < rounds.size(); ++i) {
        const Shape& s = rounds[i];
        const std::vector<ScrewSample> samples = face_samples(provider, s.facets);
        if (screw_axis_margin(samples).value_or(0) >= kPinnedAxisMargin &&
            clear_screw(samples, Helix{s.centre, s.axis, 0}, tol)) {
            pieces.add(s.facets);
            gone[i] = true;
        }
    }
    // A round left (a strip along a crest whose samples leave the axis free, or
    // that fits a turn about its own axis nearly as well as the screw) is
    // judged again together with the screw pieces beside it. Each round that
    // joins them lends its pool to the rounds beside it in turn, so a crest
    // falls strip by strip, and a twin step has no crest strip left to copy
    // along the sweep.
    for (bool joined = true; joined;) {
        joined = false;
        for (std::size_t i = 0; i < rounds.size(); ++i) {
            if (gone[i] || rounds[i].facets.empty()) continue;
            auto pool = joins_screw(provider, pieces, rounds[i], tol);
            if (!pool) continue;
            pieces.add(std::move(*pool));
            gone[i] = true;
            joined = true;
        }
    }
    std::vector<Shape> kept;
    for (std::size_t i = 0; i < rounds.size(); ++i)
        if (!gone[i]) kept.push_back(std::move(rounds[i]));
    rounds = std::move(kept);
    if (switch_on("QF_TRACE") && (tori.size() < tori_before || rounds.size() < rounds_before))
        trace_out("screw pieces: " + std::to_string(tori_before - tori.size()) + " tori and " +
                  std::to_string(rounds_before - rounds.size()) + " rounds dropped");
}

std::unordered_set<Id, IdHash> blend_face_set(const std::vector<TorusCandidate>& first,
                                              const std::vector<TorusCandidate>& second) {
    std::unordered_set<Id, IdHash> out;
    for (const auto* list : {&first, &second})
        for (const TorusCandidate& c : *list)
            std::visit([&](const auto& form) { out.insert(form.faces.begin(), form.faces.end()); }, c);
    return out;
}

PolygonVerdict polygon_verdict(double step, double sagitta, double model_step, double model_sagitta) {
    PolygonVerdict v;
    v.n = saturating_cast<std::uint64_t>(round_half_away(360 / step));
    v.coarse = sagitta > kCoarseSagitta * model_sagitta && step > kCoarseStep * model_step && v.n <= kMaxCoarseSides;
    return v;
}

bool near_flat_round(const Shape& round, double tol) {
    const double r = std::fabs(round.r_mid) + std::fabs(round.taper) * round.len / 2;
    return arc_sagitta(r, round.sweep) <= tol;
}

bool low_poly_model(std::size_t p, std::size_t k) {
    return p >= kLowPolyCount && static_cast<double>(p) > kLowPolyShare * static_cast<double>(p + k);
}

RoundScreen screen_rounds(const Provider& provider, std::vector<Shape> rounds, std::vector<TorusCandidate>& tori,
                          const std::unordered_set<Id, IdHash>& blend_faces, double tol) {
    RoundScreen out;
    drop_screw_pieces(provider, rounds, tori, tol);
    out.scattered = take_scattered(provider, rounds, tori, tol);
    // A strip that is as flat as the tolerance is no round: its facets stay
    // planes, and it does not count towards the model's sagitta either.
    std::erase_if(rounds, [&](const Shape& s) { return near_flat_round(s, tol); });

    std::vector<std::pair<double, double>> measures;
    std::vector<double> steps, sagittas;
    for (const Shape& s : rounds) {
        measures.push_back(facet_sagitta(provider, s));
        steps.push_back(measures.back().first);
        sagittas.push_back(measures.back().second);
    }
    out.model_sagitta = 0.1 * tol;
    double model_step = 0;
    if (!rounds.empty()) {
        const double q = lower_quartile(sagittas);
        out.model_sagitta = std::isnan(q) ? q : std::max(q, 0.1 * tol);
        model_step = lower_quartile(steps);
    }

    const bool trace = switch_on("QF_TRACE");
    std::vector<Shape> kept;
    std::size_t polygons = 0;
    for (std::size_t i = 0; i < rounds.size(); ++i) {
        const auto [step, sagitta] = measures[i];
        const PolygonVerdict v = polygon_verdict(step, sagitta, model_step, out.model_sagitta);
        if (trace) trace_polygon_check(rounds[i], step, sagitta, model_step, out.model_sagitta, v.coarse);
        if (!v.polygon()) {
            kept.push_back(std::move(rounds[i]));
            continue;
        }
        ++polygons;
        out.notes.push_back("polygon kept: r " + fixed_text(rounds[i].r_mid * 10, 3) + " mm, " +
                            count_text(360 / step) + " sides, sagitta " + fixed_text(sagitta * 10, 4) +
                            " mm vs model " + fixed_text(out.model_sagitta * 10, 4) + " mm");
    }

    out.low_poly = low_poly_model(polygons, kept.size());
    if (out.low_poly) {
        std::vector<Shape> wide;
        for (Shape& s : kept) {
            if (!(s.sweep < kNarrowSweep)) {
                wide.push_back(std::move(s));
                continue;
            }
            out.notes.push_back("low-poly plane kept: r " + fixed_text(s.r_mid * 10, 3) + " mm over " +
                                fixed_text(s.sweep, 1) + "°");
        }
        kept = std::move(wide);
    }

    grow_over_thin_facets(provider, kept, blend_faces, tol);
    out.rounds = std::move(kept);
    return out;
}

}  // namespace qel::facet
