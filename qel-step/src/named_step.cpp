#include "qel/core/fault.hpp"
#include "qel/step/step_writer.hpp"

namespace qel::step {

std::string write_step_bodies(const Brep& brep, std::string_view name, double tol,
                              const std::vector<std::int32_t>& face_bodies,
                              const std::vector<std::string>& name_lines,
                              std::string_view fallback_name, const VoidOf& void_of) {
    const SolidName body_name = [&](std::size_t first_face) -> std::string {
        // A negative id reads as a large unsigned number and so names no line.
        const auto body = static_cast<std::uint32_t>(qel::at(face_bodies, first_face));
        if (body < name_lines.size() && !name_lines[body].empty()) return name_lines[body];
        return std::string(fallback_name);
    };
    return write_step(brep, name, tol, body_name, void_of);
}

std::vector<std::string> split_name_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        // A host that sends CR LF line ends must not leave a control character
        // in the solid's name; the last line may end in one too.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) return lines;
        start = end + 1;
    }
}

}  // namespace qel::step
