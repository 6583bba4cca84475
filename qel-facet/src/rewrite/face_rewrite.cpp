#include "qel/facet/rewrite/face_rewrite.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "qel/core/fault.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/healing.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/rewrite/raw_loops.hpp"
#include "qel/step/bspline.hpp"
#include "qel/step/surface_eval.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

// p minus the nearest point of the circle of radius `major` about the axis.
Vec3 off_core(const Vec3& p, const Vec3& center, const Vec3& axis, double major) {
    const Vec3 d = sub(p, center);
    const Vec3 radial = sub(d, scale(axis, dot(d, axis)));
    const double len = norm(radial);
    const Vec3 core = len == 0 ? center : add(center, scale(radial, major / len));
    return sub(p, core);
}

struct Prepared {
    Face face;
    FaceSet grown;
    std::vector<Id> tris;
};

bool same_bits(const Vec3& a, const Vec3& b) {
    return std::bit_cast<std::uint64_t>(a[0]) == std::bit_cast<std::uint64_t>(b[0]) &&
           std::bit_cast<std::uint64_t>(a[1]) == std::bit_cast<std::uint64_t>(b[1]) &&
           std::bit_cast<std::uint64_t>(a[2]) == std::bit_cast<std::uint64_t>(b[2]);
}

bool same_corners(const Triangle& a, const Triangle& b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// Surfaces whose terms are kept, compared bit for bit: a torus or a sphere,
// where every point has a side.
bool same_surface_bits(const Surface& a, const Surface& b) {
    if (const auto* x = std::get_if<Torus>(&a)) {
        const auto* y = std::get_if<Torus>(&b);
        return y && std::memcmp(x, y, sizeof(Torus)) == 0;
    }
    if (const auto* x = std::get_if<Sphere>(&a)) {
        const auto* y = std::get_if<Sphere>(&b);
        return y && std::memcmp(x, y, sizeof(Sphere)) == 0;
    }
    return false;
}

thread_local SideTerms* active_terms = nullptr;

constexpr std::size_t kSideTables = 2;  // surfaces whose terms are kept at once
// A face with less than this share of the mesh's triangles is summed directly:
// a table costs a slot per mesh triangle.
constexpr std::size_t kSideTermsShare = 16;
constexpr std::size_t kTermStretch = 4096;  // triangles or vertices per worker job of a sense sum

}  // namespace

// One mesh triangle's share of a sense sum: its area times the cosine between
// its normal and the side direction at its centroid; a degenerate triangle
// adds nothing; where the surface gives no side the sum has no sign.
struct SenseTerm {
    enum Kind : std::uint8_t { none, add, skip, undefined };
    Kind kind = none;
    double value = 0;
};

struct SideTerms::Table {
    struct Entry {
        Triangle tri{};
        SenseTerm::Kind kind = SenseTerm::none;
        double value = 0;
    };
    Surface surface;
    std::vector<Entry> entries;  // by mesh triangle id
};

SideTerms::SideTerms(const Polyhedron& p) : p_(p), outer_(active_terms) { active_terms = this; }
SideTerms::~SideTerms() { active_terms = outer_; }

struct SideTermsAccess {
    // The kept terms of surface on the face's solid, or none when the face is
    // better summed directly.
    static SideTerms::Table* table(const Polyhedron& p, const Surface& surface, std::size_t face_tris) {
        SideTerms* terms = active_terms;
        if (!terms || &terms->p_ != &p || face_tris == 0 || face_tris < p.triangles.size() / kSideTermsShare)
            return nullptr;
        if (!std::holds_alternative<Torus>(surface) && !std::holds_alternative<Sphere>(surface)) return nullptr;
        auto& tables = terms->tables_;
        for (std::size_t i = 0; i < tables.size(); ++i)
            if (same_surface_bits(tables[i].surface, surface)) {
                std::rotate(tables.begin() + static_cast<std::ptrdiff_t>(i),
                            tables.begin() + static_cast<std::ptrdiff_t>(i) + 1, tables.end());
                return &tables.back();
            }
        if (tables.size() == kSideTables) tables.erase(tables.begin());
        // Both run to a slot per mesh vertex or triangle: their pages are made
        // present at once rather than faulted in one at a time.
        if (terms->positions_.empty()) {
            reserve_to_fill(terms->positions_, p.vertices.size());
            terms->positions_.assign(p.vertices.begin(), p.vertices.end());
        }
        std::vector<SideTerms::Table::Entry> entries;
        reserve_to_fill(entries, p.triangles.size());
        entries.resize(p.triangles.size());
        tables.push_back({surface, std::move(entries)});
        return &tables.back();
    }
    static const Points& positions() { return active_terms->positions_; }
};

namespace {

SenseTerm triangle_term(const Polyhedron& p, const Triangle& tri, const Surface& surface) {
    const Vec3& p0 = qel::at(p.vertices, tri[0]);
    const Vec3& p1 = qel::at(p.vertices, tri[1]);
    const Vec3& p2 = qel::at(p.vertices, tri[2]);
    const Vec3 n = step::area_vector(p0, p1, p2);
    if (dot(n, n) < 1e-30) return {SenseTerm::skip, 0};
    const auto s = side_direction(surface, scale(add(add(p0, p1), p2), 1.0 / 3));
    if (!s) return {SenseTerm::undefined, 0};
    return {SenseTerm::add, norm(n) / 2 * dot(scale(n, 1 / norm(n)), *s)};
}

// Per vertex, whether it stands bit for bit where the kept terms' snapshot
// has it: worked out once per sense sum, in one pass over the vertex table
// (in stretches on the workers), rather than for every corner of every
// triangle.
std::vector<std::uint8_t> as_snapshot(const Polyhedron& p) {
    const Points& positions = SideTermsAccess::positions();
    std::vector<std::uint8_t> same(p.vertices.size(), 0);
    const std::size_t n = std::min(positions.size(), p.vertices.size());
    parallel_stretches(n, kTermStretch, [&](std::size_t from, std::size_t to) {
        for (std::size_t v = from; v < to; ++v) same[v] = same_bits(positions[v], p.vertices[v]) ? 1 : 0;
        return true;
    });
    return same;
}

// Triangle t's term, read from the table where its corners are as when the
// term was kept (`same`, by vertex), else worked out and kept when they are.
SenseTerm term_of(const Polyhedron& p, Id t, const Surface& surface, SideTerms::Table* table,
                  const std::vector<std::uint8_t>& same) {
    const Triangle& tri = qel::at(p.triangles, t);
    bool as_kept = table != nullptr;
    if (as_kept)
        for (const std::uint32_t v : tri)
            if (!qel::at(same, v)) {
                as_kept = false;
                break;
            }
    SideTerms::Table::Entry* entry = as_kept && t < table->entries.size() ? &table->entries[t] : nullptr;
    if (entry && entry->kind != SenseTerm::none && same_corners(entry->tri, tri)) return {entry->kind, entry->value};
    const SenseTerm term = triangle_term(p, tri, surface);
    if (entry) *entry = {tri, term.kind, term.value};
    return term;
}

// Adds the terms of the triangles to sum in list order; false where a side
// is undefined. The terms of a long list are looked up in stretches on the
// workers (each triangle once, so each table entry has one writer) and then
// summed here in list order, which keeps the sum's bits; without workers
// they are summed as they are looked up.
bool add_terms(const Polyhedron& p, const std::vector<Id>& tris, const Surface& surface, SideTerms::Table* table,
               const std::vector<std::uint8_t>& same, double& sum) {
    const auto add = [&](const SenseTerm& term) {
        if (term.kind == SenseTerm::undefined) return false;
        if (term.kind == SenseTerm::add) sum += term.value;
        return true;
    };
    if (tris.size() < 2 * kTermStretch || worker_count() < 2) {
        for (const Id t : tris)
            if (!add(term_of(p, t, surface, table, same))) return false;
        return true;
    }
    const auto parts = parallel_stretches(tris.size(), kTermStretch, [&](std::size_t from, std::size_t to) {
        std::vector<SenseTerm> terms;
        terms.reserve(to - from);
        for (std::size_t i = from; i < to; ++i) terms.push_back(term_of(p, tris[i], surface, table, same));
        return terms;
    });
    for (const std::vector<SenseTerm>& part : parts)
        for (const SenseTerm& term : part)
            if (!add(term)) return false;
    return true;
}

// Whether the ids ascend strictly, as a sorted list without repeats does.
bool strictly_ascending(const std::vector<Id>& ids) {
    return std::adjacent_find(ids.begin(), ids.end(), [](Id a, Id b) { return a >= b; }) == ids.end();
}

// The side of the surface that the old faces face: true when their area faces
// its positive side, nothing where the surface gives no side.
std::optional<bool> new_face_sense(const Polyhedron& p, const FaceSet& grown, const Surface& surface) {
    double sum = 0;
    std::optional<std::vector<std::uint8_t>> same;  // taken at the first face summed with kept terms
    for (const Id f : grown) {
        const auto& slot = qel::at(p.faces, f);
        if (slot && std::holds_alternative<Plane>(slot->surface)) {
            std::vector<Vec3> pts;
            for (const Id v : face_nodes(p, f)) pts.push_back(qel::at(p.vertices, v));
            Vec3 c{0, 0, 0};
            for (const Vec3& x : pts) c = add(c, x);
            c = scale(c, 1.0 / static_cast<double>(pts.size()));
            const auto s = side_direction(surface, c);
            if (!s) return std::nullopt;
            sum += newell_area(pts).area * dot(std::get<Plane>(slot->surface).normal, *s);
            continue;
        }
        // The triangles in ascending order without repeats: a face's own list
        // usually is so already and needs no sorted copy.
        const std::vector<Id>& own = qel::at(p.tris, f);
        std::vector<Id> sorted;
        const bool in_order = strictly_ascending(own);
        if (!in_order) sorted = face_tris(p.tris, f);
        const std::vector<Id>& tris = in_order ? own : sorted;
        SideTerms::Table* table = SideTermsAccess::table(p, surface, tris.size());
        if (table && !same) same = as_snapshot(p);
        static const std::vector<std::uint8_t> none;
        if (!add_terms(p, tris, surface, table, same ? *same : none, sum)) return std::nullopt;
    }
    return sum > 0;
}

bool has_no_loop(const std::vector<Loop>& loops) {
    for (const Loop& loop : loops)
        if (!loop.empty()) return false;
    return true;
}

}  // namespace

std::optional<Vec3> side_direction(const Surface& surface, const Vec3& point) {
    return std::visit(
        [&](const auto& s) -> std::optional<Vec3> {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, Torus> || std::is_same_v<S, TubeField>) {
                return off_core(point, s.center, s.axis, s.major);
            } else if constexpr (std::is_same_v<S, Sphere>) {
                return sub(point, s.center);
            } else if constexpr (std::is_same_v<S, Helicoid>) {
                const auto uv = helicoid_uv(surface, point);
                if (!uv) return std::nullopt;
                const auto hp = helicoid_point(surface, (*uv)[0], (*uv)[1]);
                if (!hp) return std::nullopt;
                return cross(hp->du, hp->dv);
            } else if constexpr (std::is_same_v<S, HeightField>) {
                return cross(s.x, s.y);
            } else if constexpr (std::is_same_v<S, Pipe>) {
                const auto uv = pipe_uv(surface, point);
                if (!uv) return std::nullopt;
                return sub(point, bspline_point(s.spine, (*uv)[1]));
            } else if constexpr (std::is_same_v<S, Extrusion>) {
                return surface_normal(surface, point);
            } else {
                return std::nullopt;
            }
        },
        surface);
}

RewriteResult build_region_faces(Polyhedron& p, const std::vector<FaceRegion>& regions, const EdgeFaces& incidence,
                                 double tol, const LoopAdjuster& adjust) {
    std::vector<Prepared> prepared;
    for (std::size_t r = 0; r < regions.size(); ++r) {
        const FaceRegion& region = regions[r];
        // An empty set would become a face without a boundary.
        if (region.faces.empty()) return RewriteError{std::nullopt, "empty face set"};
        FaceSet grown = grow_region(p, region.faces, region.surface, incidence, tol);
        RawLoops raw = raw_boundary_loops(p, grown, incidence);
        if (raw.error) return raw.error;
        std::vector<Loop> loops = adjust ? adjust(p, r, std::move(raw.loops)) : std::move(raw.loops);
        // A sphere or torus covering a whole closed shell has no boundary; any
        // other surface needs one.
        const bool closed_surface =
            std::holds_alternative<Sphere>(region.surface) || std::holds_alternative<Torus>(region.surface);
        if (has_no_loop(loops) && !closed_surface) return RewriteError{std::nullopt, "new face without loops"};
        Face face{region.surface, std::move(loops), new_face_sense(p, grown, region.surface)};
        std::vector<Id> tris = tris_of_faces(p.tris, grown);
        prepared.push_back({std::move(face), std::move(grown), std::move(tris)});
    }
    for (Prepared& item : prepared) {
        for (const Id f : item.grown) remove_face(p, f);
        add_face(p, std::move(item.face), std::move(item.tris));
    }
    return std::nullopt;
}

RewriteResult finish_rewrite(Polyhedron& p, EdgeFaces& incidence, const std::vector<Id>& extra_edges,
                             RewriteResult result) {
    if (!result) {
        commit(p);
    } else {
        if (!p.journal) fault("rollback without begin");
        const ChangedFaces changed = changed_faces(p.faces.size(), p.journal.get());
        std::vector<Id> edges;
        for (const Id f : changed.faces)
            if (const auto& slot = qel::at(p.faces, f))
                for (const Loop& loop : slot->loops)
                    for (const EdgeUse& u : loop) edges.push_back(u.edge);
        edges.insert(edges.end(), extra_edges.begin(), extra_edges.end());
        rollback(p);
        refresh_edge_faces(p.faces, incidence, changed.faces, std::move(edges));
    }
    check_edge_faces(p, incidence);
    return result;
}

RewriteResult rewrite_faces(Polyhedron& p, FaceSet faces, Surface surface, const EdgeIdSet& exempt, double tol,
                            EdgeFaces* incidence) {
    EdgeFaces own;
    if (!incidence) {
        own = edge_faces(p.faces);
        incidence = &own;
    }
    begin(p);
    RewriteResult result = rewrite_in_edit(p, std::move(faces), std::move(surface), exempt, tol, *incidence);
    return finish_rewrite(p, *incidence, {}, std::move(result));
}

RewriteResult rewrite_in_edit(Polyhedron& p, FaceSet faces, Surface surface, const EdgeIdSet& exempt, double tol,
                              EdgeFaces& incidence) {
    const std::vector<FaceRegion> regions{{std::move(faces), std::move(surface)}};
    RewriteResult result = build_region_faces(p, regions, incidence, tol);
    if (!result) result = heal_rewrite(p, incidence, {}, exempt, {}, tol);
    return result;
}

}  // namespace qel::facet
