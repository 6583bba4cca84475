// dovrakin-convert: converts an STL file to a STEP file through the library's C
// interface, loaded at run time exactly as a CAD host loads it.
//
//   dovrakin-convert IN.stl OUT.step [--tol MM] [--angle DEG] [--flags N]
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

// Defaults for a part exported from CAD: facets within a few hundredths of a
// millimetre of the true surfaces, normals compared to within a degree, and every
// surface kind with fillets and blends (no thread modelling).
constexpr double default_tol_mm = 0.05;
constexpr double default_angle_deg = 1.0;
constexpr unsigned default_flags = 0x2F;

const char* const core_env = "DOVRAKIN_CORE";

void usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: dovrakin-convert IN.stl OUT.step [--tol MM] [--angle DEG] [--flags N]\n"
                 "\n"
                 "Converts a binary or ASCII STL mesh into an exact STEP solid (AP214).\n"
                 "\n"
                 "  --tol MM      working tolerance in millimetres (default %.2f); the library\n"
                 "                may raise it for coarse meshes, or lower it for details at\n"
                 "                its scale, and reports the value used\n"
                 "  --angle DEG   angle in degrees that facet normals are compared against\n"
                 "                (default %.1f)\n"
                 "  --flags N     recognition flags, decimal or 0x hex (default 0x%02X: cylinders,\n"
                 "                cones, tori, spheres, fillets and blends); 0x10 helical threads,\n"
                 "                0x80 cosmetic threads, 0x40 a light run\n"
                 "\n"
                 "The library is loaded from $%s when set, else libdovrakin_core.so next to\n"
                 "this program, else the build tree it was built in.\n",
                 default_tol_mm, default_angle_deg, default_flags, core_env);
}

struct Options {
    std::string in, out;
    double tol = default_tol_mm;
    double angle = default_angle_deg;
    unsigned flags = default_flags;
};

// The smallest tolerance taken: the smallest normal double. A value below it
// reads back only inexactly, if at all (strtod reports it out of range).
constexpr double smallest_tol_mm = std::numeric_limits<double>::min();

// A number read from the command line; `tiny` when its magnitude lies below the
// smallest normal double (strtod then gives a subnormal or zero with ERANGE).
struct Number {
    double value = 0;
    bool tiny = false;
};

std::optional<Number> number(const char* text) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(v)) return std::nullopt;
    const bool tiny = errno == ERANGE && std::fabs(v) < smallest_tol_mm;
    if (errno != 0 && !tiny) return std::nullopt;
    return Number{v, tiny};
}

// Exit code 2 for a bad command line, after a one-line message.
std::optional<Options> parse_args(int argc, char** argv, int& exit_code) {
    Options o;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            exit_code = 0;
            return std::nullopt;
        }
        if (arg == "--tol" || arg == "--angle" || arg == "--flags") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "dovrakin-convert: %s needs a value\n", arg.c_str());
                exit_code = 2;
                return std::nullopt;
            }
            const char* value = argv[++i];
            if (arg == "--flags") {
                char* end = nullptr;
                errno = 0;
                // Decimal, or hexadecimal after "0x"; a leading 0 does not mean octal.
                const bool hex = value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
                const unsigned long v = std::strtoul(value, &end, hex ? 16 : 10);
                if (end == value || *end != '\0' || errno != 0 || v > 0xFF || value[0] == '-') {
                    std::fprintf(stderr, "dovrakin-convert: --flags wants a number from 0 to 255, not '%s'\n", value);
                    exit_code = 2;
                    return std::nullopt;
                }
                o.flags = static_cast<unsigned>(v);
                continue;
            }
            const auto v = number(value);
            const bool tol = arg == "--tol";
            // A positive tolerance too small to read as a normal double.
            if (tol && v && v->tiny && !std::signbit(v->value)) {
                std::fprintf(stderr, "dovrakin-convert: --tol %s is below the smallest tolerance taken, %.17g mm\n",
                             value, smallest_tol_mm);
                exit_code = 2;
                return std::nullopt;
            }
            if (!v || v->tiny || (tol && !(v->value > 0)) || (!tol && !(v->value >= 0))) {
                std::fprintf(stderr, "dovrakin-convert: %s wants a %s number, not '%s'\n", arg.c_str(),
                             tol ? "positive" : "non-negative", value);
                exit_code = 2;
                return std::nullopt;
            }
            (tol ? o.tol : o.angle) = v->value;
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "dovrakin-convert: unknown option %s (see --help)\n", arg.c_str());
            exit_code = 2;
            return std::nullopt;
        }
        files.push_back(arg);
    }
    if (files.size() != 2) {
        std::fprintf(stderr, "dovrakin-convert: expected two file names, IN.stl and OUT.step, not %zu (see --help)\n",
                     files.size());
        exit_code = 2;
        return std::nullopt;
    }
    o.in = files[0];
    o.out = files[1];
    return o;
}

std::string directory_of_executable() {
    std::vector<char> path(4096);
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return {};
    std::string p(path.data(), static_cast<std::size_t>(n));
    const std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

// The library: $DOVRAKIN_CORE, else next to this program, else the build tree.
void* load_library(std::string& tried) {
    std::vector<std::string> candidates;
    if (const char* env = std::getenv(core_env); env && *env) {
        candidates.push_back(env);  // an explicit choice is the only one tried
    } else {
        const std::string here = directory_of_executable();
        if (!here.empty()) candidates.push_back(here + "/libdovrakin_core.so");
        candidates.push_back(DOVRAKIN_CORE_PATH);
    }
    for (const auto& path : candidates) {
        if (access(path.c_str(), F_OK) != 0) {
            tried = path + ": no such file";
            continue;
        }
        if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
        const char* why = dlerror();
        tried = why ? why : path;
    }
    return nullptr;
}

struct Core {
    std::uint8_t* (*alloc)(std::uint32_t);
    std::int32_t (*parse)(const std::uint8_t*, std::uint32_t);
    std::int32_t (*error_code)();
    std::int32_t (*convert)(double, double, std::uint32_t);
    const std::uint8_t* (*step_ptr)();
    std::uint32_t (*step_len)();
    double (*tol)();
    const std::uint32_t* (*stats)();
    std::uint32_t (*threads_count)();
    const double* (*threads_ptr)();
    std::uint32_t (*tri_count)();
    const std::uint32_t* (*face_ids_ptr)();
    const std::uint8_t* (*tri_kinds_ptr)();
};

template <class F>
bool resolve(void* handle, const char* name, F*& out) {
    out = reinterpret_cast<F*>(dlsym(handle, name));
    if (!out) std::fprintf(stderr, "dovrakin-convert: the library has no export '%s'\n", name);
    return out != nullptr;
}

bool resolve_all(void* h, Core& c) {
    return resolve(h, "alloc", c.alloc) && resolve(h, "parse", c.parse) && resolve(h, "error_code", c.error_code) &&
           resolve(h, "convert", c.convert) && resolve(h, "step_ptr", c.step_ptr) &&
           resolve(h, "step_len", c.step_len) && resolve(h, "tol", c.tol) && resolve(h, "stats", c.stats) &&
           resolve(h, "threads_count", c.threads_count) && resolve(h, "threads_ptr", c.threads_ptr) &&
           resolve(h, "tri_count", c.tri_count) && resolve(h, "face_ids_ptr", c.face_ids_ptr) &&
           resolve(h, "tri_kinds_ptr", c.tri_kinds_ptr);
}

// The faces of the output by the kind of their surface, read from the class
// byte of the STL triangles each face covers: planes (0, 5 and 6), cylinders,
// cones, tori, spheres, helicoids, and the sampled kinds (height fields, tube
// fields, pipes and extrusions), which share one class byte, as free-form.
struct SurfaceCounts {
    std::uint32_t planes = 0, cylinders = 0, cones = 0, tori = 0, spheres = 0, helicoids = 0, freeform = 0;
};

SurfaceCounts surface_counts(const Core& core) {
    const std::uint32_t n = core.tri_count();
    const std::uint32_t* face = core.face_ids_ptr();
    const std::uint8_t* kind = core.tri_kinds_ptr();
    std::vector<std::uint32_t> faces;
    std::vector<std::uint8_t> kinds;
    for (std::uint32_t t = 0; t < n; ++t) {
        if (face[t] == 0xFFFFFFFFu) continue;
        faces.push_back(face[t]);
        kinds.push_back(kind[t]);
    }
    // One class byte per face: that of the first of its triangles.
    std::vector<std::uint32_t> order(faces.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return faces[a] < faces[b]; });
    SurfaceCounts c;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && faces[order[i]] == faces[order[i - 1]]) continue;
        switch (kinds[order[i]]) {
        case 0: case 5: case 6: ++c.planes; break;
        case 1: ++c.cylinders; break;
        case 2: ++c.cones; break;
        case 3: ++c.tori; break;
        case 4: ++c.spheres; break;
        case 7: ++c.helicoids; break;
        case 8: ++c.freeform; break;
        default: break;
        }
    }
    return c;
}

const char* parse_fault(std::int32_t code) {
    switch (code) {
    case 1: return "not an STL file";
    case 2: return "binary STL file shorter than its triangle count";
    case 3: return "malformed number in ASCII STL";
    case 4: return "ASCII STL facet without three vertices";
    default: return "unreadable STL data";
    }
}

// The whole file, or a message naming the fault.
std::optional<std::vector<std::uint8_t>> read_file(const std::string& path, std::string& error) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (bytes.size() > 0xFFFFFFFFull) {
            error = "file larger than 4 GiB";
            close(fd);
            return std::nullopt;
        }
    }
    close(fd);
    return bytes;
}

// Writes beside the target and renames over it, so OUT is either the complete new
// file or untouched.
bool write_atomically(const std::string& path, const std::uint8_t* data, std::size_t size, std::string& error) {
    std::string tmp = path + ".XXXXXX";
    const int fd = mkstemp(tmp.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // On any failure the temporary file goes and OUT stays as it was.
    auto fail = [&](const char* why) {
        error = why;
        close(fd);
        unlink(tmp.c_str());
        return false;
    };
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::strerror(errno));
        if (n == 0) return fail("no space written");
        done += static_cast<std::size_t>(n);
    }
    // mkstemp makes the file private; give it the mode a plain create would.
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0 || fsync(fd) != 0) return fail(std::strerror(errno));
    if (close(fd) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
        error = std::strerror(errno);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int exit_code = 0;
    const auto options = parse_args(argc, argv, exit_code);
    if (!options) return exit_code;
    const Options& o = *options;

    std::string why;
    void* handle = load_library(why);
    if (!handle) {
        std::fprintf(stderr, "dovrakin-convert: cannot load the library: %s\n", why.c_str());
        return 1;
    }
    Core core{};
    if (!resolve_all(handle, core)) return 1;

    const auto start = std::chrono::steady_clock::now();
    auto bytes = read_file(o.in, why);
    if (!bytes) {
        std::fprintf(stderr, "dovrakin-convert: %s: cannot read: %s\n", o.in.c_str(), why.c_str());
        return 1;
    }
    const auto size = static_cast<std::uint32_t>(bytes->size());
    std::uint8_t* buffer = core.alloc(size);
    if (!buffer) {
        std::fprintf(stderr, "dovrakin-convert: %s: out of memory for %u bytes\n", o.in.c_str(), size);
        return 1;
    }
    if (size) std::memcpy(buffer, bytes->data(), size);
    bytes = std::nullopt;
    const std::int32_t triangles = core.parse(buffer, size);
    if (triangles < 0) {
        const std::int32_t code = core.error_code();
        std::fprintf(stderr, "dovrakin-convert: %s: %s (error %d)\n", o.in.c_str(), parse_fault(code), code);
        return 1;
    }
    if (triangles == 0) {
        std::fprintf(stderr, "dovrakin-convert: %s: the STL file holds no triangles\n", o.in.c_str());
        return 1;
    }
    const std::int32_t faces = core.convert(o.tol, o.angle, o.flags);
    if (faces < 0) {
        std::fprintf(stderr, "dovrakin-convert: %s: conversion failed (%s)\n", o.in.c_str(),
                     faces == -2 ? "internal fault, see the message above" : "nothing to convert");
        return 1;
    }
    // A STEP file without a face holds no solid: not a result worth writing.
    if (faces == 0) {
        std::fprintf(stderr, "dovrakin-convert: %s: no face could be built from its triangles\n",
                     o.in.c_str());
        return 1;
    }
    if (!write_atomically(o.out, core.step_ptr(), core.step_len(), why)) {
        std::fprintf(stderr, "dovrakin-convert: %s: cannot write: %s\n", o.out.c_str(), why.c_str());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::uint32_t* st = core.stats();
    std::printf("%s: %d triangles -> %d faces in %s\n", o.in.c_str(), triangles, faces, o.out.c_str());
    std::printf("tolerance used: %.4g mm (asked %.4g mm)\n", core.tol(), o.tol);
    const SurfaceCounts sc = surface_counts(core);
    std::printf("surfaces: %u planes, %u cylinders, %u cones, %u tori, %u spheres, %u helicoids, %u free-form; "
                "%u candidates refused\n",
                sc.planes, sc.cylinders, sc.cones, sc.tori, sc.spheres, sc.helicoids, sc.freeform, st[4]);
    std::printf("solid: %s, %u open edges after shape finding\n", st[6] ? "closed" : "NOT closed", st[7]);
    std::printf("solids written: %u, with %u voids\n", st[8], st[9]);
    std::printf("faces put back to planar facets: %u\n", st[10]);
    // Per thread 12 numbers: axis, point, largest and smallest radius, pitch,
    // internal flag, smallest and largest axial position.
    const std::uint32_t threads = core.threads_count();
    const double* t = core.threads_ptr();
    for (std::uint32_t i = 0; i < threads; ++i, t += 12)
        std::printf("thread %u: %s, diameters %.3f / %.3f mm, pitch %.3f mm %s-handed, length %.3f mm\n", i + 1,
                    t[9] != 0 ? "internal" : "external", 2 * t[6], 2 * t[7], t[8], t[8] < 0 ? "left" : "right",
                    t[11] - t[10]);
    std::printf("time: %.3f s\n", seconds);
    return 0;
}
