// Cutting faces along a host's line. The steps, in order: find the faces whose
// inside a line edge runs through (both its mesh triangles in the face); per
// such face, in ascending id, take the line edges inside it as cut edges,
// carry every loose end of the cut on to the face's rim by a shortest-path
// search that keeps to the line's direction, flood the face's triangles into
// parts separated by the cut edges, give parts of one or two triangles to the
// neighbouring face they share most edges with, and make the parts faces
// (apply_cut). The look-up tables describe the model as it was on entry.
#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <queue>
#include <set>
#include <string>
#include <unordered_set>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/segment/cut_along.hpp"
#include "qel/facet/segment/line_maps.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

constexpr double kSameAxisCosine = 0.9999996192282494;  // cos 0.05 deg: axes this parallel count as one
constexpr double kBackDistance = 0.1;     // 1 mm: the line's direction is taken from a vertex at least this far back
constexpr double kBehind = 1e-9;      // the rim search never steps back along the direction by more than this
constexpr double kOffRay = 0.02;      // 0.2 mm off the ray makes a mesh edge twice as dear
constexpr std::size_t kBigPart = 3;   // parts of fewer triangles are slivers
constexpr std::size_t kSurfaceTextShort = 12;

using PairSet = std::unordered_set<PairKey, PairKeyHash>;

// The coordinate directions, then the axis of every cylinder, cone and torus
// face (ascending id) that is not parallel to one already listed.
std::vector<Vec3> axis_directions(const Polyhedron& p) {
    std::vector<Vec3> axes{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const auto& face : p.faces) {
        if (!face) continue;
        Vec3 a;
        if (const auto* c = std::get_if<step::Cylinder>(&face->surface)) a = c->axis;
        else if (const auto* k = std::get_if<step::Cone>(&face->surface)) a = k->axis;
        else if (const auto* t = std::get_if<step::Torus>(&face->surface)) a = t->axis;
        else continue;
        const bool known = std::any_of(axes.begin(), axes.end(),
                                       [&](const Vec3& x) { return std::abs(step::dot(x, a)) >= kSameAxisCosine; });
        if (!known) axes.push_back(step::normalized(a));
    }
    return axes;
}

std::string targets_text(const std::map<Id, std::vector<Id>>& slivers) {
    std::string out = "[";
    bool first = true;
    for (const auto& [t, tris] : slivers) {
        out += (first ? "(" : ", (") + std::to_string(t) + ", " + std::to_string(tris.size()) + ")";
        first = false;
    }
    return out + "]";
}

// One face's share of the cut.
struct FaceWork {
    const Polyhedron& p;
    Id face;
    std::vector<Id> tris;
    EdgeTriangles face_edges;
    std::set<Id> rim;
    PairSet cut;
    std::map<Id, std::vector<Id>> neighbours;  // the face's vertex adjacency, ascending

    bool is_cut(Id a, Id b) const { return cut.contains(pair_key(a, b)); }

    // Carries the cut on from loose end e to the rim, in the direction the
    // line arrives at e.
    void extend(Id e, const std::vector<std::vector<Id>>& polylines) {
        const std::vector<Id>* line = nullptr;
        std::size_t i = 0;
        for (const auto& l : polylines) {
            const auto it = std::find(l.begin(), l.end(), e);
            if (it != l.end()) {
                line = &l;
                i = static_cast<std::size_t>(it - l.begin());
                break;
            }
        }
        if (!line) return;
        const bool back = i > 0 && is_cut((*line)[i - 1], e);
        const Vec3& at = qel::at(p.vertices, e);
        std::size_t j = i;
        while (back ? j > 0 : j + 1 < line->size()) {
            j = back ? j - 1 : j + 1;
            if (step::norm(step::sub(qel::at(p.vertices, (*line)[j]), at)) >= kBackDistance) break;
        }
        if (j == i) {
            if (switch_on("QF_TRACE")) trace_out("  extend " + std::to_string(e) + ": no way back");
            return;
        }
        const Vec3 d = step::normalized(step::sub(at, qel::at(p.vertices, (*line)[j])));
        auto along = [&](Id x) { return step::dot(step::sub(qel::at(p.vertices, x), at), d); };
        auto off = [&](Id x) {
            const Vec3 q = step::sub(qel::at(p.vertices, x), at);
            return step::norm(step::sub(q, step::scale(d, step::dot(q, d))));
        };
        std::map<Id, std::pair<double, Id>> best;  // vertex -> (cost, predecessor)
        using Entry = std::pair<double, Id>;
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
        best[e] = {0.0, e};
        queue.push({0.0, e});
        while (!queue.empty()) {
            const auto [cost, v] = queue.top();
            queue.pop();
            if (cost > best[v].first) continue;
            if (v != e && !rim.empty() && rim.contains(v)) {
                for (Id x = v; x != e; x = best[x].second) cut.insert(pair_key(x, best[x].second));
                return;
            }
            const auto it = neighbours.find(v);
            if (it == neighbours.end()) continue;
            for (const Id u : it->second) {
                if (along(v) - kBehind > along(u)) continue;
                const double h = off(u) / kOffRay;
                const double next =
                    cost + (1 + h * h) * step::norm(step::sub(qel::at(p.vertices, u), qel::at(p.vertices, v)));
                const auto known = best.find(u);
                if (known == best.end() || known->second.first > next) {
                    best[u] = {next, v};
                    queue.push({next, u});
                }
            }
        }
        if (switch_on("QF_TRACE"))
            trace_out("  extend " + std::to_string(e) + ": no rim ahead (reached " + std::to_string(best.size()) +
                      " nodes, j " + std::to_string(j) + " i " + std::to_string(i) + ")");
    }

    // The face's triangles flooded into parts that the cut edges separate.
    std::vector<std::vector<Id>> parts() const {
        std::unordered_set<Id> placed;
        std::vector<std::vector<Id>> out;
        for (const Id start : tris) {
            if (!placed.insert(start).second) continue;
            std::vector<Id> part{start};
            for (std::size_t k = 0; k < part.size(); ++k) {
                const Triangle& c = qel::at(p.triangles, part[k]);
                for (int s = 0; s < 3; ++s) {
                    const PairKey key = pair_key(c[s], c[(s + 1) % 3]);
                    const auto it = face_edges.find(key);
                    if (it == face_edges.end()) qel::fault("a face triangle's side is not among the face's edges");
                    if (cut.contains(key)) continue;
                    for (const Id t : it->second)
                        if (placed.insert(t).second) part.push_back(t);
                }
            }
            out.push_back(std::move(part));
        }
        return out;
    }
};

}  // namespace

std::variant<LineCut, std::string> cut_along(Polyhedron& p, const std::vector<std::vector<Id>>& polylines,
                                             double tol) {
    PairSet line;
    for (const auto& l : polylines) {
        for (const Id v : l)
            if (v >= p.vertices.size()) qel::fault("a line vertex beyond the vertex table");
        for (std::size_t i = 1; i < l.size(); ++i) line.insert(pair_key(l[i - 1], l[i]));
    }
    const auto tri_faces = triangle_faces(p);
    std::vector<Id> covered;
    for (const auto& [t, f] : tri_faces) covered.push_back(t);
    std::sort(covered.begin(), covered.end());
    const EdgeTriangles edge_tris = edge_triangles(p, covered);
    const std::vector<Vec3> axes = axis_directions(p);
    auto face_of = [&](Id t) {
        const auto it = tri_faces.find(t);
        if (it == tri_faces.end()) qel::fault("a mesh triangle of no face");
        return it->second;
    };

    std::set<Id> crossed;
    for (const PairKey& key : line) {
        const auto it = edge_tris.find(key);
        if (it == edge_tris.end() || it->second.size() != 2) continue;
        const Id f = face_of(it->second[0]);
        if (f == face_of(it->second[1])) crossed.insert(f);
    }
    if (crossed.empty()) return std::string("the line runs along borders only");

    LineCut result;
    std::string last = "the line ends inside the faces it runs through";
    bool ring_seen = false;
    for (const Id f : crossed) {
        if (f >= p.faces.size() || !p.faces[f]) continue;
        const step::Surface surface = p.faces[f]->surface;
        FaceWork w{p, f, qel::at(p.tris, f), {}, {}, {}, {}};
        w.face_edges = edge_triangles(p, w.tris);
        for (const auto& [key, tris] : w.face_edges) {
            const bool border = tris.size() == 1 || [&, &key = key] {
                const auto it = edge_tris.find(key);
                if (it == edge_tris.end()) qel::fault("a face edge without mesh triangles");
                return it->second.size() != 2;
            }();
            if (border) w.rim.insert({key.lo, key.hi});
            w.neighbours[key.lo].push_back(key.hi);
            w.neighbours[key.hi].push_back(key.lo);
        }
        for (auto& [v, around] : w.neighbours) std::sort(around.begin(), around.end());
        for (const PairKey& key : line) {
            const auto it = w.face_edges.find(key);
            if (it != w.face_edges.end() && it->second.size() == 2) w.cut.insert(key);
        }
        std::map<Id, int> ends;
        for (const PairKey& key : w.cut) ++ends[key.lo], ++ends[key.hi];
        for (const auto& [v, count] : ends)
            if (count == 1 && !w.rim.contains(v)) w.extend(v, polylines);

        std::vector<std::vector<Id>> parts = w.parts();
        std::stable_sort(parts.begin(), parts.end(),
                         [](const std::vector<Id>& a, const std::vector<Id>& b) { return a.size() > b.size(); });
        if (parts.size() <= 1) {
            const bool all_rim = std::all_of(w.cut.begin(), w.cut.end(), [&](const PairKey& k) {
                return w.rim.contains(k.lo) && w.rim.contains(k.hi);
            });
            if (!w.cut.empty() && all_rim) ring_seen = true;
            continue;
        }
        std::vector<std::vector<Id>> big{parts[0]};
        std::vector<std::vector<Id>> small;
        for (std::size_t i = 1; i < parts.size(); ++i) (parts[i].size() >= kBigPart ? big : small).push_back(parts[i]);
        const std::unordered_set<Id> own(w.tris.begin(), w.tris.end());
        std::map<Id, std::vector<Id>> slivers;
        for (const auto& part : small) {
            std::map<Id, int> shared;
            for (const Id t : part) {
                const Triangle& c = qel::at(p.triangles, t);
                for (int s = 0; s < 3; ++s) {
                    const PairKey key = pair_key(c[s], c[(s + 1) % 3]);
                    if (line.contains(key)) continue;
                    const auto it = edge_tris.find(key);
                    if (it == edge_tris.end()) continue;
                    for (const Id x : it->second)
                        if (!own.contains(x)) ++shared[face_of(x)];
                }
            }
            std::optional<Id> winner;
            int most = 0;
            for (const auto& [g, count] : shared) {
                if (count > most) {
                    winner = g;
                    most = count;
                }
            }
            auto& into = winner && *winner < p.faces.size() && p.faces[*winner] ? slivers[*winner] : big[0];
            into.insert(into.end(), part.begin(), part.end());
        }
        if (switch_on("SEG_TRACE"))
            trace_err("cut_along face " + std::to_string(f) + " (" + std::to_string(w.tris.size()) + " tris, " +
                      step::to_text(surface).substr(0, kSurfaceTextShort) + "): parts " + sizes_text(big) +
                      ", slivers to " + targets_text(slivers));
        if (big.size() == 1 && slivers.empty()) {
            last = "the line only clips the face";
            continue;
        }
        auto done = apply_cut(p, f, surface, w.tris, big, slivers, axes, tol);
        if (const auto* cut = std::get_if<FaceCutDone>(&done)) {
            ++result.faces_cut;
            if (cut->moved && *cut->moved > result.moved) result.moved = *cut->moved;
        } else {
            last = std::get<std::string>(std::move(done));
        }
    }
    if (result.faces_cut > 0) return result;
    if (ring_seen && last.starts_with("the line ends")) return std::string("the face is a ring: one cut only opens it");
    return last;
}

}  // namespace qel::facet
