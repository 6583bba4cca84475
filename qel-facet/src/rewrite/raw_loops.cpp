#include "qel/facet/rewrite/raw_loops.hpp"

#include <algorithm>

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
    Id start = 0;
    Id end = 0;
    EdgeUse use{};
};

// The outline uses grouped by start node: each node's uses lie in one stretch,
// in the order they were found, and the walk takes them from the stretch's end
// (the last found first). Nodes are looked up by binary search, so the cost
// follows the outline's size, not the model's.
class OutlineStarts {
public:
    explicit OutlineStarts(const std::vector<OutlineUse>& uses) : uses_(uses) {
        order_.resize(uses.size());
        for (std::size_t i = 0; i < uses.size(); ++i) order_[i] = i;
        std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
            return uses[a].start != uses[b].start ? uses[a].start < uses[b].start : a < b;
        });
        for (std::size_t i = 0; i < order_.size(); ++i)
            if (i == 0 || uses[order_[i]].start != uses[order_[i - 1]].start) {
                nodes_.push_back(uses[order_[i]].start);
                from_.push_back(i);
            }
        left_.resize(nodes_.size());
        for (std::size_t k = 0; k < nodes_.size(); ++k)
            left_[k] = (k + 1 < nodes_.size() ? from_[k + 1] : order_.size()) - from_[k];
    }

    // The start nodes in the order their first use was found.
    std::vector<Id> starts_in_found_order() const {
        std::vector<std::size_t> first(nodes_.size());
        for (std::size_t k = 0; k < nodes_.size(); ++k) first[k] = order_[from_[k]];
        std::sort(first.begin(), first.end());
        std::vector<Id> out;
        out.reserve(first.size());
        for (const std::size_t i : first) out.push_back(uses_[i].start);
        return out;
    }

    // The last found use from v not yet taken, taken now; nothing when none is left.
    const OutlineUse* take(Id v) {
        const auto it = std::lower_bound(nodes_.begin(), nodes_.end(), v);
        if (it == nodes_.end() || *it != v) return nullptr;
        const auto k = static_cast<std::size_t>(it - nodes_.begin());
        if (left_[k] == 0) return nullptr;
        --left_[k];
        return &uses_[order_[from_[k] + left_[k]]];
    }

    bool any_from(Id v) const {
        const auto it = std::lower_bound(nodes_.begin(), nodes_.end(), v);
        return it != nodes_.end() && *it == v && left_[static_cast<std::size_t>(it - nodes_.begin())] > 0;
    }

private:
    const std::vector<OutlineUse>& uses_;
    std::vector<std::size_t> order_;  // use indices, by start node, then as found
    std::vector<Id> nodes_;           // the distinct start nodes, ascending
    std::vector<std::size_t> from_;   // where each node's stretch begins in order_
    std::vector<std::size_t> left_;   // how many of each node's uses are not taken yet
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
    std::vector<OutlineUse> uses;
    for (const Id f : faces) {
        const auto& slot = qel::at(p.faces, f);
        if (!slot) fault("raw boundary of a removed face");
        for (const Loop& loop : slot->loops)
            for (const EdgeUse& u : loop) {
                const auto& incident = edge_uses(incidence, u.edge);
                const bool outline = std::any_of(incident.begin(), incident.end(),
                                                 [&](const FaceUse& g) { return !members.contains(g.face); });
                if (!outline) continue;
                const Edge& e = qel::at(p.edges, u.edge);
                uses.push_back({use_start(e, u), use_end(e, u), u});
            }
    }
    const auto refuse = [&out](const char* message) {
        out.loops.clear();
        out.error = RewriteError{std::nullopt, message};
        return out;
    };
    OutlineStarts at_start(uses);
    for (const Id s : at_start.starts_in_found_order()) {
        while (at_start.any_from(s)) {
            Loop loop;
            for (Id v = s;;) {
                const OutlineUse* next = at_start.take(v);
                if (!next) return refuse("raw boundary does not close");
                loop.push_back(next->use);
                if (next->end == s) break;
                if (loop.size() >= runaway_uses) return refuse("raw boundary runaway");
                v = next->end;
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
