// Candidate consolidation, driven from the calling thread in a fixed order:
// spindle tori absorb touching spheres, tiny rounds are taken, inward flags
// are voted (a large candidate's votes counted on the workers), leftover
// rounds join a touching candidate, and the candidates grow.
#include "qel/facet/torus/consolidation.hpp"

#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include "qel/core/fault.hpp"
#include "qel/facet/parallel/parallel.hpp"
#include "qel/facet/rewrite/provider.hpp"
#include "qel/facet/torus/candidate_growth.hpp"

namespace qel::facet {

namespace {

using step::Vec3;

constexpr std::size_t kTinyFacets = 8;
constexpr double kTinyLength = 6;      // in tol
constexpr double kMergeAxisCos = 0.999999;
constexpr double kCentroidTol = 10;    // in tol
constexpr std::size_t kVoteStretch = 65536;  // faces counted per stretch; fewer stay on the calling thread

std::vector<Vec3> vertices_of(const Provider& provider, const std::vector<Id>& faces) {
    std::vector<Vec3> points;
    for (const Id f : faces) {
        const ProviderFace& face = provider_face(provider, f);
        points.insert(points.end(), face.vertices.begin(), face.vertices.end());
    }
    return points;
}

template <class Set>
bool touches(const Provider& provider, const std::vector<Id>& faces, const Set& target) {
    for (const Id f : faces) {
        (void)provider_face(provider, f);
        for (const Id n : qel::at(provider.neighbours, f))
            if (target.contains(n))
                return true;
    }
    return false;
}

// Step 1: one pass; true when some spindle torus absorbed a sphere.
bool absorb_spheres_pass(TorusRunState& s) {
    bool changed = false;
    for (TorusCandidate& t : s.tori) {
        auto* torus = std::get_if<TorusForm>(&t);
        if (!torus || !(torus->minor > torus->major) || torus->faces.empty())
            continue;
        const IdHashSet own(torus->faces.begin(), torus->faces.end());
        for (auto it = s.spheres.begin(); it != s.spheres.end(); ++it) {
            const std::vector<Id>& faces = candidate_faces(*it);
            const bool fits = !faces.empty() && max_deviation(t, vertices_of(s.provider, faces)) <= s.tol;
            if (!fits || !touches(s.provider, faces, own))
                continue;
            const auto* sphere = std::get_if<SphereForm>(&*it);
            if (!sphere)
                fault("internal error: entered unreachable code");
            torus->faces.insert(torus->faces.end(), sphere->faces.begin(), sphere->faces.end());
            torus->rounds.insert(torus->rounds.end(), sphere->rounds.begin(), sphere->rounds.end());
            s.spheres.erase(it);
            changed = true;
            break;
        }
    }
    return changed;
}

// The faces of one candidate as a set: a flag per facet slot for a candidate
// that holds a fair share of them (a torus runs to a million facets, whose
// hash nodes took longer to make than the whole search over them), else a
// hash set, so that many small candidates do not cost a table each.
class CandidateFaces {
public:
    CandidateFaces(const std::vector<Id>& faces, std::size_t slots) {
        if (faces.size() * kFlagsShare >= slots)
            flags_.emplace(slots);
        else
            hashed_.emplace();
        add(faces);
    }
    bool contains(Id f) const { return flags_ ? flags_->contains(f) : hashed_->contains(f); }
    void add(const std::vector<Id>& faces) {
        if (flags_)
            for (const Id f : faces) flags_->insert(f);
        else
            hashed_->insert(faces.begin(), faces.end());
    }

private:
    static constexpr std::size_t kFlagsShare = 32;  // flags from one facet in this many slots
    std::optional<FacetMask> flags_;
    std::optional<IdHashSet> hashed_;
};

// The faces of each candidate as a set, made when a round first asks
// whether it touches the candidate and kept up as the candidate absorbs
// rounds: a set made afresh for every round cost the candidate's size each
// time, and a large torus meets thousands of rounds.
class OwnFaces {
public:
    OwnFaces(std::size_t candidates, std::size_t slots) : sets_(candidates), slots_(slots) {}
    const CandidateFaces& of(std::size_t k, const TorusCandidate& c) {
        std::optional<CandidateFaces>& set = qel::at(sets_, k);
        if (!set)
            set.emplace(candidate_faces(c), slots_);
        return *set;
    }
    void add(std::size_t k, const std::vector<Id>& faces) {
        if (std::optional<CandidateFaces>& set = qel::at(sets_, k))
            set->add(faces);
    }

private:
    std::vector<std::optional<CandidateFaces>> sets_;
    std::size_t slots_;
};

// Step 4: whether candidate k (number `at` of its list, whose face sets are
// `own`) absorbs round o.
bool absorbs(TorusRunState& s, TorusCandidate& k, std::size_t at, OwnFaces& own, Id o, std::span<const Vec3> points) {
    const Shape& round = qel::at(s.rounds, o);
    bool coaxial = false;
    double radius = 0;
    if (const auto* t = std::get_if<TorusForm>(&k)) {
        radius = t->minor;
        coaxial = std::fabs(step::dot(round.axis, t->axis)) > kMergeAxisCos &&
                  step::norm(step::cross(step::sub(round.centre, t->centre), t->axis)) <= s.tol;
    } else {
        radius = std::get<SphereForm>(k).r;
    }
    if (!coaxial && !(std::min(radius, round.r) >= 0.5 * std::max(radius, round.r)))
        return false;
    const std::vector<Id>& faces = candidate_faces(k);
    if (faces.empty() || round.facets.empty())
        return false;
    if (!touches(s.provider, round.facets, own.of(at, k)))
        return false;
    std::vector<Vec3> centroids;
    for (const Id f : round.facets)
        centroids.push_back(provider_face(s.provider, f).centroid);
    if (!(max_deviation(k, centroids) <= kCentroidTol * s.tol))
        return false;
    const double dev = max_deviation(k, points);
    if (!(dev <= s.tol))
        return false;
    std::visit(
        [&](auto& c) {
            c.faces.insert(c.faces.end(), round.facets.begin(), round.facets.end());
            c.rounds.push_back(o);
            if (!std::isnan(dev))
                c.dev = std::max(c.dev, dev);
        },
        k);
    own.add(at, round.facets);
    s.taken.insert(o);
    return true;
}

bool absorb_rounds_pass(TorusRunState& s, OwnFaces& tori_own, OwnFaces& spheres_own) {
    bool changed = false;
    for (Id o = 0; o < s.rounds.size(); ++o) {
        if (s.taken.contains(o) || qel::at(s.graphs.straight, o))
            continue;
        const auto points = torus_candidate_step(s.provider, s.rounds, RoundKey{o});
        bool done = false;
        for (std::size_t k = 0; k < s.tori.size() && !done; ++k)
            done = absorbs(s, s.tori[k], k, tori_own, o, points);
        for (std::size_t k = 0; k < s.spheres.size() && !done; ++k)
            done = absorbs(s, s.spheres[k], k, spheres_own, o, points);
        changed = changed || done;
    }
    return changed;
}

}  // namespace

bool inward_vote(const Provider& provider, const TorusCandidate& candidate) {
    // Each facet votes on its own and the votes are whole numbers, so a large
    // candidate counts them in stretches on the workers.
    const std::vector<Id>& faces = candidate_faces(candidate);
    const auto count = [&](std::size_t from, std::size_t to) {
        long vote = 0;
        for (std::size_t k = from; k < to; ++k) {
            const ProviderFace& face = provider_face(provider, faces[k]);
            Vec3 v{};
            if (const auto* t = std::get_if<TorusForm>(&candidate)) {
                const Vec3 d = step::sub(face.centroid, t->centre);
                const Vec3 q = step::sub(d, step::scale(t->axis, step::dot(d, t->axis)));
                const double len = step::norm(q);
                const Vec3 u = len == 0 ? Vec3{0, 0, 0} : step::scale(q, 1 / len);
                v = step::sub(face.centroid, step::add(t->centre, step::scale(u, t->major)));
            } else {
                v = step::sub(face.centroid, std::get<SphereForm>(candidate).centre);
            }
            vote += step::dot(v, face.normal) >= 0 ? 1 : -1;
        }
        return vote;
    };
    long vote = 0;
    for (const long part : parallel_stretches(faces.size(), kVoteStretch, count)) vote += part;
    return vote < 0;
}

ConsolidatedCandidates consolidate_candidates(TorusRunState& s) {
    while (absorb_spheres_pass(s)) {
    }
    for (Id o = 0; o < s.rounds.size(); ++o) {
        const Shape& round = s.rounds[o];
        if (!s.taken.contains(o) && round.facets.size() <= kTinyFacets && round.len <= kTinyLength * s.tol)
            s.taken.insert(o);
    }
    for (auto* list : {&s.tori, &s.spheres})
        for (TorusCandidate& c : *list) {
            const bool inward = inward_vote(s.provider, c);
            std::visit([&](auto& k) { k.inward = inward; }, c);
        }
    const std::size_t slots = s.provider.faces.size();
    OwnFaces tori_own(s.tori.size(), slots), spheres_own(s.spheres.size(), slots);
    while (absorb_rounds_pass(s, tori_own, spheres_own)) {
    }

    ConsolidatedCandidates out;
    UntakenRounds untaken = untaken_rounds(s.rounds, s.taken);
    while (std::optional<Shape> r = untaken.next())
        out.rounds.push_back(std::move(*r));
    FacetOwners positions;
    for (Id i = 0; i < out.rounds.size(); ++i)
        for (const Id f : out.rounds[i].facets)
            positions.set(f, i);
    FacetMask claimed(slots);
    for (const auto* list : {&s.tori, &s.spheres})
        for (const TorusCandidate& c : *list)
            for (const Id f : candidate_faces(c)) claimed.insert(f);
    GrowthContext growth{s.provider, out.rounds, positions, claimed, s.tol};
    for (const TorusCandidate& c : s.tori)
        for (TorusCandidate& piece : grow_and_split_candidate(c, growth))
            out.tori.push_back(std::move(piece));
    for (const TorusCandidate& c : s.spheres)
        for (TorusCandidate& piece : grow_and_split_candidate(c, growth))
            out.spheres.push_back(std::move(piece));
    return out;
}

}  // namespace qel::facet
