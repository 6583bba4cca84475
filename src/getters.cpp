// The getters: each takes the session lock, reads one field of the session record
// and returns it (an address into the record, a length or a scalar).
#include "boundary.hpp"
#include "dovrakin_core.h"
#include "state.hpp"

namespace dovrakin {
namespace {

// The lock covers the read only, not the caller's later use of an address. An address into a list
// goes stale once a later call replaces that list, so the host must fetch it again after each call
// that changes the session.
template <class Read>
auto read_state(Read read) noexcept {
    using Result = decltype(read(state()));
    // Result{} is the fallback value: null for an address, zero for a number. The wrapper is
    // noexcept, as its callers are C exports.
    return guarded_value<Result>(session_lock(), Result{}, [&] { return read(state()); });
}

// The text is handed out as raw bytes; its end is given by the matching length getter.
const std::uint8_t* text_address(const std::string& text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

}  // namespace
}  // namespace dovrakin

using dovrakin::list_address;
using dovrakin::list_length;
using dovrakin::read_state;
using dovrakin::State;

extern "C" {

// The length follows from the query that filled the list: 3 numbers after bore, 8 per bore after
// bore_geo, 3 per pair after element.
const double* bore_ptr(void) { return read_state([](State& s) { return list_address(s.nbs); }); }
// A second name for the same function. The alias attribute takes the symbol name, so it depends on
// bore_ptr having C linkage.
const double* nbs_ptr(void) __attribute__((alias("bore_ptr")));
const float* bounds(void) { return read_state([](State& s) -> const float* { return s.bounds.data(); }); }
uint32_t check_len(void) { return read_state([](State& s) { return list_length(s.check); }); }
const uint8_t* check_ptr(void) { return read_state([](State& s) { return list_address(s.check); }); }
const float* dev_ptr(void) { return read_state([](State& s) { return list_address(s.dev); }); }
int32_t error_code(void) { return read_state([](State& s) { return s.error_code; }); }
uint32_t ext_len(void) { return read_state([](State& s) { return list_length(s.ext); }); }
const uint32_t* ext_ptr(void) { return read_state([](State& s) { return list_address(s.ext); }); }
const float* ext_pts_ptr(void) { return read_state([](State& s) { return list_address(s.ext_pts); }); }
// One id per STL triangle, with 0xFFFFFFFF where the triangle has no face.
const uint32_t* face_ids_ptr(void) { return read_state([](State& s) { return list_address(s.face_ids); }); }
// run_edit writes this only when an edit reports a face id, as grow does, so read it after a grow
// that returned 0.
int32_t grown(void) { return read_state([](State& s) { return s.grown; }); }
int32_t line_cut(void) { return read_state([](State& s) { return s.line_cut; }); }
const int32_t* line_of_ptr(void) { return read_state([](State& s) { return list_address(s.line_of); }); }
uint32_t line_seg_len(void) { return read_state([](State& s) { return list_length(s.line_seg); }); }
const float* line_seg_ptr(void) { return read_state([](State& s) { return list_address(s.line_seg); }); }
// The largest displacement in mm of the last edit that succeeded; a refused edit does not write
// it.
double moved(void) { return read_state([](State& s) { return s.moved; }); }
const int32_t* moves_idx(void) { return read_state([](State& s) { return list_address(s.moves_idx); }); }
// Counts corners, not floats: moves_pos holds three floats for each entry of moves_idx. An entry
// is 3 times the STL triangle plus the corner, so 17 is corner 2 of triangle 5.
uint32_t moves_len(void) { return read_state([](State& s) { return list_length(s.moves_idx); }); }
const float* moves_pos(void) { return read_state([](State& s) { return list_address(s.moves_pos); }); }
const float* normals(void) { return read_state([](State& s) { return list_address(s.normals); }); }
const float* positions(void) { return read_state([](State& s) { return list_address(s.positions); }); }
// What the ids mean depends on the call that filled the list: STL triangles after bore_geo, face
// ids after element.
uint32_t sel_len(void) { return read_state([](State& s) { return list_length(s.sel); }); }
const int32_t* sel_ptr(void) { return read_state([](State& s) { return list_address(s.sel); }); }
const uint32_t* stats(void) { return read_state([](State& s) -> const uint32_t* { return s.stats.data(); }); }
uint32_t step_len(void) { return read_state([](State& s) { return list_length(s.step); }); }
const uint8_t* step_ptr(void) { return read_state([](State& s) { return dovrakin::text_address(s.step); }); }
// A thread takes 12 numbers in the flat list, so 24 numbers are 2 threads.
uint32_t threads_count(void) {
    return read_state([](State& s) { return static_cast<uint32_t>(list_length(s.threads) / 12); });
}
const double* threads_ptr(void) { return read_state([](State& s) { return list_address(s.threads); }); }
const double* tidy_info_ptr(void) { return read_state([](State& s) { return list_address(s.tidy_info); }); }
uint32_t tidy_tris_len(void) { return read_state([](State& s) { return list_length(s.tidy_tris); }); }
const uint32_t* tidy_tris_ptr(void) { return read_state([](State& s) { return list_address(s.tidy_tris); }); }
// After an edit this is the tolerance that the model was installed with. A force that starts at
// 0.05 and succeeds on the second rung reads 0.1 here.
double tol(void) { return read_state([](State& s) { return s.tol; }); }
// Without a mesh the count is 0. The typed zero gives both branches the same type, which becomes
// the Result of read_state.
uint32_t tri_count(void) {
    return read_state([](State& s) { return s.mesh ? dovrakin::count32(dovrakin::triangle_count(s)) : uint32_t{0}; });
}
const uint8_t* tri_kinds_ptr(void) { return read_state([](State& s) { return list_address(s.tri_kinds); }); }
uint32_t undo_len(void) { return read_state([](State& s) { return list_length(s.undo); }); }
// run_edit writes the text only on a refusal, so it belongs to an edit that returned 1.
uint32_t why_len(void) { return read_state([](State& s) { return list_length(s.why); }); }
const uint8_t* why_ptr(void) { return read_state([](State& s) { return dovrakin::text_address(s.why); }); }

}  // extern "C"
