// Extrusion finding. Directions come only from the largest plane faces (at most
// four, those within 1 degree of a kept one dropped). For each direction the
// side-on faces split into edge-connected groups; a group's boundary gives the
// profile: the shortest enclosing loop when two loops enclose (a prism between
// its caps), otherwise the longest run of a loop below its mid height (a side
// strip). The profile is screened, a cubic B-spline profile fitted, the group
// grown by neighbours on the fitted surface (at most three steps) and rewritten
// as one face. Groups run one after the other on the model as the earlier ones
// left it; faces of accepted extrusions are never looked at again.
#include "qel/facet/extrude/extrusion_finding.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include "mesh/triangle_sides.hpp"
#include "qel/core/env.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/extrude/profile_checks.hpp"
#include "qel/facet/extrude/profile_fit.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/face_sets.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/face_rewrite.hpp"
#include "qel/facet/rewrite/raw_loops.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr double kCos1 = 0.9998476951563913;       // normals closer than 1 degree give one direction
constexpr double kSin05 = 0.008726535498373935;    // a triangle within 0.5 degree of d stands side-on
constexpr double kSideShare = 0.9;                 // share of a face's area that must stand side-on
constexpr double kEncloses = 0.001;                // a loop encloses when area >= this x perimeter^2
constexpr double kRoundShare = 0.5;                // a region mostly on parallel rounds ...
constexpr std::size_t kRoundPairs = 4;             // ... needs this many pairs of differing rounds
constexpr double kPairRadiusGap = 0.05;               // rounds whose radii differ by more are a pair
constexpr std::uint64_t kMinRadii = 6;             // fewer distinct radii make no extrusion
constexpr int kProfileGrowSteps = 3;
constexpr std::size_t kMaxDirections = 4;

struct Area {
    double total = 0;
    double side = 0;  // of the triangles that stand side-on to d
};

Area face_area(const Polyhedron& p, Id f, const Vec3* d) {
    Area a;
    for (const Id t : qel::at(p.tris, f)) {
        const TriangleNormal tn = mesh_triangle_normal(p.vertices, qel::at(p.triangles, t));
        a.total += tn.area;
        if (d && tn.normal && std::fabs(dot(*tn.normal, *d)) < kSin05) a.side += tn.area;
    }
    return a;
}

bool side_on(const Polyhedron& p, Id f, const Vec3& d) {
    const Area a = face_area(p, f, &d);
    return a.total > 0 && a.side >= kSideShare * a.total;
}

bool extrudable(const Surface& s) { return !std::holds_alternative<Helicoid>(s) && !std::holds_alternative<Extrusion>(s); }

// Faces per item when a scan over every face of the model is spread.
constexpr std::size_t kScanFaces = 4096;

// What `visit(f, out)` appends for every face f, in face order. The faces are
// visited in stretches on the workers, each face as it would be alone, so the
// list is the same as one scan's however many threads run.
template <class T, class Visit>
std::vector<T> scan_faces(const Polyhedron& p, Visit visit) {
    const std::size_t n = p.faces.size();
    const std::vector<std::vector<T>> parts = parallel_stretches(n, kScanFaces, [&](std::size_t from, std::size_t to) {
        std::vector<T> out;
        for (std::size_t f = from; f < to; ++f) visit(static_cast<Id>(f), out);
        return out;
    });
    std::vector<T> all;
    for (const std::vector<T>& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::vector<Vec3> directions(const Polyhedron& p) {
    std::vector<std::pair<double, Vec3>> planes =
        scan_faces<std::pair<double, Vec3>>(p, [&](Id f, std::vector<std::pair<double, Vec3>>& out) {
            const auto& face = p.faces[f];
            if (!face) return;
            if (const auto* plane = std::get_if<Plane>(&face->surface))
                out.push_back({face_area(p, f, nullptr).total, plane->normal});
        });
    std::stable_sort(planes.begin(), planes.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Vec3> out;
    for (std::size_t i = 0; i < std::min(planes.size(), kMaxDirections); ++i) {
        const Vec3& n = planes[i].second;
        bool known = false;
        for (const Vec3& d : out)
            if (std::fabs(dot(n, d)) > kCos1) known = true;
        if (!known) out.push_back(normalized(n));
    }
    return out;
}

std::vector<Vec3> positions(const Polyhedron& p, const std::vector<Id>& ids) {
    std::vector<Vec3> out;
    out.reserve(ids.size());
    for (const Id v : ids) out.push_back(build_position(p, v));
    return out;
}

struct LoopRecord {
    std::vector<Id> nodes;
    double extent = 0;
    bool encloses = false;
};

LoopRecord loop_record(const Polyhedron& p, const Loop& loop, const Vec3& d, const PlaneFrame& frame) {
    LoopRecord rec;
    rec.nodes = loop_nodes(p.edges, loop);
    const std::vector<Vec3> pts = positions(p, rec.nodes);
    double lo = INFINITY, hi = -INFINITY;
    std::vector<Vec2> q;
    for (const Vec3& x : pts) {
        const double h = dot(d, x);
        lo = std::min(lo, h);
        hi = std::max(hi, h);
        q.push_back({dot(x, frame.e1), dot(x, frame.e2)});
    }
    rec.extent = pts.empty() ? 0 : hi - lo;
    double twice_area = 0, perimeter = 0;
    for (std::size_t i = 0; i < q.size(); ++i) {
        const Vec2& a = q[i];
        const Vec2& b = q[(i + 1) % q.size()];
        twice_area += a[0] * b[1] - a[1] * b[0];
        perimeter += std::hypot(b[0] - a[0], b[1] - a[1]);
    }
    rec.encloses = 0.5 * std::fabs(twice_area) >= kEncloses * perimeter * perimeter;
    return rec;
}

struct ExtrusionProfile {
    std::vector<Vec3> points;
    bool closed = false;
};

ExtrusionProfile take_profile(const Polyhedron& p, const std::vector<LoopRecord>& loops, const Vec3& d) {
    std::optional<std::size_t> shortest;
    std::size_t enclosing = 0;
    for (std::size_t i = 0; i < loops.size(); ++i) {
        if (!loops[i].encloses) continue;
        ++enclosing;
        if (!shortest || loops[i].extent < loops[*shortest].extent) shortest = i;
    }
    if (enclosing >= 2) return {positions(p, loops[*shortest].nodes), true};
    if (loops.empty()) return {};

    std::size_t work = 0;
    for (std::size_t i = 1; i < loops.size(); ++i)
        if (loops[i].extent >= loops[work].extent) work = i;
    const std::vector<Vec3> pts = positions(p, loops[work].nodes);
    const std::size_t n = pts.size();
    if (n == 0) return {};
    std::vector<double> h(n);
    double lo = INFINITY, hi = -INFINITY;
    for (std::size_t i = 0; i < n; ++i) {
        h[i] = dot(d, pts[i]);
        lo = std::min(lo, h[i]);
        hi = std::max(hi, h[i]);
    }
    const double mid = (lo + hi) / 2;
    std::size_t s = 0;
    while (s < n && !(h[s] >= mid)) ++s;
    if (s == n) s = 0;
    // Walk once from the vertex after s round to s itself; keep the longest
    // run below mid (the first one on equal lengths).
    std::vector<Vec3> best, run;
    for (std::size_t k = 1; k <= n; ++k) {
        const std::size_t i = (s + k) % n;
        if (h[i] < mid) {
            run.push_back(pts[i]);
        } else {
            if (run.size() > best.size()) best = run;
            run.clear();
        }
    }
    if (run.size() > best.size()) best = run;
    return {std::move(best), false};
}

// Rounds along d that meet across an edge with clearly different radii.
std::size_t round_pairs(const Polyhedron& p, const EdgeFaces& incidence, const FaceSet& region,
                        const std::unordered_map<Id, std::size_t, IdHash>& round_of,
                        const std::vector<RoundAxisRecord>& rounds) {
    std::set<std::pair<std::size_t, std::size_t>> pairs;
    for (const Id f : region) {
        const auto fi = round_of.find(f);
        if (fi == round_of.end()) continue;
        const std::size_t i = fi->second;
        for (const Loop& loop : qel::at(p.faces, f)->loops)
            for (const EdgeUse& u : loop)
                for (const FaceUse& g : edge_uses(incidence, u.edge)) {
                    const auto gi = round_of.find(g.face);
                    if (gi == round_of.end() || gi->second == i) continue;
                    const std::size_t j = gi->second;
                    const double ri = rounds[i].r, rj = rounds[j].r;
                    if (std::fabs(ri - rj) > kPairRadiusGap * std::max(ri, rj)) pairs.insert({std::min(i, j), std::max(i, j)});
                }
    }
    return pairs.size();
}

bool extrusion_neighbour(const Polyhedron& p, Id g, const FaceSet& region, const FaceSet& taken, const Vec3& d,
                         const Surface& surface, double tol) {
    if (region.contains(g) || taken.contains(g)) return false;
    const auto& face = qel::at(p.faces, g);
    if (!face || !extrudable(face->surface)) return false;
    if (qel::at(p.tris, g).empty() || !side_on(p, g, d)) return false;
    for (const Id v : set_nodes(p, FaceSet{g})) {
        const std::optional<double> dist = surface_distance(surface, build_position(p, v));
        if (!dist || !(*dist <= tol)) return false;
    }
    return true;
}

FaceSet grow_neighbours(const Polyhedron& p, const EdgeFaces& incidence, const FaceSet& region, const FaceSet& taken,
                        const Vec3& d, const Surface& surface, double tol) {
    FaceSet seen, out;
    for (const Id f : region)
        for (const Loop& loop : qel::at(p.faces, f)->loops)
            for (const EdgeUse& u : loop)
                for (const FaceUse& g : edge_uses(incidence, u.edge))
                    if (seen.insert(g.face).second && extrusion_neighbour(p, g.face, region, taken, d, surface, tol))
                        out.insert(g.face);
    return out;
}

std::string percent_text(double x) { return real_text(x); }

// A group of side-on faces up to the screening of its profile.
struct GroupStart {
    std::optional<std::string> aside;  // set aside, with its trace line (empty for none)
    FaceSet region;
    ExtrusionProfile profile;
};

// Sets the group aside when one of its faces is gone, its boundary does not
// make loops, or it lies mostly on parallel rounds with too few pairs of
// differing radii; else its region and profile. Reads the model only.
GroupStart start_group(const Polyhedron& p, const EdgeFaces& incidence, const std::vector<Id>& group, const Vec3& d,
                       const PlaneFrame& frame, const std::unordered_map<Id, std::size_t, IdHash>& round_of,
                       const std::vector<RoundAxisRecord>& rounds) {
    GroupStart out;
    if (std::any_of(group.begin(), group.end(), [&](Id f) { return !p.faces[f]; })) {
        out.aside = "";
        return out;
    }
    out.region = FaceSet(group.begin(), group.end());
    const std::size_t faces = out.region.size();
    const RawLoops raw = raw_boundary_loops(p, out.region, incidence);
    if (raw.error) {
        out.aside = extrusion_along(d, faces) + raw.error->message;
        return out;
    }
    std::vector<LoopRecord> loops;
    for (const Loop& loop : raw.loops) loops.push_back(loop_record(p, loop, d, frame));
    out.profile = take_profile(p, loops, d);

    double all = 0, on_rounds = 0;
    for (const Id f : out.region) {
        const double a = face_area(p, f, nullptr).total;
        all += a;
        if (round_of.contains(f)) on_rounds += a;
    }
    if (on_rounds > kRoundShare * all) {
        const std::size_t pairs = round_pairs(p, incidence, out.region, round_of, rounds);
        if (pairs < kRoundPairs)
            out.aside = extrusion_along(d, faces) + percent_text(100 * on_rounds / all) + " % on cylinders, " +
                        std::to_string(pairs) + " pairs";
    }
    return out;
}

}  // namespace

ExtrusionsFound find_extrusions(Polyhedron& p, const std::vector<RoundAxisRecord>& rounds, double tol) {
    const bool trace = switch_on("QF_TRACE");
    ExtrusionsFound found;
    const std::vector<Vec3> dirs = directions(p);
    if (dirs.empty()) return found;
    EdgeFaces incidence = edge_faces(p.faces);
    EdgeIdSet faulty_before;
    for (const Id e : bad_edges(p.faces)) faulty_before.insert(e);

    for (const Vec3& d : dirs) {
        const std::vector<Id> candidates = scan_faces<Id>(p, [&](Id f, std::vector<Id>& out) {
            const auto& face = p.faces[f];
            if (face && !found.taken.contains(f) && extrudable(face->surface) && side_on(p, f, d)) out.push_back(f);
        });
        const PlaneFrame frame = plane_frame(d);
        // The faces of the rounds along d, once per direction: a part with
        // many holes has as many groups as rounds.
        std::unordered_map<Id, std::size_t, IdHash> round_of;
        for (std::size_t i = 0; i < rounds.size(); ++i)
            if (std::fabs(dot(rounds[i].axis, d)) > kCos1)
                for (const Id f : rounds[i].faces) round_of[f] = i;
        const std::vector<std::vector<Id>> groups = face_components(p.faces, incidence, candidates);
        // Every group's start, on the workers: they only read the model as the
        // direction found it. Once a rewrite has changed it, the later groups
        // start afresh here, in order.
        std::vector<GroupStart> starts = parallel_map(groups.size(), [&](std::uint64_t g) {
            return start_group(p, incidence, groups[g], d, frame, round_of, rounds);
        });
        bool rewritten = false;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            GroupStart start =
                rewritten ? start_group(p, incidence, groups[g], d, frame, round_of, rounds) : std::move(starts[g]);
            if (start.aside) {
                if (trace && !start.aside->empty()) trace_out(*start.aside);
                continue;
            }
            FaceSet& region = start.region;
            const ExtrusionProfile& profile = start.profile;
            const std::size_t faces = region.size();

            const std::optional<std::uint64_t> radii =
                screen_extrusion_profile(profile.points, profile.closed, d, tol, faces, trace);
            if (!radii || *radii < kMinRadii) continue;
            const std::string shape = profile.closed ? "closed" : "open";

            std::optional<Surface> surface =
                fit_extrusion(profile.points, positions(p, set_nodes(p, region)), profile.closed, d, tol);
            if (!surface) {
                if (trace)
                    trace_out("extrusion: " + std::to_string(faces) + " facets, " + std::to_string(*radii) + " radii, " +
                              shape + ": no fit");
                continue;
            }

            for (int step = 0; step < kProfileGrowSteps; ++step) {
                const FaceSet more = grow_neighbours(p, incidence, region, found.taken, d, *surface, tol);
                if (more.empty()) break;
                region.insert(more.begin(), more.end());
                const std::size_t m = std::get<Extrusion>(*surface).curve.size();
                std::optional<Surface> refit =
                    fit_extrusion_profile(*surface, positions(p, set_nodes(p, region)), 0.0, m, tol);
                if (!refit) break;
                surface = std::move(refit);
            }

            const std::size_t controls = std::get<Extrusion>(*surface).curve.size();
            const RewriteResult result = rewrite_faces(p, region, *surface, faulty_before, tol, &incidence);
            rewritten = true;
            if (trace)
                trace_out("extrusion: " + std::to_string(region.size()) + " facets, " + std::to_string(*radii) +
                          " radii, " + shape + ", " + std::to_string(controls) + " control points -> " +
                          (result ? "rejected " + result->message : std::string("ok")));
            if (!result) {
                found.taken.insert(region.begin(), region.end());
                ++found.count;
            }
        }
    }
    return found;
}

}  // namespace qel::facet
