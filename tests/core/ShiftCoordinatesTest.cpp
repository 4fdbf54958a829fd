/*
 * These tests run line lists through ShiftCoordinates and compare the resulting lines and counts
 * with tables of expected ones. Lines between the <coordinates> and </coordinates> markers are
 * candidates, and those that read as a tuple come back with shifted, reformatted numbers while the
 * rest are copied. One pair of degree offsets serves a whole document, formed from a first usable
 * latitude, so many rows turn on which tuple comes first. ComputeOffsets, which turns steps and a
 * latitude into that pair, is also checked directly, as are the latitudes too large for its
 * cosine.
 */
#include "rules/ShiftCoordinates.h"
#include "base/CommandError.h"
#include "ExactValue.h"
#include "Lines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace orvella {
namespace {

using test::Lines;
using test::ToLines;
using test::ToList;

// Builds fresh lists for each call, so no state passes between cases. Only the moved count can be
// had from here, and only when a pointer is given; a test that needs the unmoved count calls
// ShiftCoordinates itself.
Lines Shift(const Lines &document, ShiftAmount north, ShiftAmount east, std::size_t *moved = nullptr)
{
    LineList src = ToList(document);
    LineList dst;
    ShiftCounts counts = ShiftCoordinates(src, north, east, dst);
    if (moved)
        *moved = counts.moved;
    return ToLines(dst);
}

// One row of the table. The amounts count steps of 10 cm, so 10 is one metre and 9999 is 999.9 m.
struct DocumentCase {
    const char *name;
    ShiftAmount north, east;
    // The expected text is exact, down to the sign of a rounded zero: -0.00000004 gives 0.0000000,
    // but -0.00000006 gives -0.0000001. The third field is copied as text, so "12.5" or " 12 m "
    // keeps its form.
    Lines in, out;
    // Counts rewritten tuples even when both shifts are 0, since reformatting alone makes a line
    // count as moved.
    std::size_t moved;
};

TEST(ShiftCoordinates, MovesEveryTupleByTheOffsetsOfTheFirst)
{
    // Traced for one metre north and west at latitude 35.6: the offsets are about +0.0000090 and
    // -0.0000111 degrees, so 139.7,35.6 becomes 139.6999889,35.6000090. The later tuple at
    // latitude -33.4 gets the same -0.0000111; offsets of its own latitude would give -0.5000108
    // instead of -0.5000111. With only poles the longitude moves by 0.0000090, as at the equator.
    const DocumentCase cases[] = {
        { "no shift only reformats", 0, 0, { "<coordinates>", "139.7,35.6,0", "</coordinates>" },
            { "<coordinates>", "139.7000000,35.6000000,0", "</coordinates>" }, 1 },
        { "one metre north and west", 10, -10,
            { "<Placemark>", "<coordinates>", "139.7000000,35.6000000,12.5", "139.8,60,0", "</coordinates>",
                "<coordinates>", "-0.5,-33.4,100", "abc,35.6,7", "</coordinates>", "</Placemark>" },
            { "<Placemark>", "<coordinates>", "139.6999889,35.6000090,12.5", "139.7999889,60.0000090,0",
                "</coordinates>", "<coordinates>", "-0.5000111,-33.3999910,100", "abc,35.6,7", "</coordinates>",
                "</Placemark>" },
            3 },
        { "largest shift", 9999, 9999, { "<coordinates>", "139.7000000,35.6000000,12.5" },
            { "<coordinates>", "139.7110655,35.6089973,12.5" }, 1 },
        { "largest shift back", -9999, -9999, { "<coordinates>", "139.7000000,35.6000000,12.5" },
            { "<coordinates>", "139.6889345,35.5910027,12.5" }, 1 },
        { "a line of no numbers fixes no offsets", 10, -10,
            { "<coordinates>", "x,y,z", "139.7,35.6,0", "</coordinates>" },
            { "<coordinates>", "x,y,z", "139.6999889,35.6000090,0", "</coordinates>" }, 1 },
        { "a longitude or latitude that is no number leaves the line", 10, -10,
            { "<coordinates>", "\t6.5,46.2,0", "139.7,,0", "139.7,35.6,0", "6.5,1e4999,0", "1 2,3,4" },
            { "<coordinates>", "\t6.5,46.2,0", "139.7,,0", "139.6999889,35.6000090,0", "6.5,1e4999,0", "1 2,3,4" }, 1 },
        { "field texts", 0, 0,
            { "<coordinates>", "139.7,35.6,", "139.7,35.6, 12 m ", "  139.7,35.6,0", "139.70000005,35.60000025,0",
                "1.00000015,0,0", "-0.00000004,-0.00000006,0", "1e20,-1.5e19,0", "999999999999999999,0,0" },
            { "<coordinates>", "139.7000000,35.6000000,", "139.7000000,35.6000000, 12 m ", "139.7000000,35.6000000,0",
                "139.7000001,35.6000003,0", "1.0000002,0.0000000,0", "0.0000000,-0.0000001,0", "1E20,-1.5E19,0",
                "999999999999999999.0000000,0.0000000,0" },
            8 },
        // A pole fixes no offsets: the first latitude that can fixes them for every tuple, those before it included.
        { "first latitude at the North Pole", 10, -10, { "<coordinates>", "0,90,0", "139.7,35.6,0", "</coordinates>" },
            { "<coordinates>", "-0.0000111,90.0000090,0", "139.6999889,35.6000090,0", "</coordinates>" }, 2 },
        { "first latitudes at the South Pole, then blocks later", 10, -10,
            { "<coordinates>", "0,-90,0", "10,-90,0", "</coordinates>", "x", "<coordinates>", "139.7,35.6,0" },
            { "<coordinates>", "-0.0000111,-89.9999910,0", "9.9999889,-89.9999910,0", "</coordinates>", "x",
                "<coordinates>", "139.6999889,35.6000090,0" },
            3 },
        { "a hair from the pole is still no place for the offsets", 10, -10,
            { "<coordinates>", "10,89.9999999,0", "139.7,35.6,0" },
            { "<coordinates>", "9.9999889,90.0000089,0", "139.6999889,35.6000090,0" }, 2 },
        { "only poles: the offsets of latitude 0", 10, -10,
            { "<coordinates>", "180,90,0", "180,-90,0", "</coordinates>" },
            { "<coordinates>", "179.9999910,90.0000090,0", "179.9999910,-89.9999910,0", "</coordinates>" }, 2 },
        { "no east shift: the pole fixes the offsets as any latitude", 10, 0,
            { "<coordinates>", "0,90,0", "139.7,35.6,0" },
            { "<coordinates>", "0.0000000,90.0000090,0", "139.7000000,35.6000090,0" }, 2 },
    };
    for (const auto &c : cases) {
        std::size_t moved = 0;
        EXPECT_EQ(Shift(c.in, c.north, c.east, &moved), c.out) << c.name;
        EXPECT_EQ(moved, c.moved) << c.name;
    }
}

// With a shift of 10 and -10 a line wrongly taken for a tuple would change its numbers, so
// comparing the output with the input is enough. The rows cover a wrong number of commas, tuples
// outside a block or on the marker's own line, and markers spoilt by a blank, a tab or capitals.
TEST(ShiftCoordinates, CopiesEveryLineThatIsNoTupleOfABlock)
{
    const Lines cases[] = {
        { "<coordinates>", "139.7,35.6", "139.7,35.6,0,", "139.7,35.6,0 139.8,35.7,0", "", "</coordinates>" },
        { "139.7,35.6,0", "<coordinates>139.7,35.6,0</coordinates>", "</coordinates>", "1,2,3" },
        { "<coordinates> ", "1,2,3", "\t<coordinates>", "1,2,3", "<Coordinates>", "1,2,3", "<COORDINATES>", "1,2,3" },
        {},
        { "<kml>", "no block at all", "</kml>" },
    };
    for (const auto &document : cases) {
        // Starts at 1 so that the 0 expected below must have been written by the call.
        std::size_t moved = 1;
        EXPECT_EQ(Shift(document, 10, -10, &moved), document)
            << "first line: " << (document.empty() ? "" : document[0]);
        EXPECT_EQ(moved, 0u) << "first line: " << (document.empty() ? "" : document[0]);
    }
}

TEST(ShiftCoordinates, CountsTheLinesOfABlockThatHoldTextButNoTuple)
{
    // The three unmoved lines are "1,2 3,4", whose middle field is no number, the comment, and the
    // line that starts with a tab. Leading spaces are accepted before a longitude, a tab is not.
    LineList src = ToList({ "x,y,z", "<coordinates>", "", " \t ", "1,2,3", "1,2 3,4", "<!-- c -->", "\t6.5,46.2,0",
        "</coordinates>", "<name>a,b,c</name>" });
    LineList dst;
    ShiftCounts counts = ShiftCoordinates(src, 10, -10, dst);
    EXPECT_EQ(counts.moved, 1u);
    EXPECT_EQ(counts.unmoved, 3u) << "blank lines, markers and lines outside blocks are not counted";
}

// The shift is 0, so the seven added decimals alone show which lines counted as inside a block.
// The last 1,2,3 stays bare: one true closing line ends the block even after two opening lines, so
// blocks do not nest.
TEST(ShiftCoordinates, BlockMarkersMustMatchWholeLines)
{
    Lines in
        = { "<coordinates>", "1,2,3", "</coordinates> ", "1,2,3", "<coordinates>", "1,2,3", "</coordinates>", "1,2,3" };
    Lines out = { "<coordinates>", "1.0000000,2.0000000,3", "</coordinates> ", "1.0000000,2.0000000,3", "<coordinates>",
        "1.0000000,2.0000000,3", "</coordinates>", "1,2,3" };
    EXPECT_EQ(Shift(in, 0, 0), out)
        << "a closing line with a blank closes nothing; a second opening line changes nothing";
}

TEST(ShiftCoordinates, BlockWithoutClosingLineRunsToTheEnd)
{
    EXPECT_EQ(Shift({ "<coordinates>", "1,2,3", "x", "4,5,6" }, 0, 0),
        (Lines { "<coordinates>", "1.0000000,2.0000000,3", "x", "4.0000000,5.0000000,6" }));
}

// One metre is 8.99823775662e-6 degrees of latitude everywhere. For longitude that is divided by
// the cosine of the latitude: at 35.6 degrees the cosine is about 0.8131, which gives
// 1.10665715588e-5, and at 0 degrees both offsets are equal.
TEST(ComputeOffsets, ConvertsMetresToDegreesOnTheSphere)
{
    struct {
        long double latitude;
        ShiftAmount north, east;
        long double latOffset, lonOffset;
    } cases[] = {
        { 35.6L, 10, -10, 8.99823775662e-6L, -1.10665715588e-5L },
        { 35.6L, 9999, 9999, 0.00899733793284L, 0.0110654649016L },
        { 0.0L, 10, 10, 8.99823775662e-6L, 8.99823775662e-6L },
    };
    for (const auto &c : cases) {
        ShiftOffsets offsets = ComputeOffsets(c.latitude, c.north, c.east);
        // Compares the ratio with 1 because the offsets are so small that an absolute tolerance
        // would say little. The expected values have twelve digits, so their own rounding can
        // reach about 4.5e-12, which leaves 1e-11 little to spare.
        EXPECT_NEAR(static_cast<double>(offsets.latitude / c.latOffset), 1.0, 1e-11) << test::Exact(offsets.latitude);
        EXPECT_NEAR(static_cast<double>(offsets.longitude / c.lonOffset), 1.0, 1e-11) << test::Exact(offsets.longitude);
    }
}

// The east amount decides which error comes: floating-point arithmetic reports a nonzero number
// divided by zero as a division by zero, but zero divided by zero as an invalid operation.
TEST(ShiftCoordinates, HugeFirstLatitudeFailsWithTheArithmeticError)
{
    struct {
        ShiftAmount east;
        std::string_view text;
    } cases[] = { { -10, kDivideByZeroText }, { 0, kInvalidOperationText } };
    for (const auto &c : cases) {
        // The z is harmless, as a third field may be any text; the latitude alone makes this tuple
        // fail. The line after it would move if the call went on.
        LineList src = ToList({ "<a>", "<coordinates>", "1,1e21,z", "2,3,4" });
        LineList dst;
        try {
            ShiftCoordinates(src, 10, c.east, dst);
            ADD_FAILURE() << "no error for east " << c.east;
        } catch (const CommandError &e) {
            EXPECT_EQ(e.what(), c.text);
        }
        EXPECT_EQ(ToLines(dst), (Lines { "<a>", "<coordinates>" })) << "the lines before the failing tuple stay";
    }
}

TEST(ShiftCoordinates, HugeLatitudeAfterAPoleFailsAsAFirstOneDoes)
{
    // The pole is passed over; the next latitude is where the offsets are formed, and fail.
    LineList src = ToList({ "<coordinates>", "0,90,0", "1,1e21,z", "2,3,4" });
    LineList dst;
    try {
        ShiftCoordinates(src, 10, -10, dst);
        ADD_FAILURE() << "no error";
    } catch (const CommandError &e) {
        EXPECT_EQ(e.what(), kDivideByZeroText);
    }
}

TEST(ShiftCoordinates, CosineLimitLiesAtTwoToTheSixtyThirdRadians)
{
    // 5.2e20 degrees is just below 2^63 radians, 5.3e20 just above.
    EXPECT_NO_THROW(Shift({ "<coordinates>", "0,5.2e20,0" }, 1, 1));
    // In radians 5.2e20 degrees is about 9.08e18 and 5.3e20 about 9.25e18, on either side of 2^63,
    // about 9.22e18.
    EXPECT_THROW(Shift({ "<coordinates>", "0,5.3e20,0" }, 1, 1), CommandError);
}

TEST(ShiftCoordinates, LeavesTheSourceAloneAndKeepsTheLineCount)
{
    Lines document = { "<coordinates>", "139.7,35.6,0", "</coordinates>", "tail" };
    LineList src = ToList(document);
    LineList dst;
    // If the call appended to what the list already held, the count below would be 5 instead of 4.
    dst.Append("left over from an earlier save");
    ShiftCoordinates(src, 5, 5, dst);
    EXPECT_EQ(ToLines(src), document);
    EXPECT_EQ(dst.Count(), src.Count());
}

} // namespace
} // namespace orvella
