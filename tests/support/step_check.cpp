#include "step_check.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace qel::test {

namespace {

#ifdef QEL_STEP_CHECK_PATH
constexpr const char* reader_path = QEL_STEP_CHECK_PATH;
#else
constexpr const char* reader_path = nullptr;
#endif

std::string temp_step_file(const std::string& text) {
    std::string path = "/tmp/qel-step-check-XXXXXX.step";
    const int fd = mkstemps(path.data(), 5);
    if (fd < 0) throw std::runtime_error("cannot create a temporary STEP file");
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            close(fd);
            unlink(path.c_str());
            throw std::runtime_error("cannot write the temporary STEP file");
        }
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    return path;
}

// Runs the reader and collects its standard output; kills it at the deadline.
std::string run_reader(const std::vector<std::string>& args, int timeout_seconds, bool& ran,
                       bool& timed_out) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    timed_out = false;
    char buf[4096];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0) continue;
        if (r == 0) {
            timed_out = true;
            break;
        }
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        output.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (timed_out) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ran = !timed_out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return output;
}

}  // namespace

bool step_check_available() { return reader_path != nullptr && access(reader_path, X_OK) == 0; }

StepReport step_check(const std::string& step_text, const std::vector<SurfacePointRequest>& requests,
                      int timeout_seconds) {
    StepReport report;
    if (!step_check_available()) return report;
    const std::string path = temp_step_file(step_text);
    std::vector<std::string> args{reader_path, path};
    for (const auto& r : requests) {
        char u[40], v[40];
        std::snprintf(u, sizeof u, "%.17g", r.u);
        std::snprintf(v, sizeof v, "%.17g", r.v);
        args.insert(args.end(), {"eval", std::to_string(r.face), u, v});
    }
    report.output = run_reader(args, timeout_seconds, report.ran, report.timed_out);
    unlink(path.c_str());

    std::istringstream lines(report.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string key;
        in >> key;
        int flag = 0;
        if (key == "read") in >> flag, report.read = flag != 0;
        else if (key == "solids") in >> report.solids;
        else if (key == "shells") in >> report.shells;
        else if (key == "faces") in >> report.faces;
        else if (key == "free_edges") in >> report.free_edges;
        else if (key == "closed") in >> flag, report.closed = flag != 0;
        else if (key == "valid") in >> flag, report.valid = flag != 0;
        else if (key == "volume") in >> report.volume;
        else if (key == "face") {
            std::size_t i;
            std::string type;
            in >> i >> type;
            report.face_types.push_back(type);
        } else if (key == "bounds") {
            std::size_t i;
            std::array<double, 4> b{};
            in >> i >> b[0] >> b[1] >> b[2] >> b[3];
            report.face_bounds.push_back(b);
        } else if (key == "point") {
            std::size_t i;
            double u, v;
            std::array<double, 3> p{};
            in >> i >> u >> v >> p[0] >> p[1] >> p[2];
            report.points.push_back(p);
        }
    }
    return report;
}

}  // namespace qel::test
