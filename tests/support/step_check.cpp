/*
 * Checks STEP text in two independent ways: a line-based syntax check done here, and a run of an
 * external reader program whose printed report is parsed into fields. For a check, the text goes
 * to a temporary file, the report comes from the cache or from a child process with a deadline,
 * and the syntax result is then merged in, so that a text counts as read only if both accept it.
 * The meshing function uses the same child runner with another program and collects the STL file
 * that it leaves. Without the external programs, both functions return default results.
 */
#include "step_check.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace qel::test {

namespace {

#ifdef QEL_STEP_CHECK_PATH
constexpr const char* reader_path = QEL_STEP_CHECK_PATH;
#else
constexpr const char* reader_path = nullptr;
#endif
#ifdef QEL_STEP_MESH_PATH
constexpr const char* mesher_path = QEL_STEP_MESH_PATH;
#else
constexpr const char* mesher_path = nullptr;
#endif

// Returns the path of a new file, which the caller must unlink. On a failed write the file is
// removed before the throw.
std::string temp_step_file(const std::string& text) {
    std::string path = "/tmp/qel-step-check-XXXXXX.step";
    // mkstemps replaces the X characters in place, so path holds the real name afterwards; 5 is
    // the length of ".step".
    const int fd = mkstemps(path.data(), 5);
    if (fd < 0) throw std::runtime_error("cannot create a temporary STEP file");
    std::size_t done = 0;
    while (done < text.size()) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped. A
        // result of 0 counts as failure, which keeps the loop from spinning.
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
    // The pointers refer to the strings in args, so args must stay unchanged until the child has
    // called execv. args[0] must be a path, as execv does not search PATH.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The child's standard output becomes the pipe and its error output is dropped, so the
        // report holds nothing but standard output.
        dup2(out[1], STDOUT_FILENO);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        execv(argv[0], argv.data());
        // Reached if execv fails. _exit skips the exit handlers and the stdio buffers copied from
        // the parent, which would otherwise run or be flushed twice; status 127 leaves ran false.
        _exit(127);
    }
    // The parent must give up its write end, or read would wait for an end of file that cannot
    // come while that end is open.
    close(out[1]);
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    timed_out = false;
    char buf[4096];
    while (true) {
        // The remaining time is computed anew in each round, so a child that prints slowly but
        // steadily does not push the deadline back.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left.count()));
        // An interrupted poll is tried again; the deadline test at the top still bounds the loop.
        if (r < 0) continue;
        if (r == 0) {
            timed_out = true;
            break;
        }
        // Zero means that the write end is closed, which is the normal end of the report.
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        output.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    // The kill must come before waitpid, which would otherwise wait for a child that is still
    // running. waitpid also reaps it, so no zombie is left.
    if (timed_out) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // A timeout, a signal or a nonzero exit status makes ran false, but whatever was printed
    // before is still returned.
    ran = !timed_out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return output;
}

bool is_upper_word(char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Lower-case hex digits are refused.
bool is_hex(char c) { return is_digit(c) || (c >= 'A' && c <= 'F'); }

// Returns i itself when no digit stands there, which callers use to detect a missing number.
std::size_t digits_from(std::string_view s, std::size_t i) {
    while (i < s.size() && is_digit(s[i])) ++i;
    return i;
}

// A string from its opening apostrophe; returns the index after its closing one.
std::size_t skip_string(std::string_view s, std::size_t i, std::string& error) {
    for (++i; i < s.size();) {
        if (s[i] == '\'') {
            // Two apostrophes in a row stand for one inside the string, so 'it''s' is a single
            // string.
            if (i + 1 < s.size() && s[i + 1] == '\'') {
                i += 2;
                continue;
            }
            return i + 1;
        }
        if (s[i] != '\\') {
            ++i;
            continue;
        }
        const std::string_view rest = s.substr(i);
        if (rest.starts_with("\\\\")) {
            i += 2;
        } else if (rest.starts_with("\\X2\\") || rest.starts_with("\\X4\\")) {
            const std::size_t group = rest[2] == '2' ? 4 : 8;
            i += 4;
            std::size_t n = 0;
            while (i < s.size() && is_hex(s[i])) ++i, ++n;
            if (n == 0 || n % group != 0 || !s.substr(i).starts_with("\\X0\\")) {
                error = "bad \\X2\\ or \\X4\\ run in a string";
                return s.size();
            }
            i += 4;
        } else if (rest.size() >= 5 && rest.starts_with("\\X\\") && is_hex(rest[3]) && is_hex(rest[4])) {
            i += 5;
        } else {
            // Other escapes, such as \S\, end up here and are refused.
            error = "backslash without a valid escape in a string";
            return s.size();
        }
    }
    error = "string without its closing apostrophe";
    return s.size();
}

// One statement without its closing semicolon. `entity` is the number of a
// data line (references must point to earlier entities), 0 in the header.
std::string statement_error(std::string_view s, std::uint64_t entity) {
    int depth = 0;
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (c == ' ' || c == ',' || c == '$' || c == '*') {
            ++i;
        } else if (c == '(') {
            ++depth, ++i;
        } else if (c == ')') {
            // Tested at once, so that ")(" fails although its total is zero.
            if (--depth < 0) return "unbalanced parentheses";
            ++i;
        } else if (c == '\'') {
            std::string error;
            i = skip_string(s, i, error);
            if (!error.empty()) return error;
        } else if (c == '#') {
            const std::size_t end = digits_from(s, i + 1);
            if (end == i + 1) return "# without a number";
            if (entity == 0) return "reference in the header";
            // The length includes the #, so at most 18 digits pass; these fit in 64 bits and
            // stoull cannot overflow.
            if (end - i > 19) return "reference number too long";
            const std::uint64_t n = std::stoull(std::string(s.substr(i + 1, end - i - 1)));
            // Entity 5 may refer to #1 up to #4, but not to itself or to a later line.
            if (n == 0 || n >= entity) return "reference to #" + std::to_string(n) + ", not an earlier entity";
            i = end;
        } else if (c == '.') {
            // An enumeration is a word between two points, such as .T., and must begin with a
            // letter or underscore.
            std::size_t end = i + 1;
            if (end >= s.size() || !is_upper_word(s[end])) return "bad enumeration";
            while (end < s.size() && (is_upper_word(s[end]) || is_digit(s[end]))) ++end;
            if (end >= s.size() || s[end] != '.') return "enumeration without its closing point";
            i = end + 1;
        } else if (is_upper_word(c)) {
            std::size_t end = i;
            while (end < s.size() && (is_upper_word(s[end]) || is_digit(s[end]))) ++end;
            while (end < s.size() && s[end] == ' ') ++end;
            if (end >= s.size() || s[end] != '(') return "keyword without its parameter list";
            // Stops at the opening parenthesis, so that the next round counts it in depth.
            i = end;
        } else if (is_digit(c) || c == '-' || c == '+') {
            // Digits are needed before the point but not after it: "1." and "-2.5E-3" pass, while
            // "-.5" fails as a sign without digits and ".5" as a bad enumeration.
            std::size_t end = digits_from(s, c == '-' || c == '+' ? i + 1 : i);
            if (end == i || !is_digit(s[end - 1])) return "sign without digits";
            if (end < s.size() && s[end] == '.') end = digits_from(s, end + 1);
            if (end < s.size() && (s[end] == 'E' || s[end] == 'e')) {
                std::size_t exp = end + 1;
                if (exp < s.size() && (s[exp] == '-' || s[exp] == '+')) ++exp;
                const std::size_t after = digits_from(s, exp);
                if (after == exp) return "exponent without digits";
                end = after;
            }
            i = end;
        } else {
            return std::string("unexpected character '") + c + "'";
        }
    }
    // A closing parenthesis too many was caught above, so a nonzero depth here means one left
    // open.
    return depth == 0 ? "" : "unbalanced parentheses";
}

}  // namespace

// Expects one statement per line in a fixed order and returns the first error with its line, or an
// empty string. Blank lines and statements broken over two lines are refused, since a line has to
// end in a semicolon.
std::string step_syntax_error(const std::string& text) {
    // The closing line feed also ensures that find succeeds in the loop below, so lf + 1 is a
    // valid next start.
    if (text.empty() || text.back() != '\n') return "text does not end with a line feed";
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t lf = text.find('\n', start);
        lines.push_back(std::string_view(text).substr(start, lf - start));
        start = lf + 1;
    }
    std::size_t k = 0;
    // Reads k by reference when called, so k must stand on the offending line whenever an error is
    // returned.
    const auto at = [&](const std::string& what) { return "line " + std::to_string(k + 1) + ": " + what; };
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; elsewhere
    // they fail the second. Tabs and carriage returns are refused too.
    for (k = 0; k < lines.size(); ++k)
        for (char c : lines[k])
            if (c < 0x20 || c > 0x7E) return at("a byte outside printable ASCII");
    // A statement line: its text without the closing semicolon and trailing blanks.
    const auto body = [](std::string_view line) -> std::optional<std::string_view> {
        while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
        if (line.empty() || line.back() != ';') return std::nullopt;
        line.remove_suffix(1);
        return line;
    };
    k = 0;
    // Line k is the keyword statement `want` (given without its semicolon).
    const auto expect = [&](std::string_view want) {
        // Past the last line there is no statement, so a text that is cut short gives a mismatch
        // instead of an access beyond the vector.
        const auto b = k < lines.size() ? body(lines[k]) : std::nullopt;
        return b && *b == want;
    };
    if (!expect("ISO-10303-21")) return at("not ISO-10303-21;");
    ++k;
    if (!expect("HEADER")) return at("not HEADER;");
    const char* header[] = {"FILE_DESCRIPTION(", "FILE_NAME(", "FILE_SCHEMA("};
    for (const char* name : header) {
        ++k;
        const auto b = k < lines.size() ? body(lines[k]) : std::nullopt;
        if (!b || !b->starts_with(name)) return at(std::string("not the ") + name + " statement");
        // Entity number 0 makes the statement check refuse references in the header.
        if (std::string e = statement_error(*b, 0); !e.empty()) return at(e);
    }
    ++k;
    if (!expect("ENDSEC")) return at("header not closed by ENDSEC;");
    ++k;
    if (!expect("DATA")) return at("not DATA;");
    std::uint64_t entity = 0;
    // Entities must be numbered 1, 2, 3 and so on without gaps. The same number is then passed on
    // as the bound for references in that line.
    for (++k; k < lines.size() && !expect("ENDSEC"); ++k) {
        const std::string number = "#" + std::to_string(++entity) + "=";
        const auto b = body(lines[k]);
        if (!b || !b->starts_with(number)) return at("not the entity line " + number);
        if (std::string e = statement_error(b->substr(number.size()), entity); !e.empty()) return at(e);
    }
    if (k >= lines.size()) return at("data section not closed by ENDSEC;");
    ++k;
    if (!expect("END-ISO-10303-21")) return at("not END-ISO-10303-21;");
    // k stands on the closing statement, which must be the last line.
    if (k + 1 != lines.size()) return at("text after END-ISO-10303-21;");
    return "";
}

namespace {

// The reader's report is a function of the text and the requests alone (and of
// the reader: its source and the OpenCASCADE release, named by
// QEL_STEP_CHECK_ID). A run of both builds converts the same parts to the same
// text, and the reader is the slowest step of most conversion tests, so
// QEL_READBACK_CACHE may name a folder where complete reports are kept, each
// under a key made of the length and two independent 64-bit hashes of
// everything the report depends on. Unset, every check runs the reader.
std::string report_cache_path(const std::vector<std::string>& args, const std::string& text) {
    const char* dir = std::getenv("QEL_READBACK_CACHE");
#ifdef QEL_STEP_CHECK_ID
    const std::string reader = QEL_STEP_CHECK_ID;
#else
    const std::string reader;
#endif
    if (!dir || !*dir || reader.empty()) return {};
    std::string key = reader + '\n' + text;
    // Starts at 2 to leave out the reader's path and the temporary file's path. The latter changes
    // with each run, so no key would ever match again.
    for (std::size_t i = 2; i < args.size(); ++i) key += '\n' + args[i];  // the requests
    std::uint64_t fnv = 1469598103934665603ull;
    for (const unsigned char c : key) fnv = (fnv ^ c) * 1099511628211ull;
    char name[80];
    // The name is at most 62 characters long, so it fits the buffer. std::hash may differ between
    // standard libraries; a report kept by another one is then simply not found.
    std::snprintf(name, sizeof name, "/%016llx-%016llx-%zu.report", static_cast<unsigned long long>(fnv),
                  static_cast<unsigned long long>(std::hash<std::string>{}(key)), key.size());
    return dir + std::string(name);
}

// Returns nothing when caching is off or the file cannot be opened, and the caller then runs the
// reader.
std::optional<std::string> cached_report(const std::string& path) {
    if (path.empty()) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes under a name of its own and renames, so a concurrent test never reads
// half a report.
void keep_report(const std::string& path, const std::string& output) {
    if (path.empty()) return;
    // The process id keeps parallel test processes apart. The part file lies in the same folder as
    // the target, so the rename stays within one file system and replaces the target in one step.
    const std::string part = path + "." + std::to_string(getpid()) + ".part";
    {
        // The inner scope closes the stream before the rename. If writing fails, the part file is
        // dropped and the check goes on without a cached report.
        std::ofstream out(part, std::ios::binary);
        out << output;
        if (!out.flush()) {
            out.close();
            unlink(part.c_str());
            return;
        }
    }
    if (std::rename(part.c_str(), path.c_str()) != 0) unlink(part.c_str());
}

}  // namespace

bool step_check_available() {
#ifdef QEL_STEP_CHECK_PATH
    return access(reader_path, X_OK) == 0;
#else
    return false;  // built without OpenCASCADE
#endif
}

// Returns a default report, with ran not set by any run, when the reader is missing, so callers
// should ask step_check_available first. Otherwise the report is filled from the reader's output,
// one keyword line at a time.
StepReport step_check(const std::string& step_text, const std::vector<SurfacePointRequest>& requests,
                      int timeout_seconds) {
    StepReport report;
    if (!step_check_available()) return report;
    const std::string path = temp_step_file(step_text);
    std::vector<std::string> args{reader_path, path};
    for (const auto& r : requests) {
        char u[40], v[40];
        // Seventeen significant digits bring a double back exactly, so the reader evaluates at the
        // very parameters asked for.
        std::snprintf(u, sizeof u, "%.17g", r.u);
        std::snprintf(v, sizeof v, "%.17g", r.v);
        args.insert(args.end(), {"eval", std::to_string(r.face), u, v});
    }
    // The key is made from args and the text after all requests have been added, so other requests
    // give another report.
    const std::string cache = report_cache_path(args, step_text);
    if (auto kept = cached_report(cache)) {
        report.output = std::move(*kept);
        // A kept report comes from a run that succeeded, since others are not stored; ran can
        // therefore be set without a process.
        report.ran = true;
    } else {
        report.output = run_reader(args, timeout_seconds, report.ran, report.timed_out);
        // Failed or timed-out runs are not kept, so the next check tries again.
        if (report.ran) keep_report(cache, report.output);
    }
    unlink(path.c_str());
    report.syntax = step_syntax_error(step_text);
    // Added after the report was stored, so the cache holds the reader's own words. The line
    // appears in failure messages, and the parser below passes over its key.
    if (!report.syntax.empty()) report.output = "syntax " + report.syntax + "\n" + report.output;

    std::istringstream lines(report.output);
    std::string line;
    // Lines with an unknown key are skipped. Flags are read as integers and compared with 0.
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string key;
        in >> key;
        int flag = 0;
        if (key == "read") in >> flag, report.read = flag != 0;
        else if (key == "load_fails") in >> report.load_fails;
        else if (key == "solids") in >> report.solids;
        else if (key == "shells") in >> report.shells;
        else if (key == "voids") in >> report.voids;
        else if (key == "faces") in >> report.faces;
        else if (key == "free_edges") in >> report.free_edges;
        else if (key == "pcurves_added") in >> report.pcurves_added;
        else if (key == "uncertainty") in >> report.uncertainty;
        else if (key == "max_tolerance") in >> report.max_tolerance;
        else if (key == "open_shells") in >> report.open_shells;
        else if (key == "unclosed_loops") in >> report.unclosed_loops;
        else if (key == "pinched_loops") in >> report.pinched_loops;
        else if (key == "closed") in >> flag, report.closed = flag != 0;
        else if (key == "valid") in >> flag, report.valid = flag != 0;
        else if (key == "volume") in >> report.volume;
        else if (key == "fault") {
            std::string name;
            int n = 0;
            in >> name >> n;
            // Several lines with the same fault name add up: counts of 2 and 3 give 5.
            report.faults[name] += n;
        } else if (key == "face") {
            // The index is read to get past it; entries are stored in the order of the report's
            // lines, here and for bounds and points.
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
    // A text the reader only partly understood does not count as read.
    report.read = report.read && report.syntax.empty() && report.load_fails == 0;
    return report;
}

// Uses EXPECT throughout, so one bad model reports all its failed conditions and the caller still
// gets the report.
StepReport read_back_solid(const std::string& step_text) {
    const StepReport report = step_check(step_text);
    EXPECT_TRUE(report.read) << report.output;
    EXPECT_EQ(report.solids, 1);
    EXPECT_TRUE(report.valid);
    EXPECT_TRUE(report.closed) << report.free_edges << " free edges";
    EXPECT_EQ(report.open_shells, 0);
    EXPECT_EQ(report.unclosed_loops, 0);
    EXPECT_EQ(report.pinched_loops, 0);
    // Gathers the faults into one text, so that a failure names each kind with its count.
    std::string faults;
    for (const auto& [name, n] : report.faults) faults += " " + name + " x" + std::to_string(n);
    EXPECT_TRUE(report.faults.empty()) << "validity faults:" << faults;
    return report;
}

// The null test must come first, as mesher_path is null in a build without the mesher.
bool step_mesh_available() { return mesher_path && access(mesher_path, X_OK) == 0; }

// Returns a default mesh if the mesher is missing. The model is read from the caller's file, which
// stays in place; the STL file is temporary and its bytes are returned in the result.
CadMesh mesh_cad_model(const std::string& step_path, double linear, double angular) {
    CadMesh mesh;
    if (!step_mesh_available()) return mesh;
    char stl_path[] = "/tmp/qel-step-mesh-XXXXXX.stl";
    // Creates the file to reserve a unique name, with 4 as the length of ".stl"; the descriptor is
    // closed at once because the mesher gets the path.
    const int fd = mkstemps(stl_path, 4);
    if (fd < 0) throw std::runtime_error("cannot create a temporary STL file");
    close(fd);
    char lin[40], ang[40];
    std::snprintf(lin, sizeof lin, "%.17g", linear);
    std::snprintf(ang, sizeof ang, "%.17g", angular);
    bool ran = false, timed_out = false;
    // The run may take 300 seconds. ran and timed_out stay local, so a caller has the parsed
    // fields, the output and the STL bytes to judge by.
    mesh.output = run_reader({mesher_path, step_path, "mesh", lin, ang, stl_path}, 300, ran, timed_out);
    std::ifstream in(stl_path, std::ios::binary);
    // The bytes must be read before the unlink below removes the file.
    mesh.stl.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    unlink(stl_path);
    std::istringstream lines(mesh.output);
    std::string line;
    // The mesh and unmeshed lines have one more word before their numbers; it is read into key,
    // which is no longer needed, and dropped.
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        int flag = 0;
        if (key == "read") words >> flag, mesh.read = flag != 0;
        else if (key == "solids") words >> mesh.solids;
        else if (key == "faces") words >> mesh.faces;
        else if (key == "volume") words >> mesh.model_volume;
        else if (key == "mesh") words >> key >> mesh.triangles >> mesh.mesh_volume;
        else if (key == "unmeshed") words >> key >> mesh.unmeshed;
    }
    return mesh;
}

}  // namespace qel::test
