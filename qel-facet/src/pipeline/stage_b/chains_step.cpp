/*
 * Takes chains of cylinder and cone links off a queue and rewrites the model with them, one chain
 * at a time. Each attempt is one edit that is built, healed and then committed or rolled back, and
 * the error it returns decides what is tried next: untangle a joint, unify a link, drop a link or
 * split a lone one. Pieces and links worth another try go to the back of the queue as chains of
 * their own, and the rest is recorded as refused. The edge uses, node edges, vertex table and arc
 * list are shared by the attempts, so each attempt has to leave them fit for the next.
 */
#include "qel/facet/pipeline/stage_b/chains_step.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "qel/core/env.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/chains/build_chains.hpp"
#include "qel/facet/chains/face_pieces.hpp"
#include "qel/facet/pipeline/checkpoint.hpp"
#include "qel/facet/pipeline/stage_b/link_repairs.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/checks.hpp"
#include "qel/facet/rewrite/healing.hpp"

namespace qel::facet {
namespace {

// These texts are compared with the messages of failed attempts to choose the retry. If the
// wording differs on either side, the match fails silently and that retry is no longer taken.
const std::string kSideEdges = "side edges do not chain";
const std::string kPinched = "loop pinched at a node";
const std::string kSweep = "sector sweep changed too much";
const std::string kManifold = "result not manifold";
const std::string kPolygonEnd = "polygon end does not reach the other corner";

// The link count is the current one, while min is fixed when the chain leaves the queue, so it
// still ties a chain's trace lines together after links are dropped.
std::string head(const Chain& chain, Id min) {
    return "chain links=" + std::to_string(chain.links.size()) + " min=" + std::to_string(min) + " -> ";
}

std::string bracket(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
    return out + "]";
}

std::string counts(const std::vector<Shape>& links) {
    std::vector<std::string> items;
    for (const Shape& s : links) items.push_back(std::to_string(s.facets.size()));
    return bracket(items);
}

// The mean node position of the link's live faces, x 10, one decimal.
std::string centroid_text(const Polyhedron& model, const Shape& link) {
    // Floating-point sums depend on their order; sorting the ids makes the text independent of the
    // order of the link's facets.
    std::vector<Id> ids = link.facets;
    std::sort(ids.begin(), ids.end());
    step::Vec3 sum{0, 0, 0};
    std::size_t n = 0;
    for (const Id f : ids)
        for (const Id v : face_nodes(model, f)) {
            // A node shared by several faces is added once for each of them, so the mean leans
            // towards nodes where many faces meet.
            sum = step::add(sum, model.vertices[v]);
            ++n;
        }
    const step::Vec3 mean = n ? step::divide(sum, static_cast<double>(n)) : step::Vec3{0, 0, 0};
    std::vector<std::string> items;
    // A mean coordinate of 1.234 gives round(123.4) / 10 = 12.3.
    for (const double c : mean) items.push_back(real_text(std::round(c * 100) / 10));
    return bracket(items);
}

// The vertex table as the last chain left it, for the next chain's trial edit
// to begin from instead of copying the whole table: a chain's edit moves the
// nodes its build lists and adds nodes at the end, and healing moves none.
class KeptPositions {
public:
    // The kept table is handed out again only while this object is its sole owner. If another
    // holder still has it, a fresh copy of the model's vertices is made, so the two cannot disturb
    // each other.
    std::shared_ptr<Points> table(const Polyhedron& model) {
        if (!kept_ || kept_.use_count() != 1) kept_ = std::make_shared<Points>(model.vertices);
        return kept_;
    }
    // After a commit: the written nodes and the added ones are brought up to date.
    void committed(const Polyhedron& model, const std::vector<Id>& written) {
        // A table that is still shared must not be changed in place, and one longer than the
        // model's cannot be mended by appending. Dropping it is enough, since the next call of
        // table() copies the vertices anew.
        if (!kept_ || kept_.use_count() != 1 || model.vertices.size() < kept_->size()) {
            kept_.reset();
            return;
        }
        Points& kept = *kept_;
        // Only nodes inside the old size are overwritten; the rest come with the append below.
        // With 100 kept positions, 104 in the model and nodes 7 and 102 written, 7 is overwritten
        // here and 102 arrives with 100 to 103.
        for (const Id v : written)
            if (v < kept.size()) kept[v] = model.vertices[v];
        kept.insert(kept.end(), model.vertices.begin() + static_cast<std::ptrdiff_t>(kept.size()),
                    model.vertices.end());
    }

private:
    std::shared_ptr<Points> kept_;
};

// One attempt: begin, build (with the side-edge and pinch retries), heal,
// then commit or roll back. Empty on success. `arcs` lists the model's arc
// edges, kept up to date across the attempts so that the check of each edit
// reads the caps it touches only where they use an arc. `guesses` name the
// loop of a large cap that a chain's ring replaces; a guess gone stale costs
// only a read of the cap.
std::optional<ChainError> attempt(ChainStepContext& c, const Chain& chain, const std::set<Id>& unify,
                                  const FaceSet& chain_facets, NodeEdges& nodes, KeptPositions& kept,
                                  std::vector<Id>& arcs, const LoopGuesses& guesses) {
    // The edit is opened once for the whole attempt: retried builds run inside it, and a single
    // commit or rollback ends it.
    begin(c.model, kept.table(c.model));
    std::vector<Id> written;
    // args.unify is a copy of the caller's set, so links that the side-edge retry adds are
    // forgotten when the attempt ends.
    ChainArgs args{chain.links, c.tol, c.tol2, chain.joints, unify, {}, nullptr, &nodes, &written, &guesses};
    // With flag 0x40, which chains_step calls light, chain_faces stays null.
    if ((c.flags & 0x40) == 0) args.chain_faces = &chain_facets;
    bool pinch_retry = true;
    std::optional<ChainError> pinch_error, stands;
    // A count as result means the build succeeded. The loop ends because a link is unified at most
    // once and the pinch retry is spent once: 3 links allow at most 3 + 1 retries.
    for (;;) {
        auto built = build_chains(c.model, c.edge_faces, args);
        if (std::holds_alternative<std::size_t>(built)) break;
        ChainError error = std::get<ChainError>(std::move(built));
        if (error.message == kSideEdges && error.link && !args.unify.contains(*error.link)) {
            args.unify.insert(*error.link);
            continue;
        }
        if (error.message == kPinched && error.link && pinch_retry) {
            args.pinched.insert(*error.link);
            pinch_error = error;
            pinch_retry = false;
            continue;
        }
        // Once a pinch retry has been made, the pinch error is the one reported, whatever the
        // later build complained of. The caller therefore acts on the pinched link and can split
        // it.
        stands = pinch_error ? *pinch_error : std::move(error);
        break;
    }
    if (!stands) {
        // Regions are listed in link order, so the region named by a healing failure can be passed
        // on as the link to unify or drop.
        std::vector<std::vector<Id>> regions;
        for (const Shape& s : chain.links) regions.push_back(s.facets);
        if (const RewriteResult healed = heal_rewrite(c.model, c.edge_faces, {}, c.bad, regions, c.tol, &written, &arcs))
            stands = ChainError{healed->region, healed->message};
    }
    // Whichever way the edit ends, the edges it added or changed are listed
    // at their present nodes: a rollback leaves listings that readers drop.
    nodes.note_edit(c.model);
    if (!stands) {
        arcs = arc_edges_now(c.model, arcs);
        commit(c.model);
        kept.committed(c.model, written);
    } else {
        // This must be gathered before the rollback: afterwards the faces have their old loops
        // back, and edges brought in by the edit could not be found through them.
        ChangedFaces changed = changed_faces(c.model);
        // The edges the changed faces use now (new edges included) lose their uses.
        for (const Id f : changed.faces)
            if (f < c.model.faces.size() && c.model.faces[f])
                for (const auto& loop : c.model.faces[f]->loops)
                    for (const auto& use : loop) changed.edges.push_back(use.edge);
        rollback(c.model);
        // Runs after the rollback so that the uses are rebuilt from the restored faces.
        refresh_edge_faces(c.model.faces, c.edge_faces, changed.faces, std::move(changed.edges));
    }
    check_edge_faces(c.model, c.edge_faces);
    return stands;
}

// Takes link p out of the chain, its joints and the unify set, renumbering the rest.
void remove_link(Chain& chain, std::set<Id>& unify, Id p) {
    chain.links.erase(chain.links.begin() + static_cast<std::ptrdiff_t>(p));
    // Joints of p must go before the renumbering. With p = 1, the joints (0,1), (1,2) and (2,3)
    // leave only (2,3), which becomes (1,2); renumbered first, that one would be taken for a joint
    // of p and lost.
    std::erase_if(chain.joints, [p](const auto& j) { return j.first == p || j.second == p; });
    for (auto& [a, b] : chain.joints) {
        if (a > p) --a;
        if (b > p) --b;
    }
    // The elements of a set cannot be changed in place, so a new one is filled: taking out link 1
    // turns {1, 3} into {2}.
    std::set<Id> renumbered;
    for (const Id u : unify)
        if (u != p) renumbered.insert(u > p ? u - 1 : u);
    unify = std::move(renumbered);
}

// Adds count refusals but a single message, so the two totals can differ. The triangles matter
// later: apply_freeform builds its rejected set from blend_tris and looks for leftover faces with
// it.
void record_refusal(ChainStepContext& c, const std::string& message, std::uint64_t count,
                    const std::vector<Id>& faces) {
    c.result.refused += count;
    c.result.messages.push_back(message);
    const std::vector<Id> tris = sorted_union(c.model.tris, faces);
    c.result.blend_tris.insert(c.result.blend_tris.end(), tris.begin(), tris.end());
}

}  // namespace

void chains_step(ChainStepContext& c, std::vector<Chain> chains) {
    // A light run still untangles joints and drops links, but it does not unify links, retry a
    // dropped link alone, split links or cut away pinch facets.
    const bool light = (c.flags & 0x40) != 0;
    // Collected before the queue runs, so it also covers the facets of chains whose turn has not
    // come yet.
    FaceSet chain_facets;
    for (const Chain& chain : chains)
        for (const Shape& s : chain.links) chain_facets.insert(s.facets.begin(), s.facets.end());
    std::deque<Chain> queue(std::make_move_iterator(chains.begin()), std::make_move_iterator(chains.end()));
    const bool trace = switch_on("QF_TRACE");
    NodeEdges nodes(c.model);
    KeptPositions kept;
    std::vector<Id> arcs = arc_edges(c.model);
    const LoopGuesses guesses = queue.empty() ? LoopGuesses{} : loop_guesses(c.model);

    while (!queue.empty()) {
        Chain chain = std::move(queue.front());
        queue.pop_front();
        // Links without facets go first, with their joints.
        for (;;) {
            const auto empty = std::find_if(chain.links.begin(), chain.links.end(),
                                            [](const Shape& s) { return s.facets.empty(); });
            if (empty == chain.links.end()) break;
            std::set<Id> none;
            remove_link(chain, none, static_cast<Id>(empty - chain.links.begin()));
        }
        // A chain whose links all lacked facets is passed over without counting as refused.
        if (chain.links.empty()) continue;
        Id min = ~Id{0};
        for (const Shape& s : chain.links)
            for (const Id f : s.facets) min = std::min(min, f);
        // Links unified for this chain stay so across its attempts; the next chain starts with an
        // empty set.
        std::set<Id> unify;

        // Before each continue below, the chain has lost joints or a link, or one more link has
        // been unified. No attempt is repeated unchanged, and the loop ends.
        for (;;) {
            const std::optional<ChainError> error = attempt(c, chain, unify, chain_facets, nodes, kept, arcs, guesses);
            if (!error) {
                for (const Shape& s : chain.links) ++(s.is_cone() ? c.result.cones : c.result.cylinders);
                if (trace) {
                    std::uint64_t live = 0;
                    for (const auto& f : c.model.faces) live += f ? 1 : 0;
                    trace_out(head(chain, min) + "ok faces " + std::to_string(live));
                }
                feature_checkpoint(c.model, c.tol, "chain min=" + std::to_string(min));
                break;
            }
            const std::string& text = error->message;
            const std::string why = " (" + text + "), retry";
            // Untangle a joint.
            if (error->link && text == kSweep &&
                std::any_of(chain.joints.begin(), chain.joints.end(),
                            [p = *error->link](const auto& j) { return j.first == p || j.second == p; })) {
                const Id p = *error->link;
                if (trace) trace_out(head(chain, min) + "untangle link " + std::to_string(p) + why);
                // The link itself stays in the chain. If the sweep fails on it again, it has no
                // joint left and falls through to being dropped.
                std::erase_if(chain.joints, [p](const auto& j) { return j.first == p || j.second == p; });
                continue;
            }
            // An error without a link can still be pinned on a lone link, which is then taken as
            // link 0.
            const bool positioned = error->link.has_value() || chain.links.size() == 1;
            if (positioned) {
                const Id p = error->link.value_or(0);
                // Unify the link.
                if (!light && (text == kManifold || text == kPolygonEnd) && !unify.contains(p)) {
                    // If the same link fails this way again, it is already in the set and goes on
                    // to be dropped, split or rejected.
                    unify.insert(p);
                    if (trace) trace_out(head(chain, min) + "unify link " + std::to_string(p) + why);
                    continue;
                }
                // Drop the link.
                if (error->link && chain.links.size() >= 2 && p < chain.links.size()) {
                    // Copied because remove_link erases the element, while the link's size, radius
                    // and facets are still needed below.
                    const Shape dropped = chain.links[p];
                    if (trace)
                        trace_out(head(chain, min) + "drop link " + std::to_string(p) + why +
                                  " size=" + std::to_string(dropped.facets.size()) + " r=" +
                                  fixed_text(dropped.r * 10, 3) + " at " + centroid_text(c.model, dropped));
                    const std::string before = head(chain, min);
                    remove_link(chain, unify, p);
                    // The dropped link gets a chain of its own only if it has strictly more facets
                    // than each link left. With 40 facets against 12 and 25 it is queued again;
                    // against another link of 40 it is refused.
                    const bool alone =
                        !light && std::all_of(chain.links.begin(), chain.links.end(), [&](const Shape& s) {
                            return s.facets.size() < dropped.facets.size();
                        });
                    if (alone) {
                        if (trace) trace_out(before + "dropped link " + std::to_string(p) + " retries alone");
                        // It is not recorded as refused yet. As a lone link it cannot be dropped
                        // again, so its own turn ends in success, a split, a cut or a rejection.
                        queue.push_back(Chain{{dropped}, {}});
                    } else {
                        if (!light && text == kPinched) {
                            const std::vector<Shape> pieces = split_link(c.model, c.edge_faces, dropped, c.tol, c.tol2);
                            if (!pieces.empty()) {
                                if (trace) trace_out(before + "dropped link split into " + counts(pieces));
                                for (const Shape& piece : pieces) queue.push_back(Chain{{piece}, {}});
                            }
                        }
                        record_refusal(c, text, 1, dropped.facets);
                    }
                    // The shortened chain is tried again at once, ahead of anything waiting in the
                    // queue.
                    continue;
                }
            }
            if (!light && chain.links.size() == 1) {
                // Split a lone link into rounds.
                const Shape& link = chain.links.front();
                const std::vector<Shape> pieces = split_link(c.model, c.edge_faces, link, c.tol, c.tol2);
                if (!pieces.empty()) {
                    if (trace) trace_out(head(chain, min) + "split into " + counts(pieces));
                    std::size_t kept = 0;
                    for (const Shape& piece : pieces) kept += piece.facets.size();
                    // Facets that ended up in no piece count as one refusal: a link of 30 split
                    // into 12 and 10 keeps 22, so refused rises by one.
                    if (kept < link.facets.size()) {
                        ++c.result.refused;
                        c.result.messages.push_back(text);
                    }
                    for (const Shape& piece : pieces) queue.push_back(Chain{{piece}, {}});
                    break;
                }
                // The link without its pinch facets.
                if (text == kManifold) {
                    // Reached only when the split gave no pieces. The reduced link takes the place
                    // of this chain at the back of the queue, and nothing is refused here.
                    if (auto cut = without_pinch_facets(c.model, link, c.tol, c.tol2)) {
                        if (trace)
                            trace_out(head(chain, min) + "without pinch facets " +
                                      std::to_string(cut->facets.size()) + " of " +
                                      std::to_string(link.facets.size()));
                        queue.push_back(Chain{{std::move(*cut)}, {}});
                        break;
                    }
                }
            }
            // Reject.
            if (trace) {
                std::vector<std::string> radii, centroids;
                for (const Shape& s : chain.links) {
                    // Same scale as in the drop trace, ten times r to three decimals: 0.25678
                    // gives round(2567.8) / 1000 = 2.568.
                    radii.push_back(real_text(std::round(s.r * 10000) / 1000));
                    centroids.push_back(centroid_text(c.model, s));
                }
                trace_out(head(chain, min) + "reject " + text + " sizes=" + counts(chain.links) + " r=" +
                          bracket(radii) + " at " + bracket(centroids));
            }
            // The whole chain is given up here, so each link still in it counts as refused and all
            // their facets are recorded together.
            std::vector<Id> faces;
            for (const Shape& s : chain.links) faces.insert(faces.end(), s.facets.begin(), s.facets.end());
            record_refusal(c, text, chain.links.size(), faces);
            break;
        }
    }
    checkpoint(c.model, c.tol, "B: chains");
}

}  // namespace qel::facet
