// Ball node moves. A batch of node moves is one journaled trial: the faulty
// faces of the check set are noted first, the nodes are written, a Pipe ball
// face widens its angular range over its nodes (outside the journal, so a
// refusal puts the surface back by hand), and the batch stays only when no new
// face of the check set turned faulty.
#include "qel/facet/blends/ball_moves.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "qel/core/angles.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/distance.hpp"
#include "qel/facet/geometry/loop_validity.hpp"
#include "qel/facet/geometry/step_face_validity.hpp"
#include "qel/facet/polyhedron_queries.hpp"
#include "qel/step/surface_eval.hpp"

namespace qel::facet::ball {
namespace {

using step::Vec3;

constexpr int kBallCreaseSteps = 40;            // Newton steps of the crease search
constexpr double kCreaseStepDone = 1e-11;  // a step this short ends it
constexpr double kAlong = 1e-6;       // 1 - k^2 below this: the normal runs along the radius
constexpr double kAngleMargin = 0.001;     // added on both sides of the node angles

// Widens the Pipe's angular range over the face's nodes when the result spans
// at most pi; written straight into the face, outside the journal.
void widen_phi(Polyhedron& p, Id ball) {
    const auto* pipe = std::get_if<step::Pipe>(&p.faces[ball]->surface);
    if (!pipe) return;
    // The middle of the present range is the reference that decides which full turn each node
    // angle is counted in.
    const double t = (pipe->phi[0] + pipe->phi[1]) / 2;
    double lo = pipe->phi[0], hi = pipe->phi[1];
    for (Id v : face_nodes(p, ball)) {
        const auto uv = step::pipe_uv(p.faces[ball]->surface, qel::at(p.vertices, v));
        if (!uv) continue;
        // Shifts the node angle by whole turns into the half-open turn centred on t. With phi 3.0
        // to 3.4, t is 3.2, and a node angle of -3.0 becomes about 3.283, inside the range. Taken
        // raw, it would drag lo down to -3.001. fmod keeps the sign of its first argument, hence
        // the correction that follows.
        double a = std::fmod((*uv)[0] - t + kPi, 2 * kPi);
        if (a < 0) a += 2 * kPi;
        const double angle = a + t - kPi;
        lo = std::fmin(lo, angle - kAngleMargin);
        hi = std::fmax(hi, angle + kAngleMargin);
    }
    // A wider result is dropped whole and the face keeps its old range; nothing is widened in
    // part.
    if (hi - lo <= kPi)
        if (auto* still = std::get_if<step::Pipe>(&p.faces[ball]->surface)) still->phi = {lo, hi};
}

}  // namespace

// A true result from face_valid counts against the face, in line with the refusal trace, which
// prints it as "suspect". A removed face is never faulty.
bool is_faulty(const Polyhedron& p, Id face, double tol) {
    if (!qel::at(p.faces, face)) return false;
    return face_valid(p, face, tol) || check_face_loops(p, face).has_value();
}

FaceSet faulty_faces(const FaceSet& faces, double tol, const Polyhedron& p) {
    FaceSet out;
    for (Id f : faces)
        if (is_faulty(p, f, tol)) out.insert(f);
    return out;
}

void nodes_onto_ball(const MoveEnv& env, Polyhedron& p, Id ball, const std::vector<NodeMove>& moves,
                     const std::string& label) {
    // Must be taken before the first node is written, so that faces already faulty do not count
    // against the batch.
    const FaceSet before = faulty_faces(env.check, env.tol, p);
    begin(p);
    // Moves are written in list order, so when a node appears twice the later target stands.
    for (const NodeMove& m : moves) qel::at(p.vertices, m.node) = m.to;
    if (!qel::at(p.faces, ball)) fault("nodes_onto_ball on a removed face");
    const step::Surface kept = p.faces[ball]->surface;
    widen_phi(p, ball);
    // Measured after the widening, so the ball face is judged with the angular range it would
    // keep.
    const FaceSet after = faulty_faces(env.check, env.tol, p);
    const std::string head = "rolling ball " + std::to_string(env.ball) + ": ";
    // The batch stays when the faulty set after it is a subset of the one before. With {3, 7}
    // before, {7} is accepted and {7, 9} is refused because of 9. std::includes needs both sets in
    // ascending order. Faces outside the check set have no say, and the outcome is not returned to
    // the caller.
    if (std::includes(before.begin(), before.end(), after.begin(), after.end())) {
        commit(p);
        if (env.trace) trace_out(head + std::to_string(moves.size()) + " nodes onto the " + label);
        return;
    }
    // Has to run before the surface and nodes are put back, because the checks are repeated here
    // to describe the refused state.
    if (env.trace)
        for (Id f : after) {
            if (before.contains(f)) continue;
            const auto loops = check_face_loops(p, f);
            trace_out(head + label + " refused: face " + std::to_string(f) + " suspect " +
                      (face_valid(p, f, env.tol) ? "true" : "false") + " fault " +
                      (loops ? "Some(" + quoted_text(*loops) + ")" : std::string("None")));
        }
    if (!p.faces[ball]) fault("nodes_onto_ball on a removed face");
    p.faces[ball]->surface = kept;
    rollback(p);
}

FaceSet faces_of_nodes(const std::vector<Id>& nodes, const NodeFaces& map) {
    FaceSet out;
    for (Id v : nodes) {
        const auto it = map.find(v);
        // Each node must have an entry in the map; a missing one is a fault, not an empty
        // contribution.
        if (it == map.end()) fault("no entry found for key");
        out.insert(it->second.begin(), it->second.end());
    }
    return out;
}

std::vector<std::optional<std::uint8_t>> node_sides(const std::vector<Id>& nodes, const NodeFaces& map, Id ball,
                                                    const Polyhedron& p, const step::Surface& first,
                                                    const step::Surface& second) {
    std::vector<std::optional<std::uint8_t>> out;
    for (Id v : nodes) {
        const auto it = map.find(v);
        if (it == map.end()) fault("no entry found for key");
        std::optional<std::uint8_t> side;
        // Only a node shared by exactly two faces gets a side; one where three or more meet stays
        // empty. The ball is expected to be one of the two, so the other is whichever end of the
        // set is not the ball: {4, 9} with ball 4 gives 9. If both surfaces equal the neighbour's,
        // side 0 wins.
        if (it->second.size() == 2) {
            const Id other = *it->second.begin() != ball ? *it->second.begin() : *it->second.rbegin();
            const auto& slot = qel::at(p.faces, other);
            if (slot && surface_eq(slot->surface, first)) side = 0;
            else if (slot && surface_eq(slot->surface, second))
                side = 1;
        }
        out.push_back(side);
    }
    return out;
}

std::vector<std::optional<Vec3>> contact_points(const std::vector<std::optional<std::uint8_t>>& sides,
                                                const BallFrame& frame, const Polyhedron& p,
                                                const std::vector<Id>& nodes,
                                                const std::pair<step::Surface, double>& first,
                                                const std::pair<step::Surface, double>& second,
                                                std::size_t begin_index, std::size_t end_index) {
    std::vector<std::optional<Vec3>> out;
    // The range is half-open and indexes sides and nodes alike. Each index yields one entry, empty
    // on failure, so entry 0 belongs to begin_index.
    for (std::size_t i = begin_index; i < end_index; ++i) {
        const auto side = qel::at(sides, i);
        if (!side) {
            out.emplace_back();
            continue;
        }
        if (*side > 1) fault("a side index other than 0 or 1");
        const auto& [surface, sign] = *side == 0 ? first : second;
        // A copy, because ball_centre moves the point it is given and the vertex must stay put.
        Vec3 x = qel::at(p.vertices, qel::at(nodes, i));
        const auto centre = ball_centre(frame, x);
        const auto sd = centre ? signed_distance(surface, *centre) : std::nullopt;
        if (!sd) {
            out.emplace_back();
            continue;
        }
        // The centre lies at signed distance sign * r from its side, so stepping back by that much
        // along the unit normal lands on the surface. With sign -1 and r 2 the centre is at -2,
        // and adding two normals brings it to 0. This holds only if the sign passed with the
        // surface is the one the frame uses for that side.
        out.emplace_back(step::sub(*centre, step::scale(sd->normal, sign * frame.r)));
    }
    return out;
}

// Newton search for a point that is both at distance r from the ball centre and on c. The centre
// is found afresh at each step because it shifts with x. x is updated in place, so it has moved
// even when the result is empty.
std::optional<Vec3> crease_point(const BallFrame& frame, Vec3& x, const step::Surface& c) {
    for (int step = 0; step < kBallCreaseSteps; ++step) {
        Vec3 start = x;
        const auto centre = ball_centre(frame, start);
        if (!centre) return std::nullopt;
        const Vec3 radial = step::sub(x, *centre);
        const Vec3 u = step::unit_or_zero(radial);
        const double g = step::norm(radial) - frame.r;
        const auto sd = signed_distance(c, x);
        if (!sd) return std::nullopt;
        const double k = step::dot(sd->normal, u);
        const double den = 1 - k * k;
        if (den < kAlong) return std::nullopt;
        // Solves for the step along u and the normal that cancels both errors at once. With g 0.3,
        // distance 0.1 and k 0.5, au is 0.333 and an is -0.067; the step then measures 0.3 along u
        // and 0.1 along the normal.
        const double au = (g - sd->d * k) / den;
        const double an = (sd->d - g * k) / den;
        const Vec3 d = step::add(step::scale(u, au), step::scale(sd->normal, an));
        x = step::sub(x, d);
        if (step::norm(d) < kCreaseStepDone) return x;
    }
    // Running out of steps is a failure here, whereas ball_centre returns its last point.
    return std::nullopt;
}

bool crease_moved(const Polyhedron& p, Id node, double tol, const Vec3& to) {
    // Shifts up to a tenth of the tolerance do not count: with tol 0.01 the node must move by more
    // than 0.001.
    return step::norm(step::sub(to, qel::at(p.vertices, node))) > 0.1 * tol;
}

double crease_shift_um(const Points& vertices, Id node, const Vec3& to) {
    // Lengths are in centimetres, as the factor 10 to millimetres in radius_head shows, so a shift
    // of 0.002 gives 20 micrometres.
    return step::norm(step::sub(to, qel::at(vertices, node))) * 10000;
}

std::string quoted_text(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(ch)));
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

// Region 3 gives Some(3) and a missing region None. The alternate form spreads the same two values
// over indented lines with trailing commas; line breaks inside the message are already escaped and
// cannot disturb that layout.
std::string reject_text(const RewriteError& e, bool alternate) {
    const std::string reason = quoted_text(e.message);
    const std::string index = e.region ? "Some(" + std::to_string(*e.region) + ")" : std::string("None");
    if (alternate) return "Reject(\n    " + reason + ",\n    " + index + ",\n)";
    return "Reject(" + reason + ", " + index + ")";
}

}  // namespace qel::facet::ball
