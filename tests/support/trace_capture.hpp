// Running a step with QF_TRACE on and reading what it wrote to standard output.
#pragma once

#include <functional>
#include <string>

namespace qel::test {

// Runs `step` with QF_TRACE set, then unsets it; returns the captured standard output.
std::string traced(const std::function<void()>& step);

}  // namespace qel::test
