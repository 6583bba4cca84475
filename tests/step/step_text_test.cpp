// The STEP text byte for byte: entity rules, the frame of an empty solid,
// edges, knots, names and the refusal to write numbers that are not finite.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "qel/core/fault.hpp"
#include "qel/step/step_entity.hpp"
#include "qel/step/step_writer.hpp"
#include "step_solids.hpp"

namespace qel::step::step_step_text_test {
namespace {

// The data lines of a text from "#from=" up to the line before "#to=".
std::string entity_range(const std::string& text, int from, int to) {
    // With the "=" included only the line that defines the entity can match: "#1=" is not found in
    // "#15=", nor in a reference such as "(#1,". The entity `to` must come after `from` in the
    // text.
    const auto a = text.find("#" + std::to_string(from) + "=");
    const auto b = text.find("#" + std::to_string(to) + "=");
    // A word that no expected text contains makes the comparison fail with a readable message.
    if (a == std::string::npos || b == std::string::npos) return "missing";
    return text.substr(a, b - a);
}

TEST(StepReal, ShortestPositionalText) {
    // The cases fix the rules: a decimal point even for whole numbers, no exponent however large
    // or small the value, the sign of negative zero kept, and just enough digits to read back the
    // same double, which for 0.1 + 0.2 takes seventeen.
    const struct {
        double x;
        const char* text;
    } cases[] = {
        {2, "2."},
        {0.5, "0.5"},
        {1e-7, "0.0000001"},
        {1e21, "1000000000000000000000."},
        {-0.0, "-0."},
        {-12.25, "-12.25"},
        {0.1 + 0.2, "0.30000000000000004"},
    };
    for (const auto& c : cases) EXPECT_EQ(step_real(c.x), c.text) << c.x;
}

TEST(StepReal, NumberThatIsNotFiniteIsAFault) {
    // Such values have no spelling as a STEP real, so both infinities and NaN must throw instead
    // of leaving text that no reader accepts.
    for (double x : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()})
        EXPECT_THROW(step_real(x), InternalFault) << x;
}

// References to lines just written, to lines long before, to numbers not yet
// written and across digit-count changes all read as the numbers themselves.
TEST(StepEntity, ReferencesReadAsTheirNumbers) {
    StepWriter w;
    std::string expected;
    // 1100 lines take the line number through 9 to 10, 99 to 100 and 999 to 1000, so references
    // meet each of these changes.
    for (std::uint64_t n = 1; n <= 1100; ++n) {
        EntityLine line(w);
        line.put("R(");
        expected += '#';
        expected += std::to_string(n);
        expected += "=R(";
        for (const std::uint64_t back : {1, 2, 255, 256, 257, 1000}) {
            const std::uint64_t ref = n > back ? n - back : n + back;
            line.put_ref(ref);
            line.put(',');
            expected += '#';
            expected += std::to_string(ref);
            expected += ',';
        }
        // Any 64-bit number is written as given, whether or not such an entity exists: 0, and 2 to
        // the 63rd, which would turn negative in a signed type.
        line.put_ref(0);
        line.put_ref(std::uint64_t{1} << 63);
        expected += "#0#9223372036854775808";
        line.put(')');
        // finish() adds the ";" and the newline and returns the line's own number; the closing
        // bracket is up to the caller.
        EXPECT_EQ(line.finish(), n);
        expected += ");\n";
    }
    EXPECT_EQ(w.text(), expected);
}

// Entity lines longer than the writer's buffer (64 KiB), and reals of every
// length (the smallest subnormal has over 300 digits), come out whole and in order.
TEST(StepEntity, LongLinesAndLongNumbersKeptWhole) {
    StepWriter w;
    // 70000 characters are more than the 65536 of the buffer, so this one line cannot fit in it.
    const std::string wide(70000, 'A');
    EXPECT_EQ(write_entity(w, wide), 1u);
    EXPECT_EQ(w.text(), "#1=" + wide + ";\n");

    const double reals[] = {5e-324, 0.1 + 0.2, -0.0, 1e21, 1e-7, 2.0, 1.7976931348623157e308};
    EntityLine line(w);
    std::string expected = "#2=R(";
    line.put("R(");
    // The smallest and the largest double take over 600 characters together, so the rounds place
    // long numbers at many different offsets in the line. The reference between them shows whether
    // a number overran its neighbour.
    for (int round = 0; round < 20; ++round)
        for (const double x : reals) {
            line.put_real(x);
            line.put(',');
            line.put_ref(123456789);
            line.put(',');
            expected += step_real(x) + ",#123456789,";
        }
    line.put(')');
    EXPECT_EQ(line.finish(), 2u);
    EXPECT_EQ(w.text(), "#1=" + wide + ";\n" + expected + ");\n");
    // count holds the number of the last entity written, so the next line will be #3.
    EXPECT_EQ(w.count, 2u);

    // Copies of text already written, longer and shorter than the line's buffer,
    // land where position() said.
    const std::string before = w.text();
    EntityLine copy(w);
    copy.put("C(");
    // position() is an offset into the whole text, not into the line: the 5 characters of "#3=C("
    // follow the text written before.
    EXPECT_EQ(copy.position(), before.size() + 5);
    // Offset 3 skips "#1=", so exactly the 70000 letters are copied. The next call copies those
    // three characters, one span far larger than the buffer and one tiny.
    copy.put_copy(3, wide.size());
    copy.put_copy(0, 3);
    EXPECT_EQ(copy.finish(), 3u);
    EXPECT_EQ(w.text(), before + "#3=C(" + wide + "#1=;\n");
}

// Copies of text written earlier are whole wherever the earlier text now lies:
// in the text, still in the writer's buffer, or across the two after a block
// of lines went into the text in the middle of it.
TEST(StepEntity, CopiesOfEarlierTextAcrossTheWritersBuffer) {
    StepWriter w;
    std::string expected;
    // Where a piece of text was written, and what it must read when copied later.
    struct Span {
        std::size_t at, size;
        std::string text;
    };
    std::vector<Span> spans;
    for (int i = 0; i < 6000; ++i) {
        EntityLine line(w);
        std::string want = "#" + std::to_string(i + 1) + "=P(";
        line.put("P(");
        // Every third line copies and the two before it write, so spans is never empty here, from
        // i = 2 on.
        if (i % 3 == 2) {
            // Copies of the latest span and of one up to a hundred spans before.
            const Span& last = spans.back();
            // The multiplier spreads the choice over the last hundred spans. At i = 5 there are
            // four spans and 39595 % 4 = 3, which picks the oldest; at i = 2 the remainder is 0
            // and the latest span is copied twice.
            const Span& s = spans[spans.size() - 1 - static_cast<std::size_t>(i * 7919) % std::min<std::size_t>(spans.size(), 100)];
            line.put_copy(last.at, last.size);
            line.put_copy(s.at, s.size);
            want += last.text + s.text;
        } else {
            const double x = 1.0 / (i + 3) + i;
            // position() before and after put_triple gives the span's offset and size. It has to
            // be right in the middle of an unfinished line, since both readings are taken there.
            const std::size_t at = line.position();
            line.put_triple(x, -x, x * 1e-3);
            // triple_text is the reference: put_triple must write the same characters straight
            // into the line.
            const std::string text = triple_text(x, -x, x * 1e-3);
            spans.push_back({at, line.position() - at, text});
            want += text;
        }
        line.put(')');
        line.finish();
        expected += want + ");\n";
    }
    // More than three times 64 KiB, so the buffer must have been emptied several times and copies
    // reach back into text that has already left it.
    EXPECT_GT(expected.size(), 3u << 16);  // several blocks
    EXPECT_EQ(w.text(), expected);
}

// Entity numbers across every change of digit count, and after the count was
// moved by hand.
TEST(StepEntity, NumbersCountUpAcrossDigitLengths) {
    StepWriter w;
    std::string expected;
    // Each start lies just below a power of ten, so the 15 lines cross it: 99991 to 100005, for
    // example. The last one passes from 19 to 20 digits and stays below the 64-bit limit.
    for (const std::uint64_t start : {std::uint64_t{0}, std::uint64_t{99990}, std::uint64_t{9999999990},
                                      std::uint64_t{9999999999999999990u}}) {
        // The next entity takes count + 1, so anything the writer keeps about the previous number
        // must not outlive this assignment.
        w.count = start;
        for (std::uint64_t n = start + 1; n <= start + 15; ++n) {
            EXPECT_EQ(write_entity(w, "E"), n);
            expected += "#" + std::to_string(n) + "=E;\n";
        }
    }
    for (std::uint64_t n = 1; n <= 1200; ++n) expected += "#" + std::to_string(n) + "=E;\n";
    // Going back must work as well as going forward. Numbers then repeat in the text, which the
    // writer does not check.
    w.count = 0;
    for (int i = 0; i < 1200; ++i) write_entity(w, "E");
    EXPECT_EQ(w.text(), expected);
}

TEST(StepEntity, SnapsLengthsAndDirections) {
    // A value moves to the nearest multiple of 0.001 only if it lies within 1e-6 of it. 12.3450004
    // is 4e-7 away and moves; 12.3456 is 4e-4 from 12.346 and stays.
    EXPECT_EQ(snap_grid(12.3450004), 12.345);
    EXPECT_EQ(snap_grid(12.3456), 12.3456);
    // The result is a zero that keeps its minus sign, which is why "-0." appears in the text
    // further down.
    EXPECT_TRUE(std::signbit(snap_grid(-0.0000004)));
    EXPECT_EQ(snap_grid(1e300), 1e300);
    // Bit for bit what std::round gives, halves and signed zeros included.
    std::mt19937_64 random(58);
    std::size_t differ = 0;
    for (int i = 0; i < 200000; ++i) {
        // A whole number from -1000000 to 1000000, so k / 1000 is a grid value. The list below
        // takes it exactly, at the half step, just under the half step, scaled by a power of two,
        // and one representable step towards zero.
        const double k = static_cast<double>(static_cast<std::int64_t>(random() % 2000001) - 1000000);
        const double scale = std::ldexp(1.0, static_cast<int>(random() % 80) - 40);
        for (const double x : {k / 1000, (k + 0.5) / 1000, (k + 0.4999999) / 1000, k * scale * 1e-3, -1e-9 * scale,
                               std::nextafter(k / 1000, 0.0)}) {
            const double r = std::round(x * 1000.0) / 1000.0;
            // The rule in its plain form, using std::round, as the reference for snap_grid.
            const double expected = std::fabs(x - r) < 1e-6 ? r : x;
            const double got = snap_grid(x);
            // Comparing bytes tells -0 from 0, which == does not. Every difference is counted, but
            // only the first five are reported, so a broken build does not print hundreds of
            // thousands of lines.
            if (std::memcmp(&got, &expected, sizeof got) != 0 && ++differ <= 5) ADD_FAILURE() << std::hexfloat << x;
        }
    }
    EXPECT_EQ(differ, 0u);

    StepWriter w;
    EXPECT_EQ(write_point(w, {12.3450004, 12.3456, -0.0000004}), 1u);
    // Directions are written at unit length, so (0, 0, 2) becomes (0, 0, 1).
    EXPECT_EQ(write_direction(w, {0, 0, 2}), 2u);
    EXPECT_EQ(write_direction(w, {-1e-17, 0, 1}), 3u);
    // A zero vector has no direction; it is written as zeros, because dividing by its length would
    // give NaN and a fault.
    EXPECT_EQ(write_direction(w, {0, 0, 0}), 4u);
    // Divided by the length: a product with the reciprocal would end in ...764.
    EXPECT_EQ(write_direction(w, {1, 1, 5}), 5u);
    EXPECT_EQ(w.text(),
              "#1=CARTESIAN_POINT('',(12.345,12.3456,-0.));\n"
              "#2=DIRECTION('',(0.,0.,1.));\n"
              "#3=DIRECTION('',(-0.,0.,1.));\n"
              "#4=DIRECTION('',(0.,0.,0.));\n"
              "#5=DIRECTION('',(0.19245008972987526,0.19245008972987526,0.9622504486493763));\n");
}

TEST(StepName, EncodedAsIso10303String) {
    const struct {
        std::string in;
        const char* out;
    } cases[] = {
        {"O'Brien", "OBrien"},
        {"a\\b", "a\\\\b"},
        {"x\ty\r", "x\\X2\\0009\\X0\\y\\X2\\000D\\X0\\"},
        {"Gr\xC3\xBC\xC3\x9F" "e", "Gr\\X2\\00FC00DF\\X0\\e"},
        {"\xFF" "a", "\\X2\\FFFD\\X0\\a"},
        {"\xC3", "\\X2\\FFFD\\X0\\"},
        {"\xF0\x9F\x98\x80!", "\\X4\\0001F600\\X0\\!"},
        {"\xE2\x82\xAC\xF0\x9F\x98\x80", "\\X2\\20AC\\X0\\\\X4\\0001F600\\X0\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(step_name(c.in), c.out) << c.in;
}

TEST(StepWriter, EmptySolidIsTheFrameAlone) {
    Brep brep;
    brep.vertices = {{0, 0, 0}, {1, 0, 0}};
    brep.edges = {{0, 1, Line{}}};  // used by no loop: leaves no trace
    // The numbers run without a gap, so adding or removing one entity shifts every later number
    // and reference in this text. The third argument ends up in LENGTH_MEASURE, and the name in
    // the file name, the representation and the product.
    EXPECT_EQ(write_step(brep, "model", 0.01),
              "ISO-10303-21;\n"
              "HEADER;\n"
              "FILE_DESCRIPTION(('model'),'2;1');\n"
              "FILE_NAME('model.step','',(''),(''),'qel-step','qel-step','');\n"
              "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\n"
              "ENDSEC;\n"
              "DATA;\n"
              "#1=(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.));\n"
              "#2=(NAMED_UNIT(*)PLANE_ANGLE_UNIT()SI_UNIT($,.RADIAN.));\n"
              "#3=(NAMED_UNIT(*)SI_UNIT($,.STERADIAN.)SOLID_ANGLE_UNIT());\n"
              "#4=UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(0.01),#1,'distance_accuracy_value','');\n"
              "#5=(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#4))"
              "GLOBAL_UNIT_ASSIGNED_CONTEXT((#1,#2,#3))REPRESENTATION_CONTEXT('','3D'));\n"
              "#6=CARTESIAN_POINT('',(0.,0.,0.));\n"
              "#7=DIRECTION('',(0.,0.,1.));\n"
              "#8=DIRECTION('',(1.,0.,0.));\n"
              "#9=AXIS2_PLACEMENT_3D('',#6,#7,#8);\n"
              "#10=ADVANCED_BREP_SHAPE_REPRESENTATION('model',(#9),#5);\n"
              "#11=APPLICATION_CONTEXT('automotive design');\n"
              "#12=APPLICATION_PROTOCOL_DEFINITION('international standard','automotive_design',2000,#11);\n"
              "#13=PRODUCT_CONTEXT('',#11,'mechanical');\n"
              "#14=PRODUCT('model','model','',(#13));\n"
              "#15=PRODUCT_DEFINITION_CONTEXT('part definition',#11,'design');\n"
              "#16=PRODUCT_DEFINITION_FORMATION('','',#14);\n"
              "#17=PRODUCT_DEFINITION('design','',#16,#15);\n"
              "#18=PRODUCT_DEFINITION_SHAPE('','',#17);\n"
              "#19=SHAPE_DEFINITION_REPRESENTATION(#18,#10);\n"
              "#20=PRODUCT_RELATED_PRODUCT_CATEGORY('part','',(#14));\n"
              "ENDSEC;\n"
              "END-ISO-10303-21;\n");
}

TEST(StepWriter, LineEdgeAndPlanePlacement) {
    Brep brep;
    brep.vertices = {{0, 0, 0}, {10, 0, 0}};
    brep.edges = {{0, 1, Line{}}};
    // One loop runs along the edge and straight back. It encloses nothing, but it makes the writer
    // use the same edge in both directions.
    brep.faces = {{Plane{{0, 0, 0}, {0, 0, 1}}, {{{0, true}, {0, false}}}, true}};
    const std::string text = write_step(brep, "m", 0.01);
    // Entities 1 to 5 are the units and the context, so geometry starts at 6. The line comes
    // first, with a unit direction and the vertex distance 10 as the vector's length, then the two
    // vertices, then the edge that ties them together.
    EXPECT_EQ(entity_range(text, 6, 15),
              "#6=CARTESIAN_POINT('',(0.,0.,0.));\n"
              "#7=DIRECTION('',(1.,0.,0.));\n"
              "#8=VECTOR('',#7,10.);\n"
              "#9=LINE('',#6,#8);\n"
              "#10=CARTESIAN_POINT('',(0.,0.,0.));\n"
              "#11=VERTEX_POINT('',#10);\n"
              "#12=CARTESIAN_POINT('',(10.,0.,0.));\n"
              "#13=VERTEX_POINT('',#12);\n"
              "#14=EDGE_CURVE('',#11,#13,#9,.T.);\n");
    // #17 is a reference direction the writer picks itself, perpendicular to the normal. Both
    // oriented edges refer to the one curve #14 and differ only in their flag.
    EXPECT_EQ(entity_range(text, 15, 25),
              "#15=CARTESIAN_POINT('',(0.,0.,0.));\n"
              "#16=DIRECTION('',(0.,0.,1.));\n"
              "#17=DIRECTION('',(0.,1.,0.));\n"
              "#18=AXIS2_PLACEMENT_3D('',#15,#16,#17);\n"
              "#19=PLANE('',#18);\n"
              "#20=ORIENTED_EDGE('',*,*,#14,.T.);\n"
              "#21=ORIENTED_EDGE('',*,*,#14,.F.);\n"
              "#22=EDGE_LOOP('',(#20,#21));\n"
              "#23=FACE_BOUND('',#22,.T.);\n"
              "#24=ADVANCED_FACE('',(#23),#19,.T.);\n");
    EXPECT_NE(text.find("#25=CLOSED_SHELL('',(#24));\n#26=MANIFOLD_SOLID_BREP('m',#25);\n"),
              std::string::npos);
}

TEST(StepWriter, SplineKnotsAndMultiplicities) {
    // n poles of a cubic give n - 4 evenly spaced interior knots, and the multiplicities add up to
    // n + 4. For 7 poles that is 4 + 1 + 1 + 1 + 4 = 11, with knots at 0.25, 0.5 and 0.75.
    const struct {
        std::size_t poles;
        const char* lists;
    } cases[] = {
        {4, "(4,4),(0.,1.)"},
        {5, "(4,1,4),(0.,0.5,1.)"},
        {7, "(4,1,1,1,4),(0.,0.25,0.5,0.75,1.)"},
    };
    for (const auto& c : cases) {
        Brep brep;
        brep.vertices = {{0, 0, 0}, {1, 0, 0}};
        Spline s;
        // The poles zigzag between y = 0 and y = 1; their positions have no effect on the knot
        // lists, only their number has.
        for (std::size_t i = 0; i < c.poles; ++i) s.poles.push_back({double(i), double(i % 2), 0});
        brep.edges = {{0, 1, s}};
        brep.faces = {{Plane{{0, 0, 0}, {0, 0, 1}}, {{{0, true}}}, true}};
        const std::string text = write_step(brep, "m", 0.01);
        EXPECT_NE(text.find(std::string(".UNSPECIFIED.,.F.,.F.,") + c.lists + ",.UNSPECIFIED.)"),
                  std::string::npos)
            << c.poles;
    }
}

TEST(StepWriter, CurvesSurfacesAndSharedEntities) {
    // A circle edge writes one vertex and an edge curve from it to itself.
    Brep brep = test::frustum(5, 3, 8);
    std::string text = write_step(brep, "m", 0.01);
    EXPECT_NE(text.find("CIRCLE('',#9,5.);\n#11=CARTESIAN_POINT('',(5.,0.,0.));\n#12=VERTEX_POINT('',#11);\n"
                        "#13=EDGE_CURVE('',#12,#12,#10,.T.);"),
              std::string::npos);
    // The cone's half angle comes from the change in radius over the height: (5 - 3) / 8 = 0.25.
    EXPECT_NE(text.find("CONICAL_SURFACE('',"), std::string::npos);
    EXPECT_NE(text.find(",5.,0.24497866312686414)"), std::string::npos);  // atan(0.25)

    // The cube: 8 vertices, 12 edges each used twice with opposite flags.
    text = write_step(test::cube(10), "m", 0.01);
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("VERTEX_POINT("), 8u);
    EXPECT_EQ(count("EDGE_CURVE("), 12u);
    // Six faces with four edges each.
    EXPECT_EQ(count("ORIENTED_EDGE("), 24u);
    EXPECT_EQ(count(",.F.);"), 12u);  // every shared edge once backwards
    EXPECT_EQ(count("ADVANCED_FACE("), 6u);
    // The ending is shared by edge curves, face bounds, forward oriented edges and faces, 12 + 6 +
    // 12 + 6 = 36 in all. Taking away the first two leaves 12 forward uses and 6 faces.
    EXPECT_EQ(count(",.T.);\n#") - count("EDGE_CURVE(") - count("FACE_BOUND("), 18u);

    // Tori: degenerate when the tube is wider than the centre circle.
    for (auto [major, minor, entity] : {std::tuple{2.0, 3.0, "DEGENERATE_TOROIDAL_SURFACE('',#"},
                                        std::tuple{3.0, 3.0, "TOROIDAL_SURFACE('',#"}}) {
        Brep t;
        t.faces = {{Torus{{0, 0, 0}, {0, 0, 1}, major, minor}, {}, std::nullopt}};
        text = write_step(t, "m", 0.01);
        // The leading "=" matters, since TOROIDAL_SURFACE alone would also be found inside
        // DEGENERATE_TOROIDAL_SURFACE.
        EXPECT_NE(text.find(std::string("=") + entity), std::string::npos) << entity;
        // A closed surface needs no bounds, so the list stays empty. The face was built with
        // std::nullopt in place of a flag and still has to be written with one, here .F.
        EXPECT_NE(text.find("ADVANCED_FACE('',(),#"), std::string::npos);
        EXPECT_NE(text.find(",.F.);"), std::string::npos);
    }
    Brep c;
    // The slope is -0.5, but the half angle is written as a positive value, atan(0.5).
    c.faces = {{Cone{{0, 0, 0}, {0, 0, 1}, 1, -0.5}, {}, std::nullopt}};
    EXPECT_NE(write_step(c, "m", 0.01).find(",1.,0.4636476090008061);"), std::string::npos);
}

TEST(StepWriter, ShellsFollowSharedEdgesNotVertices) {
    test::BrepBuilder b;
    test::add_box(b, {0, 0, 0}, {1, 1, 1});
    test::add_box(b, {1, 1, 1}, {2, 2, 2});  // touches the first at one corner only
    const auto shells = face_shells(b.brep);
    ASSERT_EQ(shells.size(), 2u);
    // Within a shell the faces are in ascending order, and the shells are ordered by their lowest
    // face. Other tests depend on this order.
    EXPECT_EQ(shells[0], (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(shells[1], (std::vector<std::size_t>{6, 7, 8, 9, 10, 11}));

    Brep lone = test::cube(1);
    // A face without loops shares no edge with anything, so it forms a shell by itself.
    lone.faces.push_back({Plane{{0, 0, 5}, {0, 0, 1}}, {}, std::nullopt});
    EXPECT_EQ(face_shells(lone).size(), 2u);

    // Interleaved groups that are only joined by later faces: face 3 joins 0
    // and 1, face 5 joins 2 and 4.
    Brep joined;
    // Only edge ids matter for the grouping, so default edges without any geometry will do.
    joined.edges.assign(4, Edge{});
    const auto face_on = [](std::vector<std::uint32_t> edges) {
        Loop loop;
        for (const auto e : edges) loop.push_back({e, true});
        return Face{Plane{}, {loop}, std::nullopt};
    };
    // Face 3 uses edges 1 and 0, so it links faces 1 and 0, which had looked separate until then;
    // face 5 does the same for 2 and 4. A single pass that never merges groups would return too
    // many shells.
    joined.faces = {face_on({0}), face_on({1}), face_on({2}), face_on({1, 0}), face_on({3}), face_on({2, 3})};
    EXPECT_EQ(face_shells(joined),
              (std::vector<std::vector<std::size_t>>{{0, 1, 3}, {2, 4, 5}}));
}

TEST(StepWriter, NameWithApostropheEverywhere) {
    const std::string text = write_step(test::cube(1), "O'Brien", 0.01);
    // Looking for 'Brien catches a raw apostrophe and a doubled one alike, since both leave a
    // quote just before the B.
    EXPECT_EQ(text.find('\'' + std::string("Brien")), std::string::npos);
    for (const char* where : {"FILE_DESCRIPTION(('OBrien')", "FILE_NAME('OBrien.step'",
                              "MANIFOLD_SOLID_BREP('OBrien',", "ADVANCED_BREP_SHAPE_REPRESENTATION('OBrien',",
                              "PRODUCT('OBrien','OBrien',"})
        EXPECT_NE(text.find(where), std::string::npos) << where;
}

TEST(StepWriter, NumberThatIsNotFiniteFailsTheWholeText) {
    Brep brep = test::cube(1);
    // One bad coordinate of one vertex must be enough: the call throws and returns no partial
    // text.
    brep.vertices[3][1] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(write_step(brep, "m", 0.01), InternalFault);
    // The tolerance is written as a real too, so it falls under the same rule.
    EXPECT_THROW(write_step(test::cube(1), "m", std::numeric_limits<double>::infinity()), InternalFault);
}

TEST(StepWriter, IdsOutOfRangeAreFaults) {
    Brep brep = test::cube(1);
    // A cube has edges 0 to 11 and vertices 0 to 7, so 99 is out of range for both.
    brep.faces[0].loops[0][0].edge = 99;
    EXPECT_THROW(write_step(brep, "m", 0.01), InternalFault);
    // Starting again from an intact cube makes the bad vertex id the only possible cause of the
    // second fault.
    brep = test::cube(1);
    brep.edges[0].b = 99;
    EXPECT_THROW(write_step(brep, "m", 0.01), InternalFault);
}

// `part` added to `into`, its vertex and edge ids moved past those already there.
void append(Brep& into, const Brep& part) {
    // Both offsets are read before anything is added. Afterwards the sizes would include the new
    // entries and every id would be moved too far. With 12 edges already present, edge 0 of the
    // part becomes edge 12.
    const auto v0 = static_cast<std::uint32_t>(into.vertices.size());
    const auto e0 = static_cast<std::uint32_t>(into.edges.size());
    into.vertices.insert(into.vertices.end(), part.vertices.begin(), part.vertices.end());
    for (Edge e : part.edges) {
        e.a += v0;
        e.b += v0;
        into.edges.push_back(std::move(e));
    }
    // Faces are copied by value, so the ids can be moved without touching `part`.
    for (Face f : part.faces) {
        for (Loop& loop : f.loops)
            for (EdgeUse& use : loop) use.edge += e0;
        into.faces.push_back(std::move(f));
    }
}

// Runners that give every job to a different order or thread.
void jobs_reversed(std::size_t n, const std::function<void(std::size_t)>& job) {
    // The test comes before the decrement takes effect, so the loop ends after job 0 without the
    // unsigned index wrapping into the body, and n = 0 runs nothing.
    for (std::size_t i = n; i-- > 0;) job(i);
}
// Jobs may finish in any order, so the writer has to join its pieces by index and not by time of
// completion.
void jobs_on_threads(std::size_t n, const std::function<void(std::size_t)>& job) {
    std::atomic<std::size_t> next{0};
    std::exception_ptr fault;
    std::mutex m;
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&] {
            // next++ on the atomic hands each index to one thread only, so every job runs once.
            for (std::size_t i = next++; i < n; i = next++) {
                try {
                    job(i);
                } catch (...) {
                    const std::lock_guard lock(m);
                    if (!fault) fault = std::current_exception();
                }
            }
        });
    // All threads are joined before the rethrow: destroying a thread that is still joinable would
    // terminate the program, and `fault` must not be read while they run.
    for (auto& t : threads) t.join();
    if (fault) std::rethrow_exception(fault);
}

TEST(StepWriter, TextIsTheSameOnAnyRunner) {
    // More edges and faces than two rounds of pieces hold, with every kind of
    // curve and surface among the boxes, so that pieces start in all of them.
    test::BrepBuilder b;
    // 2800 boxes make 16800 faces and 33600 edges. The other solids are mixed in at i = 0, 700,
    // 1400 and 2100, spread along the lists instead of gathered at one end.
    for (int i = 0; i < 2800; ++i) {
        test::add_box(b, {2.0 * i, 0, 0}, {2.0 * i + 1, 1, 1});
        if (i % 700 == 0)
            for (const Brep& part : {test::block_with_hole(), test::sphere(2), test::torus(5, 1), test::frustum(5, 3, 8),
                                     test::pipe_cylinder(2, 3, 0.5), test::arch_prism(4)})
                append(b.brep, part);
    }
    // The same stamp goes to every call, so the header cannot be the reason for a difference.
    const HeaderStamp stamp{"host", 0x0Eull};
    const std::string one = write_step(b.brep, "m", 0.01, stamp);
    for (const auto& [name, run] : {std::pair{"reversed", JobRunner(jobs_reversed)},
                                    std::pair{"threads", JobRunner(jobs_on_threads)}})
        EXPECT_TRUE(write_step(b.brep, "m", 0.01, stamp, run) == one) << name;

    // A fault in any piece fails the whole text.
    b.brep.vertices[b.brep.vertices.size() / 2][1] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(write_step(b.brep, "m", 0.01, stamp, jobs_on_threads), InternalFault);
}

TEST(NamedStep, SolidsNamedAfterTheirBodies) {
    test::BrepBuilder b;
    test::add_box(b, {0, 0, 0}, {1, 1, 1});
    test::add_box(b, {3, 0, 0}, {4, 1, 1});
    const std::vector<std::int32_t> bodies(12, 0);
    // One body id per face: faces 0 to 5 belong to the first box, 6 to 11 to the second.
    std::vector<std::int32_t> two = bodies;
    for (std::size_t f = 6; f < 12; ++f) two[f] = 1;

    // Only one "\r" is taken off the end of each line, so "a\r\r" keeps one. A final newline
    // leaves an empty last line, and an empty text counts as one empty line, so the result has at
    // least one entry in these cases.
    const auto lines = split_name_lines("bracket\r\nhous'ing\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"bracket", "hous'ing", ""}));
    EXPECT_EQ(split_name_lines("a\r\r\nb\r"), (std::vector<std::string>{"a\r", "b"}));
    EXPECT_EQ(split_name_lines(""), (std::vector<std::string>{""}));
    // The body id is the index into the lines: 0 gives bracket and 1 gives hous'ing, which loses
    // its apostrophe like any other name. The product keeps the model's name.
    std::string text = write_step_bodies(b.brep, "model", 0.01, two, lines, "model");
    EXPECT_NE(text.find("MANIFOLD_SOLID_BREP('bracket',"), std::string::npos);
    EXPECT_NE(text.find("MANIFOLD_SOLID_BREP('housing',"), std::string::npos);
    EXPECT_NE(text.find("PRODUCT('model','model',"), std::string::npos);

    // A body beyond the lines, an empty line and a negative id take the fallback.
    for (std::int32_t id : {5, 2, -1}) {
        std::vector<std::int32_t> ids(12, id);
        text = write_step_bodies(b.brep, "model", 0.01, ids, lines, "fallback");
        EXPECT_NE(text.find("MANIFOLD_SOLID_BREP('fallback',"), std::string::npos) << id;
        EXPECT_EQ(text.find("MANIFOLD_SOLID_BREP('bracket',"), std::string::npos) << id;
    }

    // A shell is named after the body of its lowest face.
    std::vector<std::int32_t> mixed(12, 0);
    // Face 0 alone says body 1, yet it names the first shell housing over the other five faces.
    // The second shell starts at face 6 and stays with body 0.
    mixed[0] = 1;
    text = write_step_bodies(b.brep, "model", 0.01, mixed, lines, "model");
    EXPECT_NE(text.find("MANIFOLD_SOLID_BREP('housing',"), std::string::npos);
    EXPECT_NE(text.find("MANIFOLD_SOLID_BREP('bracket',"), std::string::npos);

    // Two ids for twelve faces: the list must have one entry for each face.
    EXPECT_THROW(write_step_bodies(b.brep, "model", 0.01, {0, 1}, lines, "model"), InternalFault);
}

}  // namespace
}  // namespace qel::step
