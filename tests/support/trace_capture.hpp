// Running a step with QF_TRACE on and reading what it wrote to standard output.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace qel::test {

// Runs `step` with QF_TRACE set, then unsets it; returns the captured standard output.
std::string traced(const std::function<void()>& step);

// How often `word` occurs in `text` (overlapping occurrences count).
std::size_t count_of(const std::string& text, const std::string& word);

}  // namespace qel::test
