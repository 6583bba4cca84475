// Spike removal. Two cyclically consecutive uses of one edge in opposite
// directions run out and straight back; both go. After each deletion the scan
// steps back one place, so nested spikes fold away in one scan. Loops left with
// fewer than three uses go, and a face left without loops is removed.
#include <algorithm>
#include <string>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/passes/loop_cleanup.hpp"

namespace qel::facet {
namespace {

bool spike_at(const step::Loop& loop, std::size_t i) {
    const step::EdgeUse& x = loop[i];
    const step::EdgeUse& y = loop[(i + 1) % loop.size()];
    return x.edge == y.edge && x.forward != y.forward;
}

bool has_spike(const step::Face& face) {
    for (const auto& loop : face.loops)
        if (loop.size() >= 2)
            for (std::size_t i = 0; i < loop.size(); ++i)
                if (spike_at(loop, i)) return true;
    return false;
}

void fold_spikes(step::Loop& loop) {
    std::size_t i = 0;
    while (loop.size() >= 2 && i < loop.size()) {
        if (!spike_at(loop, i)) {
            ++i;
            continue;
        }
        const std::size_t j = (i + 1) % loop.size();
        loop.erase(loop.begin() + static_cast<std::ptrdiff_t>(std::max(i, j)));
        loop.erase(loop.begin() + static_cast<std::ptrdiff_t>(std::min(i, j)));
        if (i > 0) --i;
    }
}

}  // namespace

void drop_spikes(Polyhedron& p) {
    std::vector<Id> found;
    for (Id f = 0; f < p.faces.size(); ++f)
        if (p.faces[f] && has_spike(*p.faces[f])) found.push_back(f);
    for (const Id f : found) {
        step::Face& face = face_mut(p, f);
        for (auto& loop : face.loops)
            if (loop.size() >= 2) fold_spikes(loop);
        std::erase_if(face.loops, [](const step::Loop& loop) { return loop.size() < 3; });
        const bool gone = face.loops.empty();
        if (switch_on("QF_TRACE")) trace_out("  spike dropped: face " + std::to_string(f) + (gone ? ", face gone" : ""));
        if (gone) remove_face(p, f);
    }
}

}  // namespace qel::facet
