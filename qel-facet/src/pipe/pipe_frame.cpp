// The spine, radius and reference direction of a tube group's pipe.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <numbers>

#include "qel/core/angles.hpp"
#include "qel/core/env.hpp"
#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/core/numerics.hpp"
#include "qel/core/trace.hpp"
#include "qel/facet/geometry/face_sets.hpp"
#include "qel/facet/pipe/pipe_refine.hpp"
#include "qel/facet/pipe/point_chains.hpp"
#include "qel/facet/pipe/spine_fit.hpp"
#include "qel/step/bspline.hpp"
#include "qel/step/surface_eval.hpp"
#include "pipe_fit_steps.hpp"

namespace qel::facet {

using step::Vec3;

std::vector<Vec3> node_points(const Polyhedron& p, const FaceSet& faces) {
    std::vector<Vec3> out;
    for (Id v : set_nodes(p, faces)) out.push_back(qel::at(p.vertices, v));
    return out;
}

namespace {

// The dump file of this process: created new by the first dump that could
// create it, and the only file later dumps rewrite. A path that already exists
// is never written, nor is anything reached through a link.
struct DumpFile {
    // Held for the whole of write_dump, so one thread cannot test or rewrite the file while
    // another is still creating it.
    std::mutex lock;
    bool created = false;
    std::string path;
    // Device and inode number identify the created file itself. The path alone is not enough,
    // since it may come to name another file between two dumps.
    dev_t dev = 0;
    ino_t ino = 0;
};
DumpFile dump_file;

// One write may take fewer bytes than asked, so the loop resumes at the first unwritten byte. An
// error ends it silently and leaves a partial dump.
void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void write_dump(const std::string& path, const std::string& text) {
    std::lock_guard<std::mutex> guard(dump_file.lock);
    if (!dump_file.created) {
        // O_EXCL makes the open fail when the name already exists, a link included. The dump is
        // then skipped and created stays false, so the next group tries again.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return;
        struct stat st{};
        if (::fstat(fd, &st) == 0) {
            dump_file.created = true;
            dump_file.path = path;
            dump_file.dev = st.st_dev;
            dump_file.ino = st.st_ino;
            write_all(fd, text);
        }
        ::close(fd);
        return;
    }
    // Once a file has been created, a dump to a different path is dropped and does not start a
    // second file.
    if (path != dump_file.path) return;
    // Opened without O_TRUNC on purpose: the content may be cleared only after the check below has
    // shown that this is the same regular file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == dump_file.dev && st.st_ino == dump_file.ino &&
        ::ftruncate(fd, 0) == 0)
        write_all(fd, text);
    ::close(fd);
}

// Does nothing unless QF_PIPE_DUMP is set. Each dump replaces the one before, so the file ends up
// holding the last group written.
void dump_group(const std::vector<Vec3>& samples, const std::vector<Vec3>& nodes, double r) {
    const std::optional<std::string> path = env_value("QF_PIPE_DUMP");
    if (!path) return;
    // Fixed notation writes out every digit, and the largest double has 309 of them before the
    // point, so a usual short number buffer would not do.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed);
    std::string text = "{\"q\":[" + points_json(samples) + "],\"nodes\":[" + points_json(nodes) + "],\"r\":";
    text.append(buf, res.ptr);
    text += '}';
    write_dump(*path, text);
}

// The unit tangent of the spine at t by central differences.
Vec3 spine_tangent(const std::vector<Vec3>& spine, double t) {
    return step::unit_or_zero(step::sub(step::bspline_point(spine, t + 1e-6), step::bspline_point(spine, t - 1e-6)));
}

// Tests 65 evenly spaced tangents. The limit 0.95 is the cosine of about 18 degrees, and the
// absolute value makes both senses of d count. An axis this close to the spine has little left
// across it to orient the section by.
bool runs_along(const std::vector<Vec3>& spine, const Vec3& d) {
    for (int i = 0; i <= 64; ++i)
        if (std::fabs(step::dot(spine_tangent(spine, i / 64.0), d)) >= 0.95) return true;
    return false;
}

std::string direction_text(const Vec3& d) {
    return "[" + real_text(d[0]) + ", " + real_text(d[1]) + ", " + real_text(d[2]) + "]";
}

struct FrameCandidate {
    Vec3 dir{};
    bool upright = false;
};

struct Fitted {
    step::Pipe pipe;
    double worst = 0;
};

step::Pipe make_pipe(std::vector<Vec3> poles, double r, const FrameCandidate& c) {
    step::Pipe pipe;
    pipe.spine = std::move(poles);
    pipe.r = r;
    pipe.ref_dir = c.dir;
    pipe.upright = c.upright;
    pipe.phi = {-kPi, kPi};
    return pipe;
}

// Spine samples of the group's pieces, in ascending piece order, and their radii.
std::vector<Vec3> piece_samples(const Polyhedron& p, const PipeGroup& g, std::vector<double>& radii) {
    std::vector<Vec3> samples;
    for (std::size_t i : g.tube.pieces) {
        const TubePiece& piece = g.pieces[i];
        const FaceSet faces(piece.faces.begin(), piece.faces.end());
        // Each node is carried to the spine by its own piece's surface, so a node shared by two
        // pieces gives a sample from each.
        for (const Vec3& q : node_points(p, faces)) samples.push_back(tube_spine_point(piece.surface, q));
        radii.push_back(tube_radius(piece.surface));
    }
    return samples;
}

void trace_no_fit(const PipeGroup& g) {
    if (!switch_on("QF_TRACE")) return;
    trace_out("pipe: " + std::to_string(g.tube.pieces.size()) + " pieces (" + std::to_string(g.tube.tori) +
              " tori) r " + fixed_text(g.r * 10, 3) + ": no fit");
}

}  // namespace

std::optional<step::Pipe> find_pipe_frame(const Polyhedron& p, PipeGroup& g, double tol) {
    std::vector<double> radii;
    std::vector<Vec3> samples = piece_samples(p, g, radii);
    std::sort(radii.begin(), radii.end());
    // The upper median: four radii 1, 2, 3, 4 give 3. Every piece counts once whatever its facet
    // count, and the beside samples added next do not affect it.
    g.r = radii.empty() ? 0 : radii[radii.size() / 2];
    if (g.beside)
        for (const BesideFace& b : *g.beside) samples.insert(samples.end(), b.points.begin(), b.points.end());
    g.nodes = node_points(p, g.s0);
    dump_group(samples, g.nodes, g.r);

    const double r = g.r;
    // The clusters serve only to measure the chain's length; fit_spine below works on all the
    // samples.
    const Clusters cells = cluster_points(samples, nullptr, 0.25 * r);
    const std::optional<ChainParameters> chain = tree_parameters(cells.centres);
    if (!chain) {
        if (switch_on("QF_TRACE"))
            trace_out("pipe fit: " + std::to_string(samples.size()) + " spine points do not chain");
        trace_no_fit(g);
        return std::nullopt;
    }
    // About one pole per tube diameter of chain length. With length 50 and r 1, k starts at 25 and
    // kmax is 50; growing by half gives 37 and then 55, which is still tried because the limit is
    // tested only after a fit.
    std::size_t k = std::clamp<std::size_t>(saturating_cast<std::size_t>(std::ceil(chain->length / (2 * r))), 4, 160);
    const std::size_t kmax = k < 80 ? 2 * k : 160;
    const bool trace = switch_on("QF_TRACE");
    for (;;) {
        const std::optional<std::vector<Vec3>> spine0 = fit_spine(samples, nullptr, r, k);
        if (!spine0) break;
        std::vector<FrameCandidate> candidates;
        if (const std::optional<Vec3> d = spine_ref_dir(*spine0)) candidates.push_back({*d, false});
        // World axes join as upright candidates only where the spine never runs nearly along them.
        for (const Vec3& axis : {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}})
            if (!runs_along(*spine0, axis)) candidates.push_back({axis, true});
        std::optional<Fitted> best;
        bool failed = false;
        for (const FrameCandidate& c : candidates) {
            std::vector<Vec3> poles = *spine0;
            double radius = r;
            // Each pass finds every node's foot on the current spine, takes the mean distance as
            // radius, and refits the spine to the nodes moved inwards by that radius. With radius
            // 1, a node 1.2 from its foot moves to 0.2 from it, which pulls the spine towards that
            // node.
            for (int pass = 0; pass < 3 && !failed; ++pass) {
                const step::Pipe pipe = make_pipe(poles, radius, c);
                const std::vector<step::Vec2> uvs = step::pipe_uvs(pipe, g.nodes);
                std::vector<Vec3> feet;
                double sum = 0;
                for (std::size_t i = 0; i < g.nodes.size(); ++i) {
                    const Vec3 foot = step::bspline_point(poles, uvs[i][1]);
                    feet.push_back(foot);
                    sum += step::norm(step::sub(g.nodes[i], foot));
                }
                radius = g.nodes.empty() ? radius : sum / static_cast<double>(g.nodes.size());
                std::vector<Vec3> next;
                for (std::size_t i = 0; i < g.nodes.size(); ++i) {
                    const Vec3 off = step::sub(g.nodes[i], feet[i]);
                    const double len = step::norm(off);
                    // A node lying on the spine has no direction to move in and is kept, which
                    // avoids dividing by zero.
                    next.push_back(len == 0 ? g.nodes[i] : step::sub(g.nodes[i], step::scale(off, radius / len)));
                }
                std::optional<std::vector<Vec3>> refit = fit_spine(next, nullptr, radius, k);
                if (!refit) failed = true;
                else poles = std::move(*refit);
            }
            // A failed refit ends the whole search, dropping even a fit already found for an
            // earlier candidate at this pole count.
            if (failed) break;
            // Only a fit within tol is taken, so a stalled one far off may give up.
            RefinedSpine fit = refine_spine(std::move(poles), radius, c.dir, c.upright, g.nodes, tol, true);
            if (trace)
                trace_out("pipe fit: k " + std::to_string(k) + " " +
                          (c.upright ? "upright " + direction_text(c.dir) : std::string("sweep")) + " r " +
                          fixed_text(fit.r * 10, 4) + " (pieces " + fixed_text(r * 10, 4) + ") worst " +
                          fixed_text(fit.worst * 10, 4) + " mm");
            // The radius must also stay within a quarter of the pieces' median, so r 2 admits 1.5
            // to 2.5. On equal worst distance the earlier candidate stays.
            if (fit.worst <= tol && std::fabs(fit.r - r) <= 0.25 * r && (!best || fit.worst < best->worst))
                best = Fitted{make_pipe(std::move(fit.poles), fit.r, c), fit.worst};
        }
        if (failed) break;
        // The first pole count with an acceptable fit wins, even if more poles would come closer.
        if (best) return std::move(best->pipe);
        if (k >= kmax) break;
        k = std::min<std::size_t>(k + k / 2, 160);
    }
    trace_no_fit(g);
    return std::nullopt;
}

}  // namespace qel::facet
