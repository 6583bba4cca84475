// Planar regions. The growing phase covers the mesh with regions flat within the
// tolerance, each grown breadth-first from the largest free triangle and judged
// against that seed only, so a slowly curving surface cannot drag a region
// along. The merging phase lets a small region join a neighbour of at least four
// times its area whose plane carries it, except where the small region is a
// chamfer along the line where two other regions meet or stands upright on its
// neighbour beside a nearly coplanar partner.
#include "qel/facet/mesh/planar_regions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "mesh/triangle_sides.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/hash.hpp"
#include "qel/core/numerics.hpp"
#include "qel/facet/geometry/linalg.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr Id kNone = std::numeric_limits<Id>::max();
constexpr double kCosHalfDegree = 0.9999619230641713;  // growth: normal within 0.5 deg of the seed
constexpr double kCosOneDegree = 0.9998476951563913;   // merge: planes parallel
constexpr double kSinTwoDegrees = 0.03489949670250097; // merge: region runs along a crease line
constexpr double kCosFiveDegrees = 0.9961946980917455; // merge: region almost parallel to a third one

double degrees(double radians) { return radians * 180.0 / std::numbers::pi; }

double distance(const Vec3& a, const Vec3& b) { return step::norm(step::sub(a, b)); }

void check_labels(std::size_t triangle_count, const Labels* labels) {
    if (labels && labels->size() < triangle_count) fault("index out of range");
}

bool same_label(const Labels* labels, Id a, Id b) { return !labels || (*labels)[a] == (*labels)[b]; }

// Regions grow and merge over one mesh; this holds the working data of one call.
class RegionGrowth {
public:
    RegionGrowth(std::span<const Vec3> vertices, std::span<const Triangle> triangles, double tol, const Labels* labels)
        : v_(vertices), t_(triangles), tol_(tol), labels_(labels), normals_(triangles.size()),
          sides_(make_side_map()), region_of_(triangles.size(), kNone) {}

    std::vector<std::vector<Id>> run() {
        grow();
        merge();
        std::vector<std::vector<Id>> out;
        for (auto& r : regions_)
            if (!r.empty()) out.push_back(std::move(r));
        return out;
    }

private:
    struct OwnData {
        Vec3 normal{};
        bool thin = false;
        std::vector<Vec3> corners;  // three per triangle, in list order
    };

    SideMap make_side_map() {
        std::vector<bool> listed(t_.size());
        for (Id t = 0; t < t_.size(); ++t) {
            normals_[t] = mesh_triangle_normal(v_, t_[t]);
            listed[t] = normals_[t].normal.has_value();
        }
        return SideMap(t_, listed, v_.size());
    }

    template <class Visit>
    void for_each_neighbour(Id t, Visit visit) const {
        for (const auto& [a, b] : sides_of(t_[t]))
            for (const Id u : sides_.at(a, b)) visit(u);
    }

    // --- growing --------------------------------------------------------------
    void grow() {
        std::vector<Id> seeds;
        for (Id t = 0; t < t_.size(); ++t)
            if (normals_[t].normal) seeds.push_back(t);
        for (const Id t : seeds)
            if (std::isnan(normals_[t].area)) fault("area is not a number");
        std::stable_sort(seeds.begin(), seeds.end(), [&](Id a, Id b) { return normals_[a].area > normals_[b].area; });
        std::vector<Id> queue;
        for (const Id seed : seeds) {
            if (region_of_[seed] != kNone) continue;
            const Id r = regions_.size();
            regions_.push_back({seed});
            region_of_[seed] = r;
            const Vec3 n_s = *normals_[seed].normal;
            const Vec3 p_s = v_[t_[seed][0]];
            queue.assign(1, seed);
            for (std::size_t head = 0; head < queue.size(); ++head) {
                for_each_neighbour(queue[head], [&](Id u) {
                    if (region_of_[u] != kNone || !same_label(labels_, u, seed)) return;
                    if (!(step::dot(*normals_[u].normal, n_s) >= kCosHalfDegree)) return;
                    for (const Id c : t_[u])
                        if (!(std::fabs(step::dot(step::sub(v_[c], p_s), n_s)) <= tol_)) return;
                    region_of_[u] = r;
                    regions_[r].push_back(u);
                    queue.push_back(u);
                });
            }
        }
    }

    // --- merging ----------------------------------------------------------------
    void merge() {
        const std::size_t n = regions_.size();
        area_.assign(n, 0.0);
        std::vector<double> previous(n, 0.0);
        dirty_.assign(n, true);
        own_.assign(n, std::nullopt);
        plane_.assign(n, std::nullopt);
        thin_outline_.assign(n, std::nullopt);
        bool first = true;
        bool merged = true;
        while (merged) {
            merged = false;
            for (Id r = 0; r < n; ++r) {
                double a = 0;
                for (const Id t : regions_[r]) a += normals_[t].area;
                area_[r] = a;
            }
            if (!first)
                for (Id r = 0; r < n; ++r)
                    if (!regions_[r].empty() && !(area_[r] == previous[r])) mark_neighbour_regions(r);
            first = false;
            std::vector<Id> order;
            for (Id r = 0; r < n; ++r) {
                if (regions_[r].empty()) continue;
                if (std::isnan(area_[r])) fault("area is not a number");
                order.push_back(r);
            }
            std::stable_sort(order.begin(), order.end(), [&](Id a, Id b) { return area_[a] < area_[b]; });
            for (const Id r : order) {
                if (regions_[r].empty() || !dirty_[r]) continue;
                dirty_[r] = false;
                if (const auto b = choose_merge(r)) {
                    absorb(*b, r);
                    merged = true;
                }
            }
            previous = area_;
        }
    }

    // Sets the dirty flag of every region across a side of one of r's
    // triangles, r itself included.
    void mark_neighbour_regions(Id r) {
        for (const Id t : regions_[r])
            for_each_neighbour(t, [&](Id u) { dirty_[region_of_[u]] = true; });
    }

    const OwnData& own_data(Id r) {
        if (!own_[r]) {
            OwnData d;
            d.normal = region_plane(v_, t_, regions_[r]).normal;
            d.thin = true;
            d.corners.reserve(regions_[r].size() * 3);
            for (const Id t : regions_[r]) {
                const auto& tri = t_[t];
                double longest = 0;
                for (const auto& [a, b] : sides_of(tri)) longest = std::max(longest, distance(v_[a], v_[b]));
                const double height = longest == 0 ? 0.0 : 2 * normals_[t].area / longest;
                if (!(height < 3 * tol_)) d.thin = false;
                for (const Id c : tri) d.corners.push_back(v_[c]);
            }
            own_[r] = std::move(d);
        }
        return *own_[r];
    }

    // A region's plane as a neighbour sees it: computed at first use and kept.
    const PlaneFit& plane(Id r) {
        if (!plane_[r]) plane_[r] = region_plane(v_, t_, regions_[r]);
        return *plane_[r];
    }

    // Whether the largest boundary loop of r is long and narrow; computed at
    // first use and kept.
    bool thin_outline(Id r) {
        if (!thin_outline_[r]) {
            const auto loops = boundary_edges(t_, regions_[r]);
            const std::vector<Id>* largest = nullptr;
            double best = 0;
            for (const auto& loop : loops) {
                const double a = newell_area(v_, loop);
                if (std::isnan(a)) fault("area is not a number");
                if (!largest || a >= best) {
                    largest = &loop;
                    best = a;
                }
            }
            bool thin = false;
            if (largest) {
                double perimeter = 0;
                for (std::size_t i = 0; i < largest->size(); ++i)
                    perimeter += distance(v_[(*largest)[i]], v_[(*largest)[(i + 1) % largest->size()]]);
                thin = perimeter != 0 && best / (perimeter * perimeter) < 0.02;
            }
            thin_outline_[r] = thin;
        }
        return *thin_outline_[r];
    }

    std::optional<Id> choose_merge(Id r) {
        std::vector<Id> candidates;
        std::vector<Id> around;  // every other region across r's sides
        for (const Id t : regions_[r])
            for_each_neighbour(t, [&](Id u) {
                const Id nb = region_of_[u];
                if (nb == r) return;
                around.push_back(nb);
                if (regions_[nb].size() >= 3 && same_label(labels_, u, t) && area_[nb] >= 4 * area_[r])
                    candidates.push_back(nb);
            });
        if (candidates.empty()) return std::nullopt;
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        std::sort(around.begin(), around.end());
        around.erase(std::unique(around.begin(), around.end()), around.end());

        std::optional<Id> choice;
        for (const Id nb : candidates) {
            if (!accepts(r, nb, around)) continue;
            if (!choice || regions_[nb].size() > regions_[*choice].size()) choice = nb;
        }
        return choice;
    }

    // Whether region r may join its neighbour nb; `around` lists the regions
    // across r's sides.
    bool accepts(Id r, Id nb, const std::vector<Id>& around) {
        const OwnData& own = own_data(r);
        const PlaneFit pn = plane(nb);
        // Fixed at the candidate's first test, like its plane.
        const bool nb_thin_outline = thin_outline(nb);
        const double g = std::fabs(step::dot(own.normal, pn.normal));
        if (g < kCosOneDegree) {
            if (nb_thin_outline || !own.thin) return false;
            const double alpha = degrees(std::acos(std::min(g, 1.0)));
            const double cos85 = std::cos(85.0 * std::numbers::pi / 180.0);
            for (const Id third : around) {
                if (third == nb) continue;
                const Vec3 nt = plane(third).normal;
                const double beta = degrees(std::acos(std::min(std::fabs(step::dot(pn.normal, nt)), 1.0)));
                if (!(alpha + 1 > beta)) {
                    // r's plane runs along the line where nb's and the third's planes meet.
                    const Vec3 line = step::cross(pn.normal, nt);
                    const double len = step::norm(line);
                    if (len >= 1e-9 && std::fabs(step::dot(line, own.normal)) / len < kSinTwoDegrees) return false;
                }
                // r stands almost upright on nb and almost parallel to the third.
                if (g <= cos85 && step::dot(own.normal, nt) >= kCosFiveDegrees) return false;
            }
        }
        for (const Id t : regions_[r])
            if (normals_[t].normal && step::dot(*normals_[t].normal, pn.normal) < -1e-6) return false;
        for (const Vec3& c : own.corners)
            if (std::fabs(step::dot(step::sub(c, pn.origin), pn.normal)) > tol_) return false;
        return true;
    }

    void absorb(Id b, Id r) {
        for (const Id t : regions_[r]) region_of_[t] = b;
        regions_[b].insert(regions_[b].end(), regions_[r].begin(), regions_[r].end());
        regions_[r].clear();
        area_[b] += area_[r];
        own_[b].reset();
        own_[r].reset();
        mark_neighbour_regions(b);
    }

    std::span<const Vec3> v_;
    std::span<const Triangle> t_;
    double tol_;
    const Labels* labels_;
    std::vector<TriangleNormal> normals_;
    SideMap sides_;
    std::vector<Id> region_of_;
    std::vector<std::vector<Id>> regions_;
    std::vector<double> area_;
    std::vector<bool> dirty_;
    std::vector<std::optional<OwnData>> own_;
    std::vector<std::optional<PlaneFit>> plane_;
    std::vector<std::optional<bool>> thin_outline_;
};

}  // namespace

std::vector<std::vector<Id>> grow_regions(std::span<const Vec3> vertices, std::span<const Triangle> triangles,
                                          double tol, const Labels* labels) {
    check_labels(triangles.size(), labels);
    return RegionGrowth(vertices, triangles, tol, labels).run();
}

std::vector<std::vector<Id>> boundary_edges(std::span<const Triangle> triangles, std::span<const Id> ids) {
    std::vector<std::pair<Id, Id>> sides;
    sides.reserve(ids.size() * 3);
    for (const Id t : ids)
        for (const auto& [a, b] : sides_of(qel::at(triangles, t))) sides.emplace_back(a, b);
    const std::unordered_set<std::pair<Id, Id>, IntHash> present(sides.begin(), sides.end());

    std::vector<Id> starts;
    std::unordered_map<Id, std::vector<Id>, IdHash> next;
    for (const auto& [s, e] : sides) {
        if (present.contains({e, s})) continue;
        auto [it, fresh] = next.try_emplace(s);
        if (fresh) starts.push_back(s);
        it->second.push_back(e);
    }
    std::vector<std::vector<Id>> loops;
    for (const Id s : starts) {
        while (!next[s].empty()) {
            std::vector<Id> chain{s};
            for (;;) {
                auto& out = next[chain.back()];
                if (out.empty()) break;
                const Id e = out.back();
                out.pop_back();
                if (e == s) break;
                chain.push_back(e);
            }
            if (chain.size() > 2) loops.push_back(std::move(chain));
        }
    }
    return loops;
}

Vec3 newell_sum(std::span<const Vec3> vertices, std::span<const Id> loop) {
    Vec3 n{0, 0, 0};
    for (std::size_t i = 0; i < loop.size(); ++i) {
        const Vec3& p = qel::at(vertices, loop[i]);
        const Vec3& q = qel::at(vertices, loop[(i + 1) % loop.size()]);
        n[0] += (p[1] - q[1]) * (p[2] + q[2]);
        n[1] += (p[2] - q[2]) * (p[0] + q[0]);
        n[2] += (p[0] - q[0]) * (p[1] + q[1]);
    }
    return n;
}

Vec3 newell_normal(std::span<const Vec3> vertices, std::span<const Id> loop) {
    const Vec3 n = newell_sum(vertices, loop);
    const double len2 = step::dot(n, n);
    if (len2 == 0) return {0, 0, 0};
    return step::scale(n, 1 / std::sqrt(len2));
}

double newell_area(std::span<const Vec3> vertices, std::span<const Id> loop) {
    return step::norm(newell_sum(vertices, loop)) / 2;
}

PlaneFit fit_plane(std::span<const Vec3> points) {
    Vec3 origin{0, 0, 0};
    for (const Vec3& p : points) origin = step::add(origin, p);
    origin = step::scale(origin, 1.0 / static_cast<double>(points.size()));
    Mat3 s{};
    for (const Vec3& p : points) {
        const Vec3 d = step::sub(p, origin);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) s[i][j] += d[i] * d[j];
    }
    return {step::normalized(jacobi_eigen(s).vectors[0]), origin};
}

PlaneFit region_plane(std::span<const Vec3> vertices, std::span<const Triangle> triangles, std::span<const Id> ids) {
    if (ids.empty()) fault("region_plane of no triangles");
    std::vector<Vec3> corners;
    corners.reserve(ids.size() * 3);
    std::optional<TriangleNormal> largest;
    for (const Id t : ids) {
        const Triangle& tri = qel::at(triangles, t);
        for (const Id c : tri) corners.push_back(qel::at(vertices, c));
        TriangleNormal tn = mesh_triangle_normal(vertices, tri);
        if (std::isnan(tn.area)) fault("area is not a number");
        if (!largest || tn.area >= largest->area) largest = tn;
    }
    PlaneFit fit = fit_plane(corners);
    if (largest->normal && step::dot(fit.normal, *largest->normal) < 0) fit.normal = step::scale(fit.normal, -1);
    return fit;
}

}  // namespace qel::facet
