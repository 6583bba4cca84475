// The value types in which the whole system describes geometry: the ten surface
// kinds of a face, the four curve kinds of an edge, edges, loop items, faces and
// the solid as the STEP writer reads it. Lengths are at one tenth of the host's
// millimetres inside the library; angles are radians (right-hand rule).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qel::step {

using Vec3 = std::array<double, 3>;
using Vec2 = std::array<double, 2>;

// Surface kinds, in their fixed kind-number order 0..9.
struct Plane {
    Vec3 origin{};
    Vec3 normal{};
    bool operator==(const Plane&) const = default;
};
struct Cylinder {
    Vec3 origin{};
    Vec3 axis{};
    double r = 0;
    bool operator==(const Cylinder&) const = default;
};
struct Cone {
    Vec3 origin{};
    Vec3 axis{};
    double r = 0;
    double taper = 0;  // radius change per unit of axial distance along axis
    bool operator==(const Cone&) const = default;
};
struct Torus {
    Vec3 center{};
    Vec3 axis{};
    double major = 0;
    double minor = 0;
    bool operator==(const Torus&) const = default;
};
struct Sphere {
    Vec3 center{};
    double r = 0;
    bool operator==(const Sphere&) const = default;
};
struct Helicoid {
    Vec3 origin{};
    Vec3 axis{};
    Vec3 ref_dir{};
    double pitch = 0;
    std::vector<Vec2> profile;  // (axial offset s, radial distance w), a polyline
    Vec2 range{};               // [u_min, u_max] of the angle, radians
    Vec2 taper{};               // [z0, k]: radius w + k (s - z0)
    bool operator==(const Helicoid&) const = default;
};
struct HeightField {
    Vec3 origin{};
    Vec3 x{};
    Vec3 y{};
    Vec2 u{};  // (start, length) along x
    Vec2 v{};  // (start, length) along y
    std::uint32_t nu = 0;
    std::uint32_t nv = 0;
    std::vector<double> h;  // nu*nv control heights, index iu*nv + iv
    bool operator==(const HeightField&) const = default;
};
struct TubeField {
    Vec3 center{};
    Vec3 axis{};
    Vec3 ref_dir{};
    double major = 0;
    Vec2 phi{};
    std::uint32_t nu = 0;
    std::uint32_t nv = 0;
    std::vector<double> rho;  // nu*nv tube radii, periodic in u, clamped in v
    bool operator==(const TubeField&) const = default;
};
struct Pipe {
    std::vector<Vec3> spine;  // clamped uniform cubic B-spline, t in [0, 1]
    double r = 0;
    Vec3 ref_dir{};
    bool upright = false;
    Vec2 phi{};
    std::uint32_t nu = 0;
    std::uint32_t nv = 0;
    std::vector<double> rho;  // empty, or nu*nv corrections added to r
    bool operator==(const Pipe&) const = default;
};
struct Extrusion {
    std::vector<Vec3> curve;  // periodic (closed) or clamped uniform cubic B-spline
    bool closed = false;
    Vec3 dir{};
    Vec2 h{};  // [h0, h1] heights along dir from the profile's plane
    bool operator==(const Extrusion&) const = default;
};

using Surface = std::variant<Plane, Cylinder, Cone, Torus, Sphere, Helicoid, HeightField,
                             TubeField, Pipe, Extrusion>;

enum class SurfaceKind : std::uint8_t {
    Plane = 0, Cylinder, Cone, Torus, Sphere, Helicoid, HeightField, TubeField, Pipe, Extrusion
};
inline SurfaceKind kind_of(const Surface& s) { return static_cast<SurfaceKind>(s.index()); }
// The five sampled kinds (5..9) are written to STEP as B-spline surfaces.
inline bool is_sampled(const Surface& s) { return s.index() >= 5; }

// Curve kinds, tags 0..3.
struct Line {
    bool operator==(const Line&) const = default;
};
struct Circle {
    Vec3 center{};
    Vec3 axis{};
    double r = 0;
    bool operator==(const Circle&) const = default;
};
struct Arc {
    Vec3 center{};
    Vec3 axis{};
    double r = 0;
    Vec3 ref_dir{};
    double sweep = 0;
    bool operator==(const Arc&) const = default;
};
struct Spline {
    std::vector<Vec3> poles;  // clamped uniform cubic B-spline, t = 0 at vertex a
    bool operator==(const Spline&) const = default;
};

// An edge's curve: one of Line, Circle, Arc, Spline (tags 0..3), held in one
// pointer. Nearly every edge of a faceted model is straight, so a Line owns no
// storage (the pointer is null) and only the other three kinds live on the heap.
// It behaves as a value: copies are deep, equality means the same kind with equal
// values, a default or moved-from Curve is a Line. Read it through the functions
// below (get_if, holds_alternative, get, visit), found by argument lookup.
class Curve {
public:
    // The kinds other than Line, as they are kept on the heap.
    using Body = std::variant<Circle, Arc, Spline>;

    Curve() noexcept = default;
    Curve(Line) noexcept {}
    Curve(Circle c) : body_(new Body(std::in_place_type<Circle>, c)) {}
    Curve(Arc c) : body_(new Body(std::in_place_type<Arc>, c)) {}
    Curve(Spline s) : body_(new Body(std::in_place_type<Spline>, std::move(s))) {}

    Curve(const Curve& o) : body_(o.body_ ? new Body(*o.body_) : nullptr) {}
    Curve(Curve&& o) noexcept : body_(std::exchange(o.body_, nullptr)) {}
    Curve& operator=(const Curve& o) {
        Body* copy = o.body_ ? new Body(*o.body_) : nullptr;
        delete body_;
        body_ = copy;
        return *this;
    }
    Curve& operator=(Curve&& o) noexcept {
        if (this != &o) {
            delete body_;
            body_ = std::exchange(o.body_, nullptr);
        }
        return *this;
    }
    ~Curve() { delete body_; }

    // The kind's tag: 0 Line, 1 Circle, 2 Arc, 3 Spline.
    std::size_t index() const noexcept { return body_ ? body_->index() + 1 : 0; }
    // The held Circle, Arc or Spline; null for a Line.
    Body* body() noexcept { return body_; }
    const Body* body() const noexcept { return body_; }

    friend bool operator==(const Curve& x, const Curve& y) {
        if (!x.body_ || !y.body_) return !x.body_ && !y.body_;
        return *x.body_ == *y.body_;
    }

private:
    Body* body_ = nullptr;
};

namespace detail {
template <class T>
inline constexpr bool is_curve_kind = std::is_same_v<T, Line> || std::is_same_v<T, Circle> ||
                                      std::is_same_v<T, Arc> || std::is_same_v<T, Spline>;
// The Line a Line curve hands out by reference; it has no state to change.
inline Line line_value{};
}  // namespace detail

// The curve's T, or null when it holds another kind.
template <class T>
T* get_if(Curve* c) noexcept {
    static_assert(detail::is_curve_kind<T>);
    if (!c) return nullptr;
    if constexpr (std::is_same_v<T, Line>) return c->body() ? nullptr : &detail::line_value;
    else return c->body() ? std::get_if<T>(c->body()) : nullptr;
}
template <class T>
const T* get_if(const Curve* c) noexcept {
    return get_if<T>(const_cast<Curve*>(c));
}
template <class T>
bool holds_alternative(const Curve& c) noexcept {
    return get_if<T>(&c) != nullptr;
}
// The curve's T; throws std::bad_variant_access when it holds another kind.
template <class T>
T& get(Curve& c) {
    if (T* v = get_if<T>(&c)) return *v;
    throw std::bad_variant_access();
}
template <class T>
const T& get(const Curve& c) {
    if (const T* v = get_if<T>(&c)) return *v;
    throw std::bad_variant_access();
}
// Calls f with the curve's kind (Line included), as std::visit does a variant.
template <class F>
decltype(auto) visit(F&& f, Curve& c) {
    if (Curve::Body* b = c.body()) return std::visit(std::forward<F>(f), *b);
    return std::invoke(std::forward<F>(f), detail::line_value);
}
template <class F>
decltype(auto) visit(F&& f, const Curve& c) {
    if (const Curve::Body* b = c.body()) return std::visit(std::forward<F>(f), *b);
    return std::invoke(std::forward<F>(f), std::as_const(detail::line_value));
}

struct Edge {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    Curve curve{};
    bool operator==(const Edge&) const = default;
};
// A straight edge is its two vertex ids and a null curve.
static_assert(sizeof(Edge) == 16);

struct EdgeUse {
    std::uint32_t edge = 0;
    bool forward = true;  // the loop runs from a to b
    bool operator==(const EdgeUse&) const = default;
};

using Loop = std::vector<EdgeUse>;

struct Face {
    Surface surface{};
    std::vector<Loop> loops;
    std::optional<bool> sense;
    bool operator==(const Face&) const = default;
};

struct Brep {
    std::vector<Vec3> vertices;
    std::vector<Edge> edges;
    std::vector<Face> faces;
    bool operator==(const Brep&) const = default;
};

// Start and end vertex of a loop item.
inline std::uint32_t use_start(const Edge& e, const EdgeUse& u) { return u.forward ? e.a : e.b; }
inline std::uint32_t use_end(const Edge& e, const EdgeUse& u) { return u.forward ? e.b : e.a; }

// Component-wise vector steps shared by the whole system.
inline Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 scale(const Vec3& a, double k) { return {a[0] * k, a[1] * k, a[2] * k}; }
// Each component divided by k: a vector divided by its own length comes out exact
// along an axis, where a multiplication by 1/k may miss 1 by a rounding.
inline Vec3 divide(const Vec3& a, double k) { return {a[0] / k, a[1] / k, a[2] / k}; }
inline double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// The triangle a, b, c's normal by the right-hand rule over its corners, as long
// as twice its area.
inline Vec3 area_vector(const Vec3& a, const Vec3& b, const Vec3& c) { return cross(sub(b, a), sub(c, a)); }
double norm(const Vec3& a);
inline double distance(const Vec3& a, const Vec3& b) { return norm(sub(a, b)); }
// Distance of x from the line through p along the unit vector a.
inline double distance_from_line(const Vec3& x, const Vec3& p, const Vec3& a) {
    const Vec3 d = sub(x, p);
    return norm(sub(d, scale(a, dot(d, a))));
}
// The point of the segment a-b nearest to x; a when the segment has no length.
inline Vec3 nearest_on_segment(const Vec3& x, const Vec3& a, const Vec3& b) {
    const Vec3 d = sub(b, a);
    const double len2 = dot(d, d);
    double t = len2 > 0 ? dot(sub(x, a), d) / len2 : 0.0;
    t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
    return add(a, scale(d, t));
}
// Distance of x from the segment a-b.
inline double segment_distance(const Vec3& x, const Vec3& a, const Vec3& b) {
    return distance(x, nearest_on_segment(x, a, b));
}
// Every component is a number and not infinite.
inline bool finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }
// Unit vector along a; the zero vector stays zero.
Vec3 normalized(const Vec3& a);
// v divided by its length when its squared length is positive; otherwise v as it
// is (a zero vector stays zero, a NaN stays NaN and so cannot pass unseen).
Vec3 unit_or_same(const Vec3& v);
// v divided by its length; the zero vector only when the squared length is
// exactly 0, so a vector that is not a number stays not a number.
Vec3 unit_or_zero(const Vec3& v);

// Twice the signed area of the triangle o, a, b: positive when b lies to the
// left of the way from o to a.
inline double orient2(const Vec2& o, const Vec2& a, const Vec2& b) {
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}
// Segments a-b and c-d cross properly: each one's ends lie strictly on both
// sides of the other's line (touching and collinear overlap do not count).
inline bool segments_cross(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& d) {
    return orient2(a, b, c) * orient2(a, b, d) < 0 && orient2(c, d, a) * orient2(c, d, b) < 0;
}

// One-line text form of every geometry value, as trace lines print them.
std::string to_text(const Surface& s);
std::string to_text(const Curve& c);
std::string to_text(const Edge& e);
std::string to_text(const EdgeUse& u);
std::string to_text(const Face& f);
std::string to_text(const Vec3& p);
std::string to_text(const Vec2& p);

}  // namespace qel::step
