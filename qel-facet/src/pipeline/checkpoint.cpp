// The checkpoint after every pipeline step and its diagnostic dumps. Every dump
// is switched by an environment variable; lengths are printed at the host's
// scale (x 10) and points given in a switch are read at the host's scale.
#include "qel/facet/pipeline/checkpoint.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/free_pages.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/arcs/run_maps.hpp"
#include "qel/facet/force/force_nodes.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/edge_sampling.hpp"
#include "qel/facet/geometry/loop_validity.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"
#include "qel/facet/polyhedron_incidence.hpp"

namespace qel::facet {

namespace {

using step::Vec3;
using Clock = std::chrono::steady_clock;

Vec3 scaled(const Vec3& p) { return {p[0] * 10, p[1] * 10, p[2] * 10}; }
Vec3 unscaled(double x, double y, double z) { return {x / 10, y / 10, z / 10}; }

double hypot_distance(const Vec3& a, const Vec3& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}


// Valid UTF-8 without overlong forms, surrogates or values past U+10FFFF.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        // The smallest code point that needs this many bytes goes in min, which exposes overlong
        // forms: the bytes C0 80 decode to 0, below 0x80, and are refused.
        std::uint32_t cp = 0, min = 0;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; min = 0x80; }
        else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; min = 0x800; }
        else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; min = 0x10000; }
        else return false;
        for (std::size_t k = 1; k <= n; ++k) {
            // A sequence cut off by the end of the text is refused before the missing byte is
            // read.
            if (i + k >= s.size()) return false;
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        // Steps over the lead byte and its n continuation bytes, so the next round starts on a new
        // character.
        i += n + 1;
    }
    return true;
}

// A switch whose value must be text; any other value counts as unset.
std::optional<std::string> text_switch(const char* name) {
    auto value = env_value(name);
    if (value && !valid_utf8(*value)) return std::nullopt;
    return value;
}

// The first `n` characters (not bytes) of a UTF-8 text.
std::string first_chars(const std::string& text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < text.size() && count < n; ++count) {
        // Takes one lead byte and then its continuation bytes, so the cut never splits a
        // character. A text shorter than n characters comes back whole.
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return text.substr(0, i);
}

std::string surface_head(const step::Surface& s, std::size_t n) { return first_chars(step::to_text(s), n); }

// ---- TIME ----

struct Timing {
    // Guards both time points, and is held while the line is printed, so lines from different
    // threads keep the order of their times.
    std::mutex lock;
    // Time of the previous call; empty until the first one.
    std::optional<Clock::time_point> last;
    // Zero point of the "at" column, set when the first line is printed and kept from then on.
    std::optional<Clock::time_point> start;
};
Timing& timing() {
    static Timing t;
    return t;
}

double seconds(Clock::duration d) {
    // A negative duration counts as zero. Otherwise whole seconds and the remaining nanoseconds
    // are converted apart, so 1.25 s becomes 1 + 250000000 / 1e9.
    if (d.count() < 0) return 0;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - whole);
    return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

// Prints the time since the previous call. The first call has nothing to measure from and only
// stores its time; the second prints the first line, with "at" 0 because the start is set there.
void time_line(std::string_view name) {
    Timing& t = timing();
    std::lock_guard guard(t.lock);
    const auto now = Clock::now();
    if (t.last) {
        const double dt = seconds(now - *t.last);
        // Reads and resets the count together, so each line reports the forces since the previous
        // line. Forces counted before the first call fall into the first line printed.
        const std::uint64_t forces = force_count.exchange(0);
        if (!t.start) t.start = now;
        const double at = seconds(now - *t.start);
        std::string line = "TIME " + std::string(name) + " " + fixed_text(dt, 4) + "s, " + std::to_string(forces) +
                           " forces (at " + fixed_text(at, 4) + "s)";
        trace_err(line);
    }
    t.last = now;
}

// ---- EDGE ----

void edge_line(const Polyhedron& m, std::string_view name, const std::vector<double>& xs) {
    // Needs at least six numbers in xs, which the caller checks: the two end points of the wanted
    // edge, in either order.
    const Vec3 p = unscaled(xs[0], xs[1], xs[2]);
    const Vec3 q = unscaled(xs[3], xs[4], xs[5]);
    auto near_end = [&](const Vec3& x, const step::Edge& e) {
        // The limit is in model units, so a given point may be off by just under 0.03 at the
        // host's scale.
        return std::min(hypot_distance(x, qel::at(m.vertices, e.a)), hypot_distance(x, qel::at(m.vertices, e.b))) < 0.003;
    };
    std::string list = "[";
    bool first = true;
    for (std::size_t f = 0; f < m.faces.size(); ++f) {
        if (!m.faces[f]) continue;
        for (const auto& loop : m.faces[f]->loops)
            for (const auto& use : loop) {
                const step::Edge& e = qel::at(m.edges, use.edge);
                // Each given point must lie near one of the edge's ends. The edge is listed once
                // per use, as edge@face, so an edge between two faces appears twice.
                if (!near_end(p, e) || !near_end(q, e)) continue;
                if (!first) list += ", ";
                first = false;
                list += "\"" + std::to_string(use.edge) + "@" + std::to_string(f) + "\"";
            }
    }
    trace_err("EDGE " + std::string(name) + ": " + list + "]");
}

// ---- FACES ----

void face_lines(const Polyhedron& m, std::string_view name, const std::string& text) {
    for (const Id f : parse_id_list(text, ",")) {
        // The ids come from the user, so numbers past the end and slots of removed faces are
        // passed over silently.
        if (f >= m.faces.size() || !m.faces[f]) continue;
        trace_err("FACE " + std::string(name) + ": " + std::to_string(f) + " (" +
                  std::to_string(qel::at(m.tris, f).size()) + " tris) " + surface_head(m.faces[f]->surface, 200));
    }
}

// ---- AT and the dumps that need it ----

Vec3 centroid_by_thirds(const Polyhedron& m, Id t) {
    const Triangle& tri = qel::at(m.triangles, t);
    Vec3 c{};
    // Each coordinate is divided before it is added; summing first could round differently in the
    // last digits and change which face wins a close comparison.
    for (const Id v : tri)
        for (int k = 0; k < 3; ++k) c[k] += qel::at(m.vertices, v)[k] / 3;
    return c;
}

// Picks the live face that owns the triangle centroid nearest to p. On a tie the lower face id
// stays, and the result is empty only when no face is live.
std::optional<Id> face_at(const Polyhedron& m, const Vec3& p) {
    std::optional<Id> best;
    double best_d = 0;
    for (std::size_t f = 0; f < m.faces.size(); ++f) {
        if (!m.faces[f]) continue;
        // A face without triangles keeps this largest distance, so it gives way to a face with a
        // nearer centroid but can still be returned when there is none.
        double d = std::numeric_limits<double>::max();
        for (const Id t : qel::at(m.tris, f)) {
            const double dt = hypot_distance(p, centroid_by_thirds(m, t));
            if (total_less(dt, d)) d = dt;
        }
        if (!best || total_less(d, best_d)) {
            best = f;
            best_d = d;
        }
    }
    return best;
}

// Prints two sweeps for each arc, the one stored in the curve and the one arc_sweep works out from
// the model, so that a disagreement shows. The face must be live, because its slot is dereferenced
// unchecked.
void arc_lines(const Polyhedron& m, std::string_view name, Id f) {
    constexpr double degrees = 57.29577951308232;
    for (const auto& loop : qel::at(m.faces, f)->loops)
        for (const auto& use : loop) {
            const step::Edge& e = qel::at(m.edges, use.edge);
            const auto* arc = get_if<step::Arc>(&e.curve);
            if (!arc) continue;
            trace_err("  ARC " + std::string(name) + ": e" + std::to_string(use.edge) + " fw " +
                      (use.forward ? "true" : "false") + " r " + fixed_text(arc->r * 10, 3) + " sweep " +
                      fixed_text(arc->sweep * degrees, 1) + " written " +
                      fixed_text(arc_sweep(m, use.edge) * degrees, 1) + " " +
                      point_mm_text(qel::at(m.vertices, e.a), 2) + " -> " + point_mm_text(qel::at(m.vertices, e.b), 2));
        }
}

void loop_lines(const Polyhedron& m, std::string_view name, Id f) {
    // The incidence map is built anew from all faces on each call, which is acceptable here
    // because the dump runs for one face per checkpoint.
    const EdgeFaces map = edge_faces(m.faces);
    for (const auto& loop : qel::at(m.faces, f)->loops)
        for (const auto& use : loop) {
            const step::Edge& e = qel::at(m.edges, use.edge);
            // The node printed is the one where the loop enters the edge, so successive lines
            // follow the loop's direction.
            const Id node = use.forward ? e.a : e.b;
            std::optional<Id> across;
            if (const auto it = map.find(use.edge); it != map.end())
                for (const FaceUse& u : it->second)
                    if (u.face != f) {
                        across = u.face;
                        break;
                    }
            std::string kind;
            if (across && *across < m.faces.size() && m.faces[*across]) kind = surface_kind_name(m.faces[*across]->surface);
            trace_err("  LOOP " + std::string(name) + ": " +
                      (holds_alternative<step::Line>(e.curve) ? "\"line\"" : "\"curve\"") + " " +
                      point_mm_text(qel::at(m.vertices, node), 3) + " across " +
                      (across ? "Some(" + std::to_string(*across) + ")" : std::string("None")) + " " + kind);
        }
}

// Follows one vertex through the run. The first call that finds a vertex picks the one nearest to
// p; later calls ignore p and report the same id, so the lines show how that vertex moves.
void node_line(const Polyhedron& m, std::string_view name, const Vec3& p) {
    static std::mutex lock;
    static std::optional<Id> remembered;
    // The remembered id is shared by all callers, so choosing and reading it happen under the
    // lock.
    std::lock_guard guard(lock);
    if (!remembered) {
        for (std::size_t v = 0; v < m.vertices.size(); ++v)
            if (!remembered || total_less(hypot_distance(p, m.vertices[v]), hypot_distance(p, m.vertices[*remembered])))
                remembered = v;
        // A model without vertices leaves the choice open, and the next call tries again.
        if (!remembered) return;
    }
    // A later model may have fewer vertices than the remembered id; nothing is printed for it, but
    // the id is kept.
    if (*remembered >= m.vertices.size()) return;
    trace_err("NODE " + std::string(name) + ": " + std::to_string(*remembered) + " at " +
              point_mm_text(m.vertices[*remembered], 4));
}

void near_lines(const Polyhedron& m, std::string_view name, const Vec3& p, double r) {
    for (std::size_t f = 0; f < m.faces.size(); ++f) {
        if (!m.faces[f]) continue;
        for (const Id t : qel::at(m.tris, f)) {
            // Here r is at the host's scale, so the distance is brought up to it: r = 5 reaches
            // centroids within 0.5 model units. The negated test also skips a NaN distance.
            if (!(hypot_distance(centroid_by_thirds(m, t), p) * 10 <= r)) continue;
            std::string corners = "[";
            const Triangle& tri = qel::at(m.triangles, t);
            for (int k = 0; k < 3; ++k) {
                if (k) corners += ", ";
                corners += point_mm_text(qel::at(m.vertices, tri[k]), 3);
            }
            trace_err("  NEAR " + std::string(name) + ": tri " + std::to_string(t) + " face " + std::to_string(f) +
                      " " + surface_kind_name(m.faces[f]->surface) + " " + corners + "]");
        }
    }
}

// Reads the first three numbers of xs as the point, so the caller must have checked the count. The
// arc and loop dumps need the face found there, while the node and near dumps run even without
// one.
void at_lines(const Polyhedron& m, std::string_view name, const std::vector<double>& xs) {
    const Vec3 p = unscaled(xs[0], xs[1], xs[2]);
    if (const auto f = face_at(m, p)) {
        const step::Face& face = *m.faces[*f];
        const auto fault = check_face_loops(m, *f);
        trace_err("AT " + std::string(name) + ": face " + std::to_string(*f) + " (" +
                  std::to_string(qel::at(m.tris, *f).size()) + " tris) cross " + std::to_string(uv_crossings(m, face)) +
                  " fault " + (fault ? "Some(\"" + *fault + "\")" : std::string("None")) + " " +
                  surface_head(face.surface, 160));
        if (switch_on("QF_ARCS")) arc_lines(m, name, *f);
        if (switch_on("QF_LOOP")) loop_lines(m, name, *f);
    }
    if (switch_on("QF_NODE")) node_line(m, name, p);
    if (const auto near = text_switch("QF_NEAR")) {
        if (const auto r = parse_real(*near)) near_lines(m, name, p, *r);
    }
}

// ---- DEV ----

bool is_sampled_surface(const step::Surface& s) {
    // For these kinds a missing surface distance is reported by dev_line as a node off the domain;
    // for other kinds it is passed over.
    return std::holds_alternative<step::HeightField>(s) || std::holds_alternative<step::TubeField>(s) ||
           std::holds_alternative<step::Pipe>(s) || std::holds_alternative<step::Extrusion>(s);
}

// Reports how far the model's nodes and edges stand off their faces' surfaces. Nodes are measured
// first, then samples along each edge; both can raise the maximum, but only nodes are counted
// against the tolerance.
void dev_line(const Polyhedron& m, std::string_view name, double tol) {
    double max = 0;
    Id worst_face = 0, worst_node = 0;
    std::int32_t over = 0;
    std::vector<std::pair<Id, Id>> off_domain;
    for (std::size_t f = 0; f < m.faces.size(); ++f) {
        if (!m.faces[f]) continue;
        const step::Face& face = *m.faces[f];
        // The set makes a node count once per face although neighbouring edges share it. A node on
        // three faces can still count three times, which is why the line speaks of node-faces.
        std::set<Id> nodes;
        for (const auto& loop : face.loops)
            for (const auto& use : loop) {
                const step::Edge& e = qel::at(m.edges, use.edge);
                nodes.insert(e.a);
                nodes.insert(e.b);
            }
        for (const Id n : nodes) {
            const auto d = surface_distance(face.surface, qel::at(m.vertices, n));
            if (d) {
                // The count stops at the largest 32-bit value instead of overflowing.
                if (*d > 2 * tol && over < std::numeric_limits<std::int32_t>::max()) ++over;
                if (*d > max) {
                    max = *d;
                    worst_face = f;
                    worst_node = n;
                }
            } else if (is_sampled_surface(face.surface)) {
                off_domain.emplace_back(f, n);
            }
        }
        for (const auto& loop : face.loops)
            for (const auto& use : loop)
                for (const Vec3& q : sample_edge(m, use.edge, 16)) {
                    const auto d = surface_distance(face.surface, q);
                    if (d && *d > max) {
                        max = *d;
                        worst_face = f;
                        // A sample has no id of its own, so the edge's first node stands for it.
                        // The position printed is then that node's, not the point where the
                        // maximum was measured.
                        worst_node = qel::at(m.edges, use.edge).a;
                    }
                }
    }
    // The worst node starts at 0, which is a valid index only if there is a vertex at all.
    if (m.vertices.empty()) return;
    const Vec3 w = scaled(qel::at(m.vertices, worst_node));
    std::string padded(name);
    // Pads short names to 28 bytes so that the figures line up from step to step; longer names are
    // kept whole.
    if (padded.size() < 28) padded.append(28 - padded.size(), ' ');
    std::string line = "dev " + padded + " max " + fixed_text(max * 10, 4) + " mm face " + std::to_string(worst_face) +
                       " node " + std::to_string(worst_node) + " at (" + fixed_text(w[0], 2) + "," +
                       fixed_text(w[1], 2) + "," + fixed_text(w[2], 2) + "), " + std::to_string(over) +
                       " node-faces > 2\u00d7tol, " + std::to_string(off_domain.size()) + " off a height field's domain";
    if (!off_domain.empty()) {
        // Only the first such pair is spelled out, the one with the lowest face and, within it,
        // the lowest node; the count covers the rest.
        const auto [f, n] = off_domain.front();
        line += " (face " + std::to_string(f) + " node " + std::to_string(n) + " at " +
                point_mm_text(qel::at(m.vertices, n), 2) + ")";
    }
    trace_out(line);
}

}  // namespace

void checkpoint(const Polyhedron& model, double tol, std::string_view name) {
    // Each step frees what it built around the solid. Handing those pages back
    // here keeps them from adding to the resident peak of a later step, which
    // would otherwise reuse them only where its allocations happen to fit; a
    // run of short steps hands back once for all of them, since each hand-back
    // costs the next step its page faults.
    return_free_pages_unless_recent();
    feature_checkpoint(model, tol, name);
}

void feature_checkpoint(const Polyhedron& model, double tol, std::string_view name) {
    // The time is taken before the other dumps, so whatever they cost is counted in the next
    // step's interval.
    if (switch_on_once("QF_TIME")) time_line(name);
    if (switch_on_once("QF_BAD"))
        trace_err("BAD " + std::string(name) + ": " + std::to_string(bad_edges(model.faces).size()));
    if (const auto edge = text_switch("QF_EDGE")) {
        const auto xs = parse_real_list(*edge);
        // With fewer than six numbers the dump is skipped, since edge_line indexes them unchecked;
        // extra numbers are ignored.
        if (xs.size() >= 6) edge_line(model, name, xs);
    }
    if (const auto faces = text_switch("QF_FACES")) face_lines(model, name, *faces);
    if (const auto point = text_switch("QF_AT")) {
        const auto xs = parse_real_list(*point);
        if (xs.size() >= 3) at_lines(model, name, xs);
    }
    if (switch_on_once("QF_DEV")) dev_line(model, name, tol);
}

void not_built(std::string_view step) {
    if (switch_on("QF_TRACE")) trace_out(std::string(step) + ": not built yet, nothing done");
}

// Takes a point in model units and multiplies by 10 itself, so callers must not scale it first:
// (1, 2.5, 0) with 2 decimals gives [10.00, 25.00, 0.00].
std::string point_mm_text(const Vec3& p, int decimals) {
    std::string out = "[";
    for (int k = 0; k < 3; ++k) {
        if (k) out += ", ";
        append_fixed(out, p[k] * 10, decimals);
    }
    return out + "]";
}

}  // namespace qel::facet
