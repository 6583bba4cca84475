/*
 * Gathers the plane faces of a polyhedron into a compact table of normals, areas, centroids and
 * vertex points, with lists of which plane faces share an edge, and answers shape questions from
 * it. An EdgeUseTable is built first, grouping face uses by edge; build_provider then fills the
 * entries on the workers and derives the neighbour lists from that table. Entries don't own their
 * points but view one shared array, so whatever moves that array must rebase the views. Neighbours
 * and edge uses lie in flat arrays cut up by start offsets. The checks at the end read these
 * tables and change nothing.
 */
#include "qel/facet/rewrite/provider.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <unordered_map>

#include "polyhedron/ids.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/large_arrays.hpp"
#include "qel/core/numerics.hpp"
#include "qel/facet/geometry/step_face_validity.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/polyhedron_queries.hpp"

namespace qel::facet {

using namespace qel::step;

namespace {

// Compared with dot products of unit normals: a larger dot means the faces are less than 30
// degrees apart.
constexpr double cos30 = 0.8660254037844387;
// Marks an edge that has no record in the EdgeUseTable yet.
constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

constexpr std::size_t kEntryStretch = 16384;  // face slots per stretch when the plane entries are built on the workers

// Fills `entry` for plane face `f`, its vertex points written to `points` from
// `at` on (the caller sized the array and gave each face its place).
void fill_plane_entry(const Polyhedron& p, Id f, const Face& face, const Plane& plane, ProviderFace& entry,
                      std::vector<Vec3>& points, std::size_t at) {
    entry.face = f;
    entry.normal = plane.normal;
    // Starts below any real area so that the first loop measured replaces it.
    entry.area = std::numeric_limits<double>::lowest();
    const std::size_t first = at;
    for (const Loop& loop : face.loops) {
        // Each loop is measured by itself and the largest area wins; holes are not subtracted. An
        // outer loop of 10 with a hole of 2 gives 10.
        const std::size_t start = at;
        for (const EdgeUse& use : loop) points[at++] = qel::at(p.vertices, use_start_node(p.edges, use));
        const double area = newell_area(std::span<const Vec3>(points).subspan(start, at - start)).area;
        // A NaN area leaves the running maximum alone.
        if (area > entry.area) entry.area = area;
    }
    entry.vertices = std::span<const Vec3>(points).subspan(first, at - first);
    // The centroid is the plain mean of the vertices of all loops, not weighted by area, so a
    // densely divided side pulls it closer.
    Vec3 sum{0, 0, 0};
    for (const Vec3& v : entry.vertices) sum = add(sum, v);
    entry.centroid = scale(sum, 1.0 / static_cast<double>(entry.vertices.size()));
}

}  // namespace

// The index wraps at the last step to close the loop: with 4 points, j = 4 adds the side from
// point 3 back to point 0. No points, or a single one, give 0.
double perimeter(std::span<const Vec3> pts) {
    double len = 0;
    for (std::size_t j = 1; j <= pts.size(); ++j) len += norm(sub(pts[j % pts.size()], pts[j - 1]));
    return len;
}

// Up to 16 vertices always pass and more than 64 never do. Between them the area over the squared
// perimeter decides: a 10 x 0.5 outline gives 5 / 441, about 0.011, and passes, while a square
// gives 0.0625 and fails. A zero perimeter fails before the division.
bool thin_facet(const ProviderFace& x) {
    const std::size_t n = x.vertices.size();
    if (n <= 16) return true;
    if (n > 64) return false;
    const double per = perimeter(x.vertices);
    return per > 0 && x.area / (per * per) < 0.02;
}

// The Newell vector of a flat loop is twice as long as the loop's area, so a unit square has
// length 2 and area 1. A zero vector has no direction to normalise and yields the default result.
NewellArea newell_area(std::span<const Vec3> points) {
    const Vec3 n = newell_vector(points);
    const double len2 = dot(n, n);
    if (len2 == 0) return {};
    const double len = std::sqrt(len2);
    return {scale(n, 1 / len), len / 2};
}

ProviderFaces::ProviderFaces(const ProviderFaces& other)
    : slot_(other.slot_), entries_(other.entries_), points_(other.points_) {
    // The copied entries still view the other object's points; they must be moved onto this
    // object's own array.
    rebase(other.points_.data());
}

ProviderFaces& ProviderFaces::operator=(const ProviderFaces& other) {
    if (this != &other) {
        slot_ = other.slot_;
        entries_ = other.entries_;
        points_ = other.points_;
        rebase(other.points_.data());
    }
    return *this;
}

// Keeps each view's offset and swaps the array under it: a view 12 points past `from` ends up 12
// points past points_.data(). `from` must be the start of the array the views point into at the
// time of the call.
void ProviderFaces::rebase(const Vec3* from) {
    for (ProviderFace& e : entries_)
        if (!e.vertices.empty()) e.vertices = {points_.data() + (e.vertices.data() - from), e.vertices.size()};
}

void ProviderFaces::push_back(const ProviderFace& entry) {
    if (slot_.size() >= kNone || entries_.size() >= kNone) fault("provider beyond 32-bit face ids");
    if (points_.capacity() - points_.size() < entry.vertices.size()) {
        // Grow into a new array while the old one still backs the views.
        std::vector<Vec3> grown;
        // At least doubling keeps repeated appends cheap: with capacity 100, 90 points held and 20
        // coming, room is made for 200. The reserve comes before the assign so that the later
        // insert can't reallocate and strand the views.
        grown.reserve(std::max(2 * points_.capacity(), points_.size() + entry.vertices.size()));
        grown.assign(points_.begin(), points_.end());
        const Vec3* from = points_.data();
        points_.swap(grown);
        rebase(from);
    }
    const std::size_t first = points_.size();
    points_.insert(points_.end(), entry.vertices.begin(), entry.vertices.end());
    ProviderFace copy = entry;
    copy.vertices = std::span<const Vec3>(points_).subspan(first);
    // The slot takes the index the entry is about to get, so this must come before the entry is
    // appended. The face is filed under the next free slot, whatever entry.face holds.
    slot_.push_back(static_cast<std::uint32_t>(entries_.size()));
    entries_.push_back(copy);
}

// Added slots have no entry. Shrinking drops slots only; entries and points stay in their arrays.
void ProviderFaces::resize(std::size_t slots) {
    if (slots >= kNone) fault("provider beyond 32-bit face ids");
    slot_.resize(slots, kNone);
}

// Only the slot is cleared. The entry and its points stay in place, so the indices and views of
// the other faces remain valid.
void ProviderFaces::reset(Id f) { qel::at(slot_, f) = kNone; }

// Entries hold read-only views, so a writable one is made from the same offset into points_.
// Writing through it doesn't update the entry's normal, area or centroid.
std::span<Vec3> ProviderFaces::edit_vertices(Id f) {
    const ProviderFace* e = (*this)[f];
    if (!e) fault("provider face");
    if (e->vertices.empty()) return {};
    return {points_.data() + (e->vertices.data() - points_.data()), e->vertices.size()};
}

// List f runs from first_[f] to first_[f + 1], which takes one offset more than there are lists:
// {3,5}, {}, {2} are stored as ids 3,5,2 with offsets 0,2,2,3.
ProviderNeighbours::ProviderNeighbours(const std::vector<std::vector<Id>>& lists) {
    first_.reserve(lists.size() + 1);
    for (const std::vector<Id>& list : lists) push_back(list);
}

std::span<const std::uint32_t> ProviderNeighbours::at(Id f) const {
    if (f >= size()) throw std::out_of_range("provider neighbours");
    return (*this)[f];
}

namespace {

std::uint32_t neighbour_id(Id g) {
    if (g >= 0xFFFFFFFFu) fault("provider beyond 32-bit face ids");
    return static_cast<std::uint32_t>(g);
}

}  // namespace

void ProviderNeighbours::push_back(std::span<const Id> list) {
    // The leading 0 is the start of the first list; without it the offsets would be one short.
    if (first_.empty()) first_.push_back(0);
    if (ids_.size() + list.size() >= 0xFFFFFFFFu) fault("provider beyond 32-bit neighbour offsets");
    for (const Id g : list) ids_.push_back(neighbour_id(g));
    first_.push_back(static_cast<std::uint32_t>(ids_.size()));
}

// The new id goes to the end of f's list, and every later offset moves up by one. On offsets
// 0,2,2,3, adding to list 0 gives 0,3,3,4. All ids behind the place are shifted, so the cost grows
// with the table.
void ProviderNeighbours::add(Id f, Id g) {
    if (f >= size()) fault("index out of range");
    if (ids_.size() + 1 >= 0xFFFFFFFFu) fault("provider beyond 32-bit neighbour offsets");
    ids_.insert(ids_.begin() + first_[f + 1], neighbour_id(g));
    for (std::size_t i = f + 1; i < first_.size(); ++i) ++first_[i];
}

void ProviderNeighbours::assign(Id f, std::span<const Id> list) {
    if (f >= size()) fault("index out of range");
    const std::uint32_t old = first_[f + 1] - first_[f];
    if (ids_.size() - old + list.size() >= 0xFFFFFFFFu) fault("provider beyond 32-bit neighbour offsets");
    // The ids are converted before the old list is erased, so an id out of range is caught while
    // the stored lists are still whole.
    std::vector<std::uint32_t> ids;
    ids.reserve(list.size());
    for (const Id g : list) ids.push_back(neighbour_id(g));
    ids_.erase(ids_.begin() + first_[f], ids_.begin() + first_[f + 1]);
    ids_.insert(ids_.begin() + first_[f], ids.begin(), ids.end());
    const std::uint32_t now = static_cast<std::uint32_t>(list.size());
    // Offsets after f include the old list's length, so subtracting first can't wrap below zero.
    // Replacing 2 ids by 1 turns an offset of 5 into 4.
    for (std::size_t i = f + 1; i < first_.size(); ++i) first_[i] = first_[i] - old + now;
}

// The edge table lives only for this call; a caller that needs it afterwards builds it and uses
// the other overload.
Provider build_provider(const Polyhedron& p) { return build_provider(p, EdgeUseTable(p)); }

Provider build_provider(const Polyhedron& p, const EdgeUseTable& incidence) {
    Provider out;
    const std::size_t slots = p.faces.size();
    // Face ids go into 32-bit slots and neighbour lists, with one value kept as "none".
    if (slots >= ProviderFaces::kNone) fault("provider beyond 32-bit face ids");
    // A model runs to millions of faces, so the entries are built on the
    // workers: each stretch of slots counts its plane faces and their points,
    // the counts of the stretches before give each stretch its places, and
    // each stretch then writes its entries, ids and points there, in slot
    // order as one scan would.
    const auto plane_of = [&](Id f) -> const Plane* {
        // Null for a removed face as well as for a face on another surface; both passes below must
        // skip exactly the same slots.
        const auto& slot = p.faces[f];
        return slot ? std::get_if<Plane>(&slot->surface) : nullptr;
    };
    struct Count {
        std::size_t planes = 0, points = 0;
    };
    const std::vector<Count> counts = parallel_stretches(slots, kEntryStretch, [&](std::size_t from, std::size_t to) {
        Count c;
        for (Id f = from; f < to; ++f)
            if (plane_of(f)) {
                ++c.planes;
                for (const Loop& loop : p.faces[f]->loops) c.points += loop.size();
            }
        return c;
    });
    // Running totals: stretches with 3, 0 and 2 planes give 0, 3, 3, 5, so the third starts at
    // entry 3 and the last value is the full size.
    std::vector<Count> before(counts.size() + 1);
    for (std::size_t k = 0; k < counts.size(); ++k)
        before[k + 1] = {before[k].planes + counts[k].planes, before[k].points + counts[k].points};
    // Every array gets its final size before the workers write. They fill separate places without
    // locks, and the entries view points_, so growth during the pass would break both.
    ProviderFaces& faces = out.faces;
    faces.slot_.assign(slots, ProviderFaces::kNone);
    reserve_to_fill(faces.entries_, before.back().planes);
    faces.entries_.resize(before.back().planes);
    reserve_to_fill(faces.points_, before.back().points);
    faces.points_.resize(before.back().points);
    out.ids.resize(before.back().planes);
    parallel_stretches(slots, kEntryStretch, [&](std::size_t from, std::size_t to) {
        // The stretch number comes from its first slot, so both passes must use the same stretch
        // length.
        const Count& place = before[from / kEntryStretch];
        std::size_t e = place.planes, at = place.points;
        for (Id f = from; f < to; ++f) {
            const Plane* plane = plane_of(f);
            if (!plane) continue;
            faces.slot_[f] = static_cast<std::uint32_t>(e);
            fill_plane_entry(p, f, *p.faces[f], *plane, faces.entries_[e], faces.points_, at);
            at += faces.entries_[e].vertices.size();
            out.ids[e++] = f;
        }
        return true;
    });
    // Two passes over the shared edges: one counts each face's neighbours, the
    // other files them; the counts become the starts of the lists.
    const auto for_each_pair = [&](auto&& visit) {
        // Each pair is visited in both directions, so an edge shared by faces 4 and 7 files 7
        // under 4 and 4 under 7. Faces sharing two edges appear twice in each other's lists, and
        // faces without an entry are left out.
        for (std::size_t r = 0; r < incidence.records(); ++r) {
            const std::span<const FaceUse> uses = incidence.record(r);
            for (const FaceUse& u : uses)
                for (const FaceUse& v : uses)
                    if (u.face != v.face && faces[u.face] && faces[v.face]) visit(u.face, v.face);
        }
    };
    std::vector<std::uint32_t>& first = out.neighbours.first_;
    first.assign(slots + 1, 0);
    std::size_t pairs = 0;
    for_each_pair([&](Id u, Id) {
        // Counted one place up, so that the running sum leaves each list's start at its own index:
        // counts 2, 0, 1 are held as 0,2,0,1 and become 0,2,2,3.
        ++first[u + 1];
        ++pairs;
    });
    // Checked on the wide total before the 32-bit offsets are summed, which could otherwise wrap.
    if (pairs >= 0xFFFFFFFFu) fault("provider beyond 32-bit neighbour offsets");
    for (std::size_t f = 0; f < slots; ++f) first[f + 1] += first[f];
    std::vector<std::uint32_t>& ids = out.neighbours.ids_;
    ids.resize(pairs);
    // Filing moves each start to the end of its list; the starts are then
    // taken back from the list before.
    for_each_pair([&](Id u, Id v) { ids[first[u]++] = static_cast<std::uint32_t>(v); });
    // Runs downwards so that each value is read before it is overwritten: after filing, 2,2,3,3
    // turns back into 0,2,2,3.
    for (std::size_t f = slots; f > 0; --f) first[f] = first[f - 1];
    first[0] = 0;
    return out;
}

EdgeUseTable::EdgeUseTable(const Polyhedron& p) : record_of_(p.edges.size(), none) {
    // Every use of every edge, edges in the order the face scan first meets them:
    // one scan counts the uses of each edge, a second one files them.
    const std::size_t slots = p.faces.size();
    // Edge ids within the edge table are looked up directly; ids beyond it go through a map, so
    // they get records too.
    auto record = [&](Id edge) -> std::size_t& {
        if (edge < record_of_.size()) return record_of_[edge];
        return record_beyond_.try_emplace(edge, none).first->second;
    };
    for (Id f = 0; f < slots; ++f) {
        const auto& slot = p.faces[f];
        if (!slot) continue;
        for (const Loop& loop : slot->loops)
            for (const EdgeUse& u : loop) {
                std::size_t& r = record(u.edge);
                // Records are numbered as edges are first met. Until the scan ends, first_ holds
                // use counts rather than starts.
                if (r == none) {
                    r = first_.size();
                    first_.push_back(0);
                }
                ++first_[r];
            }
    }
    std::size_t total = 0;
    // Turns counts into starts in place: 2, 1, 3 become 0, 2, 3 with a total of 6. The total is
    // then appended as the end of the last record.
    for (std::size_t& n : first_) {
        const std::size_t count = n;
        n = total;
        total += count;
    }
    first_.push_back(total);
    uses_.resize(total);
    // A separate copy of the starts serves as write positions, so first_ stays intact while the
    // uses are filed.
    std::vector<std::size_t> fill(first_.begin(), first_.end() - 1);
    for (Id f = 0; f < slots; ++f) {
        const auto& slot = p.faces[f];
        if (!slot) continue;
        for (const Loop& loop : slot->loops)
            for (const EdgeUse& u : loop) uses_[fill[record(u.edge)]++] = {f, u.forward};
    }
}

// An edge no face uses gives an empty span. The lookup never adds a record, unlike the one in the
// constructor.
std::span<const FaceUse> EdgeUseTable::uses(Id edge) const {
    std::size_t r = none;
    if (edge < record_of_.size()) {
        r = record_of_[edge];
    } else if (const auto it = record_beyond_.find(edge); it != record_beyond_.end()) {
        r = it->second;
    }
    return r == none ? std::span<const FaceUse>{} : record(r);
}

// Asking for a face without an entry, such as a removed or curved one, is a fault, so callers must
// know that the face is a plane in the table.
const ProviderFace& provider_face(const Provider& provider, Id face) {
    const ProviderFace* entry = qel::at(provider.faces, face);
    if (!entry) fault("provider face");
    return *entry;
}

bool sliver_partner(const Provider& provider, Id f, double angle_deg) {
    // The angle is capped at 0.5 degrees. NaN is handled apart because std::min would pass it on
    // and every comparison below would then fail.
    const double angle = std::isnan(angle_deg) ? 0.5 : std::min(angle_deg, 0.5);
    const double c = std::cos(angle * std::numbers::pi / 180);
    const ProviderFace& F = provider_face(provider, f);
    if (!thin_facet(F)) return false;
    for (const Id g : qel::at(provider.neighbours, f)) {
        const ProviderFace& G = provider_face(provider, g);
        const double d = dot(F.normal, G.normal);
        // A partner is tilted by more than the angle but less than 30 degrees, is thin itself, and
        // differs in area by at most a factor of 4: areas 1 and 4 match, 1 and 5 don't.
        if (d < c && d > cos30 && thin_facet(G) && 4 * std::min(F.area, G.area) >= std::max(F.area, G.area)) return true;
    }
    return false;
}

// All the face's triangles must be in the set, and a face without triangles never counts. A face
// with neighbours also needs at least one within 30 degrees of its own normal; one with none
// passes on its triangles alone.
bool face_in_set(const Provider& provider, const TriLists& tris, const std::set<Id>& tri_set, Id f) {
    const auto& list = qel::at(tris, f);
    if (list.empty() || tri_set.empty()) return false;
    for (const Id t : list)
        if (!tri_set.contains(t)) return false;
    const ProviderFace& F = provider_face(provider, f);
    const auto& neighbours = qel::at(provider.neighbours, f);
    if (neighbours.empty()) return true;
    for (const Id g : neighbours)
        if (dot(F.normal, provider_face(provider, g).normal) > cos30) return true;
    return false;
}

namespace {

// The border median check over any incidence: `uses_of(edge)` gives the edge's
// uses, empty when it has none.
// `members` lists the group's faces in ascending order, `in_group(f)` tells whether
// f belongs to it.
template <class Members, class InGroup, class UsesOf>
bool border_median(const Polyhedron& p, const Provider& provider, const Members& members, InGroup in_group,
                   UsesOf uses_of, double row_tol, double tol, bool polygon_flag) {
    // Tested before the flag, so a row tolerance of zero or less refuses even when polygon_flag is
    // set.
    if (row_tol <= 0) return false;
    if (polygon_flag) return true;
    std::vector<double> values;
    for (const Id f : members) {
        const auto& slot = qel::at(p.faces, f);
        if (!slot) continue;
        for (const Loop& loop : slot->loops)
            for (const EdgeUse& u : loop) {
                const std::span<const FaceUse> uses = uses_of(u.edge);
                // Only edges with exactly two uses have a well-defined pair of faces to compare.
                if (uses.size() != 2) continue;
                const Id fp = uses[0].face, fq = uses[1].face;
                if (fq < fp || !in_group(fp) || !in_group(fq)) continue;
                const Edge& e = qel::at(p.edges, u.edge);
                const double len = norm(sub(qel::at(p.vertices, e.a), qel::at(p.vertices, e.b)));
                if (len == 0) continue;
                const ProviderFace& P = provider_face(provider, fp);
                const ProviderFace& Q = provider_face(provider, fq);
                // Smaller area over shared edge length, roughly the width of the narrower face:
                // area 6 on an edge of 3 gives 2. Pairs narrower than tol are skipped.
                const double w = std::min(P.area, Q.area) / len;
                if (tol > w) continue;
                // Rounding can push the dot product of two unit normals just past 1, where acos
                // gives NaN, hence the clamp. An angle of 0.2 with width 2 gives 0.05.
                values.push_back(std::acos(std::clamp(dot(P.normal, Q.normal), -1.0, 1.0)) * w * 0.125);
            }
    }
    const std::optional<double> median = upper_median(values);
    // With no usable edge there is no median and the check fails. For a row tolerance of 0.005 the
    // median must exceed 0.04.
    return median && *median > 8 * row_tol;
}

}  // namespace

bool border_median_check(const Polyhedron& p, const Provider& provider, const FaceSet& group,
                         const EdgeFaces& incidence, double row_tol, double tol, bool polygon_flag) {
    // Adapts the edge map to the shared check; an edge missing from it counts as having no uses
    // and is skipped there.
    const auto uses_of = [&](Id edge) {
        const auto it = incidence.find(edge);
        return it == incidence.end() ? std::span<const FaceUse>{} : std::span<const FaceUse>(it->second);
    };
    const auto in_group = [&](Id f) { return group.contains(f); };
    return border_median(p, provider, group, in_group, uses_of, row_tol, tol, polygon_flag);
}

bool border_median_check(const Polyhedron& p, const Provider& provider, const FaceSet& group,
                         const EdgeUseTable& incidence, double row_tol, double tol, bool polygon_flag) {
    const auto in_group = [&](Id f) { return group.contains(f); };
    const auto uses_of = [&](Id edge) { return incidence.uses(edge); };
    return border_median(p, provider, group, in_group, uses_of, row_tol, tol, polygon_flag);
}

bool border_median_check(const Polyhedron& p, const Provider& provider, std::span<const Id> group,
                         const std::vector<char>& member, const EdgeUseTable& incidence, double row_tol, double tol,
                         bool polygon_flag) {
    // Membership comes from a flag per face id, and ids past its end are outside. `group` and
    // `member` must describe the same faces, since one drives the scan and the other the test.
    const auto in_group = [&](Id f) { return f < member.size() && member[f] != 0; };
    const auto uses_of = [&](Id edge) { return incidence.uses(edge); };
    return border_median(p, provider, group, in_group, uses_of, row_tol, tol, polygon_flag);
}

}  // namespace qel::facet
