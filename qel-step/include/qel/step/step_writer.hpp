// The STEP writer: a Brep as one ISO 10303-21 text in the AP214 schema
// "AUTOMOTIVE_DESIGN", with one closed shell per group of faces connected
// through shared edges, and one solid per shell that is not the void of
// another: a manifold solid, or a solid with voids when shells are voids of it.
// Lengths are written as they stand in the Brep (millimetres).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/step/geometry.hpp"

namespace qel::step {

// The name of the solid of a shell, given the shell's smallest face index.
using SolidName = std::function<std::string(std::size_t first_face)>;

// What a host puts into the text beyond the writer's own: the originating
// system named in the FILE_NAME line (the writer names itself there), and the
// entity lines among #1 to #64 that end in "; " instead of ";" (bit n-1 of
// `spaced_lines` for line #n).
struct HeaderStamp {
    std::string_view system = "qel-step";
    std::uint64_t spaced_lines = 0;
};

// Spreads independent jobs over threads: run(n, job) calls job(i) once for
// every i < n, in any order and on any threads, and returns when all have
// returned; a fault in a job is raised again by run.
using JobRunner = std::function<void(std::size_t n, const std::function<void(std::size_t)>& job)>;

// Which shells are voids: for every face of a void's shell, the index of a face
// of the outer shell of the solid whose cavity it bounds; `not_a_void` for every
// other face. An empty list: no shell is a void. The faces of a void keep the
// side they have in the Brep (towards the cavity); the writer turns them round
// in the void's shell, which is written the way a solid's shell is and taken
// with the opposite orientation.
using VoidOf = std::vector<std::size_t>;
inline constexpr std::size_t not_a_void = static_cast<std::size_t>(-1);

// A solid as written: its outer shell and the shells of its voids, each a list
// of face indices in ascending order.
struct SolidShells {
    std::vector<std::size_t> outer;
    std::vector<std::vector<std::size_t>> voids;
};

// The complete text. `name` goes into the header, the shape representation
// and the product; `tol` (millimetres) is the declared uncertainty. Every solid
// is named by `solid_name`; without one, after the model name.
std::string write_step(const Brep& brep, std::string_view name, double tol,
                       const SolidName& solid_name = {}, const VoidOf& void_of = {});
// The same with the host's stamp written in as the text is composed. With a
// runner, the edge and face entities are written in pieces on its threads;
// the text is the same whatever the runner.
std::string write_step(const Brep& brep, std::string_view name, double tol, const HeaderStamp& stamp,
                       const JobRunner& run = {}, const VoidOf& void_of = {});

// The faces grouped by shared edge ids: each shell lists its face indices in
// ascending order, shells in the order of their smallest face index.
std::vector<std::vector<std::size_t>> face_shells(const Brep& brep);

// The shells of face_shells made into solids: a shell whose first face names,
// through `void_of`, a face of another shell that is no void itself is a void
// of that shell's solid; every other shell is the outer shell of a solid of its
// own. Solids in the order of their outer shell's first face, each solid's
// voids in the order of their first face.
std::vector<SolidShells> brep_solids(const Brep& brep, const VoidOf& void_of);

// write_step with each solid named after the body of its shell's first face:
// line face_bodies[f] of name_lines when that line exists and is not empty,
// else the fallback name.
std::string write_step_bodies(const Brep& brep, std::string_view name, double tol,
                              const std::vector<std::int32_t>& face_bodies,
                              const std::vector<std::string>& name_lines,
                              std::string_view fallback_name, const VoidOf& void_of = {});

// The host's name text split into lines at every line feed; the text after
// the last line feed is a line too. A carriage return that ends a line is
// dropped.
std::vector<std::string> split_name_lines(std::string_view text);

}  // namespace qel::step
