#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "qel/core/fault.hpp"
#include "qel/core/number_text.hpp"
#include "qel/step/step_entity.hpp"
#include "step_vectors.hpp"

namespace qel::step {

namespace {

// The longest fixed form of a finite double (the smallest subnormal) has about
// 330 characters.
constexpr std::size_t real_room = 400;

// Writes the STEP text of x at `to` (room for real_room characters); returns its end.
char* real_chars(char* to, double x) {
    if (!std::isfinite(x)) fault("a number that is not finite in the STEP text");
    return qel::shortest_point_chars(to, x);
}

}  // namespace

EntityLine::EntityLine(StepWriter& w)
    : w_(w), n_(++w.count), p_(w.end_), limit_(w.pending_.get() + StepWriter::pending_size) {
    room(2 + sizeof w.number_digits);
    if (w.numbered + 1 == n_ && w.number_size > 0) {
        // Add one to the previous number's digits: nines become zeros until a
        // digit takes the carry, or a leading one is added.
        int i = w.number_size - 1;
        while (i >= 0 && w.number_digits[i] == '9') w.number_digits[i--] = '0';
        if (i >= 0) {
            ++w.number_digits[i];
        } else {
            std::memmove(w.number_digits + 1, w.number_digits, static_cast<std::size_t>(w.number_size));
            w.number_digits[0] = '1';
            ++w.number_size;
        }
    } else {
        w.number_size = static_cast<int>(qel::decimal_chars(w.number_digits, n_) - w.number_digits);
    }
    w.numbered = n_;
    if (w.number_size <= static_cast<int>(sizeof(StepWriter::RecentNumber::digits))) {
        StepWriter::RecentNumber& recent = w.recent_[n_ % StepWriter::recent_count];
        std::memcpy(recent.digits, w.number_digits, sizeof recent.digits);
        recent.number = n_;
        recent.size = static_cast<std::uint64_t>(w.number_size);
    }
    *p_++ = '#';
    std::memcpy(p_, w.number_digits, sizeof w.number_digits);  // fixed length: room was made for it
    p_ += w.number_size;
    *p_++ = '=';
}

void EntityLine::flush() {
    w_.end_ = p_;
    w_.flush();
    p_ = w_.end_;
}

void EntityLine::put_long(std::string_view s) {
    if (s.size() > StepWriter::pending_size) {
        flush();
        w_.text_ += s;
        return;
    }
    room(s.size());
    std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
}

void EntityLine::put_count(std::uint64_t n) {
    room(24);
    p_ = qel::decimal_chars(p_, n);
}

void EntityLine::put_refs(std::span<const std::uint64_t> refs) {
    for (std::size_t i = 0; i < refs.size(); ++i) {
        if (i) put(',');
        put_ref(refs[i]);
    }
}

void EntityLine::put_real(double x) {
    room(real_room);
    p_ = real_chars(p_, x);
}

void EntityLine::put_triple(double a, double b, double c) {
    put_real(a);
    put(',');
    put_real(b);
    put(',');
    put_real(c);
}

void EntityLine::put_copy(std::size_t at, std::size_t n) {
    if (n > StepWriter::pending_size) {
        // Appending may move the text, so a long piece is copied out first.
        flush();
        put(std::string(w_.text_, at, n));
        return;
    }
    room(n);  // first: a flush moves pending lines into the text
    // The piece lies in the text, in the buffer, or across both.
    const std::size_t in_text = at < w_.text_.size() ? std::min(n, w_.text_.size() - at) : 0;
    if (in_text != 0) std::memcpy(p_, w_.text_.data() + at, in_text);
    if (n > in_text) std::memcpy(p_ + in_text, w_.pending_.get() + (at + in_text - w_.text_.size()), n - in_text);
    p_ += n;
}

std::uint64_t EntityLine::finish() {
    // Stored a character at a time: a copy of a piece whose length is not
    // fixed is a loop.
    room(3);
    *p_++ = ';';
    if (n_ <= 64 && ((w_.spaced_lines >> (n_ - 1)) & 1u) != 0) *p_++ = ' ';
    *p_++ = '\n';
    w_.end_ = p_;
    return n_;
}

std::uint64_t write_entity(StepWriter& w, std::string_view entity) {
    EntityLine line(w);
    line.put(entity);
    return line.finish();
}

std::string ref_text(std::uint64_t n) {
    char buf[32] = {'#'};
    return std::string(buf, qel::decimal_chars(buf + 1, n));
}

std::string step_real(double x) {
    char buf[real_room];
    return std::string(buf, real_chars(buf, x));
}

namespace {

// std::round (halves away from zero, the sign of a zero kept) without the
// library call: below 2^52 the part after the point is split off exactly.
double round_half_away(double t) {
    if (!(std::fabs(t) < 0x1p52)) return t;  // integral already, or not finite
    const double whole = static_cast<double>(static_cast<std::int64_t>(t));
    const double rest = t - whole;
    if (rest >= 0.5) return whole + 1;
    if (rest <= -0.5) return whole - 1;
    return std::copysign(whole, t);
}

}  // namespace

double snap_grid(double x) {
    const double r = round_half_away(x * 1000.0) / 1000.0;
    return std::fabs(x - r) < 1e-6 ? r : x;
}

std::string triple_text(double a, double b, double c) {
    return step_real(a) + "," + step_real(b) + "," + step_real(c);
}

Vec3 written_point(const Vec3& p) { return {snap_grid(p[0]), snap_grid(p[1]), snap_grid(p[2])}; }

Vec3 written_direction(const Vec3& d) { return unit_or_same(written_point(unit_or_same(d))); }

std::uint64_t write_point(StepWriter& w, const Vec3& p) {
    const Vec3 s = written_point(p);
    EntityLine line(w);
    line.put("CARTESIAN_POINT('',(");
    line.put_triple(s[0], s[1], s[2]);
    line.put("))");
    return line.finish();
}

std::uint64_t write_direction(StepWriter& w, const Vec3& d) {
    const Vec3 s = written_direction(d);
    EntityLine line(w);
    line.put("DIRECTION('',(");
    line.put_triple(s[0], s[1], s[2]);
    line.put("))");
    return line.finish();
}

std::uint64_t write_placement(StepWriter& w, const Vec3& location, const Vec3& axis,
                              const Vec3& ref) {
    const std::uint64_t point = write_point(w, location);
    const std::uint64_t axis_ref = write_direction(w, axis);
    return write_placement_of(w, point, axis_ref, write_direction(w, ref));
}

std::uint64_t write_placement_of(StepWriter& w, std::uint64_t location, std::uint64_t axis,
                                 std::uint64_t ref) {
    const std::uint64_t refs[] = {location, axis, ref};
    EntityLine line(w);
    line.put("AXIS2_PLACEMENT_3D('',");
    line.put_refs(refs);
    line.put(')');
    return line.finish();
}

std::string strip_quotes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\'') out += c;
    return out;
}

namespace {

constexpr char32_t replacement_char = 0xFFFD;

// Decodes one UTF-8 sequence at text[i]; advances i past it. Overlong forms,
// surrogates, values beyond U+10FFFF and cut-off sequences give U+FFFD and
// consume one byte, so that every later valid sequence is still read.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++i;
        return replacement_char;
    }
    if (text.size() - i < len) {
        ++i;
        return replacement_char;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return replacement_char;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return replacement_char;
    }
    i += len;
    return cp;
}

void append_hex(std::string& out, char32_t cp, int digits) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (int k = digits - 1; k >= 0; --k) out += hex[(cp >> (4 * k)) & 0xF];
}

}  // namespace

std::string step_name(std::string_view text) {
    const std::string stripped = strip_quotes(text);
    std::string out;
    out.reserve(stripped.size());
    // 0 outside an encoded run, else the width of the run's hex groups (4 or 8).
    int run = 0;
    const auto close_run = [&] {
        if (run != 0) out += "\\X0\\";
        run = 0;
    };
    for (std::size_t i = 0; i < stripped.size();) {
        const char32_t cp = next_code_point(stripped, i);
        if (cp >= 0x20 && cp <= 0x7E) {
            close_run();
            out += static_cast<char>(cp);
            if (cp == '\\') out += '\\';
            continue;
        }
        const int width = cp > 0xFFFF ? 8 : 4;
        if (run != width) {
            close_run();
            out += width == 8 ? "\\X4\\" : "\\X2\\";
            run = width;
        }
        append_hex(out, cp, width);
    }
    close_run();
    return out;
}

std::string join_texts(const std::vector<std::string>& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ',';
        out += texts[i];
    }
    return out;
}

std::string join_refs(const std::vector<std::uint64_t>& refs) {
    std::string out;
    for (std::size_t i = 0; i < refs.size(); ++i) {
        if (i) out += ',';
        out += '#';
        out += std::to_string(refs[i]);
    }
    return out;
}

}  // namespace qel::step
