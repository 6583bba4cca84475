#include "qel/step/step_writer.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <type_traits>

#include "qel/core/fault.hpp"
#include "qel/core/large_arrays.hpp"
#include "qel/step/face_domain.hpp"
#include "qel/step/step_entity.hpp"
#include "qel/step/surface_export.hpp"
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
// coordinate text, so that text is formatted once and copied after.
class VertexPoints {
public:
    explicit VertexPoints(const Brep& brep) : brep_(brep), triple_(brep.vertices.size()) {}

    std::uint64_t write(StepWriter& w, std::uint32_t v) {
        Span& t = qel::at(triple_, v);
        EntityLine line(w);
        line.put("CARTESIAN_POINT('',(");
        if (t.size != 0) {
            line.put_copy(t.at, t.size);
        } else {
            const Vec3& p = brep_.vertices[v];
            const std::size_t at = line.position();
            line.put_triple(snap_grid(p[0]), snap_grid(p[1]), snap_grid(p[2]));
            t = {at, line.position() - at};
        }
        line.put("))");
        return line.finish();
    }

private:
    struct Span {
        std::size_t at = 0, size = 0;  // where the coordinate text was first written
    };
    const Brep& brep_;
    std::vector<Span> triple_;
};

std::uint64_t write_curve(StepWriter& w, const Brep& brep, const Edge& edge, VertexPoints& points) {
    const Vec3& pa = qel::at(brep.vertices, edge.a);
    const Vec3& pb = qel::at(brep.vertices, edge.b);
    return visit(
        [&](const auto& c) -> std::uint64_t {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, Line>) {
                const std::uint64_t p = points.write(w, edge.a);
                const std::uint64_t d = write_direction(w, sub(pb, pa));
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
                const std::uint64_t q = write_placement(w, c.center, axis, ref);
                return write_ref_real(w, "CIRCLE", q, snap_grid(c.r));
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

namespace {

std::string compose_step(const Brep& brep, std::string_view name, double tol, const SolidName& solid_name,
                         const HeaderStamp& stamp) {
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

    // Edges that some loop uses, each with its curve and end vertices.
    std::vector<bool> used(brep.edges.size(), false);
    for (const Face& face : brep.faces)
        for (const Loop& loop : face.loops)
            for (const EdgeUse& use : loop) qel::at(used, use.edge) = true;
    std::vector<std::uint64_t> edge_entity(brep.edges.size(), 0);
    std::vector<std::uint64_t> vertex_entity(brep.vertices.size(), 0);
    VertexPoints points(brep);
    const auto vertex = [&](std::uint32_t v) {
        std::uint64_t& n = qel::at(vertex_entity, v);
        if (n == 0) {
            const std::uint64_t point = points.write(w, v);
            EntityLine line(w);
            line.put("VERTEX_POINT('',");
            line.put_ref(point);
            line.put(')');
            n = line.finish();
        }
        return n;
    };
    for (std::size_t e = 0; e < brep.edges.size(); ++e) {
        if (!used[e]) continue;
        const Edge& edge = brep.edges[e];
        const std::uint64_t curve = write_curve(w, brep, edge, points);
        const std::uint64_t a = vertex(edge.a);
        const std::uint64_t b = vertex(edge.b);
        const std::uint64_t refs[] = {a, b, curve};
        EntityLine line(w);
        line.put("EDGE_CURVE('',");
        line.put_refs(refs);
        line.put(",.T.)");
        edge_entity[e] = line.finish();
    }

    std::vector<std::uint64_t> face_entity;
    face_entity.reserve(brep.faces.size());
    std::vector<std::uint64_t> bounds;
    std::vector<Vec2> sense_uv;  // face_sense's working storage
    for (const Face& face : brep.faces) {
        const std::uint64_t surface = write_surface(w, face.surface, face_frame(brep, face));
        bounds.clear();
        for (const Loop& loop : face.loops) {
            // The oriented edges take the numbers just before their loop's.
            const std::uint64_t first_use = w.count + 1;
            for (const EdgeUse& use : loop) {
                EntityLine line(w);
                line.put("ORIENTED_EDGE('',*,*,");
                line.put_ref(edge_entity[use.edge]);
                line.put(',');
                line.put(flag_text(use.forward));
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
        const bool sense = face.sense ? *face.sense : face_sense(brep, face, sense_uv);
        EntityLine line(w);
        line.put("ADVANCED_FACE('',(");
        line.put_refs(bounds);
        line.put("),");
        line.put_ref(surface);
        line.put(',');
        line.put(flag_text(sense));
        line.put(')');
        face_entity.push_back(line.finish());
    }

    std::vector<std::uint64_t> solids;
    for (const auto& shell : face_shells(brep)) {
        EntityLine line(w);
        line.put("CLOSED_SHELL('',(");
        for (std::size_t i = 0; i < shell.size(); ++i) {
            if (i) line.put(',');
            line.put_ref(face_entity[shell[i]]);
        }
        line.put("))");
        const std::uint64_t closed = line.finish();
        const std::string solid = solid_name ? solid_name(shell.front()) : std::string(name);
        solids.push_back(write_entity(
            w, "MANIFOLD_SOLID_BREP('" + step_name(solid) + "'," + ref_text(closed) + ")"));
    }

    const std::uint64_t world = write_placement(w, {0, 0, 0}, {0, 0, 1}, {1, 0, 0});
    std::vector<std::uint64_t> items{world};
    items.insert(items.end(), solids.begin(), solids.end());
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

std::string write_step(const Brep& brep, std::string_view name, double tol, const SolidName& solid_name) {
    return compose_step(brep, name, tol, solid_name, HeaderStamp{});
}

std::string write_step(const Brep& brep, std::string_view name, double tol, const HeaderStamp& stamp) {
    return compose_step(brep, name, tol, {}, stamp);
}

}  // namespace qel::step
