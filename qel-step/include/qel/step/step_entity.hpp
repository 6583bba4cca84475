// The small rules every entity of a STEP text follows: numbered entity lines,
// real-number text, the 0.001 length grid, points, directions, placements and
// the encoding of name texts.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qel/step/geometry.hpp"

namespace qel::step {

// One STEP text being written: the text and the number of the last entity.
// Finished entity lines gather in a buffer of the writer's own and go into the
// text a block at a time, not one append per line; text() hands out the text
// with every line finished so far.
class StepWriter {
public:
    StepWriter() : pending_(new char[pending_size]), end_(pending_.get()), recent_(new RecentNumber[recent_count]) {}
    StepWriter(const StepWriter&) = delete;
    StepWriter& operator=(const StepWriter&) = delete;

    std::string& text() {
        flush();
        return text_;
    }

    std::uint64_t count = 0;
    // Entity lines #1 to #64 whose bit (n-1) is set end in "; " instead of ";".
    std::uint64_t spaced_lines = 0;
    // The digits of entity number `numbered`, kept so that the next line's
    // number is one carry step away instead of a fresh conversion.
    std::uint64_t numbered = 0;
    int number_size = 0;
    char number_digits[24] = {};

private:
    friend class EntityLine;
    static constexpr std::size_t pending_size = std::size_t{1} << 16;
    void flush() {
        text_.append(pending_.get(), static_cast<std::size_t>(end_ - pending_.get()));
        end_ = pending_.get();
    }

    // The digits of the latest entity numbers, each in the slot of its low
    // bits, so that a reference to a line written shortly before (most are)
    // is a copy instead of a conversion.
    static constexpr std::size_t recent_count = 256;
    struct RecentNumber {
        char digits[16];
        std::uint64_t number = ~std::uint64_t{0};  // no entity has it
        std::uint64_t size = 0;
    };

    std::string text_;
    std::unique_ptr<char[]> pending_;
    char* end_;  // the end of the lines not yet in text_
    std::unique_ptr<RecentNumber[]> recent_;
};

// Appends "#n=<entity>;" and a line feed; returns the new entity number n.
std::uint64_t write_entity(StepWriter& w, std::string_view entity);

// One entity line composed piece by piece in the writer's buffer, without a
// temporary string per entity: the constructor takes the next entity number
// and writes "#n=", finish() writes ";" and a line feed and returns n. Lines
// are written one at a time: no other entity may be written while one is open.
class EntityLine {
public:
    explicit EntityLine(StepWriter& w);
    EntityLine(const EntityLine&) = delete;
    EntityLine& operator=(const EntityLine&) = delete;

    std::uint64_t number() const { return n_; }
    void put(std::string_view s) {
        // Inline, so that the copy of a literal has its length fixed.
        if (s.size() > static_cast<std::size_t>(limit_ - p_)) {
            put_long(s);
        } else if (!s.empty()) {  // an empty view may carry no address at all
            std::memcpy(p_, s.data(), s.size());
            p_ += s.size();
        }
    }
    void put(char c) {
        room(1);
        *p_++ = c;
    }
    // The decimal digits of n; "#n".
    void put_count(std::uint64_t n);
    void put_ref(std::uint64_t n) {
        room(1 + sizeof(StepWriter::RecentNumber::digits));
        *p_++ = '#';
        const StepWriter::RecentNumber& recent = w_.recent_[n % StepWriter::recent_count];
        if (recent.number != n) {
            put_count(n);
            return;
        }
        std::memcpy(p_, recent.digits, sizeof recent.digits);  // fixed length: room was made for it
        p_ += recent.size;
    }
    // "#a,#b,..." of the entity numbers.
    void put_refs(std::span<const std::uint64_t> refs);
    // The text of step_real(x) (and the same fault).
    void put_real(double x);
    // "a,b,c" with the three real texts.
    void put_triple(double a, double b, double c);
    // Where the next character put lands in the writer's text.
    std::size_t position() const {
        return w_.text_.size() + static_cast<std::size_t>(p_ - w_.pending_.get());
    }
    // The n characters of the writer's text at `at` (already finished lines).
    void put_copy(std::size_t at, std::size_t n);
    std::uint64_t finish();

private:
    void room(std::size_t k) {
        if (static_cast<std::size_t>(limit_ - p_) < k) flush();
    }
    // Moves the buffer, this line's part included, into the text.
    void flush();
    // put() of a piece that does not fit in the room left.
    void put_long(std::string_view s);

    StepWriter& w_;
    std::uint64_t n_;
    char* p_;
    char* limit_;
};

// "#n", the reference to entity n.
std::string ref_text(std::uint64_t n);

// Shortest positional digits that read back as x, with a point appended to
// integral values ("2.", "0.5", "-0."). A value that is not finite is an
// internal fault: it would make the whole text unreadable.
std::string step_real(double x);

// x moved onto the 0.001 grid when it lies within 1e-6 of a grid value.
double snap_grid(double x);

// "a,b,c" with the three real texts.
std::string triple_text(double a, double b, double c);

// A point and a direction as the text writes them: each coordinate snapped
// to the grid, a direction normalised before and after.
Vec3 written_point(const Vec3& p);
Vec3 written_direction(const Vec3& d);

// CARTESIAN_POINT with snapped coordinates.
std::uint64_t write_point(StepWriter& w, const Vec3& p);

// DIRECTION: normalised, snapped, normalised again; the zero vector stays zero.
std::uint64_t write_direction(StepWriter& w, const Vec3& d);

// AXIS2_PLACEMENT_3D of a written point, axis and reference direction.
std::uint64_t write_placement_of(StepWriter& w, std::uint64_t location, std::uint64_t axis,
                                 std::uint64_t ref);

// Point, axis and reference direction, then the AXIS2_PLACEMENT_3D of the three.
std::uint64_t write_placement(StepWriter& w, const Vec3& location, const Vec3& axis,
                              const Vec3& ref);

// The text with every apostrophe removed.
std::string strip_quotes(std::string_view text);

// A name as it goes between the apostrophes of a STEP string: apostrophes
// removed, the bytes read as UTF-8 (an invalid sequence stands for U+FFFD),
// a backslash doubled, and every character outside printable ASCII written
// as \X2\hhhh\X0\ (\X4\hhhhhhhh\X0\ beyond the basic plane).
std::string step_name(std::string_view text);

// The texts joined by "," without blanks.
std::string join_texts(const std::vector<std::string>& texts);

// References "#a,#b,..." of the entity numbers.
std::string join_refs(const std::vector<std::uint64_t>& refs);

}  // namespace qel::step
