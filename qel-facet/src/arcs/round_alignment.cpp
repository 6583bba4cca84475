// Alignment of the round features: a sphere onto the meeting point of the tube
// axes around it, a fillet ring between a wall and a floor onto both, a torus
// onto the plane it rests on, a straight tube into the middle plane of its bend
// tori, and the bend radii rounded. Each step reads its faces afresh, so it sees
// the changes it made to faces before them.
#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "qel/core/fault.hpp"
#include "qel/core/numerics.hpp"
#include "qel/facet/arcs/alignment.hpp"
#include "qel/facet/arcs/arc_queries.hpp"
#include "qel/facet/arcs/run_maps.hpp"
#include "qel/facet/geometry/linalg.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/revolve/axis_snap.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr double kSameLine = 1e-9;    // axes and origins of cylinders on one line agree this well
constexpr double kNoShift = 1e-7;     // a cylinder shift below this is none
// 1 - |cos| below 0.001 admits axes up to about 2.6 degrees apart, in either sense.
constexpr double kCoaxial = 0.001;    // 1 - |A . a| of a fillet ring and its wall, a torus and its plane
constexpr double kFloorNear = 0.2;    // of tol: ring radii and floor distance agree this well
constexpr double kAcross = 1e-6;      // |a . a2| of a cylinder across the wall
constexpr double kRests = 0.1;        // of tol: a torus rests on a plane this closely
constexpr double kBendNear = 0.1;     // of tol: a tube moves this far at most into its bend plane
constexpr double kAgreement = 1e-9;       // bend tori and tangent planes agree this exactly
constexpr double kBendRadiusSteps = 1000;  // bend radii are rounded to 1 / kBendRadiusSteps
// Rounding to thousandths can shift a radius by up to 5e-4, so this limit rounds only radii
// already close to a multiple.
constexpr double kRoundMove = 2e-4;   // most change of radius and centre a rounding may take

// Gives 1 or -1 and never 0, so a centre lying exactly in a plane is still put on one side of it.
double sign_of(double x) { return std::copysign(1.0, x); }

// Null stands both for a removed face and for a surface of another kind. The pointer refers into
// the model, so callers copy the surface before they overwrite it.
template <class S>
const S* surface_of(const Polyhedron& p, Id f) {
    const auto& face = qel::at(p.faces, f);
    return face ? std::get_if<S>(&face->surface) : nullptr;
}

template <class S>
std::vector<Id> faces_of_kind(const Polyhedron& p) {
    std::vector<Id> ids;
    for (Id f = 0; f < p.faces.size(); ++f)
        if (surface_of<S>(p, f)) ids.push_back(f);
    return ids;
}

// The neighbours of face f, distinct and ascending.
FaceSet neighbours(const Polyhedron& p, const EdgeFaces& ef, Id f) {
    // Face f must still exist, because its slot is read without a test; the callers have already
    // found a surface on it.
    const std::vector<Id> across = faces_across(qel::at(p.faces, f)->loops, ef, f);
    return FaceSet(across.begin(), across.end());
}

// The offset of x from the line (o, unit a), across the line.
Vec3 off_line(const Vec3& x, const Vec3& o, const Vec3& a) {
    const Vec3 d = sub(x, o);
    return sub(d, scale(a, dot(d, a)));
}

// Cylinder faces lying on one line, such as a tube split into several faces. Origin, axis and
// radius come from the first face found; later ones add only their ids.
struct AxisGroup {
    Vec3 origin{};
    Vec3 axis{};  // unit
    double r = 0;
    std::vector<Id> faces;
};

// The sphere's new centre from the leading groups' lines: the nearest point of
// one line, the least-squares point of several.
std::optional<Vec3> axis_meeting_point(const std::vector<const AxisGroup*>& lead, const Vec3& c) {
    if (lead.size() == 1) return sub(c, off_line(c, lead[0]->origin, lead[0]->axis));
    Mat3 m{};
    std::array<double, 3> rhs{};
    for (const AxisGroup* g : lead)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // Each line adds I - a aᵀ to the matrix and that times its origin to the right
                // side, which minimises the summed squared distances. A line along x through the
                // origin and one along y through (2, 0, 0.2) give diag(1, 1, 2) and (2, 0, 0.2),
                // so the point is (2, 0, 0.1), midway between them.
                const double k = (i == j ? 1.0 : 0.0) - g->axis[i] * g->axis[j];
                m[i][j] += k;
                rhs[i] += k * g->origin[j];
            }
    const auto x = solve3(m, rhs);
    if (!x) return std::nullopt;
    return Vec3{(*x)[0], (*x)[1], (*x)[2]};
}

// Works out the centre, radius and all cylinder shifts before writing anything, so each early
// return leaves the model as it was. Cylinders aligned earlier decide the centre, and the others
// are moved sideways to meet it.
void join_sphere(Polyhedron& p, const EdgeFaces& ef, Id f, double tol, const FaceSet& aligned, FaceSet& changed) {
    const Sphere sphere = *surface_of<Sphere>(p, f);
    std::vector<AxisGroup> groups;
    for (const Id g : faces_across(p.faces[f]->loops, ef, f)) {
        const Cylinder* cyl = surface_of<Cylinder>(p, g);
        if (!cyl) continue;
        const Vec3 a = unit_or_zero(cyl->axis);
        // Written as a negated test so that a NaN distance or radius also rules the cylinder out.
        if (!(std::abs(cyl->r - sphere.r) <= tol && distance_from_line(sphere.center, cyl->origin, a) <= tol)) continue;
        AxisGroup* home = nullptr;
        // The absolute dot product puts cylinders with opposite axis directions on the same line
        // into one group.
        for (AxisGroup& group : groups)
            if (1 - std::abs(dot(a, group.axis)) < kSameLine &&
                distance_from_line(cyl->origin, group.origin, group.axis) < kSameLine) {
                home = &group;
                break;
            }
        if (!home) home = &groups.emplace_back(AxisGroup{cyl->origin, a, cyl->r, {}});
        // A face listed twice would have the shift added to its origin twice.
        if (std::find(home->faces.begin(), home->faces.end(), g) == home->faces.end()) home->faces.push_back(g);
    }
    if (groups.empty()) return;
    const auto holds_aligned = [&](const AxisGroup& g) {
        return std::any_of(g.faces.begin(), g.faces.end(), [&](Id id) { return aligned.contains(id); });
    };
    std::vector<const AxisGroup*> lead;
    for (const AxisGroup& g : groups)
        if (holds_aligned(g)) lead.push_back(&g);
    // With no aligned cylinder around the sphere, all the groups have an equal say in the centre.
    if (lead.empty())
        for (const AxisGroup& g : groups) lead.push_back(&g);
    const auto centre = axis_meeting_point(lead, sphere.center);
    if (!centre || norm(sub(*centre, sphere.center)) > tol) return;
    double radius = 0;
    // Each line counts once however many faces it has: lines of radius 2.0 and 2.1 give 2.05, even
    // if the first is split into three faces.
    for (const AxisGroup& g : groups) radius += g.r;
    radius /= static_cast<double>(groups.size());
    std::vector<Vec3> shifts;
    for (const AxisGroup& g : groups) {
        shifts.push_back(off_line(*centre, g.origin, g.axis));
        const double shift = norm(shifts.back());
        // An aligned group must already pass through the centre. If one would have to move, or any
        // group would move by more than tol, the whole joint is given up.
        if ((shift > kNoShift && holds_aligned(g)) || shift > tol) return;
    }
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (!(norm(shifts[i]) > kNoShift)) continue;
        for (const Id g : groups[i].faces) {
            auto& cyl = std::get<Cylinder>(face_mut(p, g).surface);
            // The shift is perpendicular to the axis, so the cylinder keeps its direction and
            // radius while its line comes to pass through the new centre.
            cyl.origin = add(cyl.origin, shifts[i]);
            changed.insert(g);
        }
    }
    face_mut(p, f).surface = Sphere{*centre, radius};
    changed.insert(f);
}

// Rebuilds a ring from its neighbours: the wall gives the axis and the outer radius, the floor
// gives the height. The ring is written only when both are found and the result stays within tol
// of the old one.
bool ring_on_wall(Polyhedron& p, const EdgeFaces& ef, Id f, double tol) {
    const Torus torus = *surface_of<Torus>(p, f);
    const FaceSet around = neighbours(p, ef, f);
    std::optional<Cylinder> wall;
    for (const Id g : around) {
        const Cylinder* cyl = surface_of<Cylinder>(p, g);
        // The ring fits inside the wall when major + minor equals the wall radius, as with 8 + 2
        // in a wall of radius 10.
        if (cyl && 1 - std::abs(dot(torus.axis, cyl->axis)) < kCoaxial &&
            distance_from_line(torus.center, cyl->origin, cyl->axis) <= tol &&
            std::abs(cyl->r - torus.major - torus.minor) <= kFloorNear * tol) {
            wall = *cyl;
            break;
        }
    }
    if (!wall) return false;
    // The ring's own minor radius must match the floor distance closely. A cylinder across the
    // wall replaces that radius, which may change it by up to tol, so the floor test below is
    // loosened to tol as well.
    double minor = torus.minor, limit = kFloorNear * tol;
    for (const Id g : around) {
        const Cylinder* cyl = surface_of<Cylinder>(p, g);
        if (cyl && std::abs(dot(wall->axis, cyl->axis)) < kAcross && std::abs(cyl->r - torus.minor) <= tol) {
            minor = cyl->r;
            limit = tol;
            break;
        }
    }
    std::optional<Plane> floor;
    for (const Id g : around) {
        const Plane* plane = surface_of<Plane>(p, g);
        if (plane && 1 - std::abs(dot(torus.axis, plane->normal)) < kCoaxial &&
            std::abs(std::abs(dot(plane->normal, sub(torus.center, plane->origin))) - minor) <= limit) {
            floor = *plane;
            break;
        }
    }
    if (!floor) return false;
    const Vec3 foot = add(wall->origin, scale(wall->axis, dot(sub(torus.center, wall->origin), wall->axis)));
    const Vec3 n = unit_or_zero(floor->normal);
    // t is the signed height of the foot over the floor. The centre slides along the normal until
    // its height is minor on the same side: with t = 2.1 and minor = 2 it moves down by 0.1.
    const double t = dot(n, sub(foot, floor->origin));
    const Vec3 centre = sub(foot, scale(n, t - minor * sign_of(t)));
    const double major = wall->r - minor;
    if (!(major > 0 && norm(sub(centre, torus.center)) <= tol && std::abs(major - torus.major) <= tol)) return false;
    // The ring takes the wall's direction but keeps the sense of its old axis.
    const Vec3 axis = dot(torus.axis, wall->axis) < 0 ? scale(wall->axis, -1) : wall->axis;
    face_mut(p, f).surface = Torus{centre, axis, major, minor};
    return true;
}

// Moves a tube into the plane shared by its bends and refits their major radii to it. All tests
// come before the first write, so a refused tube leaves its bends unchanged too.
bool bend_tube(Polyhedron& p, const EdgeFaces& ef, Id f, double tol, const FaceSet& aligned, FaceSet& changed) {
    const Cylinder cyl = *surface_of<Cylinder>(p, f);
    const std::vector<TorusMatch> bends =
        continuing_tori(p.faces, neighbours(p, ef, f), aligned, TubeAxis{cyl.origin, cyl.axis, cyl.r}, tol);
    if (bends.empty()) return false;
    const TorusMatch& first = bends[0];
    // Every bend must share the first one's middle plane and minor radius, since the tube can take
    // only one plane and one radius.
    for (const TorusMatch& b : bends)
        if (!(1 - std::abs(dot(b.axis, first.axis)) <= kAgreement && std::abs(dot(sub(b.center, first.center), first.axis)) <= kAgreement &&
              std::abs(b.minor - first.minor) <= kAgreement))
            return false;
    // Taking out the part along the bend axis, here and for the origin, lays the tube's line in
    // the middle plane.
    const Vec3 axis = unit_or_zero(sub(cyl.axis, scale(first.axis, dot(cyl.axis, first.axis))));
    const Vec3 origin = sub(cyl.origin, scale(first.axis, dot(sub(cyl.origin, first.center), first.axis)));
    if (norm(sub(origin, cyl.origin)) > kBendNear * tol) return false;
    // The moved tube, with its new radius first.minor, must still touch each tangent plane: its
    // line runs parallel to the plane at exactly that distance.
    for (const PlaneThrough& plane : tangent_planes(p.faces, ef, f, tol))
        if (!(std::abs(std::abs(dot(plane.normal, sub(origin, plane.point))) - first.minor) <= kAgreement &&
              std::abs(dot(plane.normal, axis)) <= kAgreement))
            return false;
    std::vector<double> majors;
    for (const TorusMatch& b : bends) {
        // A bend's centre circle touches the tube's line when its major radius equals the distance
        // from its centre to that line.
        majors.push_back(distance_from_line(b.center, origin, axis));
        if (std::abs(majors.back() - b.major) > kBendNear * tol) return false;
    }
    face_mut(p, f).surface = Cylinder{origin, axis, first.minor};
    changed.insert(f);
    for (std::size_t i = 0; i < bends.size(); ++i) {
        face_mut(p, bends[i].face).surface = Torus{bends[i].center, bends[i].axis, majors[i], bends[i].minor};
        changed.insert(bends[i].face);
    }
    return true;
}

void round_bend(Polyhedron& p, const EdgeFaces& ef, Id f, const FaceSet& bends) {
    const Torus torus = *surface_of<Torus>(p, f);
    // A radius of 5.00013 becomes 5 and moves by 0.00013, within kRoundMove; 5.0004 would move by
    // 0.0004 and is left alone.
    const double major = round_half_away(kBendRadiusSteps * torus.major) / kBendRadiusSteps;
    if (major == torus.major || std::abs(major - torus.major) > kRoundMove) return;
    const std::vector<OffsetPlane> lines =
        crossing_cylinder_planes(p.faces, neighbours(p, ef, f), bends, TubeAxis{torus.center, torus.axis, torus.minor});
    if (lines.empty()) return;
    // The centre moves within the middle plane, spanned by u and v.
    const PlaneFrame frame = plane_frame(unit_or_zero(torus.axis));
    double suu = 0, suv = 0, svv = 0, su = 0, sv = 0;
    for (const OffsetPlane& line : lines) {
        // Each line asks that the centre lie at offset + major along its normal, and w is how far
        // it falls short. With offset 0, major 5 and a centre at 5.00013, w is -0.00013. The sums
        // form the least-squares equations for the move in the frame.
        const double w = line.offset + major - dot(line.normal, torus.center);
        const double a = dot(line.normal, frame.e1), b = dot(line.normal, frame.e2);
        suu += a * a;
        suv += a * b;
        svv += b * b;
        su += a * w;
        sv += b * w;
    }
    Vec3 delta{};
    // A determinant near zero means the normals are parallel, as with a single line, so the move
    // is taken along the first normal. The check on all lines below decides whether the others
    // agree.
    if (std::abs(suu * svv - suv * suv) <= 1e-12) {
        const double w = lines[0].offset + major - dot(lines[0].normal, torus.center);
        delta = scale(lines[0].normal, w);
    } else {
        const auto xy = solve_dense({{suu, suv}, {suv, svv}}, {su, sv}, 2);
        if (!xy) return;
        delta = add(scale(frame.e1, (*xy)[0]), scale(frame.e2, (*xy)[1]));
    }
    const Vec3 centre = add(torus.center, delta);
    if (norm(delta) > kRoundMove) return;
    // With parallel lines or more than two, the solution may miss some of them. The torus then
    // keeps its old radius as well as its old centre.
    for (const OffsetPlane& line : lines)
        if (!(std::abs(dot(line.normal, centre) - line.offset - major) <= kAgreement)) return;
    face_mut(p, f).surface = Torus{centre, torus.axis, major, torus.minor};
}

// One step over the faces of kind S: their ids are collected first, each is
// read afresh and tried with an incidence map built at the start of the step.
// Returns the faces the tries changed.
template <class S, class Try>
FaceSet changed_faces_of(Polyhedron& p, Try try_face) {
    // One map serves the whole step because the tries replace surfaces only and leave the loops
    // alone.
    const EdgeFaces ef = edge_faces(p.faces);
    FaceSet changed;
    for (const Id f : faces_of_kind<S>(p))
        if (surface_of<S>(p, f)) try_face(ef, f, changed);
    return changed;
}

}  // namespace

FaceSet sphere_joints(Polyhedron& p, double tol, const FaceSet& aligned) {
    return changed_faces_of<Sphere>(p, [&](const EdgeFaces& ef, Id f, FaceSet& changed) {
        join_sphere(p, ef, f, tol, aligned, changed);
    });
}

FaceSet fillet_rings(Polyhedron& p, double tol) {
    return changed_faces_of<Torus>(p, [&](const EdgeFaces& ef, Id f, FaceSet& changed) {
        if (ring_on_wall(p, ef, f, tol)) changed.insert(f);
    });
}

// Looks for planes through shared vertices, so a plane that meets the torus only at a corner
// counts too. Tori aligned earlier are left as they are.
FaceSet tori_on_planes(Polyhedron& p, double tol, const FaceSet& aligned) {
    std::unordered_map<Id, std::vector<Id>, IdHash> node_planes;
    for (const Id f : faces_of_kind<Plane>(p))
        for (const Id v : face_nodes(p, f)) node_planes[v].push_back(f);
    FaceSet changed;
    for (const Id f : faces_of_kind<Torus>(p)) {
        if (aligned.contains(f)) continue;
        FaceSet planes;
        for (const Id v : face_nodes(p, f))
            if (const auto it = node_planes.find(v); it != node_planes.end()) planes.insert(it->second.begin(), it->second.end());
        const Torus torus = *surface_of<Torus>(p, f);
        for (const Id g : planes) {
            const Plane* plane = surface_of<Plane>(p, g);
            if (!plane) continue;
            const Vec3 n = unit_or_zero(plane->normal);
            const double d = dot(n, sub(torus.center, plane->origin));
            if (!(1 - std::abs(dot(torus.axis, n)) < kCoaxial && std::abs(std::abs(d) - torus.minor) <= kRests * tol))
                continue;
            // Moves the centre along the normal until its distance from the plane is the minor
            // radius, on the side where it was: d = -1.02 with minor 1 becomes -1.
            const Vec3 centre = sub(torus.center, scale(n, d - torus.minor * sign_of(d)));
            const Vec3 axis = dot(torus.axis, n) < 0 ? scale(n, -1) : n;
            face_mut(p, f).surface = Torus{centre, axis, torus.major, torus.minor};
            changed.insert(f);
            // The first plane that fits settles the torus; a further one would start again from
            // the old copy and overwrite this result.
            break;
        }
    }
    return changed;
}

FaceSet tube_bends(Polyhedron& p, double tol, const FaceSet& aligned) {
    return changed_faces_of<Cylinder>(p, [&](const EdgeFaces& ef, Id f, FaceSet& changed) {
        bend_tube(p, ef, f, tol, aligned, changed);
    });
}

void bend_radii(Polyhedron& p, const FaceSet& bends) {
    const EdgeFaces ef = edge_faces(p.faces);
    // The set also holds the straight tubes moved along with their bends, and the surface test
    // passes over them.
    for (const Id f : bends)
        if (surface_of<Torus>(p, f)) round_bend(p, ef, f, bends);
}

// Runs the steps in a fixed order, with aligned growing so that later steps can hold to what
// earlier ones settled. Tori laid on planes join it only after tube_bends, and the bends only
// after their radii are rounded; same_axes then gets the full set.
FaceSet align_surfaces(Polyhedron& p, double tol) {
    same_planes(p, tol);
    FaceSet aligned;
    tangent_cylinders(p, tol, aligned);
    const FaceSet spheres = sphere_joints(p, tol, aligned);
    aligned.insert(spheres.begin(), spheres.end());
    const FaceSet rings = fillet_rings(p, tol);
    aligned.insert(rings.begin(), rings.end());
    const FaceSet resting = tori_on_planes(p, tol, aligned);
    const FaceSet bends = tube_bends(p, tol, aligned);
    aligned.insert(resting.begin(), resting.end());
    bend_radii(p, bends);
    aligned.insert(bends.begin(), bends.end());
    same_axes(p, tol, aligned);
    return aligned;
}

}  // namespace qel::facet
