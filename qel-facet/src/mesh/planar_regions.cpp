// Planar regions. The growing phase covers the mesh with regions flat within the
// tolerance, each grown breadth-first from the largest free triangle and judged
// against that seed only, so a slowly curving surface cannot drag a region
// along. The merging phase lets a small region join a neighbour of at least four
// times its area whose plane carries it, except where the small region is a
// chamfer along the line where two other regions meet or stands upright on its
// neighbour beside a nearly coplanar partner.
#include "qel/core/sorting.hpp"
#include "qel/facet/mesh/planar_regions.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <numbers>
#include <numeric>
#include <optional>
#include <span>
#include <utility>

#include "mesh/triangle_sides.hpp"
#include "qel/core/angles.hpp"
#include "qel/facet/geometry/newell.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/large_arrays.hpp"
#include "qel/core/numerics.hpp"
#include "qel/facet/geometry/linalg.hpp"
#include "qel/facet/parallel/parallel.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr Id kNone = std::numeric_limits<Id>::max();
constexpr double kSinTwoDegrees = 0.03489949670250097; // merge: region runs along a crease line
constexpr double kCosFiveDegrees = 0.9961946980917455; // merge: region almost parallel to a third one
constexpr double kCosFlat = 0.9999999847691291;        // cos 0.01 deg: a triangle lies in its seed's plane
constexpr double kCosCurved = 0.9999984769132877;      // cos 0.1 deg: a triangle bends away from it
constexpr double kCoreShare = 2;                       // a flat core this many times its fringe sheds it
constexpr std::size_t kWorkersFrom = 65536;            // meshes of this many triangles get their normals, seed
                                                       // order, first fits and region neighbours on the workers
constexpr std::size_t kNormalStretch = 16384;          // ... the normals in stretches of this many triangles
constexpr std::size_t kSeedStretch = 65536;            // ... the seeds sorted in stretches of this many
constexpr std::size_t kAdjacencyStretch = 4096;        // ... and the neighbours in stretches of this many regions

// fit_plane of the points that `each(visit)` visits, in the order it visits them.
template <class Each>
PlaneFit fit_points(std::size_t count, Each each) {
    Vec3 origin{0, 0, 0};
    each([&](const Vec3& p) { origin = step::add(origin, p); });
    origin = step::scale(origin, 1.0 / static_cast<double>(count));
    Mat3 s{};
    // The matrix is symmetric: each product below the diagonal is the same as
    // its mirror's, so the lower half is copied once the sums are done.
    each([&](const Vec3& p) {
        const Vec3 d = step::sub(p, origin);
        for (int i = 0; i < 3; ++i)
            for (int j = i; j < 3; ++j) s[i][j] += d[i] * d[j];
    });
    for (int i = 1; i < 3; ++i)
        for (int j = 0; j < i; ++j) s[i][j] = s[j][i];
    return {step::normalized(jacobi_eigen(s).vectors[0]), origin};
}

// region_plane, `normal_of(t)` giving mesh_triangle_normal of triangle t (which
// also refuses corners beyond the vertex table).
template <class NormalOf>
PlaneFit plane_of_triangles(std::span<const Vec3> vertices, std::span<const Triangle> triangles,
                            std::span<const Id> ids, NormalOf normal_of) {
    if (ids.empty()) fault("region_plane of no triangles");
    std::optional<TriangleNormal> largest;
    for (const Id t : ids) {
        if (t >= triangles.size()) fault("index out of range");
        const TriangleNormal tn = normal_of(t);
        if (std::isnan(tn.area)) fault("area is not a number");
        if (!largest || tn.area >= largest->area) largest = tn;
    }
    PlaneFit fit = fit_points(3 * ids.size(), [&](auto visit) {
        for (const Id t : ids)
            for (const Id c : triangles[t]) visit(vertices[c]);
    });
    if (largest->normal && step::dot(fit.normal, *largest->normal) < 0) fit.normal = step::scale(fit.normal, -1);
    return fit;
}

void check_labels(std::size_t triangle_count, const Labels* labels) {
    if (labels && labels->size() < triangle_count) fault("index out of range");
}

bool same_label(const Labels* labels, Id a, Id b) { return !labels || (*labels)[a] == (*labels)[b]; }

struct Seed {
    std::uint64_t key;  // sorts like the decreasing area
    Id t;
};

// Bits of a double that sort like its value (-0 taken as +0; not for NaN).
std::uint64_t order_bits(double x) {
    const auto bits = std::bit_cast<std::uint64_t>(x == 0 ? 0.0 : x);
    return bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// Sorts by key and keeps the order of equal keys (here: increasing triangle id):
// a least-significant-digit radix sort in 11-bit digits, all counted in one
// pass, skipping each digit that every key shares. A large list is sorted on
// the workers, in stretches of kSeedStretch seeds: each pass counts each
// stretch's digits, and each stretch then places its seeds after those of the
// same digit in the stretches before it, which is the order one stable pass
// gives.
void sort_seeds(std::vector<Seed>& seeds) {
    constexpr int kBits = 11;
    constexpr int kPasses = (64 + kBits - 1) / kBits;
    constexpr std::size_t kDigits = std::size_t{1} << kBits;
    using Counts = std::array<std::size_t, kDigits>;
    const std::size_t n = seeds.size();
    const auto digit = [](const Seed& s, int p) { return (s.key >> (p * kBits)) & (kDigits - 1); };
    const auto count_all = [&](std::size_t from, std::size_t to) {
        std::vector<Counts> c(kPasses);
        for (std::size_t i = from; i < to; ++i)
            for (int p = 0; p < kPasses; ++p) ++c[p][digit(seeds[i], p)];
        return c;
    };
    const bool spread = n >= kWorkersFrom;
    std::vector<Counts> start(kPasses);
    if (!spread) {
        start = count_all(0, n);
    } else {
        for (const std::vector<Counts>& part : parallel_stretches(n, kSeedStretch, count_all))
            for (int p = 0; p < kPasses; ++p)
                for (std::size_t d = 0; d < kDigits; ++d) start[p][d] += part[p][d];
    }
    const std::size_t stretches = (n + kSeedStretch - 1) / kSeedStretch;
    std::vector<Seed> other;
    for (int p = 0; p < kPasses; ++p) {
        auto& count = start[p];
        if (std::find(count.begin(), count.end(), n) != count.end()) continue;
        if (other.empty()) other = large_vector(n, Seed{});
        if (!spread) {
            std::size_t sum = 0;
            for (std::size_t& c : count) sum += std::exchange(c, sum);
            for (const Seed& s : seeds) other[count[digit(s, p)]++] = s;
            seeds.swap(other);
            continue;
        }
        std::vector<Counts> at = parallel_stretches(n, kSeedStretch, [&](std::size_t from, std::size_t to) {
            Counts c{};
            for (std::size_t i = from; i < to; ++i) ++c[digit(seeds[i], p)];
            return c;
        });
        std::size_t sum = 0;
        for (std::size_t d = 0; d < kDigits; ++d)
            for (std::size_t k = 0; k < stretches; ++k) sum += std::exchange(at[k][d], sum);
        parallel_stretches(n, kSeedStretch, [&](std::size_t from, std::size_t to) {
            Counts& c = at[from / kSeedStretch];
            for (std::size_t i = from; i < to; ++i) other[c[digit(seeds[i], p)]++] = seeds[i];
            return true;
        });
        seeds.swap(other);
    }
}

// Per region, the other regions across its sides in ascending order, all in one
// flat pool. A merge shrinks or keeps the lists of the neighbours and may grow
// the absorbing region's list; a list that outgrows its place is written anew
// at the end of the pool.
class AdjacencyLists {
public:
    void reserve(std::size_t regions, std::size_t entries) {
        reserve_large(at_, regions);
        reserve_large(size_, regions);
        reserve_large(room_, regions);
        reserve_large(pool_, entries);
    }
    std::span<const Id> operator[](Id r) const { return {pool_.data() + at_[r], size_[r]}; }
    // Appends the list of the next region.
    void add(std::span<const Id> list) {
        at_.push_back(pool_.size());
        size_.push_back(static_cast<std::uint32_t>(list.size()));
        room_.push_back(static_cast<std::uint32_t>(list.size()));
        pool_.insert(pool_.end(), list.begin(), list.end());
    }
    // Replaces the list of r (`list` must not lie in the pool).
    void set(Id r, std::span<const Id> list) {
        if (list.size() > room_[r]) {
            at_[r] = pool_.size();
            room_[r] = static_cast<std::uint32_t>(list.size());
            pool_.insert(pool_.end(), list.begin(), list.end());
        } else {
            std::copy(list.begin(), list.end(), pool_.begin() + static_cast<std::ptrdiff_t>(at_[r]));
        }
        size_[r] = static_cast<std::uint32_t>(list.size());
    }

private:
    std::vector<std::size_t> at_;       // where each list starts in the pool
    std::vector<std::uint32_t> size_;   // its length
    std::vector<std::uint32_t> room_;   // the length its place can hold
    std::vector<Id> pool_;
};

// Regions grow and merge over one mesh; this holds the working data of one call.
class RegionGrowth {
public:
    RegionGrowth(std::span<const Vec3> vertices, std::span<const Triangle> triangles, double tol, const Labels* labels,
                 KnownSides* known)
        : v_(vertices), t_(triangles), tol_(tol), labels_(labels),
          normals_(make_large_buffer<TriangleNormal>(triangles.size())),
          region_of_(large_vector(triangles.size(), kNone)) {
        make_side_map(known);
    }

    // SideMap::others of the triangles, for the caller once run() is done.
    std::vector<std::uint32_t> take_others() { return std::move(others_); }

    std::vector<std::vector<Id>> run() {
        grow();
        merge();
        std::vector<std::vector<Id>> out;
        reserve_large(out, static_cast<std::size_t>(
                               std::count_if(regions_.begin(), regions_.end(), [](const auto& r) { return !r.empty(); })));
        for (auto& r : regions_)
            if (!r.empty()) out.push_back(std::move(r));
        return out;
    }

private:
    struct OwnData {
        Vec3 normal{};
        bool thin = false;
    };

    // The normals, then the side map of the triangles with a normal: the known
    // one where it lists just these (a triangle with distinct corners has a
    // normal unless its corners lie on a line), else one of its own.
    void make_side_map(KnownSides* known) {
        // Each normal is the triangle's own: a large mesh works them out in
        // stretches on the workers. Each is written once, into storage no one
        // wrote before, so the workers also take the first touch of its pages.
        const auto normals = [&](std::size_t from, std::size_t to) {
            for (std::size_t t = from; t < to; ++t) normals_[t] = mesh_triangle_normal(v_, t_[t]);
            return true;
        };
        if (t_.size() < kWorkersFrom)
            normals(0, t_.size());
        else
            parallel_stretches(t_.size(), kNormalStretch, normals);
        std::vector<bool> listed(t_.size());
        bool same = known && known->vertex_count == v_.size() && known->others.size() == 3 * t_.size();
        for (Id t = 0; t < t_.size(); ++t) {
            listed[t] = normals_[t].normal.has_value();
            same = same && listed[t] == distinct_corners(t_[t]);
        }
        if (same) {
            sides_ = &known->map;
            others_ = std::move(known->others);
            return;
        }
        own_sides_.emplace(t_, listed, v_.size());
        sides_ = &*own_sides_;
        others_ = sides_->others();
    }

    // Visits, side by side, the other triangles across t's sides (t is in a
    // region, so it has a normal and is in the side map). The side map lists t
    // itself as well, and every visitor here ignores it; so a side shared with
    // one other triangle visits just that one, from the flat `others_` table.
    template <class Visit>
    void for_each_neighbour(Id t, Visit visit) const {
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t o = others_[3 * t + k];
            if (o == SideMap::kNoOther) continue;
            if (o != SideMap::kManyOthers) {
                visit(Id{o});
                continue;
            }
            const auto side = sides_of(t_[t])[k];
            for (const Id u : sides_->at(side[0], side[1]))
                if (u != t) visit(u);
        }
    }

    // --- growing --------------------------------------------------------------
    void grow() {
        std::vector<Seed> seeds;
        reserve_large(seeds, t_.size());
        for (Id t = 0; t < t_.size(); ++t)
            if (normals_[t].normal) seeds.push_back({0, t});
        for (Seed& s : seeds) {
            const double area = normals_[s.t].area;
            if (std::isnan(area)) fault("area is not a number");
            s.key = ~order_bits(area);
        }
        sort_seeds(seeds);
        reserve_large(regions_, seeds.size());
        std::vector<Id> queue;
        for (const Seed& s : seeds) {
            const Id seed = s.t;
            if (region_of_[seed] != kNone) continue;
            // The queue ends as the region, in the order its triangles were taken.
            const Id r = regions_.size();
            region_of_[seed] = r;
            const Vec3 n_s = *normals_[seed].normal;
            const Vec3 p_s = v_[t_[seed][0]];
            queue.assign(1, seed);
            for (std::size_t head = 0; head < queue.size(); ++head) {
                // Every corner of a triangle taken after the seed passed the test
                // below, so a neighbour's corners shared with it need no new test.
                const Triangle& from = t_[queue[head]];
                const bool after_seed = head > 0;
                for_each_neighbour(queue[head], [&](Id u) {
                    if (region_of_[u] != kNone || !same_label(labels_, u, seed)) return;
                    if (!(step::dot(*normals_[u].normal, n_s) >= kRegionGrowthCos)) return;
                    for (const Id c : t_[u]) {
                        if (after_seed && (c == from[0] || c == from[1] || c == from[2])) continue;
                        if (!(std::fabs(step::dot(step::sub(v_[c], p_s), n_s)) <= tol_)) return;
                    }
                    region_of_[u] = r;
                    queue.push_back(u);
                });
            }
            if (queue.size() > 1) trim_curved_fringe(queue, n_s, r);
            regions_.emplace_back(queue.begin(), queue.end());
        }
    }

    // A region whose seed lies in a truly flat face (its triangles coplanar
    // with the seed, as a plane or a straight strip of a cylinder is meshed)
    // may also have taken the first rows of a curved surface that meets that
    // face tangentially: they stay within the angle and the tolerance of the
    // seed for a while. When such a curving fringe is small beside the flat
    // core, the region keeps only the core and the fringe goes back to the
    // free triangles, so that no face runs across the tangent seam.
    void trim_curved_fringe(std::vector<Id>& region, const Vec3& n_s, Id r) {
        const auto flat = [&](Id t) { return step::dot(*normals_[t].normal, n_s) >= kCosFlat; };
        if (in_core_.empty()) in_core_.assign(t_.size(), 0);
        std::vector<Id>& core = core_;
        core.assign(1, region.front());
        in_core_[region.front()] = 1;
        for (std::size_t head = 0; head < core.size(); ++head)
            for_each_neighbour(core[head], [&](Id u) {
                if (region_of_[u] != r || in_core_[u] || !flat(u)) return;
                in_core_[u] = 1;
                core.push_back(u);
            });
        bool curves = false;
        double core_area = 0, fringe_area = 0;
        for (const Id t : region) {
            if (in_core_[t]) {
                core_area += normals_[t].area;
            } else {
                fringe_area += normals_[t].area;
                if (!(step::dot(*normals_[t].normal, n_s) >= kCosCurved)) curves = true;
            }
        }
        // One triangle is flat by itself: a core needs two.
        if (curves && core.size() >= 2 && core_area >= kCoreShare * fringe_area) {
            std::erase_if(region, [&](Id t) {
                if (in_core_[t]) return false;
                region_of_[t] = kNone;
                return true;
            });
        }
        for (const Id t : core) in_core_[t] = 0;
    }

    // --- merging ----------------------------------------------------------------
    // Sweeps repeat while one merged. A sweep examines the dirty regions in
    // increasing area at its start (ties: increasing index); a region dirtied
    // during the sweep is examined in the same sweep when it comes later in that
    // order. Only the regions a merge changed have their area summed again, so a
    // sweep costs what it touches, not the whole mesh.
    void merge() {
        const std::size_t n = regions_.size();
        area_ = large_vector(n, 0.0);
        key_ = large_vector(n, 0.0);
        std::vector<double> previous = large_vector(n, 0.0);
        dirty_.assign(n, true);
        reserve_large(own_, n);
        own_.resize(n);
        reserve_large(plane_, n);
        plane_.resize(n);
        thin_outline_.assign(n, std::nullopt);
        outline_size_ = large_vector<Id>(n, 0);
        build_adjacency();
        std::vector<Id> changed;
        reserve_large(changed, n);
        changed.resize(n);
        std::iota(changed.begin(), changed.end(), Id{0});
        reserve_large(pending_, n);
        pending_.assign(changed.begin(), changed.end());
        reserve_large(queue_, n);
        bool first = true;
        bool merged = true;
        while (merged) {
            merged = false;
            for (const Id r : changed) {
                double a = 0;
                for (const Id t : regions_[r]) a += normals_[t].area;
                area_[r] = a;
                key_[r] = a;
                if (!regions_[r].empty() && std::isnan(a)) fault("area is not a number");
            }
            if (first) {
                early_fits();
            } else {
                for (const Id r : changed)
                    if (!regions_[r].empty() && !(area_[r] == previous[r])) mark_neighbour_regions(r);
            }
            first = false;

            for (const Id r : pending_)
                if (dirty_[r] && !regions_[r].empty()) queue_.push_back({key_[r], r});
            std::make_heap(queue_.begin(), queue_.end(), std::greater<>{});
            pending_.clear();
            std::vector<Id> touched = std::move(changed);
            changed.clear();
            in_sweep_ = true;
            current_ = {-std::numeric_limits<double>::infinity(), 0};
            while (!queue_.empty()) {
                std::pop_heap(queue_.begin(), queue_.end(), std::greater<>{});
                current_ = queue_.back();
                queue_.pop_back();
                const Id r = current_.second;
                if (regions_[r].empty() || !dirty_[r]) continue;
                dirty_[r] = false;
                if (const auto b = choose_merge(r)) {
                    absorb(*b, r);
                    changed.push_back(*b);
                    changed.push_back(r);
                    merged = true;
                }
            }
            in_sweep_ = false;
            touched.insert(touched.end(), changed.begin(), changed.end());
            for (const Id r : touched) previous[r] = area_[r];
            sort_distinct(changed);
        }
    }

    // The regions across the sides of each region's triangles, kept up to date
    // through the merges, so that marking a grown region's neighbours costs its
    // number of neighbours rather than its number of triangles.
    void build_adjacency() {
        // Each side of a triangle adds at most one entry per other triangle; the
        // pool is reserved for the common case of one.
        adjacent_.reserve(regions_.size(), 3 * t_.size());
        // Each region's list is its own: a large mesh's lists are gathered in
        // runs of regions on the workers, a run for about kAdjacencyStretch
        // regions' worth of triangles, and taken into the pool in region order.
        const auto lists = [&](std::size_t from, std::size_t to) {
            Lists out;
            std::vector<Id> list;  // collected in one buffer, then copied into the stretch's
            for (Id r = from; r < to; ++r) {
                list.clear();
                for (const Id t : regions_[r])
                    for_each_neighbour(t, [&](Id u) {
                        if (region_of_[u] != r) list.push_back(region_of_[u]);
                    });
                sort_distinct(list);
                out.entries.insert(out.entries.end(), list.begin(), list.end());
                out.ends.push_back(out.entries.size());
            }
            return out;
        };
        const auto take = [&](const Lists& part) {
            std::size_t from = 0;
            for (const std::size_t to : part.ends) {
                adjacent_.add(std::span<const Id>(part.entries).subspan(from, to - from));
                from = to;
            }
        };
        if (t_.size() < kWorkersFrom) {
            take(lists(0, regions_.size()));
            return;
        }
        const std::vector<std::size_t> bounds =
            triangle_share_bounds(regions_, (regions_.size() + kAdjacencyStretch - 1) / kAdjacencyStretch);
        for (const Lists& part : parallel_map(bounds.size() - 1, [&](std::uint64_t k) {
                 return lists(bounds[k], bounds[k + 1]);
             }))
            take(part);
    }

    // The adjacency lists of a stretch of regions, one after another.
    struct Lists {
        std::vector<Id> entries;
        std::vector<std::size_t> ends;  // where each region's list ends in `entries`
    };

    // Sets the dirty flag of every region across a side of one of r's
    // triangles, r itself included.
    void mark_neighbour_regions(Id r) {
        set_dirty(r);
        for (const Id x : adjacent_[r]) set_dirty(x);
    }

    void set_dirty(Id r) {
        if (dirty_[r]) return;  // already queued or pending
        dirty_[r] = true;
        if (in_sweep_ && !regions_[r].empty() && std::pair{key_[r], r} > current_) {
            queue_.push_back({key_[r], r});
            std::push_heap(queue_.begin(), queue_.end(), std::greater<>{});
        }
        else
            pending_.push_back(r);
    }

    const OwnData& own_data(Id r) {
        if (!own_[r]) own_[r] = OwnData{region_fit(r).normal, thin_triangles(r)};
        return *own_[r];
    }

    // Whether every triangle of r is lower than 3 tol over its longest side.
    bool thin_triangles(Id r) const {
        for (const Id t : regions_[r]) {
            const auto& tri = t_[t];
            double longest = 0;
            for (const auto& [a, b] : sides_of(tri)) longest = std::max(longest, step::distance(v_[a], v_[b]));
            const double height = longest == 0 ? 0.0 : 2 * normals_[t].area / longest;
            if (!(height < 3 * tol_)) return false;
        }
        return true;
    }

    // A region's plane as a neighbour sees it: computed at first use and kept.
    // A fit made before the first sweep serves while the region has not grown
    // since (a region only grows), as it is the fit of the same triangles.
    const PlaneFit& plane(Id r) {
        if (!plane_[r]) {
            const Id e = early_of_[r];
            plane_[r] = e != kNone && early_[e].size == regions_[r].size() ? early_[e].fit : region_fit(r);
        }
        return *plane_[r];
    }

    // Before the first sweep of a large mesh, the fits the sweeps will most
    // likely ask for are made on the workers, each region's on its own: the
    // own data of every region with a neighbour large enough to take it (it
    // will be tested), and the plane of every such neighbour (it will be a
    // candidate). The own data is dropped as usual when its region changes.
    void early_fits() {
        early_of_.assign(regions_.size(), kNone);
        if (t_.size() < kWorkersFrom) return;
        std::vector<Id> items;
        std::vector<char> tested(regions_.size(), 0), candidate(regions_.size(), 0);
        for (Id r = 0; r < regions_.size(); ++r) {
            if (regions_[r].empty()) continue;
            for (const Id nb : adjacent_[r])
                if (regions_[nb].size() >= 3 && area_[nb] >= 4 * area_[r]) tested[r] = candidate[nb] = 1;
        }
        for (Id r = 0; r < regions_.size(); ++r)
            if (tested[r] || candidate[r]) items.push_back(r);
        struct Fit {
            PlaneFit fit;
            bool thin = false;
        };
        std::vector<Fit> fits = parallel_map(items.size(), [&](std::uint64_t k) {
            const Id r = items[k];
            return Fit{region_fit(r), tested[r] && thin_triangles(r)};
        });
        for (std::size_t k = 0; k < items.size(); ++k) {
            const Id r = items[k];
            if (tested[r]) own_[r] = OwnData{fits[k].fit.normal, fits[k].thin};
            if (candidate[r]) {
                early_of_[r] = early_.size();
                early_.push_back({fits[k].fit, regions_[r].size()});
            }
        }
    }

    // region_plane of r, from the triangle normals already at hand.
    PlaneFit region_fit(Id r) const {
        return plane_of_triangles(v_, t_, regions_[r], [&](Id t) { return normals_[t]; });
    }

    // Whether the largest boundary loop of r is long and narrow, as r was at
    // its first test as a candidate (note_outline); computed at first use and
    // kept. A region only grows at the end of its list, so its first triangles
    // are the region as it was then; once it has grown, their loops are walked
    // without the region table, which counts the grown region.
    void note_outline(Id r) {
        if (outline_size_[r] == 0) outline_size_[r] = regions_[r].size();
    }
    bool thin_outline(Id r) {
        if (!thin_outline_[r]) {
            loop_nodes_.clear();
            loop_ends_.clear();
            const std::span<const Id> then(regions_[r].data(), outline_size_[r]);
            const RegionNeighbours neighbours{others_, region_of_, r};
            boundary_loops(t_, then, loop_scratch_, loop_nodes_, loop_ends_,
                           then.size() == regions_[r].size() ? &neighbours : nullptr);
            std::span<const Id> largest;
            bool found = false;
            double best = 0;
            std::size_t from = 0;
            for (const std::size_t to : loop_ends_) {
                const std::span<const Id> loop(loop_nodes_.data() + from, to - from);
                from = to;
                const double a = newell_area(v_, loop);
                if (std::isnan(a)) fault("area is not a number");
                if (!found || a >= best) {
                    largest = loop;
                    found = true;
                    best = a;
                }
            }
            bool thin = false;
            if (found) {
                double perimeter = 0;
                for (std::size_t i = 0; i < largest.size(); ++i)
                    perimeter += step::distance(v_[largest[i]], v_[largest[i + 1 == largest.size() ? 0 : i + 1]]);
                thin = perimeter != 0 && best / (perimeter * perimeter) < 0.02;
            }
            thin_outline_[r] = thin;
        }
        return *thin_outline_[r];
    }

    std::optional<Id> choose_merge(Id r) {
        auto qualifies = [&](Id nb) { return regions_[nb].size() >= 3 && area_[nb] >= 4 * area_[r]; };
        std::vector<Id>& candidates = candidates_;
        candidates.clear();
        if (labels_) {
            // The label is that of the two triangles across a side.
            for (const Id t : regions_[r])
                for_each_neighbour(t, [&](Id u) {
                    const Id nb = region_of_[u];
                    if (nb != r && same_label(labels_, u, t) && qualifies(nb)) candidates.push_back(nb);
                });
        } else {
            const std::span<const Id> around = adjacent_[r];
            std::copy_if(around.begin(), around.end(), std::back_inserter(candidates), qualifies);
        }
        if (candidates.empty()) return std::nullopt;
        sort_distinct(candidates);
        const std::span<const Id> around = adjacent_[r];

        std::optional<Id> choice;
        for (const Id nb : candidates) {
            if (!accepts(r, nb, around)) continue;
            if (!choice || regions_[nb].size() > regions_[*choice].size()) choice = nb;
        }
        return choice;
    }

    // Whether region r may join its neighbour nb; `around` lists the regions
    // across r's sides.
    bool accepts(Id r, Id nb, std::span<const Id> around) {
        const OwnData& own = own_data(r);
        const PlaneFit pn = plane(nb);
        // Fixed at the candidate's first test, like its plane, but only walked
        // where it decides.
        note_outline(nb);
        const double g = std::fabs(step::dot(own.normal, pn.normal));
        if (g < kCosOneDegree) {
            if (!own.thin || thin_outline(nb)) return false;
            const double alpha = degrees(std::acos(std::min(g, 1.0)));
            const double cos85 = std::cos(85.0 * std::numbers::pi / 180.0);
            // r's plane runs along the line where nb's and a third region's planes
            // meet (a chamfer). Every third region's plane is looked up here, in
            // increasing index, until one rejects: a plane is kept from its first use.
            for (const Id third : around) {
                if (third == nb) continue;
                const Vec3 nt = plane(third).normal;
                const double beta = degrees(std::acos(std::min(std::fabs(step::dot(pn.normal, nt)), 1.0)));
                if (alpha + 1 > beta) continue;
                const Vec3 line = step::cross(pn.normal, nt);
                const double len = step::norm(line);
                if (len >= 1e-9 && std::fabs(step::dot(line, own.normal)) / len < kSinTwoDegrees) return false;
            }
            // r stands almost upright on nb and almost parallel to a third region.
            if (g <= cos85)
                for (const Id third : around)
                    if (third != nb && step::dot(own.normal, plane(third).normal) >= kCosFiveDegrees) return false;
        }
        for (const Id t : regions_[r])
            if (normals_[t].normal && step::dot(*normals_[t].normal, pn.normal) < -1e-6) return false;
        for (const Id t : regions_[r])
            for (const Id c : t_[t])
                if (std::fabs(step::dot(step::sub(v_[c], pn.origin), pn.normal)) > tol_) return false;
        return true;
    }

    void absorb(Id b, Id r) {
        for (const Id t : regions_[r]) region_of_[t] = b;
        regions_[b].insert(regions_[b].end(), regions_[r].begin(), regions_[r].end());
        regions_[r].clear();
        area_[b] += area_[r];
        join_adjacency(b, r);
        own_[b].reset();
        own_[r].reset();
        mark_neighbour_regions(b);
    }

    // Region r became part of b: b takes r's neighbours, and they take b for r.
    void join_adjacency(Id b, Id r) {
        const auto r_list = adjacent_[r];
        std::vector<Id> from_r(r_list.begin(), r_list.end());
        adjacent_.set(r, {});
        std::vector<Id> list;
        for (const Id x : from_r) {
            if (x == b) continue;
            const auto old = adjacent_[x];
            list.assign(old.begin(), old.end());
            list.erase(std::lower_bound(list.begin(), list.end(), r));
            if (const auto at = std::lower_bound(list.begin(), list.end(), b); at == list.end() || *at != b)
                list.insert(at, b);
            adjacent_.set(x, list);
        }
        const auto b_list = adjacent_[b];
        std::vector<Id> joined;
        joined.reserve(b_list.size() + from_r.size());
        std::set_union(b_list.begin(), b_list.end(), from_r.begin(), from_r.end(), std::back_inserter(joined));
        std::erase_if(joined, [&](Id x) { return x == b || x == r; });
        adjacent_.set(b, joined);
    }

    std::span<const Vec3> v_;
    std::span<const Triangle> t_;
    double tol_;
    const Labels* labels_;
    large_buffer<TriangleNormal> normals_;  // per triangle, written once by make_side_map
    std::optional<SideMap> own_sides_;
    const SideMap* sides_ = nullptr;     // the known side map or own_sides_
    std::vector<std::uint32_t> others_;  // SideMap::others of the triangles
    std::vector<Id> region_of_;
    std::vector<std::vector<Id>> regions_;
    std::vector<double> area_;
    std::vector<double> key_;  // area at the start of the sweep: the examination order
    std::vector<bool> dirty_;
    // Dirty regions still to examine in this sweep, a min-heap on (area key, id).
    // A region is queued at most once (its dirty flag guards it) and no key is
    // NaN, so it yields them in the order of an ordered set.
    std::vector<std::pair<double, Id>> queue_;
    std::pair<double, Id> current_;           // the region under examination, by its order key
    bool in_sweep_ = false;
    std::vector<Id> pending_;  // dirtied for a later sweep
    AdjacencyLists adjacent_;  // per region: the other regions across its sides, ascending
    std::vector<std::optional<OwnData>> own_;
    std::vector<std::optional<PlaneFit>> plane_;
    struct EarlyPlane {
        PlaneFit fit;
        std::size_t size = 0;  // the region's size when it was made
    };
    std::vector<EarlyPlane> early_;  // planes made before the first sweep
    std::vector<Id> early_of_;       // per region: its place in early_ (kNone: none)
    std::vector<std::optional<bool>> thin_outline_;
    std::vector<Id> outline_size_;  // per region: its size at its first test as a candidate (0: not yet)
    std::vector<Id> candidates_;    // choose_merge's list, reused from region to region
    std::vector<Id> core_;          // trim_curved_fringe's flat core, reused from region to region
    std::vector<char> in_core_;     // per triangle: in that core (cleared after each use)
    BoundaryScratch loop_scratch_;  // thin_outline's loop walk, reused from region to region
    std::vector<Id> loop_nodes_;
    std::vector<std::size_t> loop_ends_;
};

}  // namespace

std::vector<std::vector<Id>> grow_regions(std::span<const Vec3> vertices, std::span<const Triangle> triangles,
                                          double tol, const Labels* labels) {
    check_labels(triangles.size(), labels);
    return RegionGrowth(vertices, triangles, tol, labels, nullptr).run();
}

std::vector<std::vector<Id>> grow_regions(std::span<const Vec3> vertices, std::span<const Triangle> triangles,
                                          double tol, const Labels* labels, std::vector<std::uint32_t>& others,
                                          KnownSides* known) {
    check_labels(triangles.size(), labels);
    RegionGrowth growth(vertices, triangles, tol, labels, known);
    std::vector<std::vector<Id>> regions = growth.run();
    others = growth.take_others();
    return regions;
}

namespace {

constexpr Id kLow = 0xFFFFFFFF;

// A pair of 32-bit values as one 64-bit key that sorts like the pair, the first
// value high; values of 2^32 or more are an internal fault.
std::uint64_t pair_bits(Id high, Id low) {
    if (high > kLow || low > kLow) fault("index out of range");
    return high << 32 | low;
}

// Regions of up to this many triangles take the direct walk below.
constexpr std::size_t kSmallRegionFaces = 16;

// Ends the chain nodes[first..] as one loop, or as several where it passes a
// node twice: a region that touches itself at a corner (a flange whose hole
// meets its outline at a tangent point) has one loop through that corner
// twice, which no face loop may have. Each stretch that leaves a node and comes
// back to it becomes a loop of its own, the loops touching at that node. A
// stretch of two nodes (a side there and back) stays in its loop, and so does
// everything when what would be left of the chain is no loop.
void split_touching_loops(std::vector<Id>& nodes, std::size_t first, std::vector<std::size_t>& loop_ends) {
    const auto begin = nodes.begin() + static_cast<std::ptrdiff_t>(first);
    std::vector<Id> sorted(begin, nodes.end());
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) {
        loop_ends.push_back(nodes.size());
        return;
    }
    const std::vector<Id> chain(begin, nodes.end());
    std::vector<std::vector<Id>> parts;
    std::vector<Id> rest;
    for (const Id v : chain) {
        const auto again = std::find(rest.begin(), rest.end(), v);
        if (again != rest.end() && rest.end() - again > 2) {
            parts.emplace_back(again, rest.end());
            rest.erase(again + 1, rest.end());
        } else {
            rest.push_back(v);
        }
    }
    if (rest.size() < 3) parts.clear();
    if (parts.empty()) {
        loop_ends.push_back(nodes.size());
        return;
    }
    nodes.resize(first);
    parts.push_back(std::move(rest));
    for (const auto& part : parts) {
        nodes.insert(nodes.end(), part.begin(), part.end());
        loop_ends.push_back(nodes.size());
    }
}

// Follows the open sides from s, `take(v)` giving the end of the next unused
// one out of v (and using it up), until none is left or the chain is back at s.
// The chain grows at the end of `nodes` and is cut off again when it is too
// short to be a loop.
template <class Take>
void add_chain(Id s, std::vector<Id>& nodes, std::vector<std::size_t>& loop_ends, Take take) {
    const std::size_t first = nodes.size();
    nodes.push_back(s);
    while (const std::optional<Id> e = take(nodes.back())) {
        if (*e == s) break;
        nodes.push_back(*e);
    }
    if (nodes.size() - first > 2)
        split_touching_loops(nodes, first, loop_ends);
    else
        nodes.resize(first);
}

// Whether the region has side b-a, a-b being side k of its triangle t, as far as
// the neighbours tell: nothing when many triangles share the side.
inline std::optional<bool> known_twin(const RegionNeighbours& n, std::span<const Triangle> triangles, Id t,
                                      std::size_t k, Id a, Id b) {
    const std::uint32_t o = n.others[3 * t + k];
    if (o == SideMap::kNoOther) return false;
    if (o == SideMap::kManyOthers) return std::nullopt;
    if (n.region_of[o] != n.region) return false;
    const Triangle& u = triangles[o];
    return (u[0] == b && u[1] == a) || (u[1] == b && u[2] == a) || (u[2] == b && u[0] == a);
}

// boundary_loops for a region of at most kSmallRegionFaces triangles: with so few
// sides, scanning them all beats sorting. It visits the open sides in the same
// order as the sorted walk: chains start at each side's start vertex in order of
// that vertex's first open side, and each step takes the vertex's last unused
// open side.
void small_boundary_loops(std::span<const Triangle> triangles, std::span<const Id> ids, std::vector<Id>& nodes,
                          std::vector<std::size_t>& loop_ends, const RegionNeighbours* neighbours) {
    // The pair_bits keys of all sides, made when a side is first searched for.
    // Only the first entries of these arrays are ever read.
    std::array<std::uint64_t, 3 * kSmallRegionFaces> keys;
    bool keyed = false;
    auto present = [&](Id a, Id b) {
        const auto last = keys.begin() + static_cast<std::ptrdiff_t>(3 * ids.size());
        if (!keyed) {
            auto at = keys.begin();
            for (const Id t : ids)
                for (const auto& side : sides_of(qel::at(triangles, t))) *at++ = pair_bits(side[0], side[1]);
            keyed = true;
        }
        return std::find(keys.begin(), last, pair_bits(a, b)) != last;
    };
    // The open sides' start and end vertices; a used side's start becomes kNone,
    // which no vertex id is (pair_bits refuses ids of 2^32 or more).
    std::array<Id, 3 * kSmallRegionFaces> start;
    std::array<Id, 3 * kSmallRegionFaces> end;
    std::size_t m = 0;
    for (const Id t : ids) {
        const auto sides = sides_of(qel::at(triangles, t));
        for (std::size_t k = 0; k < 3; ++k) {
            const auto [a, b] = sides[k];
            static_cast<void>(pair_bits(a, b));  // only for its check of the ids
            const std::optional<bool> known =
                neighbours ? known_twin(*neighbours, triangles, t, k, a, b) : std::nullopt;
            if (known ? *known : present(b, a)) continue;
            start[m] = a;
            end[m++] = b;
        }
    }
    // The last unused open side starting at v, or m when there is none.
    auto next_from = [&](Id v) {
        for (std::size_t i = m; i-- > 0;)
            if (start[i] == v) return i;
        return m;
    };
    // An open side already used was taken after every later one of its start
    // vertex, and the chains from that vertex went on until none was left: so
    // chains start only at unused sides, and each such side is the first open
    // side of its start vertex.
    for (std::size_t g = 0; g < m; ++g) {
        const Id s = start[g];
        if (s == kNone) continue;
        while (next_from(s) != m)
            add_chain(s, nodes, loop_ends, [&](Id v) -> std::optional<Id> {
                const std::size_t i = next_from(v);
                if (i == m) return std::nullopt;
                start[i] = kNone;
                return end[i];
            });
    }
}

}  // namespace

void boundary_loops(std::span<const Triangle> triangles, std::span<const Id> ids, BoundaryScratch& w,
                    std::vector<Id>& nodes, std::vector<std::size_t>& loop_ends, const RegionNeighbours* neighbours) {
    if (ids.size() <= kSmallRegionFaces) {
        small_boundary_loops(triangles, ids, nodes, loop_ends, neighbours);
        return;
    }
    // Sorted arrays instead of hash tables: most regions are a few triangles, and
    // this runs once per region; the arrays live in `w`, so a caller walking many
    // regions allocates them once. Pairs are sorted as pair_bits keys; the sorted
    // copy is made only for a side the neighbours cannot answer.
    auto& sides = w.sides;
    sides.clear();
    for (const Id t : ids)
        for (const auto& [a, b] : sides_of(qel::at(triangles, t))) sides.push_back(pair_bits(a, b));
    auto& present = w.present;
    present.clear();
    auto search = [&](Id s, Id e) {
        if (present.empty()) {
            present.assign(sides.begin(), sides.end());
            std::sort(present.begin(), present.end());
        }
        return std::binary_search(present.begin(), present.end(), pair_bits(e, s));
    };

    // The open sides (no reverse twin) as (start, position), grouped by start; a
    // group is used from its last position back.
    auto& open = w.open;
    auto& ends = w.ends;  // end vertex per position
    open.clear();
    ends.clear();
    for (std::size_t i = 0; i < sides.size(); ++i) {
        const Id s = sides[i] >> 32, e = sides[i] & kLow;
        const std::optional<bool> known =
            neighbours ? known_twin(*neighbours, triangles, ids[i / 3], i % 3, s, e) : std::nullopt;
        if (known ? *known : search(s, e)) continue;
        open.push_back(pair_bits(s, ends.size()));
        ends.push_back(e);
    }
    std::sort(open.begin(), open.end());
    auto& group_vertex = w.group_vertex;
    auto& group_begin = w.group_begin;
    auto& group_top = w.group_top;
    auto& group_first = w.group_first;
    group_vertex.clear();
    group_begin.clear();
    group_top.clear();
    group_first.clear();
    for (std::size_t i = 0; i < open.size(); ++i) {
        if (i == 0 || open[i] >> 32 != open[i - 1] >> 32) {
            group_vertex.push_back(open[i] >> 32);
            group_begin.push_back(i);
            group_top.push_back(i);
            group_first.push_back(open[i] & kLow);
        }
        ++group_top.back();
    }
    // Chains start at the groups' vertices in order of their first open side.
    auto& starts = w.starts;
    starts.resize(group_vertex.size());
    std::iota(starts.begin(), starts.end(), std::size_t{0});
    std::sort(starts.begin(), starts.end(), [&](std::size_t x, std::size_t y) { return group_first[x] < group_first[y]; });
    auto group_of = [&](Id v) -> std::optional<std::size_t> {
        const auto it = std::lower_bound(group_vertex.begin(), group_vertex.end(), v);
        if (it == group_vertex.end() || *it != v) return std::nullopt;
        return static_cast<std::size_t>(it - group_vertex.begin());
    };

    for (const std::size_t g : starts) {
        const Id s = group_vertex[g];
        while (group_top[g] > group_begin[g])
            add_chain(s, nodes, loop_ends, [&](Id v) -> std::optional<Id> {
                const auto h = group_of(v);
                if (!h || group_top[*h] == group_begin[*h]) return std::nullopt;
                return ends[open[--group_top[*h]] & kLow];
            });
    }
}

std::vector<std::vector<Id>> boundary_edges(std::span<const Triangle> triangles, std::span<const Id> ids) {
    BoundaryScratch w;
    std::vector<Id> nodes;
    std::vector<std::size_t> loop_ends;
    boundary_loops(triangles, ids, w, nodes, loop_ends);
    std::vector<std::vector<Id>> loops;
    loops.reserve(loop_ends.size());
    std::size_t from = 0;
    for (const std::size_t to : loop_ends) {
        loops.emplace_back(nodes.begin() + static_cast<std::ptrdiff_t>(from), nodes.begin() + static_cast<std::ptrdiff_t>(to));
        from = to;
    }
    return loops;
}

Vec3 newell_sum(std::span<const Vec3> vertices, std::span<const Id> loop) {
    return newell_accumulate(loop.size(), [&](std::size_t i) -> const Vec3& { return qel::at(vertices, loop[i]); });
}

Vec3 newell_normal(std::span<const Vec3> vertices, std::span<const Id> loop) {
    return step::unit_or_zero(newell_sum(vertices, loop));
}

double newell_area(std::span<const Vec3> vertices, std::span<const Id> loop) {
    return step::norm(newell_sum(vertices, loop)) / 2;
}

PlaneFit fit_plane(std::span<const Vec3> points) {
    return fit_points(points.size(), [&](auto visit) {
        for (const Vec3& p : points) visit(p);
    });
}

PlaneFit region_plane(std::span<const Vec3> vertices, std::span<const Triangle> triangles, std::span<const Id> ids) {
    return plane_of_triangles(vertices, triangles, ids, [&](Id t) { return mesh_triangle_normal(vertices, triangles[t]); });
}

}  // namespace qel::facet
