// The session record: everything the library keeps between two exported calls,
// one per process, guarded by the session lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform.hpp"
#include "qel/facet/polyhedron.hpp"
#include "qel/facet/records/recognition_result.hpp"
#include "qel/facet/tidy/tidy_candidate.hpp"
#include "qel/step/geometry.hpp"
#include "session_lock.hpp"

namespace dovrakin {

using TidyCandidate = qel::facet::TidyCandidate;

// An STL triangle's corners as the display list `positions` holds them.
using TriangleCorners = std::array<float, 9>;

// What an edit that changed the STL mesh records so that undo can restore it.
struct MeshDiff {
    std::vector<std::pair<std::uint64_t, TriangleCorners>> replaced;  // (STL id, its previous corners)
    std::uint64_t tri_count_before = 0;
    std::optional<std::vector<std::uint64_t>> selection_before;
    std::vector<std::int32_t> bodies_before;
};

// The recognised face model; an undo snapshot is the same group of values.
// Move-only like its polyhedron: copies are made with clone_model.
struct Model {
    qel::facet::Polyhedron polyhedron;      // at recognition scale
    qel::facet::RecognitionResult result;   // the report of the run that made it
    std::vector<std::uint8_t> tri_labels;   // class byte per model triangle
    std::vector<std::uint32_t> tri_origin;  // STL triangle id per model triangle
    double tol_mm = 0;
    double angle = 0;  // degrees
};
using UndoSnapshot = Model;

// A deep copy of a model, as the undo history keeps it.
Model clone_model(const Model& m);

// What the session keeps of the loaded STL file besides its corners: the
// triangles themselves are the display list `positions` (STL triangle id t owns
// positions[9t] to positions[9t + 8]); the file's normals are not kept.
struct LoadedMesh {
    std::string name;
};

struct State {
    platform::ZeroedBuffer input;   // the buffer handed out by alloc
    std::vector<float> positions;   // 9 per STL triangle, millimetres: the STL mesh's corners
    std::vector<float> normals;     // 3 per STL triangle
    std::string step;               // STEP text of the last commit or step_for
    std::vector<std::uint8_t> tri_kinds;
    std::vector<double> threads;    // 12 per recognised thread
    std::vector<UndoSnapshot> undo;  // oldest first, at most 30
    std::vector<std::uint32_t> face_ids;
    std::vector<std::uint8_t> check;
    std::vector<std::int32_t> sel;
    std::vector<double> nbs;
    std::string why;                // never cleared, only overwritten
    std::vector<std::int32_t> bodies;
    std::vector<std::int32_t> moves_idx;
    std::vector<float> moves_pos;
    std::vector<TidyCandidate> tidy_plan;
    std::vector<double> tidy_info;  // 5 per tidy candidate
    std::vector<std::uint32_t> tidy_tris;
    std::vector<float> dev;         // 3 per STL triangle
    std::vector<std::vector<std::uint64_t>> line_paths;  // feature-line polylines (vertex ids)
    std::vector<float> line_seg;
    std::vector<std::int32_t> line_of;
    std::vector<std::uint32_t> ext;
    std::vector<float> ext_pts;
    std::vector<std::optional<MeshDiff>> undo_mesh;  // runs in step with undo
    std::optional<LoadedMesh> mesh;  // set while an STL mesh is loaded
    std::optional<Model> model;
    std::optional<std::vector<std::uint64_t>> selection;  // STL triangle ids, each once
    std::array<float, 6> bounds{};  // minimum x, y, z, then maximum x, y, z
    std::array<std::uint32_t, 11> stats{};
    double moved = 0;
    double tol = 0;                 // millimetres
    std::int32_t error_code = 0;
    std::int32_t grown = 0;
    std::int32_t line_cut = 0;
};

// The session values that an edit of the STL mesh rewrites (the mesh is
// `positions`), built aside while the session stays as it is. Swapping them in
// cannot fail, so a fault after the swap can swap them back.
struct MeshState {
    std::vector<float> positions;
    std::vector<float> normals;
    std::optional<std::vector<std::uint64_t>> selection;
    std::vector<std::int32_t> bodies;
    std::array<float, 6> bounds{};

    void swap_with(State& s) noexcept {
        std::swap(positions, s.positions);
        std::swap(normals, s.normals);
        std::swap(selection, s.selection);
        std::swap(bodies, s.bodies);
        std::swap(bounds, s.bounds);
    }
};

// The one session record (made on first use, never freed) and its lock.
State& state();
SessionLock& session_lock();

// Address of a list's first element; an empty list without storage gives a
// non-null address that must not be read.
const void* empty_list_address() noexcept;
template <class T>
const T* list_address(const std::vector<T>& list) noexcept {
    return list.data() ? list.data() : static_cast<const T*>(empty_list_address());
}

// A count as the host reads it (u32), saturated.
inline std::uint32_t count32(std::size_t n) noexcept {
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n);
}

// Element count as the host reads it (u32), saturated.
template <class T>
std::uint32_t list_length(const T& list) noexcept {
    return count32(list.size());
}

// The STL mesh's triangle count (0 without a mesh).
inline std::size_t triangle_count(const State& s) noexcept { return s.positions.size() / 9; }

}  // namespace dovrakin
