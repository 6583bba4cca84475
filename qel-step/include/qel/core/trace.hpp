// Trace and diagnostic lines. Each line goes out in one write so that lines of
// several threads never interleave; write errors are ignored (a process without
// an output stream simply drops the text).
#pragma once

#include <string_view>

namespace qel {

// Writes `line` and a newline to standard output.
void trace_out(std::string_view line);

// Writes `line` and a newline to standard error.
void trace_err(std::string_view line);

}  // namespace qel
