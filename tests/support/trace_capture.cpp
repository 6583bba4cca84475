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

}  // namespace qel::test
