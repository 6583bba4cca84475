/*
 * Captures the standard output of a step run under QF_TRACE and counts words in text.
 */
#include "trace_capture.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace qel::test {

std::string traced(const std::function<void()>& step) {
    setenv("QF_TRACE", "", 1);
    testing::internal::CaptureStdout();
    step();
    unsetenv("QF_TRACE");
    return testing::internal::GetCapturedStdout();
}

std::size_t count_of(const std::string& text, const std::string& word) {
    std::size_t n = 0;
    // Searching on from the next character counts overlaps: "aa" occurs twice in "aaa".
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

}  // namespace qel::test
