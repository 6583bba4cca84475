// Reads a STEP text back with a real STEP reader (the step_check program,
// built on OpenCASCADE) and parses its report. The reader runs as a child
// process with a time limit, since a malformed file can make it loop.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qel::test {

struct SurfacePointRequest {
    std::size_t face = 0;  // in the reader's face order
    double u = 0;
    double v = 0;
};

struct StepReport {
    bool ran = false;        // the reader ran to its end within the time limit
    bool timed_out = false;  // the reader was killed at the time limit
    bool read = false;       // well-formed text, every entity loaded, and a shape came out
    std::string syntax;      // the first fault of the text's ISO 10303-21 form, empty when none
    int load_fails = 0;      // entities the reader failed to load
    int pcurves_added = 0;   // curves on faces the file left out, made by the reader's check
    double uncertainty = 0;    // the distance the file declares its geometry accurate to
    double max_tolerance = 0;  // the largest vertex or edge tolerance with the curves on faces in place
    int solids = 0;
    int shells = 0;
    int voids = 0;            // shells of a solid beyond its first
    int faces = 0;
    int free_edges = 0;       // edges used by one face only
    int open_shells = 0;      // shells with a free edge
    bool closed = false;      // every shell without a free edge
    int unclosed_loops = 0;   // face loops where an edge does not end where the next begins
    int pinched_loops = 0;    // face loops passing a vertex twice, not along a seam or closed edge
    bool valid = false;       // the reader's own validity check passed
    std::map<std::string, int> faults;  // the validity check's faults by name, with their counts
    double volume = 0;
    std::vector<std::string> face_types;               // "Plane", "BSplineSurface", ...
    std::vector<std::array<double, 4>> face_bounds;    // u0, u1, v0, v1 of each face's surface
    std::vector<std::array<double, 3>> points;         // one per request, in order
    std::string output;                                // the raw report
};

// The first place where the text leaves the ISO 10303-21 exchange form this
// writer uses (header, numbered entity lines, references to earlier entities
// only, printable ASCII, string escapes, tokens); empty when there is none.
std::string step_syntax_error(const std::string& text);

// True when the reader program was built (OpenCASCADE found).
bool step_check_available();

// Writes the text to a temporary file, runs the reader on it and parses the
// report. Points of the faces' surfaces are evaluated at the requests. The
// time limit only stops a reader that hangs: a loaded machine running the
// sanitizer build can take minutes over a large file.
StepReport step_check(const std::string& step_text,
                      const std::vector<SurfacePointRequest>& requests = {},
                      int timeout_seconds = 300);

// step_check, expecting (as test expectations) one valid solid whose shells
// close, read without any healing: no validity fault, no free edge, no loop
// that does not close or passes a vertex twice. The report for further checks.
StepReport read_back_solid(const std::string& step_text);

// A CAD model's STEP file, read with OpenCASCADE's normal read (repairs
// included) and meshed as a CAD "export STL" does (the step_mesh program).
struct CadMesh {
    bool read = false;
    int solids = 0;
    int faces = 0;
    double model_volume = 0;           // the model's own volume
    std::size_t triangles = 0;
    double mesh_volume = 0;            // the triangles' enclosed volume
    std::size_t unmeshed = 0;          // model faces the mesher left without triangles
    std::vector<std::uint8_t> stl;     // binary STL
    std::string output;                // the raw report
};

// True when the meshing program was built (OpenCASCADE found).
bool step_mesh_available();

// The model meshed with a linear deflection of `linear` times its bounding
// box's diagonal and an angular deflection of `angular` radians.
CadMesh mesh_cad_model(const std::string& step_path, double linear, double angular);

}  // namespace qel::test
