// Conversion against sewing: per sample part, the conversion through the C interface
// (alloc, parse, convert with the host's defaults) and, in the same run, what a CAD
// kernel does with the same file when it only joins the facets: OpenCASCADE reads the
// STL, makes a planar face of each triangle and sews them at the same tolerance.
// Prints both times and their ratio (sewing / conversion). The parts are read from
// $DOVRAKIN_CORPUS/stl, else from the corpus folder given at configure time;
// $BENCH_SKIP names parts to leave out ("thread_twist,sphere").
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <Poly_Triangulation.hxx>
#include <RWStl.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Wire.hxx>
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "topics.hpp"

namespace {

constexpr double tol_mm = 0.05;  // the host's defaults, as dovrakin-convert uses them
constexpr double angle_deg = 1.0;
constexpr std::uint32_t flags = 0x2F;

struct Core {
    std::uint8_t* (*alloc)(std::uint32_t) = nullptr;
    std::int32_t (*parse)(const std::uint8_t*, std::uint32_t) = nullptr;
    std::int32_t (*convert)(double, double, std::uint32_t) = nullptr;
};

bool load_core(Core& c) {
    void* lib = dlopen(DOVRAKIN_CORE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    c.alloc = reinterpret_cast<decltype(c.alloc)>(dlsym(lib, "alloc"));
    c.parse = reinterpret_cast<decltype(c.parse)>(dlsym(lib, "parse"));
    c.convert = reinterpret_cast<decltype(c.convert)>(dlsym(lib, "convert"));
    return c.alloc && c.parse && c.convert;
}

// Faces written, or -1 when the part did not convert.
std::int32_t convert_part(const Core& c, const std::vector<char>& bytes) {
    const auto size = static_cast<std::uint32_t>(bytes.size());
    std::uint8_t* buffer = c.alloc(size);
    if (size) std::memcpy(buffer, bytes.data(), size);
    if (c.parse(buffer, size) <= 0) return -1;
    return c.convert(tol_mm, angle_deg, flags);
}

// Reads, makes the faces and sews them; the triangle count read (0 when reading failed).
int sew_part(const std::string& path) {
    const Handle(Poly_Triangulation) mesh = RWStl::ReadFile(path.c_str());
    if (mesh.IsNull()) return 0;
    BRepBuilderAPI_Sewing sewing(tol_mm);
    for (Standard_Integer i = 1; i <= mesh->NbTriangles(); ++i) {
        Standard_Integer a = 0, b = 0, d = 0;
        mesh->Triangle(i).Get(a, b, d);
        BRepBuilderAPI_MakePolygon polygon(mesh->Node(a), mesh->Node(b), mesh->Node(d), Standard_True);
        if (!polygon.IsDone()) continue;  // a degenerate triangle
        BRepBuilderAPI_MakeFace face(polygon.Wire(), Standard_True);
        if (face.IsDone()) sewing.Add(face.Face());
    }
    sewing.Perform();
    return mesh->NbTriangles();
}

bool skipped(const std::string& name) {
    const char* skip = std::getenv("BENCH_SKIP");
    if (!skip) return false;
    const std::string list = std::string(",") + skip + ",";
    return list.find("," + name + ",") != std::string::npos;
}

void sewing() {
    Core core;
    if (!load_core(core)) {
        std::fprintf(stderr, "cannot load %s\n", DOVRAKIN_CORE_PATH);
        std::exit(1);
    }
    const char* env = std::getenv("DOVRAKIN_CORPUS");
    const std::filesystem::path dir = std::filesystem::path(env && *env ? env : QEL_CORPUS_DIR) / "stl";
    std::vector<std::filesystem::path> parts;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        if (entry.path().extension() == ".stl") parts.push_back(entry.path());
    if (parts.empty()) {
        std::fprintf(stderr, "no sample parts in %s (set DOVRAKIN_CORPUS)\n", dir.c_str());
        std::exit(1);
    }
    std::sort(parts.begin(), parts.end());
    std::printf("%-26s %9s %7s %12s %12s %8s\n", "part", "triangles", "faces", "convert ms", "sewing ms", "ratio");
    for (const auto& part : parts) {
        const std::string name = part.stem().string();
        if (skipped(name)) continue;
        std::ifstream in(part, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::int32_t faces = 0;
        const double convert_s = bench::time_of([&] { faces = convert_part(core, bytes); });
        int triangles = 0;
        const double sew_s = bench::time_of([&] { triangles = sew_part(part.string()); });
        std::printf("%-26s %9d %7d %12.1f %12.1f %8.2f\n", name.c_str(), triangles, faces, convert_s * 1e3,
                    sew_s * 1e3, sew_s / convert_s);
        std::fflush(stdout);
    }
}

const bench::Topic topic{"sewing", "each sample part converted, and sewn by OpenCASCADE at the same tolerance", sewing};

}  // namespace
