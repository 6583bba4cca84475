// Seam curve fits. A run between two faces becomes a circle when the two
// surfaces share an axis (their radius profiles along it cross where the nodes
// lie), when a torus continues a cylinder or when a round face's own circle
// through the nodes fits; the candidate must keep the projected nodes on both
// surfaces and lie near every node. Two planes, or a plane and a cylinder
// touching it, meet along a line.
#include "qel/facet/arcs/seam_fits.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "qel/core/angles.hpp"
#include "qel/core/number_text.hpp"
#include "qel/facet/arcs/arc_queries.hpp"
#include "qel/facet/arcs/run_maps.hpp"
#include "qel/facet/arcs/tangent_circle.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr double kAlongLine = 1e-6;     // 1 - |axis . d| of a surface along the line
constexpr double kExact = 1e-9;        // torus-cylinder continuations and plane tangency
constexpr double kMeridianNear = 0.02; // of tol: nodes' meridian circle near the continuation
constexpr int kProfileSamples = 64;           // profile samples over the nodes' heights
// Each step keeps two thirds of the bracket, so 60 steps shrink it to about 3e-11 of its starting
// width.
constexpr int kTernarySteps = 60;
constexpr double kRadiiMeet = 0.1;     // of tol: profiles meet this closely
constexpr double kNearBoth = 0.5;     // of tol: projected nodes lie this close to both
constexpr double kNodeReach = 10;          // of tol: nodes lie this close to a circle or line
constexpr double kTangent = 0.001;     // 1 - |n_A . n_B| of surfaces tangent along the run
constexpr double kPlanesApart = 0.34;  // |n_A x n_B| below this gives no line
// Just short of a full turn, so an open run cannot become an arc that closes on itself.
constexpr double kOpenTurn = 2 * std::numbers::pi - 0.001;
constexpr double kClosedTurn = 0.1;
constexpr double kAligned = 0.001;     // 1 - |u . axis| of a surface across or along a circle
constexpr int kCirclePoints = 16;      // a moved free surface is checked at these circle points

bool is_round(const Surface& s) {
    return std::holds_alternative<Cylinder>(s) || std::holds_alternative<Cone>(s) || std::holds_alternative<Torus>(s);
}

struct AxisLine {
    Vec3 o{};
    Vec3 d{};
};

// Call only when is_round(s) holds; for other kinds the final std::get throws.
AxisLine round_axis(const Surface& s) {
    if (const auto* c = std::get_if<Cylinder>(&s)) return {c->origin, c->axis};
    if (const auto* c = std::get_if<Cone>(&s)) return {c->origin, c->axis};
    const auto& t = std::get<Torus>(s);
    return {t.center, t.axis};
}

// The axis line of the profile intersection; a sphere beside a plane or a round
// surface takes its centre and the other's normal or axis.
std::optional<AxisLine> profile_axis(const Surface& a, const Surface& b) {
    const auto* sa = std::get_if<Sphere>(&a);
    const auto* sb = std::get_if<Sphere>(&b);
    std::optional<AxisLine> line;
    if (sa && std::holds_alternative<Plane>(b)) line = AxisLine{sa->center, std::get<Plane>(b).normal};
    else if (sa && is_round(b)) line = AxisLine{sa->center, round_axis(b).d};
    else if (sb && std::holds_alternative<Plane>(a)) line = AxisLine{sb->center, std::get<Plane>(a).normal};
    else if (sb && is_round(a)) line = AxisLine{sb->center, round_axis(a).d};
    else if (is_round(a)) line = round_axis(a);
    else if (is_round(b)) line = round_axis(b);
    // Heights along the line are plain dot products with d, so they are distances only if d has
    // unit length.
    if (line) line->d = normalized(line->d);
    return line;
}

// The height of a plane across the line, when its normal runs along it.
std::optional<double> cross_plane_height(const Surface& s, const AxisLine& line) {
    const auto* p = std::get_if<Plane>(&s);
    // Written as a negated comparison so that a NaN from a degenerate normal is refused as well.
    // With the line along z from the origin, a plane through (5, 2, 3) has height 3.
    if (!p || !(1 - std::abs(dot(normalized(p->normal), line.d)) <= kAlongLine)) return std::nullopt;
    return dot(line.d, sub(p->origin, line.o));
}

// Works in the half plane of radius against height along the shared axis. A plane across the axis
// fixes the height, and the other surface's profile gives the radius there. Otherwise the height
// is searched where the two profiles come closest.
std::optional<Circle> profile_intersection(const Surface& a, const Surface& b, std::span<const Vec3> nodes,
                                           double tol) {
    const auto line = profile_axis(a, b);
    if (!line || nodes.empty()) return std::nullopt;
    std::vector<double> heights;
    double mean_radius = 0;
    for (const Vec3& p : nodes) {
        const double h = dot(line->d, sub(p, line->o));
        heights.push_back(h);
        // The nodes' mean distance from the axis tells profile_of whether they lie on the outer or
        // the inner side of a torus.
        mean_radius += norm(sub(sub(p, line->o), scale(line->d, h)));
    }
    mean_radius /= static_cast<double>(nodes.size());
    const auto circle_at = [&](double x, double r) {
        return Circle{add(line->o, scale(line->d, x)), line->d, r};
    };
    const auto height_a = cross_plane_height(a, *line);
    const auto height_b = cross_plane_height(b, *line);
    if (height_b && !height_a) {
        const auto pa = profile_of(a, line->o, line->d, mean_radius, tol);
        if (!pa) return std::nullopt;
        return circle_at(*height_b, pa->at(*height_b));
    }
    if (height_a) {
        const auto pb = profile_of(b, line->o, line->d, mean_radius, tol);
        if (!pb) return std::nullopt;
        return circle_at(*height_a, pb->at(*height_a));
    }
    const auto pa = profile_of(a, line->o, line->d, mean_radius, tol);
    const auto pb = profile_of(b, line->o, line->d, mean_radius, tol);
    if (!pa || !pb) return std::nullopt;
    const auto gap = [&](double x) { return std::abs(pa->at(x) - pb->at(x)); };
    const auto [lo_h, hi_h] = std::minmax_element(heights.begin(), heights.end());
    // The range is widened by 2 tol at both ends, which also keeps it from being empty when the
    // nodes share one height. Heights 10 to 10.2 with tol 0.1 give a range from 9.8 to 10.4.
    const double lo = *lo_h - 2 * tol;
    const double span = *hi_h + 2 * tol - lo;
    const auto sample = [&](int k) { return lo + k * span / kProfileSamples; };
    // The gap between two profiles can have more than one low point, and a ternary search alone
    // could settle in the wrong one. The samples pick the lowest, and its two neighbours bracket
    // the search, clamped at the ends of the range.
    int best = 0;
    for (int k = 1; k < kProfileSamples; ++k)
        if (gap(sample(k)) < gap(sample(best))) best = k;
    if (gap(sample(kProfileSamples)) < gap(sample(best))) best = kProfileSamples;
    double x0 = sample(std::max(best - 1, 0));
    double x1 = sample(std::min(best + 1, kProfileSamples));
    for (int i = 0; i < kTernarySteps; ++i) {
        const double m1 = x0 + (x1 - x0) / 3;
        const double m2 = x1 - (x1 - x0) / 3;
        // Drops the outer third on the side with the larger gap; on a tie the right third goes.
        if (gap(m2) >= gap(m1)) x1 = m2;
        else x0 = m1;
    }
    const double x = (x0 + x1) / 2;
    // The search returns a closest height even for profiles that never meet, so the remaining gap
    // is checked. Radii 5.00 and 5.01 at tol 0.1 are just within the limit and average to 5.005.
    if (!(gap(x) <= kRadiiMeet * tol)) return std::nullopt;
    return circle_at(x, (pa->at(x) + pb->at(x)) / 2);
}

// The nodes only supply the height, as the mean of their positions along the axis; centre line and
// radius are the cylinder's own.
std::optional<Circle> cylinder_circle(const Surface& s, std::span<const Vec3> nodes) {
    const auto* c = std::get_if<Cylinder>(&s);
    if (!c || nodes.empty()) return std::nullopt;
    double h = 0;
    for (const Vec3& p : nodes) h += dot(c->axis, sub(p, c->origin));
    h /= static_cast<double>(nodes.size());
    return Circle{add(c->origin, scale(c->axis, h)), c->axis, c->r};
}

// The point on the circle nearest to p: along p's radial direction.
Vec3 onto_circle(const Circle& c, const Vec3& p) {
    const Vec3 w = sub(p, c.center);
    return add(c.center, scale(normalized(sub(w, scale(c.axis, dot(w, c.axis)))), c.r));
}

bool near_both(const Surface& a, const Surface& b, const Vec3& q, double within) {
    // A surface that yields no distance at q counts as not near.
    const auto da = surface_distance(a, q);
    const auto db = surface_distance(b, q);
    return da && db && *da <= within && *db <= within;
}

// The tube or ball radius of a surface tangent to its neighbour along a circle.
std::optional<double> round_radius(const Surface& s) {
    if (const auto* t = std::get_if<Torus>(&s)) return t->minor;
    if (const auto* sp = std::get_if<Sphere>(&s)) return sp->r;
    return std::nullopt;
}

// The direction along `axis` that agrees with `like`.
Vec3 oriented(const Vec3& axis, const Vec3& like) { return dot(axis, like) < 0 ? scale(axis, -1) : axis; }

std::optional<AxisLine> round_axis_line(const Surface& s) {
    if (!is_round(s)) return std::nullopt;
    AxisLine line = round_axis(s);
    line.d = normalized(line.d);
    return line;
}

// A surface of the free face's kind through the circle, or nothing.
std::optional<Surface> through_circle(const Circle& c, const Surface& free) {
    if (const auto* sp = std::get_if<Sphere>(&free)) {
        // The centre stays at its height along the circle's axis but moves onto that axis. A
        // height of 3 and a circle radius of 4 give a sphere of radius 5.
        const double off = dot(sub(sp->center, c.center), c.axis);
        return Sphere{add(c.center, scale(c.axis, off)), std::sqrt(off * off + c.r * c.r)};
    }
    const auto* plane = std::get_if<Plane>(&free);
    // Kinds without a normal or an axis get the zero vector, which fails the alignment test below.
    // That is why only a torus can reach the std::get at the end.
    const Vec3 along = plane ? normalized(plane->normal) : round_axis_line(free) ? round_axis_line(free)->d : Vec3{};
    if (!(1 - std::abs(dot(along, c.axis)) <= kAligned)) return std::nullopt;
    // Keeps the sense of the face's own axis. For a cone this matters, as the same taper about a
    // reversed axis would open the other way.
    const Vec3 axis = oriented(c.axis, along);
    if (plane) return Plane{c.center, axis};
    if (std::holds_alternative<Cylinder>(free)) return Cylinder{c.center, axis, c.r};
    if (const auto* cone = std::get_if<Cone>(&free)) return Cone{c.center, axis, c.r, cone->taper};
    const auto& t = std::get<Torus>(free);
    const double off = dot(sub(t.center, c.center), c.axis);
    // The circle must lie within the height of the tube, or no torus with this minor radius passes
    // through it.
    if (off * off >= t.minor * t.minor) return std::nullopt;
    const double reach = std::sqrt(t.minor * t.minor - off * off);
    // The side of the tube is judged by the present major radius. With minor 5 and height 3 the
    // reach is 4, so a circle of radius 24.1 beside a major radius of 20 lies on the outer side
    // and gives a new major of 20.1.
    return Torus{add(c.center, scale(c.axis, off)), t.axis, c.r >= t.major ? c.r - reach : c.r + reach, t.minor};
}

// Cones and planes have no single radius to compare, so stays_near judges them by the circle
// points alone.
std::optional<double> kind_radius(const Surface& s) {
    if (const auto* c = std::get_if<Cylinder>(&s)) return c->r;
    if (const auto* t = std::get_if<Torus>(&s)) return t->major;
    if (const auto* sp = std::get_if<Sphere>(&s)) return sp->r;
    return std::nullopt;
}

// Whether a moved free surface stays near the present one: the settled circle
// on the present surface within tol, the radius changed by at most tol.
bool stays_near(const Circle& c, const Surface& present, const Surface& moved, double tol) {
    const PlaneFrame frame = plane_frame(c.axis);
    const Vec3& x = frame.e1;
    const Vec3& y = frame.e2;
    // Sixteen points, 22.5 degrees apart, stand for the whole circle. One of them too far from the
    // present surface, or without a distance to it, refuses the move.
    for (int k = 0; k < kCirclePoints; ++k) {
        const double a = k * kTwoPi / kCirclePoints;
        const Vec3 q = add(c.center, add(scale(x, c.r * std::cos(a)), scale(y, c.r * std::sin(a))));
        const auto d = surface_distance(present, q);
        if (!d || !(*d <= tol)) return false;
    }
    const auto r0 = kind_radius(present);
    const auto r1 = kind_radius(moved);
    return !r0 || !r1 || std::abs(*r1 - *r0) <= tol;
}

}  // namespace

std::string no_circle_text(const Surface& a, const Surface& b, std::span<const Vec3> nodes, double tol) {
    std::string text = std::string(surface_kind_name(a)) + " " + surface_kind_name(b);
    auto line = round_axis_line(a);
    if (!line) line = round_axis_line(b);
    if (!line) return text;
    // The limits start at opposite infinities so that the first node sets all four. The
    // declarators are initialised from left to right, so h_lo has its value before the others use
    // it.
    double h_lo = std::numeric_limits<double>::infinity(), h_hi = -h_lo, r_lo = h_lo, r_hi = -h_lo;
    for (const Vec3& p : nodes) {
        const double h = dot(line->d, sub(p, line->o));
        const double r = distance_from_line(p, line->o, line->d);
        h_lo = std::min(h_lo, h);
        h_hi = std::max(h_hi, h);
        r_lo = std::min(r_lo, r);
        r_hi = std::max(r_hi, r);
    }
    return text + " height span " + fixed_text((h_hi - h_lo) / tol, 2) + " radius span " +
           fixed_text((r_hi - r_lo) / tol, 2) + " (\u00d7 tol) " + to_text(a) + " " + to_text(b);
}

// Replaces the circle by the nearest of its kind that lies exactly on the kept surface, or gives
// nothing when the surface has no such circle at this tilt or height.
std::optional<Circle> settle_on(const Circle& c, const Surface& kept) {
    if (const auto* p = std::get_if<Plane>(&kept)) {
        const Vec3 n = normalized(p->normal);
        if (!(1 - std::abs(dot(n, c.axis)) <= kAligned)) return std::nullopt;
        // The centre drops onto the plane along its normal, while axis and radius stay as they
        // were.
        return Circle{sub(c.center, scale(n, dot(n, sub(c.center, p->origin)))), c.axis, c.r};
    }
    // A circle whose axis is square to the torus axis goes round the tube. Its centre moves onto
    // the centre circle of the tube, in the same direction from the torus axis, and its radius
    // becomes the minor radius. A circle about the torus axis is handled by the profile at the
    // end.
    if (const auto* t = std::get_if<Torus>(&kept); t && std::abs(dot(t->axis, c.axis)) < kAligned) {
        const Vec3 w = sub(c.center, t->center);
        const Vec3 u = normalized(sub(w, scale(t->axis, dot(w, t->axis))));
        if (norm(u) == 0) return std::nullopt;
        return Circle{add(t->center, scale(u, t->major)), oriented(normalized(cross(u, t->axis)), c.axis), t->minor};
    }
    if (const auto* sp = std::get_if<Sphere>(&kept)) {
        const double a = dot(sub(c.center, sp->center), c.axis);
        // Beyond the ball there is no section, and at exactly its radius the section is a point. A
        // ball of radius 5 cut at height 3 gives a circle of radius 4.
        if (!(sp->r * sp->r > a * a)) return std::nullopt;
        return Circle{add(sp->center, scale(c.axis, a)), c.axis, std::sqrt(sp->r * sp->r - a * a)};
    }
    const auto line = round_axis_line(kept);
    if (!line || !(1 - std::abs(dot(line->d, c.axis)) <= kAligned)) return std::nullopt;
    const double x = dot(sub(c.center, line->o), line->d);
    // The line is the surface's own axis, so the distance limit has nothing to decide and is
    // infinite. The circle's radius selects the side of a torus.
    const auto profile = profile_of(kept, line->o, line->d, c.r, std::numeric_limits<double>::infinity());
    if (!profile) return std::nullopt;
    return Circle{add(line->o, scale(line->d, x)), oriented(line->d, c.axis), profile->at(x)};
}

// The settled circle is returned in both successful cases; only the source of the free surface
// differs. The refit from tangent_circle is preferred if its contact circle agrees with the
// settled one within tol in centre and radius. Otherwise the free surface is put through the
// circle and must stay near its present place.
std::optional<SettledCircle> settle_circle(const Circle& c, const Surface& kept, const Surface& free, double tol) {
    const auto settled = settle_on(c, kept);
    if (!settled) return std::nullopt;
    if (const auto refit = tangent_circle(kept, free, tol);
        refit && norm(sub(refit->contact.center, settled->center)) <= tol && std::abs(refit->contact.r - settled->r) <= tol)
        return SettledCircle{*settled, refit->b};
    const auto moved = through_circle(*settled, free);
    if (!moved || !stays_near(*settled, free, *moved, tol)) return std::nullopt;
    return SettledCircle{*settled, *moved};
}

double RadiusProfile::at(double x) const {
    switch (kind) {
        case Kind::constant: return r;
        // c + h * x turns a height on the common line into a height on the cone's own axis, where
        // h is about 1 or -1. With r 2, taper 0.5, c 0 and h -1, the radius at x = 2 is 1.
        case Kind::cone: return r + taper * (c + h * x);
        // Past the tube the root is clamped to zero, so the radius stays at the major radius and
        // the gap search never meets a NaN. The sphere is clamped the same way and gives radius 0
        // beyond its ends.
        case Kind::torus: return r + side * std::sqrt(std::max(minor * minor - (x - t) * (x - t), 0.0));
        case Kind::sphere: return std::sqrt(std::max(r * r - (x - t) * (x - t), 0.0));
    }
    return r;
}

// Describes s as radius over height along the line from o in the unit direction d. The axis must
// run along d, a sphere excepted, and the origin or centre must lie within limit of the line. A
// plane or any other kind gives nothing.
std::optional<RadiusProfile> profile_of(const Surface& s, const Vec3& o, const Vec3& d, double reference,
                                        double limit) {
    const auto along = [&](const Vec3& axis) { return 1 - std::abs(dot(axis, d)) <= kAlongLine; };
    const auto near = [&](const Vec3& p) { return distance_from_line(p, o, d) <= limit; };
    using K = RadiusProfile::Kind;
    if (const auto* c = std::get_if<Cylinder>(&s)) {
        if (!along(c->axis) || !near(c->origin)) return std::nullopt;
        return RadiusProfile{.kind = K::constant, .r = c->r};
    }
    if (const auto* c = std::get_if<Cone>(&s)) {
        if (!along(c->axis) || !near(c->origin)) return std::nullopt;
        return RadiusProfile{.kind = K::cone, .r = c->r, .taper = c->taper, .c = dot(c->axis, sub(o, c->origin)),
                             .h = dot(c->axis, d)};
    }
    if (const auto* t = std::get_if<Torus>(&s)) {
        if (!along(t->axis) || !near(t->center)) return std::nullopt;
        // A torus has two radii at one height; reference decides between the outer root and the
        // inner one.
        return RadiusProfile{.kind = K::torus, .r = t->major, .t = dot(d, sub(t->center, o)), .minor = t->minor,
                             .side = reference >= t->major ? 1.0 : -1.0};
    }
    if (const auto* sp = std::get_if<Sphere>(&s)) {
        if (!near(sp->center)) return std::nullopt;
        return RadiusProfile{.kind = K::sphere, .r = sp->r, .t = dot(d, sub(sp->center, o))};
    }
    return std::nullopt;
}

std::optional<Circle> torus_meridian_circle(const Surface& s, std::span<const Vec3> nodes) {
    const auto* t = std::get_if<Torus>(&s);
    if (!t || nodes.empty()) return std::nullopt;
    // The mean of the nodes is used only for its direction from the torus axis, so its error in
    // height or distance does not reach the circle. Nodes spread evenly round one tube section
    // average close to the section's centre.
    Vec3 c{};
    for (const Vec3& p : nodes) c = add(c, p);
    c = divide(c, static_cast<double>(nodes.size()));
    const Vec3 v = sub(c, t->center);
    const Vec3 u = normalized(sub(v, scale(t->axis, dot(v, t->axis))));
    if (!std::isfinite(u[0]) || !std::isfinite(u[1]) || !std::isfinite(u[2])) return std::nullopt;
    return Circle{add(t->center, scale(u, t->major)), normalized(cross(u, t->axis)), t->minor};
}

std::optional<Circle> torus_cylinder_circle(const Surface& ts, const Surface& cs, std::span<const Vec3> nodes,
                                            double tol) {
    const auto* t = std::get_if<Torus>(&ts);
    const auto* c = std::get_if<Cylinder>(&cs);
    if (!t || !c) return std::nullopt;
    // Both surfaces must have the same tube radius, and the cylinder must run square to the torus
    // axis, as a straight pipe does where it leaves a bend.
    if (!(std::abs(c->r - t->minor) <= kExact) || !(std::abs(dot(c->axis, t->axis)) <= kExact)) return std::nullopt;
    const Vec3 axis = normalized(c->axis);
    // The point of the cylinder's axis nearest to the torus centre. It must lie in the middle
    // plane of the torus, at the major radius, so that the straight axis touches the centre circle
    // of the tube there.
    const Vec3 foot = add(c->origin, scale(axis, dot(sub(t->center, c->origin), axis)));
    const Vec3 rho = sub(foot, t->center);
    if (!(std::abs(dot(t->axis, rho)) <= kExact) || !(std::abs(norm(rho) - t->major) <= kExact)) return std::nullopt;
    const auto meridian = torus_meridian_circle(ts, nodes);
    // The surfaces may continue each other at one place while the nodes lie elsewhere round the
    // bend, so the section through the nodes must coincide with the contact section.
    if (!meridian || !(norm(sub(meridian->center, foot)) <= kMeridianNear * tol)) return std::nullopt;
    return Circle{foot, normalized(cross(rho, t->axis)), t->minor};
}

// The order is a ranking, since accepted_circle returns the first candidate that passes. Circles
// built from both surfaces come before those taken from one surface and the nodes.
std::array<std::optional<Circle>, 7> circle_candidates(const Surface& a, const Surface& b,
                                                       std::span<const Vec3> nodes, double tol) {
    return {profile_intersection(a, b, nodes, tol), torus_cylinder_circle(a, b, nodes, tol),
            torus_cylinder_circle(b, a, nodes, tol), torus_meridian_circle(a, nodes), torus_meridian_circle(b, nodes),
            cylinder_circle(a, nodes),           cylinder_circle(b, nodes)};
}

bool circle_accepted(const Circle& c, const Surface& a, const Surface& b, std::span<const Vec3> nodes, double tol) {
    // Refuses a circle no larger than the tolerance, and a NaN radius too.
    if (!(c.r > tol)) return false;
    const double within = kNearBoth * tol;
    std::vector<Vec3> projected;
    for (const Vec3& p : nodes) projected.push_back(onto_circle(c, p));
    for (std::size_t i = 0; i < projected.size(); ++i) {
        if (!near_both(a, b, projected[i], within)) return false;
        // Also tests the circle halfway between neighbouring nodes, where it could leave a surface
        // although it is close to both at the nodes themselves.
        if (i + 1 < projected.size() &&
            !near_both(a, b, onto_circle(c, divide(add(projected[i], projected[i + 1]), 2.0)), within))
            return false;
    }
    bool tangent = true;
    for (const Vec3& q : projected) {
        const auto sa = signed_distance(a, q);
        const auto sb = signed_distance(b, q);
        // The absolute value makes opposite normals count as tangent. One node without a signed
        // distance, or with normals too far apart, makes the whole run not tangent.
        tangent = tangent && sa && sb && 1 - std::abs(dot(sa->normal, sb->normal)) <= kTangent;
    }
    const double reach = tangent ? tangent_reach(a, b, tol) : kNodeReach * tol;
    return std::all_of(nodes.begin(), nodes.end(), [&](const Vec3& p) { return circle_distance(c, p) <= reach; });
}

double tangent_reach(const Surface& a, const Surface& b, double tol) {
    // Near a tangent contact a surface of radius R leaves the tangent plane by about s * s / (2 R)
    // at distance s, so points within tol may lie sqrt(2 R tol) from the true circle. R 50 and tol
    // 0.01 give 1, widened to 1.2, against the usual 0.1.
    auto radius = round_radius(a);
    if (!radius) radius = round_radius(b);
    return radius ? std::max(1.2 * std::sqrt(2 * *radius * tol), kNodeReach * tol) : kNodeReach * tol;
}

std::optional<Circle> accepted_circle(const Surface& a, const Surface& b, std::span<const Vec3> nodes, double tol) {
    for (const auto& c : circle_candidates(a, b, nodes, tol))
        if (c && circle_accepted(*c, a, b, nodes, tol)) return c;
    return std::nullopt;
}

std::optional<SeamLine> seam_line(const Surface& a, const Surface& b, std::span<const Vec3> nodes, double tol) {
    std::optional<SeamLine> line;
    const auto* pa = std::get_if<Plane>(&a);
    const auto* pb = std::get_if<Plane>(&b);
    if (pa && pb) {
        const Vec3 na = normalized(pa->normal);
        const Vec3 nb = normalized(pb->normal);
        const Vec3 dir = cross(na, nb);
        // The length of the cross product is the sine of the angle between the planes, so planes
        // less than about 20 degrees apart give no line. It also keeps den below at 0.115 or more,
        // well away from a division by zero.
        if (!(norm(dir) >= kPlanesApart)) return std::nullopt;
        // The point of both planes nearest to the world origin.
        const double ha = dot(na, pa->origin);
        const double hb = dot(nb, pb->origin);
        const double k = dot(na, nb);
        const double den = 1 - k * k;
        // Solves for the combination of the two normals that satisfies both plane equations. For
        // the planes x = 2 and y = 3, k is 0 and the point is (2, 3, 0).
        const Vec3 point = add(scale(na, (ha - k * hb) / den), scale(nb, (hb - k * ha) / den));
        line = SeamLine{point, normalized(dir)};
    } else {
        const Plane* plane = pa ? pa : pb;
        const auto* cyl = std::get_if<Cylinder>(pa ? &b : &a);
        if (!plane || !cyl) return std::nullopt;
        const Vec3 n = normalized(plane->normal);
        const double off = dot(n, sub(cyl->origin, plane->origin));
        // The cylinder touches the plane when its axis is parallel to it and exactly one radius
        // away, on either side. A cylinder that cuts the plane is refused here.
        if (!(std::abs(dot(n, cyl->axis)) <= kExact) || !(std::abs(std::abs(off) - cyl->r) <= kExact))
            return std::nullopt;
        // off is signed, so subtracting it along the normal brings the axis point onto the plane
        // from either side.
        line = SeamLine{sub(cyl->origin, scale(n, off)), normalized(cyl->axis)};
    }
    for (const Vec3& p : nodes)
        if (!(distance_from_line(p, line->point, line->dir) <= kNodeReach * tol)) return std::nullopt;
    return line;
}

// Sums the signed angles between neighbouring nodes about the axis, so full turns are not wrapped:
// eight steps of pi/4 give 2 pi. A step is measured the short way round, so two neighbours must be
// less than half a turn apart for a true result.
double total_turning(const Circle& c, std::span<const Vec3> nodes) {
    double turn = 0;
    const auto radial = [&](const Vec3& p) {
        const Vec3 w = sub(p, c.center);
        return sub(w, scale(c.axis, dot(w, c.axis)));
    };
    for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
        const Vec3 u = radial(nodes[i]);
        const Vec3 v = radial(nodes[i + 1]);
        turn += std::atan2(dot(c.axis, cross(u, v)), dot(u, v));
    }
    return turn;
}

bool circle_run_fits(const Circle& c, std::span<const Vec3> nodes, bool closed, double tol) {
    const double turn = total_turning(c, nodes);
    if (closed ? !(std::abs(std::abs(turn) - kTwoPi) <= kClosedTurn) : !(std::abs(turn) <= kOpenTurn)) return false;
    double length = 0;
    for (std::size_t i = 0; i + 1 < nodes.size(); ++i) length += norm(sub(nodes[i + 1], nodes[i]));
    // A run that zigzags can have the right net turning and still not follow the circle, so its
    // length is limited too. A quarter turn at radius 10 is 15.7 long, and with tol 0.01 the run
    // may measure up to about 23.8.
    return length <= 20 * tol + 1.5 * std::abs(turn) * c.r;
}

}  // namespace qel::facet
