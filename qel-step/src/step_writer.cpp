#include "qel/step/step_writer.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <type_traits>

#include "qel/core/fault.hpp"
#include "qel/core/large_arrays.hpp"
#include "qel/step/face_domain.hpp"
#include "qel/step/step_entity.hpp"
#include "qel/step/surface_export.hpp"
#include "seams.hpp"
#include "step_vectors.hpp"

namespace qel::step {

namespace {

// An entity of a reference list and one real: "KIND('',#r,x)".
std::uint64_t write_ref_real(StepWriter& w, std::string_view kind, std::uint64_t ref, double x) {
    EntityLine line(w);
    line.put(kind);
    line.put("('',");
    line.put_ref(ref);
    line.put(',');
    line.put_real(x);
    line.put(')');
    return line.finish();
}

// The CARTESIAN_POINT of a vertex. A vertex is written as a point once for its
// VERTEX_POINT and once for every line starting at it, always with the same
// coordinate text, so within one block of lines that text is formatted once
// and copied after. The table holds where each vertex's text was first
// written in the block's writer; when it is half full, further vertices are
// formatted each time (the text is the same either way).
class VertexPoints {
public:
    // `expected`: about how many vertices the block writes.
    VertexPoints(const Brep& brep, std::size_t expected) : brep_(brep) {
        expected = std::min(expected, brep.vertices.size());
        std::size_t slots = 16;
        while (slots < 2 * expected) slots *= 2;
        slots_.assign(slots, Slot{});
    }

    std::uint64_t write(StepWriter& w, std::uint32_t v) {
        Slot* slot = v == empty ? nullptr : find(v);
        EntityLine line(w);
        line.put("CARTESIAN_POINT('',(");
        if (slot && slot->vertex == v) {
            line.put_copy(slot->at, slot->size);
        } else {
            const Vec3& p = qel::at(brep_.vertices, v);
            const std::size_t at = line.position();
            line.put_triple(snap_grid(p[0]), snap_grid(p[1]), snap_grid(p[2]));
            if (slot && 2 * (used_ + 1) <= slots_.size()) {
                *slot = {at, static_cast<std::uint32_t>(line.position() - at), v};
                ++used_;
            }
        }
        line.put("))");
        return line.finish();
    }

private:
    static constexpr std::uint32_t empty = 0xFFFFFFFFu;
    struct Slot {
        std::uint64_t at = 0;    // where the coordinate text was first written
        std::uint32_t size = 0;  // three reals: a few hundred characters at most
        std::uint32_t vertex = empty;
    };
    // The slot holding v, else the empty slot where v would go.
    Slot* find(std::uint32_t v) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = (v * 0x9E3779B1u) & mask;; i = (i + 1) & mask)
            if (slots_[i].vertex == v || slots_[i].vertex == empty) return &slots_[i];
    }
    const Brep& brep_;
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

// How far an edge's written end may lie off its written curve. A reader without
// repair gives a vertex a tolerance of 1e-7: an end off the curve by more makes
// the curve cross a nearly tangent edge at that end away from the vertex, which
// the reader takes for a loop crossing itself.
constexpr double kEndOnCurve = 1e-8;

// Distance of q from the line through a along unit direction d.
double off_line(const Vec3& a, const Vec3& d, const Vec3& q) {
    const Vec3 aq = sub(q, a);
    return norm(sub(aq, scale(d, dot(aq, d))));
}

// Distance of q from the circle about centre c, unit axis n and radius r.
double off_circle(const Vec3& c, const Vec3& n, double r, const Vec3& q) {
    const Vec3 cq = sub(q, c);
    const double along = dot(cq, n);
    const double across = norm(sub(cq, scale(n, along)));
    return std::hypot(along, across - r);
}

// A POINT or DIRECTION written as given, off the grid: the entity's opening
// text, then the three coordinates.
constexpr const char* kExactPoint = "CARTESIAN_POINT('',(";
constexpr const char* kExactDirection = "DIRECTION('',(";

std::uint64_t write_exact_triple(StepWriter& w, const char* opening, const Vec3& v) {
    EntityLine line(w);
    line.put(opening);
    line.put_triple(v[0], v[1], v[2]);
    line.put("))");
    return line.finish();
}

std::uint64_t write_exact_placement(StepWriter& w, const Vec3& location, const Vec3& axis, const Vec3& ref) {
    const std::uint64_t point = write_exact_triple(w, kExactPoint, location);
    const std::uint64_t axis_ref = write_exact_triple(w, kExactDirection, axis);
    return write_placement_of(w, point, axis_ref, write_exact_triple(w, kExactDirection, ref));
}

// The circle of an arc between the written ends a and b about the written
// unit axis: the centre moved across the axis to the nearest point equally far
// from both ends, and along it to halfway between their heights. Snapping the
// centre and radius to the grid and the ends on their own can leave an end a
// millionth off the circle across its axis, where a straight edge leaving that
// end at an angle crosses it; the axis keeps its written direction, so that a
// circle square to a cylinder's axis stays so.
struct ExactCircle {
    Vec3 center;
    double r;
};

ExactCircle circle_through(const Vec3& a, const Vec3& b, const Vec3& center, const Vec3& axis) {
    const auto across_axis = [&](const Vec3& q) { return sub(q, scale(axis, dot(q, axis))); };
    const Vec3 fa = across_axis(a), fb = across_axis(b), fc = across_axis(center);
    const Vec3 u = unit_or_same(sub(fb, fa));
    const Vec3 mid = scale(add(fa, fb), 0.5);
    const Vec3 side = unit_or_same(cross(axis, u));
    const Vec3 c = add(mid, scale(side, dot(sub(fc, mid), side)));
    const double height = (dot(a, axis) + dot(b, axis)) / 2;
    return {add(c, scale(axis, height)), norm(sub(fa, c))};
}

std::uint64_t write_curve(StepWriter& w, const Brep& brep, const Edge& edge, VertexPoints& points) {
    const Vec3& pa = qel::at(brep.vertices, edge.a);
    const Vec3& pb = qel::at(brep.vertices, edge.b);
    return visit(
        [&](const auto& c) -> std::uint64_t {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, Line>) {
                const std::uint64_t p = points.write(w, edge.a);
                // The far end must lie on the line as written: a direction
                // snapped to the grid may turn it by a millionth.
                const Vec3 wa = written_point(pa), wb = written_point(pb);
                const std::uint64_t d = off_line(wa, written_direction(sub(pb, pa)), wb) <= kEndOnCurve
                                            ? write_direction(w, sub(pb, pa))
                                            : write_exact_triple(w, kExactDirection, unit_or_same(sub(wb, wa)));
                const std::uint64_t v = write_ref_real(w, "VECTOR", d, snap_grid(norm(sub(pb, pa))));
                EntityLine line(w);
                line.put("LINE('',");
                line.put_ref(p);
                line.put(',');
                line.put_ref(v);
                line.put(')');
                return line.finish();
            } else if constexpr (std::is_same_v<C, Circle>) {
                const Vec3 axis = unit_or_same(c.axis);
                const Vec3 ref = unit_across(sub(pa, c.center), axis);
                const std::uint64_t q = write_placement(w, c.center, axis, ref);
                return write_ref_real(w, "CIRCLE", q, snap_grid(c.r));
            } else if constexpr (std::is_same_v<C, Arc>) {
                const Vec3 axis = unit_or_same(c.axis);
                const Vec3 ref = unit_across(c.ref_dir, axis);
                // Both ends on the circle as written, else the circle through
                // them, unless that circle would have to move far.
                const Vec3 wa = written_point(pa), wb = written_point(pb);
                const Vec3 wn = written_direction(axis);
                const auto exact = [&]() -> std::optional<ExactCircle> {
                    const Vec3 wc = written_point(c.center);
                    const double wr = std::fabs(snap_grid(c.r));
                    if (edge.a == edge.b || norm(sub(wb, wa)) == 0 ||
                        std::max(off_circle(wc, wn, wr, wa), off_circle(wc, wn, wr, wb)) <= kEndOnCurve)
                        return std::nullopt;
                    if (!(norm(sub(sub(wb, wa), scale(wn, dot(sub(wb, wa), wn)))) > 0)) return std::nullopt;
                    const ExactCircle through = circle_through(wa, wb, c.center, wn);
                    const double reach = 1e-4 * std::fabs(c.r);
                    if (!(norm(sub(through.center, c.center)) <= reach && std::fabs(through.r - std::fabs(c.r)) <= reach))
                        return std::nullopt;
                    return through;
                }();
                if (!exact) return write_ref_real(w, "CIRCLE", write_placement(w, c.center, axis, ref), snap_grid(c.r));
                const std::uint64_t q = write_exact_placement(w, exact->center, wn, unit_across(c.ref_dir, wn));
                return write_ref_real(w, "CIRCLE", q, exact->r);
            } else {
                std::vector<std::uint64_t> poles;
                poles.reserve(c.poles.size());
                for (const Vec3& p : c.poles) poles.push_back(write_point(w, p));
                const auto [mults, knots] = clamped_knot_texts(c.poles.size());
                return write_entity(w, "B_SPLINE_CURVE_WITH_KNOTS('',3,(" + join_refs(poles) +
                                           "),.UNSPECIFIED.,.F.,.F.,(" + mults + "),(" + knots +
                                           "),.UNSPECIFIED.)");
            }
        },
        edge.curve);
}

// "KIND('',#placement,v1,v2,...<tail>)" on the placement of the frame at `location`.
std::uint64_t write_placed_surface(StepWriter& w, const Vec3& location, const Frame& frame,
                                   std::string_view kind, std::initializer_list<double> values,
                                   std::string_view tail = {}) {
    const std::uint64_t q = write_placement(w, location, frame.z, frame.x);
    EntityLine line(w);
    line.put(kind);
    line.put("('',");
    line.put_ref(q);
    for (const double x : values) {
        line.put(',');
        line.put_real(x);
    }
    line.put(tail);
    line.put(')');
    return line.finish();
}

std::uint64_t write_surface(StepWriter& w, const Surface& surface, const Frame& frame) {
    return std::visit(
        [&](const auto& s) -> std::uint64_t {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, Plane>) {
                return write_placed_surface(w, s.origin, frame, "PLANE", {});
            } else if constexpr (std::is_same_v<S, Cylinder>) {
                return write_placed_surface(w, s.origin, frame, "CYLINDRICAL_SURFACE", {snap_grid(s.r)});
            } else if constexpr (std::is_same_v<S, Cone>) {
                return write_placed_surface(w, s.origin, frame, "CONICAL_SURFACE",
                                            {snap_grid(s.r), std::atan(std::fabs(s.taper))});
            } else if constexpr (std::is_same_v<S, Torus>) {
                const double major = snap_grid(s.major);
                const double minor = snap_grid(s.minor);
                if (s.major < s.minor)
                    return write_placed_surface(w, s.center, frame, "DEGENERATE_TOROIDAL_SURFACE",
                                                {major, minor}, ",.T.");
                return write_placed_surface(w, s.center, frame, "TOROIDAL_SURFACE", {major, minor});
            } else if constexpr (std::is_same_v<S, Sphere>) {
                return write_placed_surface(w, s.center, frame, "SPHERICAL_SURFACE", {snap_grid(s.r)});
            } else if constexpr (std::is_same_v<S, Helicoid>) {
                return write_helicoid_surface(w, surface, s.range[0], s.range[1]);
            } else if constexpr (std::is_same_v<S, HeightField>) {
                return write_heightfield_surface(w, surface);
            } else if constexpr (std::is_same_v<S, TubeField>) {
                return write_tubefield_surface(w, surface);
            } else if constexpr (std::is_same_v<S, Pipe>) {
                return write_pipe_surface(w, surface);
            } else {
                return write_extrusion_surface(w, surface);
            }
        },
        surface);
}

const char* flag_text(bool b) { return b ? ".T." : ".F."; }

}  // namespace

std::vector<std::vector<std::size_t>> face_shells(const Brep& brep) {
    // Faces joined through their edges: each edge links every face that uses it
    // to the first face seen using it. The groups are the connected components,
    // whatever order they are joined in.
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::vector<std::size_t> first_user(brep.edges.size(), none);
    std::vector<std::size_t> parent(brep.faces.size());
    for (std::size_t f = 0; f < parent.size(); ++f) parent[f] = f;
    const auto root = [&](std::size_t f) {
        while (parent[f] != f) {
            parent[f] = parent[parent[f]];
            f = parent[f];
        }
        return f;
    };
    for (std::size_t f = 0; f < brep.faces.size(); ++f)
        for (const Loop& loop : brep.faces[f].loops)
            for (const EdgeUse& use : loop) {
                std::size_t& first = qel::at(first_user, use.edge);
                if (first == none) {
                    first = f;
                    continue;
                }
                const std::size_t a = root(first);
                const std::size_t b = root(f);
                // The smaller index becomes the root, so a root is its group's first face.
                if (a < b) parent[b] = a;
                else if (b < a) parent[a] = b;
            }
    // Shells in the order of their first face, members ascending.
    std::vector<std::size_t> shell_of(brep.faces.size());
    std::vector<std::vector<std::size_t>> shells;
    for (std::size_t f = 0; f < brep.faces.size(); ++f) {
        const std::size_t r = root(f);
        if (r == f) {
            shell_of[f] = shells.size();
            shells.emplace_back();
        }
        shells[shell_of[r]].push_back(f);
    }
    return shells;
}

std::vector<SolidShells> brep_solids(const Brep& brep, const VoidOf& void_of) {
    std::vector<std::vector<std::size_t>> shells = face_shells(brep);
    if (void_of.empty()) {
        std::vector<SolidShells> solids(shells.size());
        for (std::size_t s = 0; s < shells.size(); ++s) solids[s].outer = std::move(shells[s]);
        return solids;
    }
    if (void_of.size() != brep.faces.size()) fault("index out of range");
    std::vector<std::size_t> shell_of(brep.faces.size());
    for (std::size_t s = 0; s < shells.size(); ++s)
        for (const std::size_t f : shells[s]) shell_of[f] = s;
    // The shell a shell is a void of, or not_a_void. A host that is named as a
    // void itself, or the shell itself, makes no void: the shell stays a solid.
    const auto named_host = [&](std::size_t s) {
        const std::size_t face = void_of[shells[s].front()];
        if (face == not_a_void) return not_a_void;
        const std::size_t h = qel::at(shell_of, face);
        return h == s ? not_a_void : h;
    };
    std::vector<std::size_t> host(shells.size(), not_a_void);
    for (std::size_t s = 0; s < shells.size(); ++s) {
        const std::size_t h = named_host(s);
        if (h != not_a_void && named_host(h) == not_a_void) host[s] = h;
    }
    std::vector<std::size_t> solid_of(shells.size(), not_a_void);
    std::vector<SolidShells> solids;
    for (std::size_t s = 0; s < shells.size(); ++s) {
        if (host[s] != not_a_void) continue;
        solid_of[s] = solids.size();
        solids.push_back({std::move(shells[s]), {}});
    }
    for (std::size_t s = 0; s < shells.size(); ++s)
        if (host[s] != not_a_void) solids[solid_of[host[s]]].voids.push_back(std::move(shells[s]));
    return solids;
}

namespace {

// Blocks of entity lines are written in pieces of this many edges or faces,
// and the pieces in rounds of this many: enough to spread over the threads,
// few enough that the pieces' texts stay small beside the whole.
constexpr std::size_t edges_per_piece = 2048;
constexpr std::size_t faces_per_piece = 1024;
constexpr std::size_t pieces_per_round = 16;
// The parts a round's share of the text is made present in.
constexpr std::size_t fill_parts = 4;

void run_jobs(const JobRunner& run, std::size_t n, const std::function<void(std::size_t)>& job) {
    if (n < 2) {
        for (std::size_t i = 0; i < n; ++i) job(i);
        return;
    }
    run(n, job);
}

// The entities an edge's curve takes: a line its point, direction, vector and
// line; a circle or an arc its placement (point, two directions, axis) and
// circle; a spline a point per pole and the curve.
std::uint64_t curve_entities(const Edge& edge) {
    if (const auto* spline = get_if<Spline>(&edge.curve)) return spline->poles.size() + 1;
    return holds_alternative<Line>(edge.curve) ? 4 : 5;
}

// The entities a face's surface takes. A surface on a placement takes four
// for the placement and one of its own; the others are counted by writing
// them once aside, since their count does not depend on where they start.
std::uint64_t surface_entities(const Surface& surface) {
    switch (kind_of(surface)) {
    case SurfaceKind::Plane:
    case SurfaceKind::Cylinder:
    case SurfaceKind::Cone:
    case SurfaceKind::Torus:
    case SurfaceKind::Sphere: return 5;
    default: break;
    }
    StepWriter aside;
    write_surface(aside, surface, Frame{});
    return aside.count;
}

// The entity numbers of the edge blocks, fixed before any is written: the
// faces refer to them, and the blocks can then be written apart (on several
// threads) and joined in order into the text one writer going through them
// would give. An edge's block is its curve, the point and VERTEX_POINT of
// each end vertex that no earlier edge used, and its EDGE_CURVE.
struct EdgeBlocks {
    std::vector<std::uint32_t> edges;           // the edges some loop uses, ascending
    std::vector<std::uint64_t> piece_start;     // first number of each piece of their blocks, then one past the last
    std::vector<std::uint8_t> writes_vertex;    // per used edge: bit 0, its block writes vertex a; bit 1, vertex b
    std::vector<std::uint64_t> edge_entity;     // EDGE_CURVE number per edge id (0: unused)
    std::vector<std::uint64_t> vertex_entity;   // VERTEX_POINT number per vertex id (0: unused)
};

// The edge blocks numbered on from `last`, the last number written before
// them, in pieces of `per_piece` blocks.
EdgeBlocks plan_edge_blocks(const Brep& brep, std::uint64_t last, std::size_t per_piece) {
    EdgeBlocks b;
    std::vector<bool> used(brep.edges.size(), false);
    std::size_t used_count = 0;
    for (const Face& face : brep.faces)
        for (const Loop& loop : face.loops)
            for (const EdgeUse& use : loop) {
                if (qel::at(used, use.edge)) continue;
                used[use.edge] = true;
                ++used_count;
            }
    b.edges.reserve(used_count);
    b.piece_start.reserve(used_count / per_piece + 2);
    b.writes_vertex.reserve(used_count);
    b.edge_entity.assign(brep.edges.size(), 0);
    b.vertex_entity.assign(brep.vertices.size(), 0);
    std::uint64_t n = last;
    for (std::size_t e = 0; e < brep.edges.size(); ++e) {
        if (!used[e]) continue;
        const Edge& edge = brep.edges[e];
        if (b.edges.size() % per_piece == 0) b.piece_start.push_back(n + 1);
        b.edges.push_back(static_cast<std::uint32_t>(e));
        n += curve_entities(edge);
        std::uint8_t writes = 0;
        const auto vertex = [&](std::uint32_t v, std::uint8_t bit) {
            std::uint64_t& number = qel::at(b.vertex_entity, v);
            if (number != 0) return;
            n += 2;
            number = n;
            writes |= bit;
        };
        vertex(edge.a, 1);
        vertex(edge.b, 2);
        b.writes_vertex.push_back(writes);
        b.edge_entity[e] = ++n;
    }
    b.piece_start.push_back(n + 1);
    return b;
}

// The first number of each piece of `per_piece` face blocks numbered on from
// `last`, then one past the last. A face's block is its surface, per loop its
// oriented edges, EDGE_LOOP and FACE_BOUND, and its ADVANCED_FACE.
std::vector<std::uint64_t> face_piece_starts(const Brep& brep, std::uint64_t last, std::size_t per_piece) {
    std::vector<std::uint64_t> start;
    start.reserve(brep.faces.size() / per_piece + 2);
    std::uint64_t n = last;
    for (std::size_t f = 0; f < brep.faces.size(); ++f) {
        const Face& face = brep.faces[f];
        if (f % per_piece == 0) start.push_back(n + 1);
        n += surface_entities(face.surface);
        for (const Loop& loop : face.loops) n += loop.size() + 2;
        n += 1;
    }
    start.push_back(n + 1);
    return start;
}

void write_edge_block(StepWriter& w, const Brep& brep, const EdgeBlocks& b, std::size_t k, VertexPoints& points) {
    const Edge& edge = brep.edges[b.edges[k]];
    const std::uint64_t curve = write_curve(w, brep, edge, points);
    for (const auto& [v, bit] : {std::pair{edge.a, 1}, std::pair{edge.b, 2}}) {
        if ((b.writes_vertex[k] & bit) == 0) continue;
        const std::uint64_t point = points.write(w, v);
        EntityLine line(w);
        line.put("VERTEX_POINT('',");
        line.put_ref(point);
        line.put(')');
        line.finish();
    }
    const std::uint64_t refs[] = {b.vertex_entity[edge.a], b.vertex_entity[edge.b], curve};
    EntityLine line(w);
    line.put("EDGE_CURVE('',");
    line.put_refs(refs);
    line.put(",.T.)");
    line.finish();
}

// Returns the number of the ADVANCED_FACE. A face `turned` is written facing
// the other way: its sense flipped and every loop run backwards.
// `frame`: the parameter frame the face's seam was laid in, if any.
std::uint64_t write_face_block(StepWriter& w, const Brep& brep, const EdgeBlocks& b, const Face& face, bool turned,
                               const std::optional<Frame>& frame, std::vector<std::uint64_t>& bounds,
                               std::vector<Vec2>& sense_uv) {
    const std::uint64_t surface = write_surface(w, face.surface, frame ? *frame : written_frame(brep, face));
    bounds.clear();
    for (const Loop& loop : face.loops) {
        // The oriented edges take the numbers just before their loop's.
        const std::uint64_t first_use = w.count + 1;
        for (std::size_t i = 0; i < loop.size(); ++i) {
            const EdgeUse& use = turned ? loop[loop.size() - 1 - i] : loop[i];
            EntityLine line(w);
            line.put("ORIENTED_EDGE('',*,*,");
            line.put_ref(b.edge_entity[use.edge]);
            line.put(',');
            line.put(flag_text(use.forward != turned));
            line.put(')');
            line.finish();
        }
        EntityLine loop_line(w);
        const std::uint64_t edge_loop = loop_line.number();
        loop_line.put("EDGE_LOOP('',(");
        for (std::uint64_t u = first_use; u < edge_loop; ++u) {
            if (u != first_use) loop_line.put(',');
            loop_line.put_ref(u);
        }
        loop_line.put("))");
        loop_line.finish();
        EntityLine bound(w);
        bound.put("FACE_BOUND('',");
        bound.put_ref(edge_loop);
        bound.put(",.T.)");
        bounds.push_back(bound.finish());
    }
    const bool sense = (face.sense ? *face.sense : face_sense(brep, face, sense_uv)) != turned;
    EntityLine line(w);
    line.put("ADVANCED_FACE('',(");
    line.put_refs(bounds);
    line.put("),");
    line.put_ref(surface);
    line.put(',');
    line.put(flag_text(sense));
    line.put(')');
    return line.finish();
}

// Writes `blocks` blocks onto w's text with write_piece(writer, begin, end).
// Without a runner, or for blocks that make one piece, that is one call on w.
// With one, starts() gives the first number of every piece of `per_piece`
// blocks and one past the last; the pieces are written into writers of their
// own, a round of pieces at a time, and joined onto the text in order. The
// first touch of a large text's fresh pages costs about as much as writing
// it, so while a round is written, the pages the round before will take are
// made present in parts on other threads; it is then joined.
void write_in_pieces(StepWriter& w, std::size_t blocks, std::size_t per_piece,
                     const std::function<const std::vector<std::uint64_t>&()>& starts,
                     const std::function<void(StepWriter&, std::size_t, std::size_t)>& write_piece,
                     const JobRunner& run) {
    const std::size_t pieces = (blocks + per_piece - 1) / per_piece;
    if (!run || pieces < 2) {
        // On one thread, or for one piece, the blocks go straight into the text.
        write_piece(w, 0, blocks);
        return;
    }
    const std::vector<std::uint64_t>& start = starts();
    if (start.size() != pieces + 1) fault("STEP entity numbers out of step");
    const std::size_t round_size = std::min(pieces, pieces_per_round);
    // Two rounds of piece texts, the one being written and the one to join;
    // each text reuses the storage of the one two rounds before it.
    std::vector<std::string> texts(2 * round_size);
    std::string& text = w.text();
    const std::uint64_t spaced_lines = w.spaced_lines;
    std::size_t joining = 0, join_count = 0;  // the round to join: its first text and its number of pieces
    for (std::size_t round = 0;; round += pieces_per_round) {
        const std::size_t n = round < pieces ? std::min(pieces_per_round, pieces - round) : 0;
        if (n == 0 && join_count == 0) break;
        const std::size_t writing = joining == 0 ? round_size : 0;
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < join_count; ++i) bytes += texts[joining + i].size();
        if (bytes > text.capacity() - text.size()) {
            text.reserve(std::max(text.size() + bytes, 2 * text.capacity()));
            qel::advise_huge_pages(text.data(), text.capacity());
        }
        char* const to = text.data() + text.size();
        // Parts below a large array's size are left to the copy.
        const std::size_t fill_jobs = bytes >= fill_parts * qel::large_array_bytes ? fill_parts : 0;
        const std::size_t part = (bytes + fill_parts - 1) / fill_parts;
        run_jobs(run, fill_jobs + n, [&](std::size_t job) {
            if (job < fill_jobs) {
                const std::size_t from = std::min(bytes, job * part);
                qel::prefault_pages(to + from, std::min(part, bytes - from));
                return;
            }
            const std::size_t i = job - fill_jobs;
            const std::size_t begin = (round + i) * per_piece;
            const std::size_t end = std::min(begin + per_piece, blocks);
            StepWriter piece;
            std::string& piece_text = piece.text();
            piece_text.swap(texts[writing + i]);
            piece_text.clear();
            // An edge's block or a plane face's is below 1,200 characters, so
            // the first round's texts are not copied over as they grow.
            piece_text.reserve((end - begin) * 1200);
            piece.count = start[round + i] - 1;
            piece.spaced_lines = spaced_lines;
            write_piece(piece, begin, end);
            if (piece.count != start[round + i + 1] - 1) fault("STEP entity numbers out of step");
            texts[writing + i].swap(piece.text());
        });
        for (std::size_t i = 0; i < join_count; ++i) text += texts[joining + i];
        joining = writing;
        join_count = n;
    }
    w.count = start[pieces] - 1;
}

// A CLOSED_SHELL of the faces' entities; its number.
std::uint64_t write_closed_shell(StepWriter& w, const std::vector<std::size_t>& faces,
                                 const std::vector<std::uint64_t>& face_entity) {
    EntityLine line(w);
    line.put("CLOSED_SHELL('',(");
    for (std::size_t i = 0; i < faces.size(); ++i) {
        if (i) line.put(',');
        line.put_ref(face_entity[faces[i]]);
    }
    line.put("))");
    return line.finish();
}

std::string compose_step(const Brep& given, std::string_view name, double tol, const SolidName& solid_name,
                         const HeaderStamp& stamp, const JobRunner& run, const VoidOf& void_of) {
    // Faces that close round their surface are written cut open along a seam.
    const std::optional<SeamedBrep> seamed = cut_seams(given, tol);
    const Brep& brep = seamed ? seamed->brep : given;
    const auto frame_of = [&](std::size_t f) -> const std::optional<Frame>& {
        static const std::optional<Frame> none;
        return seamed ? seamed->frames[f] : none;
    };
    StepWriter w;
    w.spaced_lines = stamp.spaced_lines;
    // About what a faceted solid writes per edge (its line, edge curve and two
    // oriented edges), per vertex and per face (plane, placement, loop and face):
    // a text that outgrows its reservation is copied whole at every doubling.
    // Only what the faces use is written: after recognition most entries of the
    // edge and vertex tables are gone, so they are counted through the loops.
    std::size_t uses = 0;
    for (const Face& face : brep.faces)
        for (const Loop& loop : face.loops) uses += loop.size();
    const std::size_t edges = std::min(brep.edges.size(), (uses + 1) / 2);
    const std::size_t vertices = std::min(brep.vertices.size(), edges);
    w.text().reserve(edges * 400 + vertices * 128 + brep.faces.size() * 448 + 2000);
    qel::advise_huge_pages(w.text().data(), w.text().capacity());
    const std::string model = step_name(name);

    w.text() += "ISO-10303-21;\nHEADER;\n";
    w.text() += "FILE_DESCRIPTION(('" + model + "'),'2;1');\n";
    w.text() += "FILE_NAME('" + model + ".step','',(''),(''),'qel-step','";
    w.text() += stamp.system;
    w.text() += "','');\n";
    w.text() += "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\nENDSEC;\nDATA;\n";

    const std::uint64_t length_unit =
        write_entity(w, "(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.))");
    const std::uint64_t angle_unit =
        write_entity(w, "(NAMED_UNIT(*)PLANE_ANGLE_UNIT()SI_UNIT($,.RADIAN.))");
    const std::uint64_t solid_angle_unit =
        write_entity(w, "(NAMED_UNIT(*)SI_UNIT($,.STERADIAN.)SOLID_ANGLE_UNIT())");
    const std::uint64_t uncertainty =
        write_entity(w, "UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(" + step_real(tol) + ")," +
                            ref_text(length_unit) + ",'distance_accuracy_value','')");
    const std::uint64_t context = write_entity(
        w, "(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((" +
               ref_text(uncertainty) + "))GLOBAL_UNIT_ASSIGNED_CONTEXT((" +
               join_refs({length_unit, angle_unit, solid_angle_unit}) +
               "))REPRESENTATION_CONTEXT('','3D'))");

    // Edges that some loop uses, each with its curve and end vertices, then the faces.
    const EdgeBlocks edges_planned = plan_edge_blocks(brep, w.count, edges_per_piece);
    write_in_pieces(
        w, edges_planned.edges.size(), edges_per_piece,
        [&]() -> const std::vector<std::uint64_t>& { return edges_planned.piece_start; },
        [&](StepWriter& piece, std::size_t begin, std::size_t end) {
            VertexPoints points(brep, 2 * (end - begin));
            for (std::size_t k = begin; k < end; ++k) write_edge_block(piece, brep, edges_planned, k, points);
        },
        run);
    // The faces refer to the planned edge numbers.
    if (w.count != edges_planned.piece_start.back() - 1) fault("STEP entity numbers out of step");
    // The faces of voids face into their cavity; they are written turned
    // round, so that each void's shell faces out of it as a solid's would.
    const std::vector<SolidShells> solids = brep_solids(brep, void_of);
    std::vector<char> turned(brep.faces.size(), 0);
    for (const SolidShells& solid : solids)
        for (const auto& shell : solid.voids)
            for (const std::size_t f : shell) turned[f] = 1;
    std::vector<std::uint64_t> face_entity(brep.faces.size());
    std::vector<std::uint64_t> face_start;  // planned only when the faces are written in pieces
    const std::uint64_t faces_after = w.count;
    write_in_pieces(
        w, brep.faces.size(), faces_per_piece,
        [&]() -> const std::vector<std::uint64_t>& {
            face_start = face_piece_starts(brep, faces_after, faces_per_piece);
            return face_start;
        },
        [&](StepWriter& piece, std::size_t begin, std::size_t end) {
            std::vector<std::uint64_t> bounds;
            std::vector<Vec2> sense_uv;  // face_sense's working storage
            for (std::size_t f = begin; f < end; ++f)
                face_entity[f] =
                    write_face_block(piece, brep, edges_planned, brep.faces[f], turned[f] != 0, frame_of(f),
                                     bounds, sense_uv);
        },
        run);

    // Each solid after its shells: the outer one, then each void's shell with
    // its reversed use.
    std::vector<std::uint64_t> items;
    std::vector<std::uint64_t> voids;
    for (const SolidShells& solid : solids) {
        const std::uint64_t closed = write_closed_shell(w, solid.outer, face_entity);
        voids.clear();
        for (const auto& shell : solid.voids)
            voids.push_back(write_entity(
                w, "ORIENTED_CLOSED_SHELL('',*," + ref_text(write_closed_shell(w, shell, face_entity)) + ",.F.)"));
        const std::string solid_text =
            "('" + step_name(solid_name ? solid_name(solid.outer.front()) : std::string(name)) + "'," + ref_text(closed);
        items.push_back(voids.empty() ? write_entity(w, "MANIFOLD_SOLID_BREP" + solid_text + ")")
                                      : write_entity(w, "BREP_WITH_VOIDS" + solid_text + ",(" + join_refs(voids) + "))"));
    }

    const std::uint64_t world = write_placement(w, {0, 0, 0}, {0, 0, 1}, {1, 0, 0});
    items.insert(items.begin(), world);
    const std::uint64_t shape = write_entity(w, "ADVANCED_BREP_SHAPE_REPRESENTATION('" + model +
                                                    "',(" + join_refs(items) + ")," +
                                                    ref_text(context) + ")");

    const std::uint64_t ac = write_entity(w, "APPLICATION_CONTEXT('automotive design')");
    write_entity(w, "APPLICATION_PROTOCOL_DEFINITION('international standard','automotive_design',2000," +
                        ref_text(ac) + ")");
    const std::uint64_t pc = write_entity(w, "PRODUCT_CONTEXT(''," + ref_text(ac) + ",'mechanical')");
    const std::uint64_t p =
        write_entity(w, "PRODUCT('" + model + "','" + model + "','',(" + ref_text(pc) + "))");
    const std::uint64_t pdc =
        write_entity(w, "PRODUCT_DEFINITION_CONTEXT('part definition'," + ref_text(ac) + ",'design')");
    const std::uint64_t pdf = write_entity(w, "PRODUCT_DEFINITION_FORMATION('',''," + ref_text(p) + ")");
    const std::uint64_t pd =
        write_entity(w, "PRODUCT_DEFINITION('design',''," + join_refs({pdf, pdc}) + ")");
    const std::uint64_t pds = write_entity(w, "PRODUCT_DEFINITION_SHAPE('',''," + ref_text(pd) + ")");
    write_entity(w, "SHAPE_DEFINITION_REPRESENTATION(" + join_refs({pds, shape}) + ")");
    write_entity(w, "PRODUCT_RELATED_PRODUCT_CATEGORY('part','',(" + ref_text(p) + "))");

    w.text() += "ENDSEC;\nEND-ISO-10303-21;\n";
    return std::move(w.text());
}

}  // namespace

std::string write_step(const Brep& brep, std::string_view name, double tol, const SolidName& solid_name,
                       const VoidOf& void_of) {
    return compose_step(brep, name, tol, solid_name, HeaderStamp{}, {}, void_of);
}

std::string write_step(const Brep& brep, std::string_view name, double tol, const HeaderStamp& stamp,
                       const JobRunner& run, const VoidOf& void_of) {
    return compose_step(brep, name, tol, {}, stamp, run, void_of);
}

}  // namespace qel::step
