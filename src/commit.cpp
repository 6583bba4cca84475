// The commit step and its two helpers: the copy of the solid at the host's
// scale and the stamp that finishes the STEP text.
#include "commit.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <variant>

#include "qel/core/fault.hpp"
#include "qel/core/large_arrays.hpp"
#include "qel/core/scale.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/face_checks.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/polyhedron_face_copy.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_split.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/pipeline/driver.hpp"
#include "qel/facet/rewrite/sound_model.hpp"
#include "qel/step/check.hpp"
#include "qel/step/step_writer.hpp"
#include "qel/step/touching_bodies.hpp"
#include "solids.hpp"

namespace dovrakin {
namespace {

using qel::facet::Id;
using qel::facet::Polyhedron;
using qel::facet::Provider;
using qel::facet::RecognitionResult;
namespace step = qel::step;

constexpr double cos30 = 0.8660254037844387;
constexpr std::uint8_t outside_selection = 255;
constexpr std::uint8_t plain_plane = 5;
constexpr std::uint32_t no_face = 0xFFFFFFFFu;

// Entity lines #1 to #64 whose bit is set here end in "; " (the header block of
// the writer's units, context and product entities).
constexpr std::uint64_t marked_lines = 0x00000000003F81FEull;
// The originating system the FILE_NAME line names.
constexpr std::string_view product_system = "Brannoflex Tessiva 0.6.17";
constexpr step::HeaderStamp host_stamp{product_system, marked_lines};

std::uint32_t saturate32(std::uint64_t v) {
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}

// The statistics keep the low 32 bits of the report's 64-bit counters.
std::uint32_t low32(std::uint64_t v) { return static_cast<std::uint32_t>(v); }

double dot(const step::Vec3& a, const step::Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The library's workers as a job runner: job(i) for every i < n.
void run_on_workers(std::size_t n, const std::function<void(std::size_t)>& job) {
    qel::facet::parallel_map(n, [&](std::uint64_t i) {
        job(static_cast<std::size_t>(i));
        return char{0};
    });
}

constexpr std::size_t kChecksPerJob = 16;  // light faces checked by one job of the workers

// visit(begin, end) over [0, n) in ranges of `per_job` items spread over the
// workers.
template <class Visit>
void for_ranges(std::size_t n, std::size_t per_job, const Visit& visit) {
    run_on_workers((n + per_job - 1) / per_job, [&](std::size_t j) {
        const std::size_t begin = j * per_job;
        visit(begin, std::min(begin + per_job, n));
    });
}

// Plane faces that belong to a row of three or more thin, nearly parallel strips
// (a faceted round left as planes) whose border does not tell them apart: one
// flag per face slot.
std::vector<char> strip_rows(const Polyhedron& p, const Provider& provider, const qel::facet::EdgeUseTable& incidence,
                             const RecognitionResult& result, double angle) {
    std::vector<char> rows(p.faces.size(), 0);
    std::vector<char> thin(p.faces.size(), 0);
    bool any_thin = false;
    for (const Id f : provider.ids)
        if (qel::facet::sliver_partner(provider, f, angle)) qel::at(thin, f) = 1, any_thin = true;
    if (!any_thin) return rows;
    std::vector<char> visited(p.faces.size(), 0);
    std::vector<Id> queue;  // breadth-first: members in the order they are reached
    std::vector<Id> sorted;
    std::vector<char> member(p.faces.size(), 0);
    for (Id start = 0; start < thin.size(); ++start) {
        if (!thin[start] || visited[start]) continue;
        visited[start] = 1;
        queue.assign(1, start);
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const Id f = queue[head];
            const step::Vec3& n = qel::facet::provider_face(provider, f).normal;
            for (const Id g : qel::at(provider.neighbours, f)) {
                if (!qel::at(thin, g) || visited[g]) continue;
                if (!(dot(n, qel::facet::provider_face(provider, g).normal) > cos30)) continue;
                visited[g] = 1;
                queue.push_back(g);
            }
        }
        if (queue.size() < 3) continue;
        // The row as its ascending members and their flags, set only for the check.
        sorted.assign(queue.begin(), queue.end());
        std::sort(sorted.begin(), sorted.end());
        for (const Id f : sorted) member[f] = 1;
        const bool bent = qel::facet::border_median_check(p, provider, sorted, member, incidence,
                                                          result.model_sagitta, result.run_tol, result.low_poly);
        for (const Id f : sorted) member[f] = 0;
        if (bent) continue;
        for (const Id f : queue) rows[f] = 1;
    }
    return rows;
}

std::uint8_t kind_byte(const step::Surface& s) {
    switch (step::kind_of(s)) {
    case step::SurfaceKind::Plane: return plain_plane;
    case step::SurfaceKind::Cylinder: return 1;
    case step::SurfaceKind::Cone: return 2;
    case step::SurfaceKind::Torus: return 3;
    case step::SurfaceKind::Sphere: return 4;
    case step::SurfaceKind::Helicoid: return 7;
    case step::SurfaceKind::HeightField:
    case step::SurfaceKind::TubeField:
    case step::SurfaceKind::Pipe:
    case step::SurfaceKind::Extrusion: return 8;
    }
    return plain_plane;
}

// Class byte per model triangle: the kind of the face that covers it.
std::vector<std::uint8_t> triangle_labels(const Model& m) {
    const Polyhedron& p = m.polyhedron;
    std::vector<std::uint8_t> labels = qel::large_vector<std::uint8_t>(p.triangles.size(), plain_plane);
    std::vector<char> rows;
    Provider provider;
    {
        // The provider's edge uses also judge the strip rows' borders.
        const qel::facet::EdgeUseTable incidence(p);
        provider = qel::facet::build_provider(p, incidence);
        rows = strip_rows(p, provider, incidence, m.result, m.angle);
    }
    const std::set<Id> refused(m.result.blend_tris.begin(), m.result.blend_tris.end());
    for (std::size_t f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        std::uint8_t byte = kind_byte(p.faces[f]->surface);
        if (byte == plain_plane) {
            if (rows[f]) byte = 0;
            else if (qel::facet::face_in_set(provider, p.tris, refused, f)) byte = 6;
        }
        for (const Id t : qel::at(p.tris, f)) qel::at(labels, t) = byte;
    }
    return labels;
}

std::vector<std::uint8_t> stl_class_bytes(const State& s, const Model& m, const std::vector<std::uint8_t>& labels) {
    const std::size_t n = triangle_count(s);
    std::vector<std::uint8_t> bytes = qel::large_vector<std::uint8_t>(n, s.selection ? outside_selection : plain_plane);
    if (s.selection)
        for (const std::uint64_t id : *s.selection) qel::at(bytes, id) = plain_plane;
    for (std::size_t i = 0; i < labels.size(); ++i) qel::at(bytes, qel::at(m.tri_origin, i)) = labels[i];
    return bytes;
}

std::vector<double> thread_numbers(const RecognitionResult& r) {
    std::vector<double> out;
    out.reserve(12 * r.thread_records.size());
    for (const auto& t : r.thread_records) {
        out.insert(out.end(), t.axis.begin(), t.axis.end());
        for (const double x : t.origin) out.push_back(qel::to_mm(x));
        out.insert(out.end(), {qel::to_mm(t.r_max), qel::to_mm(t.r_min), qel::to_mm(t.pitch), t.internal ? 1.0 : 0.0,
                               qel::to_mm(t.z_min), qel::to_mm(t.z_max)});
    }
    return out;
}

std::vector<std::uint32_t> stl_face_ids(const State& s, const Model& m) {
    const Polyhedron& p = m.polyhedron;
    std::vector<std::uint32_t> ids = qel::large_vector(triangle_count(s), no_face);
    for (std::size_t f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        for (const Id t : qel::at(p.tris, f)) qel::at(ids, qel::at(m.tri_origin, t)) = saturate32(f);
    }
    return ids;
}

// Distance of every STL corner from the surface of the face that covers its
// triangle, in millimetres; NaN where there is none.
std::vector<float> corner_deviations(const State& s, const Polyhedron& p, const std::vector<std::uint32_t>& ids) {
    const float none = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> dev = qel::large_vector(3 * ids.size(), none);
    if (s.positions.size() < 9 * ids.size()) qel::fault("index out of range");
    // Each triangle's corners are its own three entries, so ranges of
    // triangles go to the workers as they are.
    for_ranges(ids.size(), std::size_t{1} << 15, [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t) {
            const std::uint32_t f = ids[t];
            if (f == no_face || f >= p.faces.size() || !p.faces[f]) continue;
            const step::Surface& surface = p.faces[f]->surface;
            for (std::size_t c = 0; c < 3; ++c) {
                const std::size_t at = 9 * t + 3 * c;
                const step::Vec3 q{qel::from_mm(s.positions[at]), qel::from_mm(s.positions[at + 1]),
                                   qel::from_mm(s.positions[at + 2])};
                if (const auto d = qel::facet::surface_distance(surface, q))
                    dev[3 * t + c] = static_cast<float>(qel::to_mm(*d));
            }
        }
    });
    return dev;
}

void scale_all(std::vector<double>& xs) {
    for (double& x : xs) x = qel::to_mm(x);
}
void scale_all(std::vector<step::Vec3>& ps) {
    for (auto& q : ps) q = qel::to_mm(q);
}

void scale_surface(step::Surface& surface) {
    std::visit(
        [](auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, step::Plane>) {
                s.origin = qel::to_mm(s.origin);
            } else if constexpr (std::is_same_v<S, step::Cylinder> || std::is_same_v<S, step::Cone>) {
                s.origin = qel::to_mm(s.origin);
                s.r = qel::to_mm(s.r);
            } else if constexpr (std::is_same_v<S, step::Torus>) {
                s.center = qel::to_mm(s.center);
                s.major = qel::to_mm(s.major);
                s.minor = qel::to_mm(s.minor);
            } else if constexpr (std::is_same_v<S, step::Sphere>) {
                s.center = qel::to_mm(s.center);
                s.r = qel::to_mm(s.r);
            } else if constexpr (std::is_same_v<S, step::Helicoid>) {
                s.origin = qel::to_mm(s.origin);
                s.pitch = qel::to_mm(s.pitch);
                for (auto& q : s.profile) q = qel::to_mm(q);
                s.taper[0] = qel::to_mm(s.taper[0]);
            } else if constexpr (std::is_same_v<S, step::HeightField>) {
                s.origin = qel::to_mm(s.origin);
                s.u = qel::to_mm(s.u);
                s.v = qel::to_mm(s.v);
                scale_all(s.h);
            } else if constexpr (std::is_same_v<S, step::TubeField>) {
                s.center = qel::to_mm(s.center);
                s.major = qel::to_mm(s.major);
                scale_all(s.rho);
            } else if constexpr (std::is_same_v<S, step::Pipe>) {
                scale_all(s.spine);
                s.r = qel::to_mm(s.r);
                scale_all(s.rho);
            } else if constexpr (std::is_same_v<S, step::Extrusion>) {
                scale_all(s.curve);
                s.h = qel::to_mm(s.h);
            }
        },
        surface);
}

void scale_curve(step::Curve& curve) {
    if (auto* c = get_if<step::Circle>(&curve)) {
        c->center = qel::to_mm(c->center);
        c->r = qel::to_mm(c->r);
    } else if (auto* a = get_if<step::Arc>(&curve)) {
        a->center = qel::to_mm(a->center);
        a->r = qel::to_mm(a->r);
    } else if (auto* sp = get_if<step::Spline>(&curve)) {
        scale_all(sp->poles);
    }
}

// A model edge at the host's scale; an arc is first refitted to its end vertices.
step::Edge scaled_edge(const Polyhedron& p, const step::Edge& e) {
    step::Edge edge = qel::facet::refit_arc_ends(p.vertices, e);
    scale_curve(edge.curve);
    return edge;
}

// Every vertex at the host's scale.
std::vector<step::Vec3> scaled_vertices(const Polyhedron& p) {
    std::vector<step::Vec3> out;
    qel::reserve_large(out, p.vertices.size());
    for (const auto& v : p.vertices) out.push_back(qel::to_mm(v));
    return out;
}

// The solid at the host's scale for the commit, without a copy of the edge
// table or of the faces' loops: it borrows the model's own. Only the curved
// edges are swapped for scaled copies: a line needs none, as its ends are
// vertices, which are scaled, and its copy would be the same edge. Each face
// is a scaled copy of its surface with the model face's loops and the sense
// copy_face gives it. The destructor puts everything back as it was, also
// when writing fails.
class BorrowedScale {
public:
    explicit BorrowedScale(Polyhedron& p) : p_(p) {
        std::size_t live = 0;
        for (const auto& slot : p.faces) live += slot ? 1 : 0;
        qel::reserve_large(brep_.faces, live);
        for (Id f = 0; f < p.faces.size(); ++f) {
            if (!p.faces[f]) continue;
            step::Face face{p.faces[f]->surface, {}, qel::facet::settled_sense(p, f)};
            scale_surface(face.surface);
            brep_.faces.push_back(std::move(face));
        }
        brep_.vertices = scaled_vertices(p);
        for (std::size_t e = 0; e < p.edges.size(); ++e)
            if (!holds_alternative<step::Line>(p.edges[e].curve))
                curved_.emplace_back(e, scaled_edge(p, p.edges[e]));
        // Nothing below throws: the borrowing is all or nothing.
        std::size_t k = 0;
        for (auto& slot : p.faces)
            if (slot) std::swap(slot->loops, brep_.faces[k++].loops);
        brep_.edges = std::move(p.edges);
        for (auto& [e, edge] : curved_) std::swap(brep_.edges[e], edge);
    }
    ~BorrowedScale() {
        for (auto& [e, edge] : curved_) std::swap(brep_.edges[e], edge);
        p_.edges = std::move(brep_.edges);
        std::size_t k = 0;
        for (auto& slot : p_.faces)
            if (slot) std::swap(slot->loops, brep_.faces[k++].loops);
    }
    BorrowedScale(const BorrowedScale&) = delete;
    BorrowedScale& operator=(const BorrowedScale&) = delete;

    const step::Brep& brep() const { return brep_; }

private:
    Polyhedron& p_;
    step::Brep brep_;
    std::vector<std::pair<std::size_t, step::Edge>> curved_;  // edge id, and the other version of it
};

// The number between "#" and the first "=" of an entity line: optional "+",
// digits only, within 32 bits.
std::optional<std::uint32_t> entity_number(std::string_view line) {
    if (line.empty() || line[0] != '#') return std::nullopt;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view digits = line.substr(1, eq - 1);
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        if (n > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(n);
}

bool marked(std::string_view line) {
    // Only numbers up to 64 can be marked: the digits are read with entity_number
    // only for a line whose number has at most two significant digits, which
    // saves parsing every line of a large text.
    if (line.size() < 2 || line[0] != '#') return false;
    std::size_t i = 1;
    if (line[i] == '+') ++i;
    while (i < line.size() && line[i] == '0') ++i;
    if (i + 2 < line.size() && line[i] >= '0' && line[i] <= '9' && line[i + 1] >= '0' && line[i + 1] <= '9' &&
        line[i + 2] >= '0' && line[i + 2] <= '9')
        return false;
    const auto n = entity_number(line);
    return n && *n >= 1 && *n <= 64 && ((marked_lines >> (*n - 1)) & 1u) && line.size() >= 2 &&
           line.substr(line.size() - 2) == ";\n";
}

}  // namespace

std::string model_name(const State& s) {
    return s.mesh && !s.mesh->name.empty() ? s.mesh->name : std::string("dovrakin");
}

step::Brep scale_for_step(const Polyhedron& p) {
    step::Brep brep;
    brep.faces = qel::facet::copy_face(p);
    for (auto& face : brep.faces) scale_surface(face.surface);
    brep.vertices = scaled_vertices(p);
    // Only the edges the faces use are copied: after recognition most entries
    // of the table are gone. They keep their order, and the loops are
    // renumbered to match, so whatever is written from the copy comes out as
    // from the whole table.
    constexpr std::uint32_t unused = 0xFFFFFFFFu;
    std::vector<std::uint32_t> edge_at(p.edges.size(), unused);
    for (const auto& face : brep.faces)
        for (const auto& loop : face.loops)
            for (const auto& use : loop) qel::at(edge_at, use.edge) = 0;
    std::uint32_t edges = 0;
    for (std::uint32_t& at : edge_at)
        if (at != unused) at = edges++;
    for (auto& face : brep.faces)
        for (auto& loop : face.loops)
            for (auto& use : loop) use.edge = edge_at[use.edge];
    qel::reserve_large(brep.edges, edges);
    for (std::size_t e = 0; e < p.edges.size(); ++e)
        if (edge_at[e] != unused) brep.edges.push_back(scaled_edge(p, p.edges[e]));
    return brep;
}

std::string stamp_header(std::string text) {
    static constexpr std::string_view writer_stamp = "'qel-step','qel-step','');";
    static constexpr std::string_view product_stamp = "'qel-step','Brannoflex Tessiva 0.6.17','');";
    // The edits, in text order: the first writer stamp becomes the product stamp,
    // and each marked line (judged with that replacement made) gets a space
    // before its line feed. They are applied in place from the back, so a large
    // text is moved once instead of being copied line by line into a second one.
    struct Edit {
        std::size_t from, to;  // the span replaced
        std::string_view insert;
    };
    std::vector<Edit> edits;
    const std::size_t at = text.find(writer_stamp);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        const std::size_t end = lf == std::string::npos ? text.size() : lf + 1;
        const std::string_view line(text.data() + start, end - start);
        bool mark = false;
        if (at != std::string::npos && at >= start && at < end) {
            // The stamp holds no line feed, so it lies inside this line.
            edits.push_back({at, at + writer_stamp.size(), product_stamp});
            std::string replaced(line);
            replaced.replace(at - start, writer_stamp.size(), product_stamp);
            mark = marked(replaced);
        } else {
            mark = marked(line);
        }
        if (mark) edits.push_back({end - 1, end - 1, " "});
        start = end;
    }
    std::size_t grown = text.size();
    for (const Edit& e : edits) grown += e.insert.size() - (e.to - e.from);
    std::size_t src = text.size();
    text.resize(grown);
    std::size_t dst = grown;
    for (auto e = edits.rbegin(); e != edits.rend(); ++e) {
        const std::size_t tail = src - e->to;
        dst -= tail;
        std::memmove(text.data() + dst, text.data() + e->to, tail);
        dst -= e->insert.size();
        std::memcpy(text.data() + dst, e->insert.data(), e->insert.size());
        src = e->from;
    }
    return text;
}

CommitOutputs commit_outputs(const State& s, Model& model) {
    if (!s.mesh) qel::fault("commit without a mesh");
    // No malformed face is written: the whole-model check mends what it finds
    // first, putting a face it cannot mend back to planar facets.
    model.result.fell_back += qel::facet::make_sound_with_repairs(model.polyhedron, qel::from_mm(model.tol_mm)).fell_back;
    const Polyhedron& p = model.polyhedron;
    CommitOutputs out;
    out.tri_labels = triangle_labels(model);
    out.tri_kinds = stl_class_bytes(s, model, out.tri_labels);
    const std::vector<Id> bad_edges = qel::facet::bad_edges(p.faces);
    bool closed = bad_edges.empty();
    std::size_t written = 0, solids = 0, void_count = 0;
    {
        // The scaled solid lives only while the text is written, so that the
        // per-triangle outputs below do not add to the peak beside it.
        const BorrowedScale scaled(model.polyhedron);
        // Bodies that touch are written as solids of their own; the edges
        // they shared are then closed.
        const std::optional<step::BodiesApart> apart = step::split_touching_bodies(scaled.brep());
        const step::Brep& brep = apart ? apart->brep : scaled.brep();
        if (apart)
            closed = std::all_of(bad_edges.begin(), bad_edges.end(), [&](Id e) {
                return std::binary_search(apart->split_edges.begin(), apart->split_edges.end(), e);
            });
        const step::JobRunner run = qel::facet::worker_count() > 1 ? step::JobRunner(run_on_workers) : nullptr;
        const step::VoidOf voids = void_shells(brep, p);
        out.step = step::write_step(brep, model_name(s), model.tol_mm, host_stamp, run, voids);
        for (const step::SolidShells& solid : step::brep_solids(brep, voids)) {
            ++solids;
            void_count += solid.voids.size();
        }
        // The scaled faces are the live slots in order.
        std::vector<std::size_t> slot_of;
        slot_of.reserve(brep.faces.size());
        for (std::size_t f = 0; f < p.faces.size(); ++f)
            if (p.faces[f]) slot_of.push_back(f);
        if (slot_of.size() != brep.faces.size()) qel::fault("index out of range");
        out.check.assign(p.faces.size(), 0);
        // A heavy face (a plate's cap with its hole circles) spreads its own
        // check over the workers from here; the others are checked in small
        // groups on the workers, each face on its own.
        std::vector<std::size_t> light, heavy;
        for (std::size_t k = 0; k < brep.faces.size(); ++k)
            (qel::facet::spreads_its_check(p, slot_of[k]) ? heavy : light).push_back(k);
        for_ranges(light.size(), kChecksPerJob, [&](std::size_t begin, std::size_t end) {
            step::FaceCheckScratch scratch;
            for (std::size_t i = begin; i < end; ++i)
                if (step::check_face(brep, brep.faces[light[i]], model.tol_mm, scratch)) out.check[slot_of[light[i]]] = 1;
        });
        step::FaceCheckScratch scratch;
        scratch.spread = run_on_workers;
        for (const std::size_t k : heavy)
            if (step::check_face(brep, brep.faces[k], model.tol_mm, scratch)) out.check[slot_of[k]] = 1;
        written = brep.faces.size();
    }
    out.threads = thread_numbers(model.result);
    const RecognitionResult& r = model.result;
    out.stats = {low32(r.cylinders), low32(r.cones),   low32(r.tori),      low32(r.spheres),
                 low32(r.refused),   low32(written), closed ? 1u : 0u, low32(r.bad_edge_count),
                 low32(solids),      low32(void_count), low32(r.fell_back)};
    out.face_ids = stl_face_ids(s, model);
    out.dev = corner_deviations(s, p, out.face_ids);
    return out;
}

CommitOutputs commit_outputs_with(State& s, MeshState& mesh, Model& model) {
    mesh.swap_with(s);
    try {
        return commit_outputs(s, model);
    } catch (...) {
        mesh.swap_with(s);
        throw;
    }
}

std::int32_t install_outputs(State& s, Model&& model, CommitOutputs&& out) {
    model.tri_labels = std::move(out.tri_labels);
    s.step = std::move(out.step);
    s.check = std::move(out.check);
    s.tri_kinds = std::move(out.tri_kinds);
    s.threads = std::move(out.threads);
    s.stats = out.stats;
    s.face_ids = std::move(out.face_ids);
    s.dev = std::move(out.dev);
    s.model = std::move(model);
    return static_cast<std::int32_t>(std::min<std::uint32_t>(s.stats[5], 0x7FFFFFFF));
}

std::int32_t install_model(State& s, Model&& model) {
    if (!s.mesh) return -1;
    CommitOutputs out = commit_outputs(s, model);
    return install_outputs(s, std::move(model), std::move(out));
}

}  // namespace dovrakin
