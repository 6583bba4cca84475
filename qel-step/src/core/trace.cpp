#include "qel/core/trace.hpp"

#include <cstdio>
#include <string>

namespace qel {

namespace {

void write_line(std::FILE* stream, std::string_view line) {
    std::string buffer;
    buffer.reserve(line.size() + 1);
    buffer.append(line);
    buffer.push_back('\n');
    // One call per line: stdio locks the stream for it, so lines stay whole.
    (void)std::fwrite(buffer.data(), 1, buffer.size(), stream);
    (void)std::fflush(stream);
}

}  // namespace

void trace_out(std::string_view line) { write_line(stdout, line); }
void trace_err(std::string_view line) { write_line(stderr, line); }

}  // namespace qel
