#include "qel/core/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace qel {

namespace {

// Appends the special values; true when x was one.
bool append_special(std::string& out, double x) {
    if (std::isnan(x)) {
        out += "NaN";
        return true;
    }
    if (std::isinf(x)) {
        out += x < 0 ? "-inf" : "inf";
        return true;
    }
    return false;
}

}  // namespace

void append_real(std::string& out, double x) {
    if (append_special(out, x))
        return;
    const double mag = std::fabs(x);
    char buf[64];
    if (mag == 0 || (mag >= 1e-4 && mag < 1e16)) {
        const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
        const std::string_view digits(buf, static_cast<std::size_t>(r.ptr - buf));
        out += digits;
        if (digits.find('.') == std::string_view::npos)
            out += ".0";
        return;
    }
    // Scientific form from to_chars is "d[.ddd]e[+-]XX": rewrite the exponent.
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t e = text.find('e');
    out += text.substr(0, e);
    out += 'e';
    std::string_view exp = text.substr(e + 1);
    if (exp.front() == '-') {
        out += '-';
        exp.remove_prefix(1);
    } else if (exp.front() == '+') {
        exp.remove_prefix(1);
    }
    while (exp.size() > 1 && exp.front() == '0')
        exp.remove_prefix(1);
    out += exp;
}

std::string real_text(double x) {
    std::string out;
    append_real(out, x);
    return out;
}

void append_fixed(std::string& out, double x, int decimals) {
    if (append_special(out, x))
        return;
    if (decimals < 0)
        decimals = 0;
    // A double has at most 1077 significant decimals; 1e308 has 309 digits before the point.
    char buf[1500];
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) {
        append_real(out, x);
        return;
    }
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

std::string fixed_text(double x, int decimals) {
    std::string out;
    append_fixed(out, x, decimals);
    return out;
}

std::string id_list_text(std::span<const std::uint64_t> ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(ids[i]);
    }
    return out + "]";
}

}  // namespace qel
