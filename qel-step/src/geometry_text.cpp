// The one-line text form of geometry values:
//   Name { field: value, field: value }, lists in [...], EdgeUse as (id, flag),
//   an optional flag as None / Some(flag), reals by real_text.
#include <string>
#include <type_traits>

#include "qel/core/number_text.hpp"
#include "qel/step/geometry.hpp"

namespace qel::step {

namespace {

// Builds the text by appending to out. The value() overloads choose the form by type, kind()
// writes one geometry struct as named fields, and the two call each other for nested values. One
// writer serves one text, as out is not cleared.
class TextWriter {
public:
    std::string out;

    void value(double x) { append_real(out, x); }
    void value(bool b) { out += b ? "true" : "false"; }
    // An integer of another type, such as std::size_t, converts equally well to double, bool and
    // this type, so the call would be ambiguous and not compile. A field of such a type needs its
    // own overload.
    void value(std::uint32_t n) { out += std::to_string(n); }
    // Takes Vec2 and Vec3 alike; the text shows their size only by the number of entries.
    template <std::size_t N>
    void value(const std::array<double, N>& a) {
        list(a);
    }
    void value(const EdgeUse& u) {
        out += '(';
        value(u.edge);
        out += ", ";
        value(u.forward);
        out += ')';
    }
    void value(const std::optional<bool>& o) {
        if (!o) {
            out += "None";
            return;
        }
        out += "Some(";
        value(*o);
        out += ')';
    }
    // Recurses through value() for each item, so the loops of a face come out as lists within a
    // list, such as [[(3, true), (4, false)], [(7, true)]]. An empty vector gives [].
    template <class T>
    void value(const std::vector<T>& v) {
        list(v);
    }
    // The alternative held picks the kind() overload at compile time, so a new surface type needs
    // one before this builds.
    void value(const Surface& s) {
        std::visit([this](const auto& k) { kind(k); }, s);
    }
    void value(const Curve& c) {
        visit([this](const auto& k) { kind(k); }, c);
    }

    // Opens "Name { ", writes "name: value" pairs, closes " }".
    void open(const char* name) {
        out += name;
        out += " { ";
        first_ = true;
    }
    // Writes one pair, with a comma before it unless it is the first since open(). For an edge
    // this gives Edge { a: 0, b: 1, curve: Line }.
    template <class T>
    void field(const char* name, const T& v) {
        if (!first_)
            out += ", ";
        // Cleared before the value is written, so that a value which never calls open(), such as a
        // number or a list of numbers, still leaves the next field its comma.
        first_ = false;
        out += name;
        out += ": ";
        value(v);
        first_ = false;  // a nested value's open() reset it
    }
    void close() { out += " }"; }

    // In this and the other kind() overloads the order of the field() calls is the order in the
    // text, so moving a call changes the output.
    void kind(const Plane& p) {
        open("Plane");
        field("origin", p.origin);
        field("normal", p.normal);
        close();
    }
    void kind(const Cylinder& c) {
        open("Cylinder");
        field("origin", c.origin);
        field("axis", c.axis);
        field("r", c.r);
        close();
    }
    void kind(const Cone& c) {
        open("Cone");
        field("origin", c.origin);
        field("axis", c.axis);
        field("r", c.r);
        field("taper", c.taper);
        close();
    }
    void kind(const Torus& t) {
        open("Torus");
        field("center", t.center);
        field("axis", t.axis);
        field("major", t.major);
        field("minor", t.minor);
        close();
    }
    void kind(const Sphere& s) {
        open("Sphere");
        field("center", s.center);
        field("r", s.r);
        close();
    }
    void kind(const Helicoid& h) {
        open("Helicoid");
        field("origin", h.origin);
        field("axis", h.axis);
        field("ref_dir", h.ref_dir);
        field("pitch", h.pitch);
        field("profile", h.profile);
        field("range", h.range);
        field("taper", h.taper);
        close();
    }
    void kind(const HeightField& h) {
        open("HeightField");
        field("origin", h.origin);
        field("x", h.x);
        field("y", h.y);
        field("u", h.u);
        field("v", h.v);
        field("nu", h.nu);
        field("nv", h.nv);
        field("h", h.h);
        close();
    }
    void kind(const TubeField& t) {
        open("TubeField");
        field("center", t.center);
        field("axis", t.axis);
        field("ref_dir", t.ref_dir);
        field("major", t.major);
        field("phi", t.phi);
        field("nu", t.nu);
        field("nv", t.nv);
        field("rho", t.rho);
        close();
    }
    void kind(const Pipe& p) {
        open("Pipe");
        field("spine", p.spine);
        field("r", p.r);
        field("ref_dir", p.ref_dir);
        field("upright", p.upright);
        field("phi", p.phi);
        field("nu", p.nu);
        field("nv", p.nv);
        field("rho", p.rho);
        close();
    }
    void kind(const Extrusion& e) {
        open("Extrusion");
        field("curve", e.curve);
        field("closed", e.closed);
        field("dir", e.dir);
        field("h", e.h);
        close();
    }
    // A line has no data of its own, as its ends are the edge's vertices. Without open() there are
    // no braces, and first_ stays as it was.
    void kind(const Line&) { out += "Line"; }
    void kind(const Circle& c) {
        open("Circle");
        field("center", c.center);
        field("axis", c.axis);
        field("r", c.r);
        close();
    }
    void kind(const Arc& a) {
        open("Arc");
        field("center", a.center);
        field("axis", a.axis);
        field("r", a.r);
        field("ref_dir", a.ref_dir);
        field("sweep", a.sweep);
        close();
    }
    void kind(const Spline& s) {
        open("Spline");
        field("poles", s.poles);
        close();
    }
    // Edge and Face are not value() overloads: to_text calls these methods directly, and neither
    // type can be used as a field or list item.
    void edge(const Edge& e) {
        open("Edge");
        field("a", e.a);
        field("b", e.b);
        field("curve", e.curve);
        close();
    }
    // The surface and the loops nest inside the face's braces, and an unset sense is written as
    // None, which keeps it apart from Some(false).
    void face(const Face& f) {
        open("Face");
        field("surface", f.surface);
        field("loops", f.loops);
        field("sense", f.sense);
        close();
    }

private:
    // True between open() and the first field after it. There is one flag for all nesting levels,
    // which works because field() clears it again after a nested value.
    bool first_ = true;

    template <class L>
    void list(const L& items) {
        out += '[';
        // A local flag, since items may be lists themselves and each level needs its own count of
        // commas; first_ belongs to the fields.
        bool first = true;
        for (const auto& x : items) {
            if (!first)
                out += ", ";
            first = false;
            value(x);
        }
        out += ']';
    }
};

// Runs f on a fresh writer, so no text or comma state carries over between calls.
template <class F>
std::string write(F&& f) {
    TextWriter w;
    f(w);
    // A member of a local is not moved implicitly on return; without the move the string would be
    // copied.
    return std::move(w.out);
}

}  // namespace

std::string to_text(const Surface& s) {
    return write([&](TextWriter& w) { w.value(s); });
}
std::string to_text(const Curve& c) {
    return write([&](TextWriter& w) { w.value(c); });
}
std::string to_text(const Edge& e) {
    return write([&](TextWriter& w) { w.edge(e); });
}
std::string to_text(const EdgeUse& u) {
    return write([&](TextWriter& w) { w.value(u); });
}
std::string to_text(const Face& f) {
    return write([&](TextWriter& w) { w.face(f); });
}
// A bare point has no name or braces, just the list of its coordinates.
std::string to_text(const Vec3& p) {
    return write([&](TextWriter& w) { w.value(p); });
}
std::string to_text(const Vec2& p) {
    return write([&](TextWriter& w) { w.value(p); });
}

}  // namespace qel::step
