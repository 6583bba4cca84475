// The undo history: snapshots of the model taken before each model-changing edit.
#pragma once

#include "state.hpp"

namespace dovrakin {

inline constexpr std::size_t undo_limit = 30;

// Appends a snapshot with no mesh difference, dropping the oldest entry when the
// history is full. Called with the lock held, before the commit step.
void push_undo(State& s, UndoSnapshot snapshot);

}  // namespace dovrakin
