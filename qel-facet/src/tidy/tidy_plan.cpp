// Planning a tidy. The seed face grows a group of at most 16 small faces within
// three edge steps; a list of fits is tried over the group (cylinder, cone,
// sphere and height field, torus refinements, a neighbour's surface, a merge
// with a curved neighbour), each dropping its farthest face until the fit holds.
// The proposals are ranked; walking the ranking, duplicates are skipped, each
// proposal plans the triangles it can take from neighbouring planes, and it is
// offered only when it applies (with its cuts, or else without them) in a trial
// that is rolled back.
#include "qel/facet/tidy/tidy_plan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/facet/freeform/height_field_fit.hpp"
#include "qel/facet/geometry/circle_fit.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/edge_sampling.hpp"
#include "qel/facet/geometry/face_sets.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/revolve/fit_revolution.hpp"
#include "qel/facet/tidy/tidy_apply.hpp"
#include "qel/facet/torus/sphere_fit.hpp"

namespace qel::facet {
namespace {

constexpr std::size_t kGroupFaces = 16;       // the seed and up to 15 faces around it
constexpr int kGrowSteps = 3;                 // edge steps from the seed
constexpr std::size_t kPlaneTris = 40;        // plane faces from this many triangles are not grown into
constexpr std::size_t kCurvedTris = 4000;     // other faces from this many triangles are not grown into
constexpr std::size_t kJoinTris = 20001;      // curved neighbours from this many triangles are not joined
constexpr double kCos80 = 0.17364817766693041;  // steepest triangle a height field carries
constexpr std::size_t kKept = 3;              // proposals offered

// RefitTorus, AdoptSurface and JoinNeighbour act on one named face; the other four work from the
// point set or from the surfaces already in it.
enum class Variant { FitCylinder, FitCone, FitSphere, FitHeightField, RefitTorus, AdoptSurface, JoinNeighbour };
// The four fits over the group leave face at 0, which is also a valid face id, so face may be read
// only for the variants that set it.
struct TidyTrial {
    Variant variant;
    Id face = 0;
};

// The face must be live: its slot is dereferenced unchecked.
template <class S>
bool on(const Polyhedron& p, Id f) {
    return std::holds_alternative<S>(p.faces[f]->surface);
}

using step::dot;

std::array<std::uint32_t, 3> tri32(const Triangle& t) {
    return {static_cast<std::uint32_t>(t[0]), static_cast<std::uint32_t>(t[1]), static_cast<std::uint32_t>(t[2])};
}

// The tolerance a proposal is applied with: its own deviation, but at least plan_tol. With
// plan_tol 0.01, a deviation of 0.03 gives 0.03 and one of 0.004 gives 0.01.
double tol_of(double dev, double plan_tol) { return std::isnan(dev) ? dev : std::max(dev, plan_tol); }

// Refits the face's torus to the points, starting from its present centre, axis and radii. A fit
// with a radius that is not finite or not above zero is refused, so no degenerate torus becomes a
// proposal.
std::optional<step::Surface> torus_refit(const Polyhedron& p, Id f, const Points& pts) {
    if (!is_live_face(p, f) || !on<step::Torus>(p, f)) return std::nullopt;
    const auto& tor = std::get<step::Torus>(p.faces[f]->surface);
    step::Vec3 c = tor.center;
    step::Vec3 a = tor.axis;
    const TorusFit fit = refine_axis(pts, c, a, tor.major, tor.minor);
    const bool ok = std::isfinite(fit.major) && std::isfinite(fit.minor) && fit.major > 0 && fit.minor > 0;
    if (!ok) return std::nullopt;
    return step::Torus{fit.center, fit.axis, fit.major, fit.minor};
}

std::optional<step::Vec3> axis_of(const step::Surface& s) {
    if (auto* c = std::get_if<step::Cylinder>(&s)) return c->axis;
    if (auto* c = std::get_if<step::Cone>(&s)) return c->axis;
    if (auto* c = std::get_if<step::Torus>(&s)) return c->axis;
    return std::nullopt;
}

// Takes the axis of each cylinder, cone or torus in the set as a starting axis and keeps the fit
// with the smallest worst distance. A set without such a face, for instance planes only, gives no
// fit at all. On equal distances the earlier face's fit stays.
std::optional<step::Surface> revolution_fit(const Polyhedron& p, const FaceSet& set, const Points& pts, bool cone,
                                            double plan_tol) {
    std::optional<step::Surface> best;
    double best_worst = 0;
    for (const Id f : set) {
        if (!is_live_face(p, f)) continue;
        const auto axis = axis_of(p.faces[f]->surface);
        if (!axis) continue;
        auto fit = refit_revolution(pts, *axis, cone, plan_tol);
        if (!fit) continue;
        const double w = worst_distance(*fit, pts);
        if (!best || total_less(w, best_worst)) best = std::move(fit), best_worst = w;
    }
    return best;
}

// The field's direction is the area-weighted mean of the triangle normals, so many tiny triangles
// do not outvote a few large ones. The fit is refused as soon as one triangle leans too far from
// that direction to be carried as a height.
std::optional<step::Surface> height_field_fit(const Polyhedron& p, const FaceSet& set, const Points& pts,
                                              double plan_tol) {
    std::vector<std::pair<step::Vec3, double>> normals;
    step::Vec3 sum{};
    for (const Id t : tris_of_faces(p.tris, set)) {
        const TriangleNormal tn = triangle_normal(p.vertices, tri32(qel::at(p.triangles, t)));
        if (!tn.normal) continue;
        normals.emplace_back(*tn.normal, tn.area);
        for (int k = 0; k < 3; ++k) sum[k] += tn.area * (*tn.normal)[k];
    }
    const double len2 = dot(sum, sum);
    // When the normals cancel out, m stays zero instead of being divided by zero; each dot product
    // below is then 0, under kCos80, and the first triangle with a normal refuses the fit.
    step::Vec3 m{};
    if (len2 != 0) {
        const double len = std::sqrt(len2);
        m = {sum[0] / len, sum[1] / len, sum[2] / len};
    }
    if (!std::isfinite(m[0]) || !std::isfinite(m[1]) || !std::isfinite(m[2])) return std::nullopt;
    for (const auto& [n, a] : normals)
        if (dot(n, m) < kCos80) return std::nullopt;
    // An edge used once within the set lies on its outer border. One shared by two of its faces,
    // or used twice by the same face as a seam, counts 2 and is interior.
    std::map<Id, int> uses;
    for (const Id f : set)
        if (is_live_face(p, f))
            for (const auto& loop : p.faces[f]->loops)
                for (const auto& u : loop) ++uses[u.edge];
    Points border;
    for (const auto& [e, n] : uses)
        if (n == 1) {
            const Points s = sample_edge(p, e, 8);
            border.insert(border.end(), s.begin(), s.end());
        }
    // Must come before the call below, which takes pts.front() as an argument.
    if (pts.empty()) return std::nullopt;
    return fit_height_field(pts, std::vector<double>(pts.size(), plan_tol), pts.size(), border, m, pts.front(),
                            plan_tol);
}

std::optional<step::Surface> fit_of(const Polyhedron& p, const TidyTrial& trial, const FaceSet& set,
                                    const Points& pts, double plan_tol) {
    switch (trial.variant) {
        case Variant::FitCylinder:
        case Variant::FitCone:
            return revolution_fit(p, set, pts, trial.variant == Variant::FitCone, plan_tol);
        case Variant::FitSphere:
            if (const auto s = fit_sphere(pts)) return step::Sphere{s->center, s->r};
            return std::nullopt;
        case Variant::FitHeightField:
            return height_field_fit(p, set, pts, plan_tol);
        case Variant::RefitTorus:
            return torus_refit(p, trial.face, pts);
        case Variant::AdoptSurface:
            if (is_live_face(p, trial.face)) return p.faces[trial.face]->surface;
            return std::nullopt;
        // The neighbour supplies only its kind and axis (for a torus, its whole starting shape);
        // the surface is fitted anew over points that include the neighbour's own. AdoptSurface,
        // by contrast, takes the surface unchanged and ignores the points.
        case Variant::JoinNeighbour:
            if (!is_live_face(p, trial.face)) return std::nullopt;
            if (on<step::Torus>(p, trial.face)) return torus_refit(p, trial.face, pts);
            if (on<step::Cone>(p, trial.face))
                return refit_revolution(pts, std::get<step::Cone>(p.faces[trial.face]->surface).axis, true, plan_tol);
            if (on<step::Cylinder>(p, trial.face))
                return refit_revolution(pts, std::get<step::Cylinder>(p.faces[trial.face]->surface).axis, false,
                                        plan_tol);
            return std::nullopt;
    }
    return std::nullopt;
}

// Runs one trial, recording a proposal each time a fit holds, one face fewer each time.
void run_trial(const Polyhedron& p, const EdgeFaces& map, const FaceSet& group, Id seed, const TidyTrial& trial,
               double plan_tol, double accept_tol, std::vector<TidyCandidate>& out) {
    FaceSet set = group;
    // Pinned faces are not dropped, so each proposal from here contains the seed, and a join also
    // keeps the neighbour it is about.
    FaceSet pinned{seed};
    if (trial.variant == Variant::JoinNeighbour) set.insert(trial.face), pinned.insert(trial.face);
    const bool adopt = trial.variant == Variant::AdoptSurface;
    // Each pass either returns or erases one face, so the loop ends at the latest when only pinned
    // faces remain. The surface is fitted again after each drop, as the points have changed.
    for (;;) {
        const Points pts = tidy_points(p, set);
        const auto surface = fit_of(p, trial, set, pts, plan_tol);
        if (!surface) return;
        const double worst = worst_distance(*surface, pts);
        bool accepted = worst <= accept_tol;
        // Dropping faces can cut the set off from the face whose surface it adopts; a merge into
        // that face needs a shared border, so the contact is tested again for the set as it now
        // stands.
        if (adopt && accepted) accepted = set_neighbours(p, map, set).count(trial.face) > 0;
        // A new surface over a single face removes no face, so at least two are needed. Adoption
        // pays with one, since that face disappears into the neighbour.
        if (accepted && (set.size() >= 2 || adopt)) {
            out.push_back({set, adopt ? std::optional<Id>(trial.face) : std::nullopt, *surface, {}, worst,
                           tol_of(worst, plan_tol)});
            // A fit between the two tolerances is recorded but the search goes on for a tighter,
            // smaller set. With plan_tol 0.01 and accept_tol 0.05, worst distances of 0.08, 0.03
            // and 0.009 record nothing, then a proposal, then a second one that ends the trial.
            if (worst <= plan_tol) return;
        }
        std::optional<Id> drop;
        double drop_d = 0;
        for (const Id f : set) {
            if (pinned.count(f)) continue;
            // A face with a point whose distance is undefined measures infinity here and so goes
            // before faces at a finite distance. On a tie the later face in set order is dropped.
            const double d = face_worst_distance(*surface, p, f);
            if (!drop || !total_less(d, drop_d)) drop = f, drop_d = d;
        }
        if (!drop) return;
        set.erase(*drop);
    }
}

}  // namespace

// For each plane next to the proposal, first collects the triangles that suit the new surface
// better than the plane, then keeps those reachable from the proposal's own triangles across mesh
// edges. Isolated matches elsewhere on the plane are left, as cutting them out would not extend
// the new face.
std::vector<TidyCut> plan_cuts(const Polyhedron& p, const TidyCandidate& c) {
    FaceSet affected = c.faces;
    if (c.into) affected.insert(*c.into);
    const FaceSet planes = adjacent_planes(p, edge_faces(p.faces), affected);
    FaceSet all = affected;
    all.insert(planes.begin(), planes.end());
    // Covers the proposal's triangles and those of the planes, so the fill below can step from any
    // triangle to those listed under the same side.
    std::unordered_map<PairKey, std::vector<Id>, PairKeyHash> on_edge;
    for (const Id t : tris_of_faces(p.tris, all)) {
        const Triangle& tri = qel::at(p.triangles, t);
        for (int k = 0; k < 3; ++k) on_edge[pair_key(tri[k], tri[(k + 1) % 3])].push_back(t);
    }
    const std::vector<Id> own = tris_of_faces(p.tris, affected);
    const std::unordered_set<Id, IdHash> own_set(own.begin(), own.end());
    std::vector<TidyCut> cuts;
    for (const Id pf : planes) {
        const step::Vec3 pn = std::get<step::Plane>(p.faces[pf]->surface).normal;
        std::unordered_set<Id, IdHash> q;
        for (const Id t : qel::at(p.tris, pf)) {
            const Triangle& tri = qel::at(p.triangles, t);
            const step::Vec3 a = qel::at(p.vertices, tri[0]), b = qel::at(p.vertices, tri[1]),
                             d = qel::at(p.vertices, tri[2]);
            // The centroid is tested along with the corners because a wide flat triangle can have
            // all three corners on a curved surface while its middle stands well off it.
            const step::Vec3 centroid{(a[0] + b[0] + d[0]) / 3, (a[1] + b[1] + d[1]) / 3, (a[2] + b[2] + d[2]) / 3};
            double worst = 0;
            bool defined = true;
            for (const auto& pt : {a, b, d, centroid}) {
                const auto dist = surface_distance(c.surface, pt);
                if (!dist) defined = false;
                else worst = std::max(worst, *dist);
            }
            if (!defined || !(worst <= c.work_tol)) continue;
            const TriangleNormal tn = triangle_normal(p.vertices, tri32(tri));
            const auto sn = surface_normal(c.surface, centroid);
            if (!tn.normal || !sn) continue;
            // Absolute values make the test independent of which way the normals point. With unit
            // normals, a triangle parallel to its plane scores 1 there and cannot be beaten, so it
            // stays; one scoring 0.998 against the plane and 0.9999 against the surface is taken.
            // The 1e-6 keeps rounding from deciding near ties.
            if (std::abs(dot(*sn, *tn.normal)) > std::abs(dot(*tn.normal, pn)) + 1e-6) q.insert(t);
        }
        std::set<Id> taken;
        // The fill starts afresh from the proposal's triangles for each plane, so a plane's
        // triangles are not reached by way of those taken from another plane.
        std::vector<Id> work = own;
        while (!work.empty()) {
            const Id t = work.back();
            work.pop_back();
            const Triangle& tri = qel::at(p.triangles, t);
            for (int k = 0; k < 3; ++k) {
                const auto it = on_edge.find(pair_key(tri[k], tri[(k + 1) % 3]));
                // Each triangle in work comes from the faces on_edge was built over, so a missing
                // side means the two have gone out of step.
                if (it == on_edge.end()) qel::fault("no entry found for key");
                // Erasing from q is both the membership test and the visited mark, so a triangle
                // is queued at most once and the fill ends.
                for (const Id n : it->second)
                    if (!own_set.count(n) && q.erase(n)) taken.insert(n), work.push_back(n);
            }
        }
        if (!taken.empty()) cuts.push_back({pf, std::move(taken)});
    }
    return cuts;
}

namespace {

// Applies the proposal and rolls it back, the cut faces' triangle lists restored.
bool applies(Polyhedron& p, const TidyCandidate& c) {
    std::vector<std::pair<Id, std::vector<Id>>> saved;
    for (const TidyCut& cut : c.cuts) saved.emplace_back(cut.face, qel::at(p.tris, cut.face));
    // apply_tidy_candidate commits levels of its own; this outer level is what lets them be
    // undone. It has to be closed by the rollback after a refusal too.
    begin(p);
    const bool ok = forced(apply_tidy_candidate(p, c));
    rollback(p);
    for (auto& [f, list] : saved) qel::at(p.tris, f) = std::move(list);
    return ok;
}

// r is already kept, n is the newcomer. A kept cylinder over {3, 5, 8} makes a cylinder over {3,
// 5} a duplicate, but not a sphere over {3, 5}. For equal sets the kind does not matter: with
// plan_tol 0.01, deviations up to 0.0001 apart count as the same. std::includes relies on the face
// sets being sorted.
bool duplicate(const TidyCandidate& r, const TidyCandidate& n, double plan_tol) {
    if (r.into != n.into) return false;
    if (r.surface.index() == n.surface.index() &&
        std::includes(r.faces.begin(), r.faces.end(), n.faces.begin(), n.faces.end()))
        return true;
    return r.faces == n.faces && std::abs(r.dev - n.dev) <= 0.01 * plan_tol;
}

}  // namespace

// Grows outward one ring of edge neighbours at a time, so nearer faces fill the group first.
// Growth does not pass through a refused face: what lies behind a large plane is reached only by
// another way round. The seed must be live and is taken whatever its size.
FaceSet tidy_group(const Polyhedron& p, Id seed) {
    const EdgeFaces map = edge_faces(p.faces);
    std::vector<Id> group{seed};
    FaceSet seen{seed};
    std::vector<Id> frontier{seed};
    for (int step = 0; step < kGrowSteps; ++step) {
        std::vector<Id> next;
        for (const Id f : frontier)
            for (const auto& loop : p.faces[f]->loops)
                for (const auto& use : loop)
                    for (const FaceUse& u : edge_uses(map, use.edge)) {
                        const Id g = u.face;
                        if (!is_live_face(p, g)) continue;
                        const std::size_t n = qel::at(p.tris, g).size();
                        if (n < 1 || n >= kCurvedTris) continue;
                        // The limit depends on the kind: a plane of 40 triangles is refused, while
                        // a cylinder of 40 is taken and meets only the kCurvedTris limit above.
                        // Helicoids are refused at any size.
                        if (on<step::Plane>(p, g) ? n >= kPlaneTris : on<step::Helicoid>(p, g)) continue;
                        if (!seen.insert(g).second) continue;
                        if (group.size() < kGroupFaces) group.push_back(g), next.push_back(g);
                    }
        frontier = std::move(next);
    }
    return FaceSet(group.begin(), group.end());
}

double face_worst_distance(const step::Surface& s, const Polyhedron& p, Id face) {
    return worst_distance(s, tidy_points(p, {face}));
}

// plan_cuts reads the plane's normal from each returned face without testing it again, so both
// conditions here are needed.
FaceSet adjacent_planes(const Polyhedron& p, const EdgeFaces& map, const FaceSet& set) {
    FaceSet out;
    for (const Id f : set_neighbours(p, map, set))
        if (is_live_face(p, f) && on<step::Plane>(p, f)) out.insert(f);
    return out;
}

// Fit quality comes first only as pass or fail; the actual deviation is the last tie-break. With
// plan_tol 0.01, a proposal at 0.009 removing 5 faces precedes one at 0.002 removing 2, and both
// precede one at 0.02 removing 9.
bool candidate_order(const TidyCandidate& a, const TidyCandidate& b, double plan_tol) {
    const auto within = [&](const TidyCandidate& c) { return std::isnan(c.dev) || c.dev <= plan_tol; };
    if (within(a) != within(b)) return within(a);
    const auto ra = faces_removed(a), rb = faces_removed(b);
    if (ra != rb) return ra > rb;
    const bool aa = is_analytic(a.surface), ab = is_analytic(b.surface);
    if (aa != ab) return aa;
    return total_less(a.dev, b.dev);
}

// Returns the offered proposals, best first, or an empty list for a dead face or a helicoid. The
// model is taken as mutable because proposals are tried out on it, and each trial is undone before
// the next.
std::vector<TidyCandidate> plan_tidy(Polyhedron& p, Id face, double plan_tol, double accept_tol) {
    if (!is_live_face(p, face) || on<step::Helicoid>(p, face)) return {};
    const FaceSet group = tidy_group(p, face);
    const EdgeFaces map = edge_faces(p.faces);
    // The faces bordering the group, including those too large to be grown into: they cannot be
    // absorbed as group members, but their surface can be adopted.
    FaceSet ring;
    for (const Id f : set_neighbours(p, map, group))
        if (!on<step::Helicoid>(p, f)) ring.insert(f);

    std::vector<TidyTrial> trials{{Variant::FitCylinder}, {Variant::FitCone}, {Variant::FitSphere},
                                  {Variant::FitHeightField}};
    for (const FaceSet* s : std::array<const FaceSet*, 2>{&group, &ring})
        for (const Id f : *s)
            if (on<step::Torus>(p, f)) trials.push_back({Variant::RefitTorus, f});
    for (const Id f : ring) trials.push_back({Variant::AdoptSurface, f});
    for (const Id f : ring)
        if ((on<step::Cylinder>(p, f) || on<step::Cone>(p, f) || on<step::Torus>(p, f)) &&
            qel::at(p.tris, f).size() < kJoinTris)
            trials.push_back({Variant::JoinNeighbour, f});

    std::vector<TidyCandidate> found;
    for (const TidyTrial& trial : trials) run_trial(p, map, group, face, trial, plan_tol, accept_tol, found);
    const double base_dev = face_worst_distance(p.faces[face]->surface, p, face);
    // The seed alone on its own surface removes no face; it is there for the triangles it might
    // take from neighbouring planes, and is passed over below when it has no cuts.
    found.push_back({{face}, std::nullopt, p.faces[face]->surface, {}, base_dev, tol_of(base_dev, plan_tol)});
    // Stable, so proposals that rank equal stay in the order their trials were listed.
    std::stable_sort(found.begin(), found.end(),
                     [&](const TidyCandidate& a, const TidyCandidate& b) { return candidate_order(a, b, plan_tol); });

    std::vector<TidyCandidate> kept;
    for (TidyCandidate& n : found) {
        if (kept.size() == kKept) break;
        // Only kept proposals are compared, so one that failed to apply does not block a similar
        // one ranked after it.
        if (std::any_of(kept.begin(), kept.end(), [&](const TidyCandidate& r) { return duplicate(r, n, plan_tol); }))
            continue;
        // Planned only for proposals the walk reaches, as it rebuilds the edge map and measures
        // the triangles of each adjacent plane.
        n.cuts = plan_cuts(p, n);
        const bool single = n.faces.size() == 1 && !n.into;
        if (single && n.cuts.empty()) continue;
        if (applies(p, n)) {
            kept.push_back(std::move(n));
            continue;
        }
        // Without cuts the first attempt was already the plain one, and a single face without its
        // cuts would change nothing, so neither gets a second attempt.
        if (n.cuts.empty() || single) continue;
        n.cuts.clear();
        if (applies(p, n)) kept.push_back(std::move(n));
    }
    return kept;
}

}  // namespace qel::facet
