// Replacing a run by its fitted edge: in every loop of the two faces that holds
// the run, the block of run uses (which may wrap round the loop's end) is cut
// out and the new edge stands where it stood. A full circle does not stand in a
// loop beside other edges: it becomes a loop of its own.
#include "qel/facet/arcs/replace_run.hpp"

#include <algorithm>

#include "qel/core/fault.hpp"

namespace qel::facet {

using namespace qel::step;

void replace_run(Polyhedron& p, Id a, Id b, std::span<const step::EdgeUse> run, Id e) {
    const bool circle = holds_alternative<step::Circle>(qel::at(p.edges, e).curve);
    const auto in_run = [&](const step::EdgeUse& u) {
        return std::any_of(run.begin(), run.end(), [&](const step::EdgeUse& r) { return r.edge == u.edge; });
    };
    const std::uint32_t edge = static_cast<std::uint32_t>(e);
    for (const auto& [f, forward] : {std::pair{a, true}, std::pair{b, false}}) {
        step::Face& face = face_mut(p, f);
        bool circle_loop = false;
        for (step::Loop& loop : face.loops) {
            const auto first = std::find_if(loop.begin(), loop.end(), in_run);
            if (first == loop.end()) continue;
            const std::size_t n = loop.size();
            const auto i = static_cast<std::size_t>(first - loop.begin());
            std::size_t h = i;
            if (std::all_of(loop.begin(), loop.end(), in_run)) {
                h = (i + 1) % n;
            } else {
                while (in_run(loop[(h + n - 1) % n])) h = (h + n - 1) % n;
            }
            std::rotate(loop.begin(), loop.begin() + static_cast<std::ptrdiff_t>(h), loop.end());
            if (n < run.size()) fault("a run longer than its loop");
            loop.erase(loop.begin(), loop.begin() + static_cast<std::ptrdiff_t>(run.size()));
            if (loop.empty())
                loop.push_back({edge, forward});
            else if (circle)
                circle_loop = true;
            else
                loop.insert(loop.begin(), {edge, forward});
        }
        if (circle_loop) face.loops.push_back({{edge, forward}});
    }
}

}  // namespace qel::facet
