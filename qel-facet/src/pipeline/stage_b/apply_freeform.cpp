// The free-form step of stage B. It finds the leftover faces, grows them into
// regions of gently turning normals and fits each region with height-field
// patches. The patches are then worked off a stack, first found first: a
// patch is offered to a bordering face's surface ("tongue"), to a cylinder,
// cone, sphere or surface of revolution fitted to it, and last to its own
// height field. A patch nobody takes is cut at a big face that separates
// analytic pieces, or halved, down to three halvings. The provider and the
// edge map are built once; the offers keep the edge map current.
#include "qel/facet/pipeline/stage_b/apply_freeform.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qel/core/angles.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/freeform/analytic_trials.hpp"
#include "qel/facet/freeform/freeform_fit.hpp"
#include "qel/facet/freeform/sphere_trial.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/passes/sphere_pieces.hpp"
#include "qel/facet/pipeline/checkpoint.hpp"
#include "qel/facet/pipeline/stage_b/stage_b.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/offers.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

constexpr double kTinyArea = 0.001;        // plane pieces up to this area can be creases
constexpr double kCos60 = 0.5;                 // ... and stays within 60 degrees of its mean normal
constexpr std::uint32_t kLastGeneration = 3;  // patches halved this often are not halved again
constexpr double kBigFace = 1.5;              // a face this many median areas may cut a patch

struct WorkItem {
    FaceRegion region;
    std::uint32_t generation = 0;
};

// What the sequence of one item needs to know about its patch.
struct PatchFacts {
    FaceSet nodes;
    std::vector<Id> rim;  // edges the patch's loops use exactly once, ascending
    bool thin = false;
    FaceSet border;       // faces across the rim
};

PatchFacts patch_facts(const Polyhedron& model, const FaceSet& patch, const EdgeFaces& incidence, double tol) {
    PatchFacts out;
    std::map<Id, std::uint32_t> uses;
    double area = 0;
    for (Id f : patch) {
        const step::Face& face = *qel::at(model.faces, f);
        for (const step::Loop& loop : face.loops) {
            std::vector<Vec3> pts;
            for (const step::EdgeUse& u : loop) {
                const step::Edge& e = qel::at(model.edges, u.edge);
                const Id start = step::use_start(e, u);
                out.nodes.insert(start);
                pts.push_back(qel::at(model.vertices, start));
                ++uses[u.edge];
            }
            area += newell_area(pts).area;
        }
    }
    double rim_length = 0;
    for (const auto& [edge, count] : uses) {
        if (count != 1) continue;
        out.rim.push_back(edge);
        const step::Edge& e = qel::at(model.edges, edge);
        rim_length += step::norm(step::sub(qel::at(model.vertices, e.b), qel::at(model.vertices, e.a)));
        for (const FaceUse& use : edge_uses(incidence, edge))
            if (!patch.contains(use.face)) out.border.insert(use.face);
    }
    out.thin = rim_length * tol > 2 * area;
    return out;
}

bool is_tongue_kind(const step::Surface& s) {
    return std::holds_alternative<step::Plane>(s) || std::holds_alternative<step::Cylinder>(s) ||
           std::holds_alternative<step::Cone>(s) || std::holds_alternative<step::Torus>(s) ||
           std::holds_alternative<step::Sphere>(s);
}

// Border faces whose surface carries every node within the limit, by worst
// distance (stable, so ties keep ascending id).
std::vector<std::pair<double, Id>> tongue_carriers(const Polyhedron& model, const PatchFacts& facts, double tol) {
    const double limit = facts.thin ? tol : 0.1 * tol;
    std::vector<std::pair<double, Id>> out;
    for (Id c : facts.border) {
        const auto& slot = qel::at(model.faces, c);
        if (!slot || !is_tongue_kind(slot->surface)) continue;
        if (!std::holds_alternative<step::Plane>(slot->surface) && !facts.thin) continue;
        double worst = 0;
        for (Id v : facts.nodes) {
            const auto d = surface_distance(slot->surface, qel::at(model.vertices, v));
            worst = d ? std::max(worst, *d) : std::numeric_limits<double>::infinity();
            if (!d) break;
        }
        if (worst <= limit) out.emplace_back(worst, c);
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return total_less(x.first, y.first); });
    return out;
}

std::vector<Vec3> mesh_points(const Polyhedron& model, const FaceSet& patch) {
    FaceSet ids;
    for (Id t : tris_of_faces(model.tris, patch))
        for (Id v : qel::at(model.triangles, t)) ids.insert(v);
    std::vector<Vec3> out;
    for (Id v : ids) out.push_back(qel::at(model.vertices, v));
    return out;
}

// A live plane across the patch's edges that carries its mesh vertices within
// tol: the patch then is no surface of revolution worth a trial.
bool plane_neighbour_carries(const Polyhedron& model, const FaceSet& patch, const EdgeFaces& incidence, double tol) {
    FaceSet around;
    for (Id f : patch)
        for (const step::Loop& loop : qel::at(model.faces, f)->loops)
            for (const step::EdgeUse& u : loop)
                if (const auto it = incidence.find(u.edge); it != incidence.end())
                    for (const FaceUse& use : it->second)
                        if (!patch.contains(use.face)) around.insert(use.face);
    const std::vector<Vec3> pts = mesh_points(model, patch);
    for (Id g : around) {
        const auto& slot = qel::at(model.faces, g);
        if (!slot || !std::holds_alternative<step::Plane>(slot->surface)) continue;
        const bool carries = std::all_of(pts.begin(), pts.end(), [&](const Vec3& q) {
            const auto d = surface_distance(slot->surface, q);
            return d && *d <= tol;
        });
        if (carries) return true;
    }
    return false;
}

// Whether some analytic trial finds a surface for the faces (looked at only).
bool has_analytic_surface(const Polyhedron& model, const Provider& provider, const FaceSet& faces, double tol,
                          std::uint8_t flags) {
    if ((flags & 0x01) && (cylinder_trial(model, provider, faces, tol) || revolution_trial(model, faces, false, tol)))
        return true;
    return (flags & 0x02) && (cone_trial(model, provider, faces, tol) || revolution_trial(model, faces, true, tol));
}

// The connected parts of `rest` through provider neighbours, each started at
// its smallest unassigned face.
std::vector<FaceSet> components_of(const Provider& provider, const FaceSet& rest) {
    std::vector<FaceSet> out;
    FaceSet assigned;
    for (Id s : rest) {
        if (assigned.contains(s)) continue;
        FaceSet part{s};
        assigned.insert(s);
        std::deque<Id> queue{s};
        while (!queue.empty()) {
            const Id e = queue.front();
            queue.pop_front();
            if (e >= provider.neighbours.size()) continue;
            for (Id g : provider.neighbours[e])
                if (rest.contains(g) && assigned.insert(g).second) {
                    part.insert(g);
                    queue.push_back(g);
                }
        }
        out.push_back(std::move(part));
    }
    return out;
}

// The components left by the first of the three largest faces that cuts the
// patch into analytic pieces of at least two faces each; empty when none does.
std::vector<FaceSet> cut_at_big_face(const Polyhedron& model, const Provider& provider, const FaceSet& patch,
                                     double tol, std::uint8_t flags) {
    std::vector<Id> order(patch.begin(), patch.end());
    std::stable_sort(order.begin(), order.end(), [&](Id x, Id y) {
        return total_less(provider_face(provider, y).area, provider_face(provider, x).area);
    });
    const double median = provider_face(provider, order[order.size() / 2]).area;
    for (std::size_t i = 0; i < std::min<std::size_t>(3, order.size()); ++i) {
        const Id big = order[i];
        if (!(provider_face(provider, big).area >= kBigFace * median)) continue;
        FaceSet rest = patch;
        rest.erase(big);
        std::vector<FaceSet> parts = components_of(provider, rest);
        if (parts.size() < 2) continue;
        const bool cuts = std::all_of(parts.begin(), parts.end(), [&](const FaceSet& part) {
            return part.size() >= 2 && has_analytic_surface(model, provider, part, tol, flags);
        });
        if (cuts) return parts;
    }
    return {};
}

void push_fits(const Polyhedron& model, const Provider& provider, const FaceSet& faces, double tol,
               std::uint32_t generation, std::vector<WorkItem>& stack) {
    std::vector<FaceRegion> patches;
    freeform_fit(model, provider, faces, tol, 0, patches);
    for (FaceRegion& r : patches) stack.push_back({std::move(r), generation});
}

std::vector<FaceRegion> grow_regions(const Polyhedron& model, const Provider& provider, const FaceSet& leftover,
                                     double tol) {
    std::vector<FaceRegion> patches;
    FaceSet taken;
    for (Id s : leftover) {
        if (taken.contains(s)) continue;
        taken.insert(s);
        FaceSet region{s};
        const ProviderFace& ps = provider_face(provider, s);
        Vec3 sum = step::scale(ps.normal, ps.area);
        std::deque<Id> queue{s};
        while (!queue.empty()) {
            const Id e = queue.front();
            queue.pop_front();
            const Vec3 ne = provider_face(provider, e).normal;
            for (Id g : qel::at(provider.neighbours, e)) {
                if (taken.contains(g) || !leftover.contains(g)) continue;
                const double len2 = step::dot(sum, sum);
                const Vec3 m = len2 == 0 ? Vec3{} : step::divide(sum, std::sqrt(len2));
                const ProviderFace& pg = provider_face(provider, g);
                if (!(step::dot(ne, pg.normal) >= kCosThirtyDegrees && step::dot(pg.normal, m) >= kCos60)) continue;
                taken.insert(g);
                region.insert(g);
                queue.push_back(g);
                sum = step::add(sum, step::scale(pg.normal, pg.area));
            }
        }
        freeform_fit(model, provider, region, tol, 0, patches);
    }
    return patches;
}

void trace_patch(const Polyhedron& model, std::uint64_t index, const FaceSet& patch) {
    if (!switch_on("QF_TRACE")) return;
    const std::vector<Id> nodes = nodes_of_faces(model, patch);
    Vec3 mean{};
    for (Id v : nodes) mean = step::add(mean, qel::at(model.vertices, v));
    mean = step::divide(mean, static_cast<double>(nodes.size()));
    trace_out("freeform patch " + std::to_string(index) + " facets " + std::to_string(patch.size()) + " at " +
              point_mm_text(mean, 2));
}

}  // namespace

FaceSet leftover_faces(const Provider& provider, const Polyhedron& model, const std::set<Id>& rejected,
                       double angle, double cos_angle) {
    FaceSet out;
    for (Id f : provider.ids) {
        if (sliver_partner(provider, f, angle) || face_in_set(provider, model.tris, rejected, f)) {
            out.insert(f);
            continue;
        }
        const auto& slot = qel::at(model.faces, f);
        if (!slot || !std::holds_alternative<step::Plane>(slot->surface)) continue;
        const ProviderFace& pf = provider_face(provider, f);
        if (!(pf.area <= kTinyArea)) continue;
        for (Id g : qel::at(provider.neighbours, f))
            if (step::dot(pf.normal, provider_face(provider, g).normal) < cos_angle) {
                out.insert(f);
                break;
            }
    }
    return out;
}

void apply_freeform(Polyhedron& model, const EdgeIdSet& known_bad, double tol, double angle, std::uint8_t flags,
                    RecognitionResult& result) {
    const Provider provider = build_provider(model);
    const std::set<Id> rejected(result.blend_tris.begin(), result.blend_tris.end());
    const double cos_angle = std::cos(angle * kDegree);
    const FaceSet leftover = leftover_faces(provider, model, rejected, angle, cos_angle);
    const std::optional<std::string> skip_text = env_value("QF_FF_SKIP");
    const std::optional<Id> skip =
        traced_face_from(skip_text ? std::optional<std::string_view>(*skip_text) : std::nullopt);
    std::vector<FaceRegion> patches = grow_regions(model, provider, leftover, tol);
    EdgeFaces incidence = edge_faces(model.faces);

    std::vector<WorkItem> stack;
    for (auto it = patches.rbegin(); it != patches.rend(); ++it) stack.push_back({std::move(*it), 0});
    std::uint64_t counter = 0;
    auto offer = [&](const FaceSet& faces, const step::Surface& s, std::string_view label) {
        return offer_surface(model, faces, s, known_bad, tol, label, result, &incidence);
    };
    while (!stack.empty()) {
        WorkItem item = std::move(stack.back());
        stack.pop_back();
        const std::uint64_t index = counter++;
        FaceSet patch;
        for (Id f : item.region.faces)
            if (qel::at(model.faces, f)) patch.insert(f);
        if (patch.size() < 2 || (skip && index == *skip)) continue;
        // Faces that meet the rest only at a corner (or not at all, once offers
        // took faces between them) go on part by part.
        if (std::vector<FaceSet> parts = edge_connected_parts(model, patch, incidence); parts.size() > 1) {
            for (auto it = parts.rbegin(); it != parts.rend(); ++it)
                stack.push_back({FaceRegion{std::move(*it), item.region.surface}, item.generation});
            continue;
        }

        const PatchFacts facts = patch_facts(model, patch, incidence, tol);
        bool done = false;
        for (const auto& [worst, c] : tongue_carriers(model, facts, tol)) {
            FaceSet with = patch;
            with.insert(c);
            const step::Surface surface = qel::at(model.faces, c)->surface;
            if (offer(with, surface, "tongue")) {
                done = true;
                break;
            }
        }
        if (done) continue;
        trace_patch(model, index, patch);
        if (border_median_check(model, provider, patch, incidence, result.model_sagitta, result.run_tol,
                                result.low_poly))
            continue;
        if (flags & 0x01)
            if (const auto s = cylinder_trial(model, provider, patch, tol); s && offer(patch, *s, "freeform cylinder"))
                continue;
        if (flags & 0x02)
            if (const auto s = cone_trial(model, provider, patch, tol); s && offer(patch, *s, "freeform cone"))
                continue;
        if ((flags & 0x08) && sphere_trial(model, patch, incidence, known_bad, tol, result)) continue;
        if (!plane_neighbour_carries(model, patch, incidence, tol)) {
            std::optional<step::Surface> s;
            if (flags & 0x01) s = revolution_trial(model, patch, false, tol);
            if (!s && (flags & 0x02)) s = revolution_trial(model, patch, true, tol);
            if (s && offer(patch, *s, "freeform revolution")) continue;
        }

        const std::vector<FaceSet> parts = cut_at_big_face(model, provider, patch, tol, flags);
        if (!parts.empty()) {
            for (const FaceSet& part : parts) push_fits(model, provider, part, tol, item.generation, stack);
            continue;
        }
        if (offer(patch, item.region.surface, "freeform") || item.generation >= kLastGeneration) continue;
        const auto [lower, upper] = split_region(provider, patch);
        push_fits(model, provider, lower, tol, item.generation + 1, stack);
        push_fits(model, provider, upper, tol, item.generation + 1, stack);
    }
    if (flags & 0x08) absorb_sphere_pieces(model, known_bad, tol, result, incidence);
}

}  // namespace qel::facet
