// harmonize_copies: a part often repeats one round feature, and each copy is fitted
// on its own facets with a slightly different radius. Cylinder faces that look
// like copies (parallel axes, close radii, similar mesh areas) are grouped by
// union-find; a group takes the area-weighted mean radius rounded to 0.001 model
// units, but only when every member fits its mesh as well as before (or within
// half the tolerance); otherwise the whole group keeps its radii. Each member is
// then rewritten on its own axis with the common radius.
#include "qel/facet/passes/harmonize_copies.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/polyhedron_incidence.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/facet/rewrite/face_rewrite.hpp"

namespace qel::facet {
namespace {

constexpr double kCopyAxisCos = 0.9999;  // |cos| of the angle between axes of copies
constexpr double kAreaShare = 0.1;    // mesh areas of copies differ by at most this share of the larger
constexpr double kCommonRadiusStep = 0.001; // common radii are rounded to this (0.01 mm)
constexpr double kMemberFitShare = 0.5;     // a member may always deviate up to this times tol

struct Record {
    Id face;
    step::Cylinder cylinder;
    double area;
};

// The largest distance of a corner of the face's mesh triangles from `s`;
// infinite when one is undefined, 0 without triangles.
double worst_corner(const Polyhedron& p, Id face, const step::Surface& s) {
    double worst = 0;
    for (Id t : at(p.tris, face)) {
        for (Id v : at(p.triangles, t)) {
            const auto d = surface_distance(s, at(p.vertices, v));
            if (!d) return std::numeric_limits<double>::infinity();
            worst = std::max(worst, *d);
        }
    }
    return worst;
}

std::size_t root(std::vector<std::size_t>& parent, std::size_t x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

}  // namespace

void harmonize_copies(Polyhedron& model, double tol) {
    std::vector<Record> records;
    for (Id f = 0; f < model.faces.size(); ++f) {
        const auto& face = model.faces[f];
        if (!face) continue;
        if (const auto* c = std::get_if<step::Cylinder>(&face->surface)) records.push_back({f, *c, face_mesh_area(model, f)});
    }
    if (records.empty()) return;

    std::vector<std::size_t> parent(records.size());
    for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
    for (std::size_t i = 0; i < records.size(); ++i) {
        for (std::size_t j = i + 1; j < records.size(); ++j) {
            const Record &a = records[i], &b = records[j];
            if (!(std::fabs(step::dot(a.cylinder.axis, b.cylinder.axis)) > kCopyAxisCos)) continue;
            if (!(std::fabs(a.cylinder.r - b.cylinder.r) <= tol)) continue;
            if (!(std::fabs(a.area - b.area) <= kAreaShare * std::max(a.area, b.area))) continue;
            const std::size_t ri = root(parent, i), rj = root(parent, j);
            parent[std::max(ri, rj)] = std::min(ri, rj);
        }
    }
    std::map<std::size_t, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < records.size(); ++i) groups[root(parent, i)].push_back(i);
    const std::vector<Id> bad = bad_edges(model.faces);
    const EdgeIdSet known_bad(bad.begin(), bad.end());

    for (const auto& [first, members] : groups) {
        if (members.size() < 2) continue;
        double weighted = 0, total = 0;
        for (std::size_t k : members) {
            weighted += records[k].cylinder.r * records[k].area;
            total += records[k].area;
        }
        const double common = kCommonRadiusStep * round_half_away(weighted / total / kCommonRadiusStep);
        if (std::all_of(members.begin(), members.end(), [&](std::size_t k) { return records[k].cylinder.r == common; }))
            continue;
        const bool all_fit = std::all_of(members.begin(), members.end(), [&](std::size_t k) {
            const Record& m = records[k];
            const auto& face = at(model.faces, m.face);
            if (!face) fault("harmonize_copies on a removed face");
            const double before = worst_corner(model, m.face, face->surface);
            const double after =
                worst_corner(model, m.face, step::Cylinder{m.cylinder.origin, m.cylinder.axis, common});
            return after <= std::max(before, kMemberFitShare * tol);
        });
        if (!all_fit) continue;
        if (switch_on("QF_TRACE")) {
            std::string line = "harmonize_copies r " + fixed_text(common * 10, 4) + " mm: [";
            for (std::size_t n = 0; n < members.size(); ++n) {
                const Record& m = records[members[n]];
                if (n) line += ", ";
                line += "(" + std::to_string(m.face) + ", " + real_text(std::round(m.cylinder.r * 100000) / 10000) + ")";
            }
            trace_out(line + "]");
        }
        for (std::size_t k : members) {
            const Record& m = records[k];
            if (!at(model.faces, m.face)) continue;
            rewrite_faces(model, FaceSet{m.face}, step::Cylinder{m.cylinder.origin, m.cylinder.axis, common}, known_bad,
                          tol);
        }
    }
}

}  // namespace qel::facet
