#include "qel/facet/rewrite/raw_loops.hpp"

#include <algorithm>
#include <unordered_map>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/loop_validity.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

constexpr std::size_t runaway_uses = 100001;
// A face set of at least this share of the face table is tested through a bit
// per face id rather than searched for every use.
constexpr std::size_t kBitsShare = 16;

// Membership in a face set: a bit per face id when the set is a large share of
// the table, as a whole torus's faces are, else the set itself.
class FaceMembers {
public:
    FaceMembers(const FaceSet& set, std::size_t face_count) : set_(set) {
        if (set.empty() || set.size() * kBitsShare < face_count) return;
        bits_.assign(std::max<std::size_t>(face_count, *set.rbegin() + 1), false);
        for (const Id f : set) bits_[f] = true;
    }
    bool contains(Id f) const { return bits_.empty() ? set_.contains(f) : f < bits_.size() && bits_[f]; }

private:
    const FaceSet& set_;
    std::vector<bool> bits_;
};

// The mean of the face's nodes lies within 3 x tol of the surface, through its (u, v).
bool lies_on(const Polyhedron& p, Id f, const Surface& surface, double tol) {
    const std::vector<Id> nodes = face_nodes(p, f);
    Vec3 sum{0, 0, 0};
    for (const Id v : nodes) sum = add(sum, qel::at(p.vertices, v));
    const Vec3 c = scale(sum, 1.0 / static_cast<double>(nodes.size()));
    const std::optional<double> d = surface_distance_uv(surface, c);
    return d && *d <= 3 * tol;
}

// Every face other than f that uses an edge of f; edges without an entry add nothing.
template <class Visit>
void for_each_other_face(const Polyhedron& p, Id f, const EdgeFaces& incidence, Visit visit) {
    const auto& slot = qel::at(p.faces, f);
    if (!slot) return;
    for (const Loop& loop : slot->loops)
        for (const EdgeUse& u : loop) {
            const auto it = incidence.find(u.edge);
            if (it == incidence.end()) continue;
            for (const FaceUse& g : it->second)
                if (g.face != f) visit(g.face);
        }
}

struct OutlineUse {
    Id end = 0;
    EdgeUse use{};
};

void trace_touch(const Polyhedron& p, const std::vector<Id>& shared, const std::vector<Loop>& loops) {
    std::string cycles = "[";
    for (std::size_t i = 0; i < loops.size(); ++i) {
        if (i) cycles += ", ";
        cycles += std::to_string(loops[i].size());
    }
    cycles += "]";
    for (const Id v : shared) {
        const Vec3& x = qel::at(p.vertices, v);
        std::string line = "  loops touch at (";
        for (int c = 0; c < 3; ++c) {
            if (c) line += ",";
            append_fixed(line, x[c] * 10, 3);
        }
        trace_out(line + ") cycles " + cycles);
    }
}

}  // namespace

FaceSet grow_region(const Polyhedron& p, const FaceSet& faces, const Surface& surface, const EdgeFaces& incidence,
                    double tol) {
    const FaceMembers members(faces, p.faces.size());
    FaceSet near;
    for (const Id f : faces)
        for_each_other_face(p, f, incidence, [&](Id g) {
            if (!members.contains(g)) near.insert(g);
        });
    std::erase_if(near, [&](Id g) { return !qel::at(p.faces, g) || !lies_on(p, g, surface, tol); });
    for (std::size_t size = 0; size != near.size();) {
        size = near.size();
        const FaceSet round = near;
        std::erase_if(near, [&](Id g) {
            bool enclosed = true;
            for_each_other_face(p, g, incidence, [&](Id h) {
                enclosed = enclosed && (members.contains(h) || round.contains(h));
            });
            return !enclosed;
        });
    }
    FaceSet out = faces;
    out.insert(near.begin(), near.end());
    return out;
}

RawLoops raw_boundary_loops(const Polyhedron& p, const FaceSet& faces, const EdgeFaces& incidence) {
    RawLoops out;
    const FaceMembers members(faces, p.faces.size());
    std::unordered_map<Id, std::vector<OutlineUse>, IdHash> at_start;
    std::vector<Id> starts;
    for (const Id f : faces) {
        const auto& slot = qel::at(p.faces, f);
        if (!slot) fault("raw boundary of a removed face");
        for (const Loop& loop : slot->loops)
            for (const EdgeUse& u : loop) {
                const auto& uses = edge_uses(incidence, u.edge);
                const bool outline =
                    std::any_of(uses.begin(), uses.end(), [&](const FaceUse& g) { return !members.contains(g.face); });
                if (!outline) continue;
                const Edge& e = qel::at(p.edges, u.edge);
                auto& list = at_start[use_start(e, u)];
                if (list.empty()) starts.push_back(use_start(e, u));
                list.push_back({use_end(e, u), u});
            }
    }
    const auto refuse = [&out](const char* message) {
        out.loops.clear();
        out.error = RewriteError{std::nullopt, message};
        return out;
    };
    for (const Id s : starts) {
        while (!at_start[s].empty()) {
            Loop loop;
            for (Id v = s;;) {
                auto& list = at_start[v];
                if (list.empty()) return refuse("raw boundary does not close");
                const OutlineUse next = list.back();
                list.pop_back();
                loop.push_back(next.use);
                if (next.end == s) break;
                if (loop.size() >= runaway_uses) return refuse("raw boundary runaway");
                v = next.end;
            }
            out.loops.push_back(std::move(loop));
        }
    }
    // At a node where the outline passes twice the faces meet only at a corner:
    // one loop through it would pinch the face, two loops through it would
    // touch. Either way the set makes no sound face.
    if (const std::vector<Id> shared = repeated_nodes(p.edges, out.loops); !shared.empty()) {
        if (switch_on("QF_TRACE")) trace_touch(p, shared, out.loops);
        return refuse("raw boundary loops touch");
    }
    return out;
}

}  // namespace qel::facet
