// Applying a new division of a region's mesh triangles. In order: refuse a part
// that names no live face or pieces that would change nothing; keep the faces
// that a piece reproduces exactly; cut every other part face along the pieces'
// borders; give each cut face that lies wholly inside a shaped piece that
// piece's surface; move the nodes between such faces onto the meeting point of
// their surfaces (undoing the moves that break a face); let each piece, largest
// first, take the cut faces that are mostly its own and force them onto its
// surface as one face; refuse a result that opened a closed solid; and merge
// neighbouring faces on one surface unless a host cut is running on this
// thread.
//
// The caller opens a trial edit of the solid's journal before the call; the
// apply compares with the solid at its begin and rolls back to it on every
// refusal, so a refused apply leaves the solid exactly as it was.
#include "qel/facet/segment/apply_segments.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/force/force_nodes.hpp"
#include "qel/facet/force/meeting_point.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/linalg.hpp"
#include "qel/facet/geometry/loop_validity.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/records/recognition_result.hpp"
#include "qel/facet/segment/face_cut.hpp"
#include "qel/facet/segment/merge_same_surface.hpp"
#include "segment/tri_index.hpp"

namespace qel::facet {
namespace {

using step::Vec3;

// Which piece's triangle set holds each triangle, and whether a piece's set is empty.
struct PieceSets {
    const TriIndex& piece_of;
    std::vector<std::size_t> sizes;
    bool empty(std::size_t k) const { return sizes[k] == 0; }
    bool contains(std::size_t k, Id t) const { return piece_of.of(t) == k; }
};

constexpr std::size_t kWorkerItems = 1 << 16;  // lists this long are read in stretches on the workers
constexpr std::size_t kItemStretch = 1 << 14;  // ... of this many items

// How many of the triangles piece k holds. A face of the whole mesh's size
// (the large torus that row planes dissolve into) is counted in stretches on
// the workers; the sum of the counts is the same.
std::size_t count_in_piece(const PieceSets& sets, std::size_t k, const std::vector<Id>& tris) {
    const auto count = [&](std::size_t from, std::size_t to) {
        std::size_t n = 0;
        for (std::size_t i = from; i < to; ++i) n += sets.contains(k, tris[i]) ? 1 : 0;
        return n;
    };
    if (tris.size() < kWorkerItems) return count(0, tris.size());
    std::size_t n = 0;
    for (const std::size_t part : parallel_stretches(tris.size(), kItemStretch, count)) n += part;
    return n;
}

// Whether piece k holds every one of the triangles; a large face is judged on the workers.
bool all_in_piece(const PieceSets& sets, std::size_t k, const std::vector<Id>& tris) {
    const auto in = [&](std::size_t i) { return sets.contains(k, tris[i]); };
    if (tris.size() >= kWorkerItems) return parallel_all_of(tris.size(), kItemStretch, in);
    for (std::size_t i = 0; i < tris.size(); ++i)
        if (!in(i)) return false;
    return true;
}

thread_local bool thread_in_cut = false;

constexpr double kSnapOn = 0.9;         // a snapped node lies within this share of tol of each surface
constexpr double kSnapStay = 0.01;      // weight that keeps a snapped node near where it was
constexpr int kSnapSteps = 60;          // Gauss-Newton steps of one node snap at most
constexpr double kSnapDone = 1e-9;      // a step this short ends the snap
constexpr int kRepairPasses = 4;        // rounds of undoing snaps that broke a face
constexpr std::size_t kReserveShare = 4096;  // a face this large reserves its share of a piece

bool same_position(const Vec3& a, const Vec3& b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// The vertices whose position differs from the copy. A large table is
// compared in stretches on the workers; the set takes the ids in ascending
// order either way.
std::unordered_set<Id, IdHash> moved_since(const Polyhedron& p, const Points& copy) {
    const auto differ = [&](std::size_t from, std::size_t to) {
        std::vector<Id> out;
        for (Id v = from; v < to; ++v)
            if (v >= copy.size() || !same_position(p.vertices[v], copy[v])) out.push_back(v);
        return out;
    };
    std::unordered_set<Id, IdHash> moved;
    if (p.vertices.size() < kWorkerItems) {
        for (const Id v : differ(0, p.vertices.size())) moved.insert(v);
        return moved;
    }
    for (const std::vector<Id>& part : parallel_stretches(p.vertices.size(), kItemStretch, differ))
        moved.insert(part.begin(), part.end());
    return moved;
}

bool has_moved_node(const Polyhedron& p, Id f, const std::unordered_set<Id, IdHash>& moved) {
    const std::vector<Id> nodes = face_nodes(p, f);
    return std::any_of(nodes.begin(), nodes.end(), [&](Id v) { return moved.contains(v); });
}

// The point that minimises the squared distances from the surfaces plus a
// little of the squared distance from x0, by Gauss-Newton steps; where a
// projection, a normal or a step is undefined, the point reached so far.
Vec3 snap_point(const Vec3& x0, const std::vector<const step::Surface*>& surfaces) {
    Vec3 x = x0;
    for (int step_no = 0; step_no < kSnapSteps; ++step_no) {
        Mat3 a{};
        std::array<double, 3> b{};
        for (int i = 0; i < 3; ++i) {
            a[i][i] = kSnapStay;
            b[i] = kSnapStay * (x0[i] - x[i]);
        }
        for (const step::Surface* s : surfaces) {
            const auto q = project_to_surface(*s, x);
            if (!q) return x;
            const Vec3 off = step::sub(*q, x);
            const double len = step::norm(off);
            Vec3 n{};
            if (len > 1e-12) {
                n = step::scale(off, 1.0 / len);
            } else {
                const auto normal = surface_normal(*s, x);
                if (!normal) return x;
                n = *normal;
            }
            const double d = step::dot(n, off);
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) a[i][j] += n[i] * n[j];
                b[i] += n[i] * d;
            }
        }
        const auto delta = solve3(a, b);
        if (!delta) return x;
        x = step::add(x, Vec3{(*delta)[0], (*delta)[1], (*delta)[2]});
        if (step::norm(Vec3{(*delta)[0], (*delta)[1], (*delta)[2]}) < kSnapDone) return x;
    }
    return x;
}

struct Apply {
    Polyhedron& p;
    const std::vector<Piece>& pieces;
    double limit;
    double tol;
    bool trace;
    std::vector<Id> work;
    std::unordered_set<Id, IdHash> work_set;
    std::unordered_map<Id, std::optional<std::string>, IdHash> faults_at_begin;

    // Puts the solid back as it was at the trial edit's begin and opens it again.
    void restore() {
        rollback(p);
        begin(p);
    }
    void say(const std::string& reason) const {
        if (trace) trace_err("segment apply: " + reason);
    }
    void add_work(Id f) {
        work.push_back(f);
        work_set.insert(f);
    }
    const std::optional<std::string>& fault_at_begin(Id f) {
        auto it = faults_at_begin.find(f);
        if (it == faults_at_begin.end()) {
            const AtBegin then(p);
            it = faults_at_begin.emplace(f, check_face_loops(p, f)).first;
        }
        return it->second;
    }

    void snap_nodes();
    std::optional<SegmentOutcome> force_pieces(const std::vector<std::optional<Id>>& kept, const PieceSets& sets,
                                               const std::vector<Id>& changed, Applied& applied);
};

// Moves every node that lies only between work faces on analytic surfaces onto
// the meeting point of those surfaces, within the move limit; then undoes the
// moves around faces that the moves broke.
void Apply::snap_nodes() {
    std::set<Id> nodes;
    for (Id f : work)
        if (p.faces[f])
            for (Id v : face_nodes(p, f)) nodes.insert(v);
    std::unordered_map<Id, Vec3, IdHash> before;  // the nodes' positions before the snap
    for (Id v : nodes) before.emplace(v, qel::at(p.vertices, v));
    std::map<Id, std::vector<Id>> around;
    for (Id f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        for (Id v : face_nodes(p, f)) {
            if (!nodes.contains(v)) continue;
            auto& list = around[v];
            if (std::find(list.begin(), list.end(), f) == list.end()) list.push_back(f);
        }
    }
    for (Id v : nodes) {
        const std::vector<Id>& faces = around[v];
        std::vector<const step::Surface*> surfaces;
        bool movable = true;
        for (Id f : faces) {
            const step::Surface& s = p.faces[f]->surface;
            if (!meets_in_solve(s) || !work_set.contains(f)) movable = false;
            surfaces.push_back(&s);
        }
        if (!movable) continue;
        const Vec3 x0 = qel::at(p.vertices, v);
        const Vec3 x = snap_point(x0, surfaces);
        const bool on_all = std::all_of(surfaces.begin(), surfaces.end(), [&](const step::Surface* s) {
            const auto d = surface_distance(*s, x);
            return d && *d <= kSnapOn * tol;
        });
        if (on_all && step::norm(step::sub(x, x0)) <= limit) p.vertices[v] = x;
    }
    for (int pass = 0; pass < kRepairPasses; ++pass) {
        std::unordered_set<Id, IdHash> moved;
        for (const auto& [v, x] : before)
            if (!same_position(p.vertices[v], x)) moved.insert(v);
        std::vector<Id> failing;
        for (Id f : work)
            if (p.faces[f] && has_moved_node(p, f, moved) && check_face_loops(p, f)) failing.push_back(f);
        if (failing.empty()) break;
        for (Id f : failing)
            for (Id v : face_nodes(p, f)) p.vertices[v] = before.at(v);
    }
}

// Lets each piece, largest first, take the work faces that are mostly its own;
// a shaped piece forces each connected group of them onto its surface. An
// outcome when a piece has to be dropped (the solid already restored).
std::optional<SegmentOutcome> Apply::force_pieces(const std::vector<std::optional<Id>>& kept, const PieceSets& sets,
                                                  const std::vector<Id>& changed, Applied& applied) {
    std::vector<std::size_t> order(pieces.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return pieces[a].tris.size() > pieces[b].tris.size(); });
    std::unordered_set<Id, IdHash> taken;
    for (std::size_t k : order) {
        if (kept[k]) {
            applied.piece_faces[k] = *kept[k];
            continue;
        }
        if (sets.empty(k)) continue;
        std::vector<Id> claimed;
        for (Id f : work) {
            if (!p.faces[f] || taken.contains(f)) continue;
            const auto& tris = p.tris[f];
            if (2 * count_in_piece(sets, k, tris) > tris.size()) claimed.push_back(f);
        }
        if (claimed.empty()) continue;
        if (!pieces[k].surface) {
            applied.piece_faces[k] = claimed.front();
            taken.insert(claimed.begin(), claimed.end());
            continue;
        }

        // Components of claimed faces that share an edge.
        std::unordered_map<Id, std::set<Id>, IdHash> edges_of;
        for (Id f : claimed)
            for (const auto& loop : p.faces[f]->loops)
                for (const auto& u : loop) edges_of[f].insert(u.edge);
        std::vector<FaceSet> components;
        std::unordered_set<Id, IdHash> reached;
        for (Id f : claimed) {
            if (reached.contains(f)) continue;
            FaceSet comp{f};
            std::vector<Id> todo{f};
            reached.insert(f);
            while (!todo.empty()) {
                const Id g = todo.back();
                todo.pop_back();
                for (Id h : claimed) {
                    if (reached.contains(h)) continue;
                    const auto& eg = edges_of[g];
                    const auto& eh = edges_of[h];
                    if (std::any_of(eh.begin(), eh.end(), [&](Id e) { return eg.contains(e); })) {
                        reached.insert(h);
                        comp.insert(h);
                        todo.push_back(h);
                    }
                }
            }
            components.push_back(std::move(comp));
        }

        for (const FaceSet& comp : components) {
            Id keep = *comp.begin();
            for (Id f : comp)
                if (p.tris[f].size() >= p.tris[keep].size()) keep = f;
            const Points copy = p.vertices;
            ForceResult r = force_onto(p, comp, *pieces[k].surface, keep, limit, tol, true);
            if (!forced(r)) r = force_onto(p, comp, *pieces[k].surface, keep, limit, tol, false);
            if (!forced(r)) {
                restore();
                return DropPiece{k, "shape " + std::to_string(k) + " (" + std::to_string(pieces[k].tris.size()) +
                                        " tris) does not take its nodes: " + std::get<std::string>(r)};
            }
            const Id made = p.faces.size() - 1;
            applied.piece_faces[k] = made;
            add_work(made);
            taken.insert(made);
            const double move = std::get<double>(r);
            if (!std::isnan(move)) applied.max_move = std::max(applied.max_move, move);

            const auto moved = moved_since(p, copy);
            for (Id f = 0; f < p.faces.size(); ++f) {
                if (f == made || !p.faces[f] || !has_moved_node(p, f, moved)) continue;
                const auto fault_text = check_face_loops(p, f);
                if (!fault_text) continue;
                bool tolerated = false;
                if (face_at_begin(p, f)) {
                    tolerated = fault_at_begin(f).has_value();
                } else {
                    tolerated = std::any_of(changed.begin(), changed.end(),
                                            [&](Id c) { return fault_at_begin(c) == fault_text; });
                }
                if (!tolerated) {
                    restore();
                    return DropPiece{k, "shape " + std::to_string(k) + " would leave face " + std::to_string(f) +
                                            " invalid"};
                }
            }
        }
    }
    return std::nullopt;
}

// Which mesh triangles a face holds, one bit per triangle id up to its largest:
// a test costs a bit, where a small face's sorted index would search for every
// triangle of a large piece.
class TriBits {
public:
    explicit TriBits(const std::vector<Id>& tris) {
        Id largest = 0;
        for (const Id t : tris) largest = std::max(largest, t);
        if (!tris.empty()) bits_.assign(largest + 1, false);
        for (const Id t : tris) bits_[t] = true;
    }
    bool contains(Id t) const { return t < bits_.size() && bits_[t]; }

private:
    std::vector<bool> bits_;
};

// For each piece, the part face it reproduces (the same triangles, and its
// surface unless the piece has none).
std::vector<std::optional<Id>> kept_faces(const Polyhedron& p, const std::vector<Id>& part,
                                          const std::vector<Piece>& pieces) {
    // A piece reproduces a face only with as many triangles; when no part face
    // has a piece's count, none is kept and the triangles need no index.
    std::unordered_set<std::size_t> piece_sizes;
    for (const Piece& piece : pieces)
        if (!piece.tris.empty()) piece_sizes.insert(piece.tris.size());
    if (std::none_of(part.begin(), part.end(), [&](Id f) { return piece_sizes.contains(p.tris[f].size()); }))
        return std::vector<std::optional<Id>>(pieces.size());
    // Which part face holds each triangle, by its index in `part`, so that a
    // triangle of two part faces belongs to the later one.
    const TriIndex face_of =
        TriIndex::of_lists(part.size(), [&](std::size_t i) -> const std::vector<Id>& { return p.tris[part[i]]; });
    std::vector<std::optional<Id>> kept(pieces.size());
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const Piece& piece = pieces[k];
        if (piece.tris.empty() || face_of.empty()) continue;
        const std::size_t at = face_of.of(piece.tris.front());
        if (at == TriIndex::kNone) continue;
        const Id f = part[at];
        const bool same_tris = p.tris[f].size() == piece.tris.size() &&
                               std::all_of(piece.tris.begin(), piece.tris.end(), [&](Id t) {
                                   const std::size_t i = face_of.of(t);
                                   return i != TriIndex::kNone && part[i] == f;
                               });
        if (same_tris && (!piece.surface || surface_eq(*piece.surface, p.faces[f]->surface))) kept[k] = f;
    }
    return kept;
}

// Whether the solid had no bad edge at the trial edit's begin.
bool closed_at_begin(Polyhedron& p) {
    const AtBegin then(p);
    return bad_edges(p.faces).empty();
}

}  // namespace

InCut::InCut() : before_(thread_in_cut) { thread_in_cut = true; }
InCut::~InCut() { thread_in_cut = before_; }
bool in_cut() { return thread_in_cut; }

SegmentOutcome apply_segments(Polyhedron& p, const std::vector<Id>& part,
                              const std::vector<Piece>& pieces, double limit, double tol) {
    const bool trace = switch_on("SEG_TRACE");
    for (Id f : part)
        if (f >= p.faces.size() || !p.faces[f]) return SegmentRefused{"no such face"};
    if (std::none_of(pieces.begin(), pieces.end(), [](const Piece& x) { return x.surface.has_value(); }))
        return SegmentRefused{"nothing simpler fits"};

    const std::vector<std::optional<Id>> kept = kept_faces(p, part, pieces);
    std::vector<Id> changed;
    for (Id f : part)
        if (std::none_of(kept.begin(), kept.end(), [&](const std::optional<Id>& k) { return k == f; }))
            changed.push_back(f);
    bool all_kept = true;
    for (std::size_t k = 0; k < pieces.size(); ++k)
        if (pieces[k].surface && !kept[k]) all_kept = false;
    if (all_kept) return SegmentRefused{"nothing simpler fits"};

    Apply a{p, pieces, limit, tol, trace, {}, {}, {}};
    const auto index_pieces = [&] {
        return TriIndex::of_lists(pieces.size(),
                                  [&](std::size_t k) -> const std::vector<Id>& { return pieces[k].tris; });
    };
    // A single piece cuts no face: each changed face stays whole, and whether
    // the piece holds only part of it is read off the piece's index, which
    // the steps after the cuts need as well. That spares copying a large
    // face's share of the piece only to find it uncut.
    std::optional<TriIndex> one_piece;
    if (pieces.size() == 1) one_piece = index_pieces();
    std::vector<bool> inside;  // by work face, whether the single piece holds all its triangles
    std::vector<Id> stays;
    for (Id c : changed) {
        if (one_piece) {
            bool in = false, out = false;
            for (Id t : p.tris[c]) {
                (one_piece->of(t) == 0 ? in : out) = true;
                if (in && out) break;
            }
            const FaceCut done = uncut_face(p, c, in && out, trace);
            for (Id f : done.parts) {
                a.add_work(f);
                inside.push_back(!out);
            }
            stays.insert(stays.end(), done.stays.begin(), done.stays.end());
            continue;
        }
        std::vector<std::vector<Id>> shares;
        {
            const std::vector<Id>& own = p.tris[c];
            const TriBits in_c(own);
            for (const Piece& piece : pieces) {
                std::vector<Id> share;
                // A large face's share is most of it: room for it up front
                // spares the copies of growing.
                if (own.size() >= kReserveShare) share.reserve(std::min(own.size(), piece.tris.size()));
                for (Id t : piece.tris)
                    if (in_c.contains(t)) share.push_back(t);
                if (!share.empty()) shares.push_back(std::move(share));
            }
        }
        for (std::vector<Id>& share : shares)
            if (share.size() < share.capacity() / 4 * 3) share.shrink_to_fit();
        auto cut = cut_face_along(p, c, shares, 2 * tol, trace);
        if (auto* reason = std::get_if<std::string>(&cut)) {
            a.say(*reason);
            a.restore();
            return SegmentRefused{std::move(*reason)};
        }
        const FaceCut& done = std::get<FaceCut>(cut);
        for (Id f : done.parts) a.add_work(f);
        stays.insert(stays.end(), done.stays.begin(), done.stays.end());
    }

    // Unless built for a single piece, built after the cuts, which do not
    // need it: it covers every piece.
    TriIndex piece_of = one_piece ? std::move(*one_piece) : index_pieces();
    // Stays taken out of the index can leave a face that the single piece
    // held whole no longer held: then every face is asked again.
    if (!stays.empty() || inside.size() != a.work.size()) inside.clear();
    for (Id t : stays) piece_of.erase(t);
    stays = {};

    const PieceSets sets{piece_of, piece_of.counts(pieces.size())};

    for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (!pieces[k].surface || kept[k]) continue;
        for (std::size_t i = 0; i < a.work.size(); ++i) {
            const Id f = a.work[i];
            if (!p.faces[f]) continue;
            const auto& tris = p.tris[f];
            const auto held = [&] {
                if (!inside.empty()) return static_cast<bool>(inside[i]);
                return all_in_piece(sets, k, tris);
            };
            const bool whole = tris.empty() || (!sets.empty(k) && held());
            if (whole) face_mut(p, f).surface = *pieces[k].surface;
        }
    }

    a.snap_nodes();

    Applied applied{std::vector<Id>(pieces.size(), kNoFace), 0};
    if (auto dropped = a.force_pieces(kept, sets, changed, applied)) return std::move(*dropped);

    if (!bad_edges(p.faces).empty() && closed_at_begin(p)) {
        a.say("the pieces would not close");
        a.restore();
        return SegmentRefused{"the pieces would not close"};
    }
    if (!in_cut()) {
        RecognitionResult unused;
        merge_same_surface(p, tol, unused);
    }
    return applied;
}

}  // namespace qel::facet
