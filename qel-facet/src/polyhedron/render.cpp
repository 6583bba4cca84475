#include "polyhedron/render.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <type_traits>
#include <variant>

namespace qel::facet {

namespace {

class Text {
public:
    std::string out;

    void put(double x) {
        if (std::isnan(x)) {
            out += "NaN";
            return;
        }
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, x);
        out.append(buf, r.ptr);
    }
    void put(std::uint64_t x) { out += std::to_string(x); }
    void put(std::uint32_t x) { out += std::to_string(x); }
    void put(bool b) { out += b ? "true" : "false"; }
    template <class T, std::size_t N>
    void put(const std::array<T, N>& a) {
        list(a);
    }
    template <class T>
    void put(const std::vector<T>& v) {
        list(v);
    }
    template <class T>
    void list(const T& items) {
        out += '[';
        bool first = true;
        for (const auto& x : items) {
            if (!first) out += ", ";
            first = false;
            put(x);
        }
        out += ']';
    }
    template <class... T>
    void fields(const char* name, const T&... values) {
        out += name;
        out += '{';
        ((put(values), out += ' '), ...);
        out += '}';
    }

    void put(const step::Surface& s) {
        std::visit(
            [this](const auto& k) {
                using K = std::decay_t<decltype(k)>;
                if constexpr (std::is_same_v<K, step::Plane>) fields("Plane", k.origin, k.normal);
                else if constexpr (std::is_same_v<K, step::Cylinder>) fields("Cylinder", k.origin, k.axis, k.r);
                else if constexpr (std::is_same_v<K, step::Cone>)
                    fields("Cone", k.origin, k.axis, k.r, k.taper);
                else if constexpr (std::is_same_v<K, step::Torus>)
                    fields("Torus", k.center, k.axis, k.major, k.minor);
                else if constexpr (std::is_same_v<K, step::Sphere>) fields("Sphere", k.center, k.r);
                else if constexpr (std::is_same_v<K, step::Helicoid>)
                    fields("Helicoid", k.origin, k.axis, k.ref_dir, k.pitch, k.profile, k.range, k.taper);
                else if constexpr (std::is_same_v<K, step::HeightField>)
                    fields("HeightField", k.origin, k.x, k.y, k.u, k.v, k.nu, k.nv, k.h);
                else if constexpr (std::is_same_v<K, step::TubeField>)
                    fields("TubeField", k.center, k.axis, k.ref_dir, k.major, k.phi, k.nu, k.nv, k.rho);
                else if constexpr (std::is_same_v<K, step::Pipe>)
                    fields("Pipe", k.spine, k.r, k.ref_dir, k.upright, k.phi, k.nu, k.nv, k.rho);
                else
                    fields("Extrusion", k.curve, k.closed, k.dir, k.h);
            },
            s);
    }
    void put(const step::Curve& c) {
        std::visit(
            [this](const auto& k) {
                using K = std::decay_t<decltype(k)>;
                if constexpr (std::is_same_v<K, step::Line>) out += "Line";
                else if constexpr (std::is_same_v<K, step::Circle>) fields("Circle", k.center, k.axis, k.r);
                else if constexpr (std::is_same_v<K, step::Arc>)
                    fields("Arc", k.center, k.axis, k.r, k.ref_dir, k.sweep);
                else
                    fields("Spline", k.poles);
            },
            c);
    }
    void put(const step::Edge& e) { fields("Edge", e.a, e.b, e.curve); }
    void put(const step::EdgeUse& u) { fields("Use", u.edge, u.forward); }
    void put(const std::optional<step::Face>& f) {
        if (!f) {
            out += "removed";
            return;
        }
        out += "Face{";
        put(f->surface);
        out += ' ';
        put(f->loops);
        out += ' ';
        if (f->sense)
            put(*f->sense);
        else
            out += "none";
        out += '}';
    }
    void put(const PairMap& map) {
        std::vector<std::pair<PairKey, Id>> entries(map.begin(), map.end());
        std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        for (const auto& [key, id] : entries) {
            put(key.lo);
            out += ',';
            put(key.hi);
            out += " -> ";
            put(id);
            out += '\n';
        }
    }
    // One table, one line per entry, so a difference names its entry.
    template <class T>
    void table(const char* name, const std::vector<T>& items) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            out += name;
            out += ' ';
            put(std::uint64_t{i});
            out += ": ";
            put(items[i]);
            out += '\n';
        }
        out += name;
        out += " end\n";
    }
};

}  // namespace

std::string render_solid(const Polyhedron& p) {
    Text t;
    t.table("vertex", p.vertices);
    t.table("edge", p.edges);
    t.table("face", p.faces);
    t.table("tris", p.tris);
    t.table("triangle", p.triangles);
    t.out += "merged_tris ";
    t.put(p.merged_tris);
    t.out += "\nedge_map\n";
    t.put(p.edge_map);
    t.out += "arc_map\n";
    t.put(p.arc_map);
    return std::move(t.out);
}

}  // namespace qel::facet
