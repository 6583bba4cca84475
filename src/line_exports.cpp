// The line tools: cut splits the faces a host's line of mesh edges runs
// through (loose ends carried on to the face's rim), extend previews how the loose ends of a host's line of mesh
// edges would go on across the next triangle, extend_apply splits the model's
// mesh and the STL mesh along one such continuation (undo restores both), and
// lines lists the crease lines of the mesh, those inside a face first.
//
// The host names a mesh edge by (STL triangle id, edge number k): the edge of
// the model triangle welded from that STL triangle that runs from its corner
// k mod 3 to the next corner. A list of n such pairs is 2n uint32 values.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "boundary.hpp"
#include "commit.hpp"
#include "dovrakin_core.h"
#include "face_edit.hpp"
#include "loading.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/scale.hpp"
#include "qel/facet/mesh/facet_mesh.hpp"
#include "qel/facet/mesh/feature_lines.hpp"
#include "qel/facet/segment/cut_along.hpp"
#include "qel/facet/segment/extend_line.hpp"
#include "qel/facet/segment/line_maps.hpp"
#include "state.hpp"
#include "undo.hpp"

namespace dovrakin {
namespace {

using qel::facet::Id;
using qel::step::Vec3;

constexpr double kCornerCos = 0.9961946980917455;  // cos 5 deg: a continuation this close to a far corner is not offered

// One host edge resolved on the model: its triangle's corners, its STL
// triangle and k mod 3.
struct EdgeItem {
    qel::facet::Triangle corners{};
    std::uint32_t stl = 0;
    std::uint32_t k = 0;
    Id from(std::uint32_t end) const { return corners[end == 1 ? k : (k + 1) % 3]; }
    Id through(std::uint32_t end) const { return corners[end == 1 ? (k + 1) % 3 : k]; }
};

// STL triangle id -> the last model triangle welded from it.
std::unordered_map<std::uint64_t, Id> stl_lookup(const Model& m) {
    std::unordered_map<std::uint64_t, Id> map;
    for (Id i = 0; i < m.tri_origin.size(); ++i) map[m.tri_origin[i]] = i;
    return map;
}

// The host's n edge pairs resolved, in input order; nothing for a NULL list
// with n > 0 or an STL triangle without a model triangle.
std::optional<std::vector<EdgeItem>> edge_items(const Model& m, const std::uint32_t* refs, std::uint32_t n) {
    if (n > 0 && !refs) return std::nullopt;
    const auto lookup = stl_lookup(m);
    std::vector<EdgeItem> items;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint32_t stl = refs[2 * i];
        const auto it = lookup.find(stl);
        if (it == lookup.end()) return std::nullopt;
        items.push_back({qel::at(m.polyhedron.triangles, it->second), stl, refs[2 * i + 1] % 3});
    }
    return items;
}

// Cosine of the angle between u and v; 0 when either has no length.
double cosine(const Vec3& u, const Vec3& v) {
    const double lu = qel::step::norm(u), lv = qel::step::norm(v);
    if (lu == 0 || lv == 0) return 0;
    return qel::step::dot(u, v) / (lu * lv);
}

// True when a continuation from end vertex j to an edge crossing runs within
// 5 degrees of one of the crossed edge's corners.
bool grazes_corner(const qel::facet::Points& v, Id j, const qel::facet::OnEdge& e) {
    const Vec3& at = qel::at(v, j);
    const Vec3 to = qel::step::sub(qel::facet::path_position(v, e), at);
    double largest = -2;
    for (const Id corner : {e.first, e.second}) {
        const double c = cosine(to, qel::step::sub(qel::at(v, corner), at));
        if (!std::isnan(c)) largest = std::max(largest, c);
    }
    return largest > kCornerCos;
}

void append_point(std::vector<float>& out, const Vec3& p) {
    for (int c = 0; c < 3; ++c) out.push_back(static_cast<float>(qel::to_mm(p[c])));
}

// The corners of model triangle t at the host's scale, as an STL triangle's.
TriangleCorners corners_of(const qel::facet::Polyhedron& p, Id t) {
    TriangleCorners out{};
    const qel::facet::Triangle& c = qel::at(p.triangles, t);
    for (int k = 0; k < 3; ++k) {
        const Vec3& v = qel::at(p.vertices, c[k]);
        for (int i = 0; i < 3; ++i) out[static_cast<std::size_t>(3 * k + i)] = static_cast<float>(qel::to_mm(v[i]));
    }
    return out;
}

// The STL mesh after a split of the working model: every model triangle the
// split rewrote rewrites its STL triangle, every appended one appends an STL
// triangle (selected and bodied as the triangle it was cut from). Fills the
// MeshDiff that undoes it and the STL ids rewritten, then appended. Checks
// everything that can fault before the session is touched.
MeshState split_mesh(const State& s, Model& working, const std::vector<qel::facet::Triangle>& before,
                     const std::vector<Id>& roots, MeshDiff& diff, std::vector<std::uint32_t>& touched) {
    const auto& p = working.polyhedron;
    MeshState next{{}, {}, s.selection, s.bodies, {}};
    next.positions.reserve(s.positions.size() + 9 * roots.size());
    next.positions.assign(s.positions.begin(), s.positions.end());
    // The corners of STL triangle `id` in next.positions.
    auto corners = [&](std::uint64_t id) {
        if (id >= next.positions.size() / 9) qel::fault("model names a triangle beyond the mesh");
        return next.positions.begin() + static_cast<std::ptrdiff_t>(9 * id);
    };
    diff.tri_count_before = next.positions.size() / 9;
    diff.selection_before = s.selection;
    diff.bodies_before = s.bodies;
    for (Id i = 0; i < before.size(); ++i) {
        if (p.triangles[i] == before[i]) continue;
        const std::uint64_t id = qel::at(working.tri_origin, i);
        TriangleCorners old;
        std::copy_n(corners(id), old.size(), old.begin());
        diff.replaced.emplace_back(id, old);
    }
    for (const auto& [id, old] : diff.replaced) {
        const auto first = std::find(working.tri_origin.begin(), working.tri_origin.end(), id);
        const TriangleCorners now = corners_of(p, static_cast<Id>(first - working.tri_origin.begin()));
        std::copy(now.begin(), now.end(), corners(id));
        touched.push_back(static_cast<std::uint32_t>(id));
    }
    for (std::size_t j = 0; j < roots.size(); ++j) {
        const std::uint64_t id = next.positions.size() / 9;
        const TriangleCorners now = corners_of(p, before.size() + j);
        next.positions.insert(next.positions.end(), now.begin(), now.end());
        working.tri_origin.push_back(qel::facet::origin_id(id));
        const std::uint64_t root = qel::at(working.tri_origin, roots[j]);
        if (next.selection && std::find(next.selection->begin(), next.selection->end(), root) != next.selection->end())
            next.selection->push_back(id);
        if (!next.bodies.empty())
            next.bodies.push_back(root < next.bodies.size() ? next.bodies[root] : 0);
        touched.push_back(static_cast<std::uint32_t>(id));
    }
    fill_normals(next.positions, next.normals);
    next.bounds = mesh_bounds(next.positions);
    return next;
}

// The host's names of the mesh edges along the path's vertices: each edge is
// named by the lowest model triangle that has it, pairs without an edge skipped.
std::vector<std::uint32_t> path_edges(const Model& m, const std::vector<Id>& nodes) {
    std::unordered_map<qel::facet::PairKey, std::pair<std::uint32_t, std::uint32_t>, qel::facet::PairKeyHash> names;
    const auto& tris = m.polyhedron.triangles;
    for (Id i = 0; i < tris.size(); ++i)
        for (std::uint32_t k = 0; k < 3; ++k)
            names.try_emplace(qel::facet::pair_key(tris[i][k], tris[i][(k + 1) % 3]),
                              static_cast<std::uint32_t>(qel::at(m.tri_origin, i)), k);
    std::vector<std::uint32_t> out;
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        const auto it = names.find(qel::facet::pair_key(nodes[i - 1], nodes[i]));
        if (it == names.end()) continue;
        out.push_back(it->second.first);
        out.push_back(it->second.second);
    }
    return out;
}

// The feature lines of the model's mesh, found at the STL corner positions
// the host sees (the model's own where no mesh is loaded).
std::vector<std::vector<Id>> model_feature_lines(const State& s, const Model& m) {
    const auto& p = m.polyhedron;
    qel::facet::Points at = p.vertices;
    if (s.mesh) {
        for (Id i = 0; i < p.triangles.size(); ++i) {
            const std::uint64_t stl = qel::at(m.tri_origin, i);
            for (std::uint64_t k = 0; k < 3; ++k)
                for (std::uint64_t c = 0; c < 3; ++c)
                    qel::at(at, p.triangles[i][k])[c] = qel::from_mm(qel::at(s.positions, 9 * stl + 3 * k + c));
        }
    }
    return qel::facet::feature_lines(at, p.triangles);
}

// True when some segment of the line is a mesh edge between two triangles of
// one face: the face model has not made that crease a border.
bool runs_inside_a_face(const std::vector<Id>& line, const qel::facet::EdgeTriangles& edges,
                        const std::unordered_map<Id, Id, qel::facet::IdHash>& faces) {
    for (std::size_t i = 1; i < line.size(); ++i) {
        const auto it = edges.find(qel::facet::pair_key(line[i - 1], line[i]));
        if (it == edges.end() || it->second.size() != 2) continue;
        const auto a = faces.find(it->second[0]);
        const auto b = faces.find(it->second[1]);
        if (a != faces.end() && b != faces.end() && a->second == b->second) return true;
    }
    return false;
}

}  // namespace
}  // namespace dovrakin

using dovrakin::Model;
using dovrakin::State;
using qel::facet::Id;

extern "C" {

int32_t cut(const uint32_t* edges, uint32_t n) {
    return dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        State& s = dovrakin::state();
        // Without a mesh the cut model could not be installed.
        if (!s.model || !s.mesh || n == 0) return -1;
        const auto items = dovrakin::edge_items(*s.model, edges, n);
        if (!items) return -1;
        std::vector<std::vector<Id>> polylines;
        for (const auto& item : *items) polylines.push_back({item.corners[item.k], item.corners[(item.k + 1) % 3]});
        return dovrakin::run_edit(s, [&](Model& m) -> dovrakin::EditOutcome {
            auto result = qel::facet::cut_along(m.polyhedron, polylines, qel::from_mm(m.tol_mm));
            if (auto* why = std::get_if<std::string>(&result)) return std::move(*why);
            const auto& done = std::get<qel::facet::LineCut>(result);
            const auto count = static_cast<std::int32_t>(std::min<std::uint64_t>(done.faces_cut, 0x7FFFFFFF));
            return dovrakin::EditDone{qel::to_mm(done.moved), dovrakin::kept_tol(m), true, count};
        });
    });
}

int32_t extend(const uint32_t* edges, uint32_t n) {
    return dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        State& s = dovrakin::state();
        if (!s.model) return -1;
        const Model& m = *s.model;
        const auto items = dovrakin::edge_items(m, edges, n);
        if (!items) return -1;
        // A vertex that one host edge ends at is a loose end of the line.
        std::unordered_map<Id, std::uint32_t> ends;
        for (const auto& item : *items) {
            ++ends[item.corners[item.k]];
            ++ends[item.corners[(item.k + 1) % 3]];
        }
        std::vector<std::uint32_t> ext;
        std::vector<float> pts;
        const auto& v = m.polyhedron.vertices;
        for (const auto& item : *items) {
            for (std::uint32_t end = 0; end < 2; ++end) {
                const Id j = item.through(end);
                if (ends[j] != 1) continue;
                const auto path = qel::facet::extend_line(m.polyhedron, item.from(end), j);
                if (!path) continue;
                const auto* crossing = std::get_if<qel::facet::OnEdge>(&path->back());
                if (!crossing || dovrakin::grazes_corner(v, j, *crossing)) continue;
                ext.insert(ext.end(), {item.stl, item.k, end, static_cast<std::uint32_t>(path->size())});
                for (const qel::facet::PathPoint& point : *path) dovrakin::append_point(pts, qel::facet::path_position(v, point));
            }
        }
        s.ext = std::move(ext);
        s.ext_pts = std::move(pts);
        return static_cast<std::int32_t>(s.ext.size() / 4);
    });
}

int32_t extend_apply(uint32_t tri, uint32_t k, uint32_t end) {
    return dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        State& s = dovrakin::state();
        // Without a mesh the split could not be written to it: nothing happens.
        if (!s.model || !s.mesh) return -1;
        const Model& m = *s.model;
        const auto first = std::find(m.tri_origin.begin(), m.tri_origin.end(), std::uint64_t{tri});
        if (first == m.tri_origin.end()) return -1;
        const dovrakin::EdgeItem item{
            qel::at(m.polyhedron.triangles, static_cast<std::size_t>(first - m.tri_origin.begin())), tri, k % 3};
        const auto path = qel::facet::extend_line(m.polyhedron, item.from(end), item.through(end));
        if (!path) {
            s.why = "no triangle lies ahead";
            return 1;
        }
        Model working = dovrakin::clone_model(m);
        const std::vector<qel::facet::Triangle> before = working.polyhedron.triangles;
        const qel::facet::PathSplit split = qel::facet::split_along_path(working.polyhedron, *path);
        dovrakin::MeshDiff diff;
        std::vector<std::uint32_t> touched;
        dovrakin::MeshState next = dovrakin::split_mesh(s, working, before, split.roots, diff, touched);
        std::vector<std::uint32_t> ext = dovrakin::path_edges(working, split.nodes);
        ext.insert(ext.begin(), static_cast<std::uint32_t>(ext.size() / 2));
        ext.insert(ext.end(), touched.begin(), touched.end());
        // The outputs are computed against the split mesh; a fault puts the
        // mesh back, so the session is as it was.
        dovrakin::CommitOutputs outputs = dovrakin::commit_outputs_with(s, next, working);
        dovrakin::push_undo(s, std::move(*s.model));
        s.undo_mesh.back() = std::move(diff);
        s.ext = std::move(ext);
        s.moves_idx.clear();
        s.moves_pos.clear();
        s.moved = 0;
        s.tol = working.tol_mm;
        dovrakin::install_outputs(s, std::move(working), std::move(outputs));
        return 0;
    });
}

int32_t lines(void) {
    return dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        State& s = dovrakin::state();
        if (!s.model) return -1;
        const Model& m = *s.model;
        const auto& p = m.polyhedron;
        const auto found = dovrakin::model_feature_lines(s, m);
        const auto faces = qel::facet::triangle_faces(p);
        std::vector<Id> all(p.triangles.size());
        for (Id i = 0; i < all.size(); ++i) all[i] = i;
        const auto edges = qel::facet::edge_triangles(p, all);
        std::vector<std::vector<Id>> records;
        std::vector<std::vector<Id>> plain;
        for (const auto& line : found)
            (dovrakin::runs_inside_a_face(line, edges, faces) ? records : plain).push_back(line);
        const auto cut_lines = static_cast<std::int32_t>(records.size());
        records.insert(records.end(), plain.begin(), plain.end());
        std::vector<float> seg;
        std::vector<std::int32_t> of;
        for (std::size_t r = 0; r < records.size(); ++r) {
            for (std::size_t i = 1; i < records[r].size(); ++i) {
                dovrakin::append_point(seg, qel::at(p.vertices, records[r][i - 1]));
                dovrakin::append_point(seg, qel::at(p.vertices, records[r][i]));
                of.push_back(static_cast<std::int32_t>(r));
            }
        }
        s.line_paths = std::move(records);
        s.line_seg = std::move(seg);
        s.line_of = std::move(of);
        s.line_cut = cut_lines;
        return static_cast<std::int32_t>(s.line_paths.size());
    });
}

}  // extern "C"
