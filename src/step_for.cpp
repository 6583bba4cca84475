// step_for: the STEP text of a chosen set of the host's bodies, each solid named
// after its body's line of the host's name text.
#include <cstring>
#include <set>

#include "boundary.hpp"
#include "commit.hpp"
#include "dovrakin_core.h"
#include "qel/core/fault.hpp"
#include "qel/step/step_writer.hpp"
#include "qel/step/touching_bodies.hpp"
#include "solids.hpp"
#include "state.hpp"

namespace dovrakin {
namespace {

// The bytes as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view in) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t n = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) n = 1;
        else if (c >= 0xE0 && c <= 0xEF) { n = 2; lo = c == 0xE0 ? 0xA0 : 0x80; hi = c == 0xED ? 0x9F : 0xBF; }
        else if (c >= 0xF0 && c <= 0xF4) { n = 3; lo = c == 0xF0 ? 0x90 : 0x80; hi = c == 0xF4 ? 0x8F : 0xBF; }
        // The longest valid prefix of a broken sequence is replaced as one.
        std::size_t k = 1;
        while (n && k <= n && i + k < in.size()) {
            const auto d = static_cast<unsigned char>(in[i + k]);
            if (k == 1 ? (d < lo || d > hi) : (d & 0xC0) != 0x80) break;
            ++k;
        }
        if (n && k == n + 1) out.append(in.substr(i, k));
        else out += replacement;
        i += k;
    }
    return out;
}

// Body id of each live face: that of the STL triangle of its first mesh triangle.
std::vector<std::int32_t> face_bodies(const State& s, const Model& m) {
    const auto& p = m.polyhedron;
    std::vector<std::int32_t> bodies;
    for (std::size_t f = 0; f < p.faces.size(); ++f) {
        if (!p.faces[f]) continue;
        const auto& tris = qel::at(p.tris, f);
        std::int32_t body = 0;
        if (!tris.empty()) {
            const std::uint64_t id = qel::at(m.tri_origin, tris.front());
            if (id < s.bodies.size()) body = s.bodies[id];
        }
        bodies.push_back(body);
    }
    return bodies;
}

}  // namespace
}  // namespace dovrakin

extern "C" {

int32_t step_for(const uint8_t* buf, uint32_t n_ids, uint32_t n_text) {
    return dovrakin::guarded(dovrakin::session_lock(), [&]() -> std::int32_t {
        dovrakin::State& s = dovrakin::state();
        // A null address holds nothing: no ids and an empty name text.
        const std::uint32_t ids = buf ? n_ids : 0;
        std::set<std::int32_t> wanted;
        for (std::uint32_t i = 0; i < ids; ++i) {
            std::int32_t id = 0;
            std::memcpy(&id, buf + 4 * static_cast<std::size_t>(i), 4);
            wanted.insert(id);
        }
        const std::string text = buf ? dovrakin::lossy_utf8(std::string_view(
                                           reinterpret_cast<const char*>(buf) + 4 * static_cast<std::size_t>(ids), n_text))
                                     : std::string();
        const std::vector<std::string> lines = qel::step::split_name_lines(text);
        if (!s.model) return -1;

        std::vector<std::int32_t> bodies = dovrakin::face_bodies(s, *s.model);
        qel::step::Brep brep = dovrakin::scale_for_step(s.model->polyhedron);
        if (auto apart = qel::step::split_touching_bodies(brep)) brep = std::move(apart->brep);
        // A void belongs to the body of its solid, the body that names it: it
        // is written with its solid and never without it.
        qel::step::VoidOf voids = dovrakin::void_shells(brep, s.model->polyhedron);
        for (std::size_t f = 0; f < voids.size(); ++f)
            if (voids[f] != qel::step::not_a_void) bodies[f] = bodies[voids[f]];
        std::vector<std::int32_t> kept_bodies;
        if (wanted.empty()) {
            kept_bodies = bodies;
        } else {
            std::vector<qel::step::Face> kept;
            std::vector<std::size_t> kept_at(brep.faces.size(), qel::step::not_a_void);
            for (std::size_t f = 0; f < brep.faces.size(); ++f) {
                if (!wanted.contains(bodies[f])) continue;
                kept_at[f] = kept.size();
                kept.push_back(std::move(brep.faces[f]));
                kept_bodies.push_back(bodies[f]);
            }
            brep.faces = std::move(kept);
            // A kept void's solid face carries the same body, so it is kept too.
            qel::step::VoidOf kept_voids;
            if (!voids.empty()) {
                kept_voids.assign(brep.faces.size(), qel::step::not_a_void);
                for (std::size_t f = 0; f < voids.size(); ++f)
                    if (kept_at[f] != qel::step::not_a_void && voids[f] != qel::step::not_a_void)
                        kept_voids[kept_at[f]] = kept_at[voids[f]];
            }
            voids = std::move(kept_voids);
        }
        const std::string name = dovrakin::model_name(s);
        s.step = dovrakin::stamp_header(
            qel::step::write_step_bodies(brep, name, s.model->tol_mm, kept_bodies, lines, name, voids));
        return static_cast<std::int32_t>(std::min<std::size_t>(brep.faces.size(), 0x7FFFFFFF));
    });
}

}  // extern "C"
