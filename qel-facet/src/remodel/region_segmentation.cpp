// Region segmentation. A greedy cover of the part's triangles:
//   1. every seed triangle (spread over the triangles by falling area) offers a
//      plane, a free cylinder and, per axis direction, a torus or sphere and a
//      cylinder, each fitted to its neighbourhood, grown over the free
//      triangles within tol and refitted while that grows it; every analytic
//      face of the part lying wholly in it offers its own surface grown from
//      its triangles;
//   2. the candidate covering the largest area is taken, the candidates that
//      overlap it are computed again, and so on until none is left;
//   3. what stays free becomes one free-form piece per connected patch.
// Faces are grown as units: a face seed's triangles are taken or left whole.
#include "qel/core/sorting.hpp"
#include "qel/facet/remodel/region_segmentation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <unordered_map>

#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"
#include "qel/facet/segment/piece_fits.hpp"

namespace qel::facet {
namespace {

using step::Surface;
using step::Vec3;

constexpr double kMaxRadius = 50;                        // 500 mm: larger faces are not offered
constexpr double kMaxOfferedTaper = 10;                         // steeper cones are not offered
constexpr double kSameDirection = 0.9999996192282494;    // cos 0.05 degrees
constexpr double kNormalAgreement = 0.9063077870366499;  // cos 25 degrees
constexpr double kMinSweep = std::numbers::pi / 12;      // curved pieces turning less than 15 degrees are refused
constexpr int kSeedRefits = 8;                               // refits of a seed candidate at most
constexpr double kMinAreaShare = 0.005;                  // seed pieces smaller than this share of the part ...
constexpr double kMinAreaFloor = 0.02;                   // ... or than this area are refused

struct FaceSeed {
    Surface surface;
    std::vector<Id> tris;
};

enum class EntryState : std::uint8_t { not_computed, none, candidate };

struct SeedEntry {
    EntryState state = EntryState::not_computed;
    std::vector<Id> tris;
    std::optional<Surface> surface;
    double area = 0;
};

// Everything one call shares: the part's triangles, their sides, normals and
// growth units, and the free set.
struct SeedRegion {
    const Polyhedron& p;
    const std::vector<Id>& tris;
    double tol = 0;
    std::unordered_map<Id, std::size_t, IdHash> local;  // triangle id -> index in tris
    std::unordered_map<PairKey, std::vector<Id>, PairKeyHash> sides;
    TriangleInfos infos;
    std::vector<char> free;
    std::size_t free_count = 0;
    std::vector<std::size_t> unit_of;  // per local index
    std::vector<std::vector<Id>> units;
    std::vector<std::uint32_t> seen;   // per unit: the grow call that visited it last
    std::uint32_t generation = 0;

    std::size_t index(Id t) const {
        const auto it = local.find(t);
        if (it == local.end())
            fault("no entry found for key");
        return it->second;
    }
    bool is_free(Id t) const {
        const auto it = local.find(t);
        return it != local.end() && free[it->second] != 0;
    }
    double area(Id t) const { return triangle_info(infos, t).area; }
    double area(const std::vector<Id>& list) const {
        double a = 0;
        for (const Id t : list) a += area(t);
        return a;
    }
};

// The triangles across t's sides (0-1, 1-2, 2-0), t itself left out; one
// listed again for every side it shares.
std::vector<Id> triangle_neighbours(const SeedRegion& r, Id t) {
    std::vector<Id> out;
    const Triangle& tri = qel::at(r.p.triangles, t);
    for (int k = 0; k < 3; ++k) {
        const auto it = r.sides.find(pair_key(tri[k], tri[(k + 1) % 3]));
        if (it == r.sides.end())
            fault("no entry found for key");
        for (const Id x : it->second)
            if (x != t)
                out.push_back(x);
    }
    return out;
}

// Whether triangle x lies free, within tol of s at every corner, and (with a
// normal) facing along s's normal at its centroid.
bool fits(const SeedRegion& r, const Surface& s, Id x) {
    if (!r.is_free(x))
        return false;
    for (const Id v : qel::at(r.p.triangles, x)) {
        const auto d = surface_distance(s, qel::at(r.p.vertices, v));
        if (!d || !(*d <= r.tol))
            return false;
    }
    const TriangleInfo& info = triangle_info(r.infos, x);
    if (!info.normal)
        return true;
    const auto n = surface_normal(s, triangle_centroid(r.p, x));
    return n && std::fabs(step::dot(*n, *info.normal)) >= kNormalAgreement;
}

// The free units reached from `start` over units that all fit s.
std::vector<Id> grow_piece(SeedRegion& r, const Surface& s, const std::vector<Id>& start) {
    ++r.generation;
    std::vector<Id> stack = start;
    std::vector<Id> out;
    while (!stack.empty()) {
        const Id t = stack.back();
        stack.pop_back();
        const std::size_t u = r.unit_of[r.index(t)];
        if (r.seen[u] == r.generation)
            continue;
        r.seen[u] = r.generation;
        if (r.free_count == 0)
            continue;
        const std::vector<Id>& unit = r.units[u];
        if (!std::all_of(unit.begin(), unit.end(), [&](Id x) { return fits(r, s, x); }))
            continue;
        out.insert(out.end(), unit.begin(), unit.end());
        for (const Id x : unit)
            for (const Id v : triangle_neighbours(r, x))
                if (r.is_free(v) && r.seen[r.unit_of[r.index(v)]] != r.generation)
                    stack.push_back(v);
    }
    return out;
}

// The surface's axis line (point, axis) for the sweep test.
std::optional<std::pair<Vec3, Vec3>> axis_line(const Surface& s) {
    if (const auto* c = std::get_if<step::Cylinder>(&s))
        return std::pair{c->origin, c->axis};
    if (const auto* t = std::get_if<step::Torus>(&s))
        return std::pair{t->center, t->axis};
    return std::nullopt;
}

// Whether the triangles' centroids turn by at least 15 degrees about the axis
// line: 2 pi minus the largest gap between neighbouring angles.
bool sweeps_enough(const SeedRegion& r, const Vec3& origin, const Vec3& axis, const std::vector<Id>& g) {
    if (g.size() < 2)
        return false;
    const PlaneFrame f = plane_frame(axis);
    std::vector<double> angles;
    angles.reserve(g.size());
    for (const Id t : g) {
        const Vec3 d = step::sub(triangle_centroid(r.p, t), origin);
        angles.push_back(std::atan2(step::dot(d, f.e2), step::dot(d, f.e1)));
    }
    std::sort(angles.begin(), angles.end(), TotalLess{});
    double gap = angles.front() + 2 * std::numbers::pi - angles.back();
    for (std::size_t i = 1; i < angles.size(); ++i) gap = std::max(gap, angles[i] - angles[i - 1]);
    return 2 * std::numbers::pi - gap >= kMinSweep;
}

// Surface of kind k fitted to `tris`; k = 0 is the weighted plane (the first
// plane of a seed comes from the seed triangle alone).
std::optional<Surface> fit_kind(const SeedRegion& r, std::size_t k, const std::vector<Id>& tris,
                                const std::vector<Vec3>& directions) {
    if (k == 0)
        return fit_plane_weighted(r.p, tris);
    if (k == 1)
        return fit_free_cylinder(r.p, tris, r.infos);
    const Vec3& a = directions[(k - 2) / 2];
    if (k % 2 == 0)
        return fit_torus_about_axis(r.p, tris, a, r.infos);
    return fit_cylinder_about_axis(r.p, tris, a);
}

// Ascending, distinct triangles of `from` and their neighbours (only the free
// ones with `only_free`).
std::vector<Id> ring(const SeedRegion& r, const std::vector<Id>& from, bool only_free) {
    std::vector<Id> out;
    for (const Id t : from) {
        if (!only_free || r.is_free(t))
            out.push_back(t);
        for (const Id v : triangle_neighbours(r, t))
            if (!only_free || r.is_free(v))
                out.push_back(v);
    }
    sort_distinct(out);
    return out;
}

SeedEntry seed_entry(SeedRegion& r, Id s, std::size_t k, const std::vector<Id>& n2, const std::vector<Id>& n3,
                 const std::vector<Vec3>& directions, double min_area) {
    SeedEntry none{EntryState::none, {}, std::nullopt, 0};
    std::optional<Surface> surface =
        k == 0 ? plane_of_triangle(r.p, s) : fit_kind(r, k, k == 1 ? n2 : n3, directions);
    if (!surface)
        return none;
    std::vector<Id> g = grow_piece(r, *surface, {s});
    double area = r.area(g);
    for (int i = 0; i < kSeedRefits; ++i) {
        auto refit = fit_kind(r, k, g, directions);
        if (!refit)
            break;
        std::vector<Id> g2 = grow_piece(r, *refit, {s});
        const double area2 = r.area(g2);
        if (!(area2 > area))
            break;
        surface = std::move(refit);
        g = std::move(g2);
        area = area2;
    }
    if (area < min_area)
        return none;
    if (k != 0 && !std::holds_alternative<step::Sphere>(*surface)) {
        const auto line = axis_line(*surface);
        if (!line || !sweeps_enough(r, line->first, line->second, g))
            return none;
    }
    return SeedEntry{EntryState::candidate, std::move(g), std::move(surface), area};
}

std::optional<Surface> seed_surface(const Surface& s) {
    return std::visit(
        [&](const auto& x) -> std::optional<Surface> {
            using S = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<S, step::Plane>)
                return s;
            else if constexpr (std::is_same_v<S, step::Cylinder> || std::is_same_v<S, step::Sphere>)
                return x.r < kMaxRadius ? std::optional<Surface>(s) : std::nullopt;
            else if constexpr (std::is_same_v<S, step::Cone>)
                return x.r < kMaxRadius && std::fabs(x.taper) < kMaxOfferedTaper ? std::optional<Surface>(s) : std::nullopt;
            else if constexpr (std::is_same_v<S, step::Torus>)
                return x.major < kMaxRadius && x.minor < kMaxRadius ? std::optional<Surface>(s) : std::nullopt;
            else
                return std::nullopt;
        },
        s);
}

std::vector<FaceSeed> face_seeds(const SeedRegion& r) {
    std::vector<FaceSeed> out;
    for (Id f = 0; f < r.p.faces.size(); ++f) {
        const auto& face = r.p.faces[f];
        if (!face)
            continue;
        const std::vector<Id>& ft = qel::at(r.p.tris, f);
        if (ft.empty() || !std::all_of(ft.begin(), ft.end(), [&](Id t) { return r.local.contains(t); }))
            continue;
        if (auto s = seed_surface(face->surface))
            out.push_back({std::move(*s), ft});
    }
    return out;
}

std::vector<Vec3> axis_directions(const std::vector<FaceSeed>& seeds) {
    std::vector<Vec3> out{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const FaceSeed& seed : seeds) {
        std::optional<Vec3> axis;
        if (const auto* c = std::get_if<step::Cylinder>(&seed.surface))
            axis = c->axis;
        else if (const auto* c = std::get_if<step::Cone>(&seed.surface))
            axis = c->axis;
        else if (const auto* t = std::get_if<step::Torus>(&seed.surface))
            axis = t->axis;
        if (!axis)
            continue;
        const bool listed = std::any_of(out.begin(), out.end(), [&](const Vec3& d) {
            return std::fabs(step::dot(*axis, d)) >= kSameDirection;
        });
        if (!listed)
            out.push_back(step::unit_or_zero(*axis));
    }
    return out;
}

std::vector<Id> seed_triangles(const SeedRegion& r) {
    std::vector<Id> with_normal;
    for (const Id t : r.tris)
        if (triangle_info(r.infos, t).normal)
            with_normal.push_back(t);
    std::sort(with_normal.begin(), with_normal.end(), [&](Id a, Id b) {
        const auto c = total_cmp(r.area(b), r.area(a));
        return c != 0 ? c < 0 : a < b;
    });
    const std::size_t step = seed_step(with_normal.size());
    std::vector<Id> out;
    for (std::size_t i = 0; i < with_normal.size(); i += step) out.push_back(with_normal[i]);
    return out;
}

// One free-form piece per connected patch of the free triangles.
void free_patches(const SeedRegion& r, std::vector<Piece>& out) {
    std::vector<char> visited(r.tris.size(), 0);
    for (std::size_t i = 0; i < r.tris.size(); ++i) {
        if (!r.free[i] || visited[i])
            continue;
        visited[i] = 1;
        Piece piece{{r.tris[i]}, std::nullopt};
        std::vector<Id> stack{r.tris[i]};
        while (!stack.empty()) {
            const Id t = stack.back();
            stack.pop_back();
            for (const Id v : triangle_neighbours(r, t)) {
                if (!r.is_free(v) || visited[r.index(v)])
                    continue;
                visited[r.index(v)] = 1;
                piece.tris.push_back(v);
                stack.push_back(v);
            }
        }
        out.push_back(std::move(piece));
    }
}

}  // namespace

std::size_t seed_step(std::size_t n) {
    const std::size_t b = std::clamp<std::size_t>(n / 20, 40, 400);
    return std::max<std::size_t>(1, (n + b - 1) / b);
}

std::vector<Piece> remodel_region(const Polyhedron& p, const std::vector<Id>& tris, double tol) {
    SeedRegion r{p, tris, tol, {}, {}, {}, {}, 0, {}, {}, {}, 0};
    r.local.reserve(tris.size());
    for (std::size_t i = 0; i < tris.size(); ++i) r.local[tris[i]] = i;
    for (const Id t : tris) {
        const Triangle& tri = qel::at(p.triangles, t);
        for (int k = 0; k < 3; ++k) r.sides[pair_key(tri[k], tri[(k + 1) % 3])].push_back(t);
    }
    r.infos = triangle_infos(p, tris);
    double total = 0;
    for (const Id t : tris) total += r.area(t);
    r.free.assign(tris.size(), 1);
    r.free_count = tris.size();

    const std::vector<FaceSeed> seeds = face_seeds(r);
    const std::vector<Vec3> directions = axis_directions(seeds);
    r.unit_of.assign(tris.size(), 0);
    for (const FaceSeed& seed : seeds) {
        for (const Id t : seed.tris) r.unit_of[r.index(t)] = r.units.size();
        r.units.push_back(seed.tris);
    }
    std::vector<char> in_seed(tris.size(), 0);
    for (const FaceSeed& seed : seeds)
        for (const Id t : seed.tris) in_seed[r.index(t)] = 1;
    for (std::size_t i = 0; i < tris.size(); ++i)
        if (!in_seed[i]) {
            r.unit_of[i] = r.units.size();
            r.units.push_back({tris[i]});
        }
    r.seen.assign(r.units.size(), 0);

    const std::vector<Id> seed_tris = seed_triangles(r);
    const std::size_t per_seed = 2 * directions.size() + 2;
    const std::size_t face_base = seed_tris.size() * per_seed;
    std::vector<SeedEntry> table(face_base + seeds.size());
    const double min_area = std::max(kMinAreaShare * total, kMinAreaFloor);

    std::vector<Piece> out;
    for (;;) {
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            SeedEntry& e = table[face_base + i];
            if (e.state != EntryState::not_computed)
                continue;
            std::vector<Id> start;
            for (const Id t : seeds[i].tris)
                if (r.is_free(t))
                    start.push_back(t);
            std::vector<Id> g = r.free_count == 0 || start.empty() ? std::vector<Id>{}
                                                                   : grow_piece(r, seeds[i].surface, start);
            if (g.empty()) {
                e = SeedEntry{EntryState::none, {}, std::nullopt, 0};
                continue;
            }
            const double area = r.area(g);
            e = SeedEntry{EntryState::candidate, std::move(g), seeds[i].surface, area};
        }
        for (std::size_t si = 0; si < seed_tris.size(); ++si) {
            const Id s = seed_tris[si];
            SeedEntry* entries = &table[si * per_seed];
            if (r.free_count == 0 || !r.is_free(s)) {
                for (std::size_t k = 0; k < per_seed; ++k) entries[k] = SeedEntry{EntryState::none, {}, std::nullopt, 0};
                continue;
            }
            if (std::none_of(entries, entries + per_seed,
                             [](const SeedEntry& e) { return e.state == EntryState::not_computed; }))
                continue;
            const std::vector<Id> n2 = ring(r, ring(r, {s}, false), true);
            const std::vector<Id> n3 = ring(r, n2, true);
            for (std::size_t k = 0; k < per_seed; ++k)
                if (entries[k].state == EntryState::not_computed)
                    entries[k] = seed_entry(r, s, k, n2, n3, directions, min_area);
        }

        std::optional<std::size_t> best;
        for (std::size_t i = 0; i < table.size(); ++i)
            if (table[i].state == EntryState::candidate && (!best || total_less(table[*best].area, table[i].area)))
                best = i;
        if (!best)
            break;

        SeedEntry taken = std::move(table[*best]);
        table[*best] = SeedEntry{};
        std::vector<char> in_taken(tris.size(), 0);
        for (const Id t : taken.tris) {
            const std::size_t i = r.index(t);
            in_taken[i] = 1;
            if (r.free[i]) {
                r.free[i] = 0;
                --r.free_count;
            }
        }
        for (SeedEntry& e : table)
            if (e.state == EntryState::candidate &&
                std::any_of(e.tris.begin(), e.tris.end(), [&](Id t) { return in_taken[r.index(t)] != 0; }))
                e = SeedEntry{};
        out.push_back(Piece{std::move(taken.tris), std::move(taken.surface)});
    }
    free_patches(r, out);
    return out;
}

}  // namespace qel::facet
