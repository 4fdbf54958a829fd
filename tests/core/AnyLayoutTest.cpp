/*
 * Runs small and large KML documents through AnyLayoutShifter and compares the output, the counts
 * or the error text with what is expected, down to the last byte. Most tests go through Shift,
 * which feeds a document whole or in pieces, gathers what the shifter hands to its callback and
 * takes the counts from Finish. The longitude offset depends on a latitude, so many cases turn on
 * which latitude fixes it and on what has to wait until then. Later tests vary the worker threads
 * and batch sizes through scoped settings that must outlive the run they apply to, and the last
 * ones hold the results against the line mode.
 */
#include "anylayout/AnyLayout.h"
#include "Correction.h"
#include "MemoryFile.h"
#include "base/CommandError.h"
#include "base/StreamLimits.h"
#include "stream/LineRuleCount.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace orvella {
namespace {

using namespace std::string_literals;

// The shifts of every case: 1 m north and 1 m west. At a first latitude of
// 35.6 they move 139.7 to 139.6999889 and 35.6 to 35.6000090.
constexpr ShiftAmount kNorth = 10;
constexpr ShiftAmount kEast = -10;

// The root is left open: each case that starts with it adds its own </kml>. It declares gx as
// well, since a prefix without a declaration makes a document malformed.
const std::string kKml = R"(<kml xmlns="http://www.opengis.net/kml/2.2" xmlns:gx="http://www.google.com/kml/ext/2.2">)";
// A DJI waypoint mission's root, as its template and its route declare it.
const std::string kMission
    = R"(<kml xmlns="http://www.opengis.net/kml/2.2" xmlns:wpml="http://www.dji.com/wpmz/1.0.2">)";

struct Result {
    std::string out;
    ShiftCounts counts;
};

// Feeds `document` in pieces of `piece` bytes (0: whole).
Result Shift(const std::string &document, std::size_t piece = 0)
{
    Result result;
    // The callback holds a reference to `result`, which is therefore declared first and outlives
    // the shifter. Output may arrive in any number of parts, and appending them in order gives the
    // document.
    AnyLayoutShifter shifter("t.kml", kNorth, kEast, [&](std::string_view bytes) { result.out.append(bytes); });
    if (piece == 0) {
        shifter.Feed(document);
    } else {
        // substr clips the last piece to what is left. An empty document with a piece size above 0
        // does not enter the loop, so Finish alone has to report it.
        for (std::size_t at = 0; at < document.size(); at += piece)
            shifter.Feed(std::string_view(document).substr(at, piece));
    }
    // Finish comes after the last byte, because only then is it certain that an element was left
    // open or that no latitude will follow. If it throws, the output gathered so far is lost with
    // `result`.
    result.counts = shifter.Finish();
    return result;
}

struct LayoutCase {
    const char *name;
    std::string in;
    std::string out;
    // Positions are counted, not numbers: a tuple is one however many values it has, while a lone
    // longitude, latitude or box side is one by itself. A LatLonBox therefore gives 4.
    std::size_t moved;
    // What looks like a position but is left as it was. A target left whole because of markup
    // counts once, even with two tuples inside, and an empty or blank target does not count.
    std::size_t unmoved;
};

// A tuple needs two numbers and has at most three fields, and the third is not read as a number:
// "1,2," in coordinates and "1,2,x" in a mission point both move, while "1,2,3,4" stays. In the
// case of values that do not parse, the first list leaves four (x,y and 1 and 1,2,3,4 and -,2) and
// the four elements after it one each, which makes 8. Cases with small numbers such as 1,2 also
// carry a 35.6, so that the offsets are the usual ones.
const LayoutCase kLayouts[] = {
    { "tuples on the tag line", kKml + "<coordinates>139.7,35.6,0 139.8,35.7,0</coordinates></kml>",
        kKml + "<coordinates>139.6999889,35.6000090,0 139.7999889,35.7000090,0</coordinates></kml>", 2, 0 },
    { "indented markers, several tuples a line",
        kKml
            + "\n\t\t<coordinates>\n\t\t\t139.7,35.6,0 139.8,35.7,0 "
              "\n\t\t\t-0.5,-33.4,100\n\t\t</coordinates>\n</kml>\n",
        kKml
            + "\n\t\t<coordinates>\n\t\t\t139.6999889,35.6000090,0 139.7999889,35.7000090,0 "
              "\n\t\t\t-0.5000111,-33.3999910,100\n\t\t</coordinates>\n</kml>\n",
        3, 0 },
    { "two-dimensional tuples", kKml + "<coordinates>139.7,35.6 139.8,35.7</coordinates></kml>",
        kKml + "<coordinates>139.6999889,35.6000090 139.7999889,35.7000090</coordinates></kml>", 2, 0 },
    { "blanks around the commas belong to the tuple",
        kKml + "<coordinates>139.7 , 35.6 ,\t0\n139.8,\n35.7</coordinates></kml>",
        kKml + "<coordinates>139.6999889 , 35.6000090 ,\t0\n139.7999889,\n35.7000090</coordinates></kml>", 2, 0 },
    { "gx:coord of a track",
        kKml
            + "<gx:Track><when>2024-06-01T00:00:00Z</when><gx:coord>139.7 35.6 12.5</gx:coord>"
              "<gx:coord>\n139.8\t35.7\n</gx:coord></gx:Track></kml>",
        kKml
            + "<gx:Track><when>2024-06-01T00:00:00Z</when><gx:coord>139.6999889 35.6000090 12.5</gx:coord>"
              "<gx:coord>\n139.7999889\t35.7000090\n</gx:coord></gx:Track></kml>",
        2, 0 },
    { "LookAt: a longitude before the latitude",
        kKml
            + "<LookAt><longitude> 139.7 </longitude><latitude>35.6</latitude><altitude>0</altitude>"
              "<range>1e3</range></LookAt></kml>",
        kKml
            + "<LookAt><longitude> 139.6999889 </longitude><latitude>35.6000090</latitude><altitude>0</altitude>"
              "<range>1e3</range></LookAt></kml>",
        2, 0 },
    { "LatLonBox",
        kKml
            + "<LatLonBox><north>35.6</north><south>35.5</south><east>139.8</east><west>139.7</west>"
              "<rotation>0</rotation></LatLonBox></kml>",
        kKml
            + "<LatLonBox><north>35.6000090</north><south>35.5000090</south><east>139.7999889</east>"
              "<west>139.6999889</west><rotation>0</rotation></LatLonBox></kml>",
        4, 0 },
    { "a comment inside coordinates stays and ends a tuple",
        kKml + "<coordinates>139.7,35.6,0<!-- 1,2,3 -->139.8,35.7<?pi 1,2?></coordinates></kml>",
        kKml
            + "<coordinates>139.6999889,35.6000090,0<!-- 1,2,3 -->139.7999889,35.7000090<?pi 1,2?></coordinates></kml>",
        2, 0 },
    { "kml: prefix and an older namespace",
        R"(<k:kml xmlns:k="http://www.opengis.net/kml/2.2"><k:coordinates>139.7,35.6</k:coordinates>)"
        R"(<g:latitude xmlns:g="http://earth.google.com/kml/2.1">35.7</g:latitude></k:kml>)",
        R"(<k:kml xmlns:k="http://www.opengis.net/kml/2.2"><k:coordinates>139.6999889,35.6000090</k:coordinates>)"
        R"(<g:latitude xmlns:g="http://earth.google.com/kml/2.1">35.7000090</g:latitude></k:kml>)",
        2, 0 },
    { "no namespace", "<kml><Placemark><Point><coordinates>139.7,35.6,0</coordinates></Point></Placemark></kml>",
        "<kml><Placemark><Point><coordinates>139.6999889,35.6000090,0</coordinates></Point></Placemark></kml>", 1, 0 },
    { "decoys in comments and CDATA",
        kKml
            + "<!-- <coordinates>1,2,3</coordinates> --><description><![CDATA[<latitude>1</latitude>]]></description>"
              "<coordinates>139.7,35.6</coordinates></kml>",
        kKml
            + "<!-- <coordinates>1,2,3</coordinates> --><description><![CDATA[<latitude>1</latitude>]]></description>"
              "<coordinates>139.6999889,35.6000090</coordinates></kml>",
        1, 0 },
    { "Shift_JIS text, declared",
        "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n" + kKml
            + "<name>\x93\x8c\x8b\x9e \x83\x5c</name><coordinates>139.7,35.6,0</coordinates></kml>",
        "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n" + kKml
            + "<name>\x93\x8c\x8b\x9e \x83\x5c</name><coordinates>139.6999889,35.6000090,0</coordinates></kml>",
        1, 0 },
    { "UTF-8 text and element names",
        kKml
            + "<ExtendedData><\xE5\x90\x8D\xE5\x89\x8D>\xE6\x9D\xB1\xE4\xBA\xAC</\xE5\x90\x8D\xE5\x89\x8D>"
              "</ExtendedData><coordinates>139.7,35.6</coordinates></kml>",
        kKml
            + "<ExtendedData><\xE5\x90\x8D\xE5\x89\x8D>\xE6\x9D\xB1\xE4\xBA\xAC</\xE5\x90\x8D\xE5\x89\x8D>"
              "</ExtendedData><coordinates>139.6999889,35.6000090</coordinates></kml>",
        1, 0 },
    { "CR breaks stay CR", "<kml>\r<coordinates>\r139.7,35.6,0\r139.8,35.7,0\r</coordinates>\r</kml>\r",
        "<kml>\r<coordinates>\r139.6999889,35.6000090,0\r139.7999889,35.7000090,0\r</coordinates>\r</kml>\r", 2, 0 },
    { "LF breaks stay LF", "<kml>\n<coordinates>\n139.7,35.6,0\n</coordinates>\n</kml>",
        "<kml>\n<coordinates>\n139.6999889,35.6000090,0\n</coordinates>\n</kml>", 1, 0 },
    { "byte-order mark and declaration",
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<kml><coordinates>139.7,35.6</coordinates></kml>",
        "\xEF\xBB\xBF<?xml version=\"1.0\" "
        "encoding=\"UTF-8\"?>\r\n<kml><coordinates>139.6999889,35.6000090</coordinates>"
        "</kml>",
        1, 0 },
    { "elements of other namespaces stay",
        kKml
            + "<coordinates xmlns=\"urn:other\">1,2</coordinates><gx:latitude>1</gx:latitude><coord>1 2</coord>"
              "<coordinates>139.7,35.6</coordinates></kml>",
        kKml
            + "<coordinates xmlns=\"urn:other\">1,2</coordinates><gx:latitude>1</gx:latitude><coord>1 2</coord>"
              "<coordinates>139.6999889,35.6000090</coordinates></kml>",
        1, 0 },
    { "tuples and values that do not parse stay",
        kKml
            + "<coordinates>139.7,35.6 x,y 1 1,2,3,4 -,2 1,2,</coordinates><latitude>north</latitude>"
              "<longitude>1 2</longitude><gx:coord>1 2 3 4</gx:coord><gx:coord>1</gx:coord></kml>",
        kKml
            + "<coordinates>139.6999889,35.6000090 x,y 1 1,2,3,4 -,2 0.9999889,2.0000090,</coordinates>"
              "<latitude>north</latitude><longitude>1 2</longitude><gx:coord>1 2 3 4</gx:coord>"
              "<gx:coord>1</gx:coord></kml>",
        2, 8 },
    { "a target holding markup or a reference stays whole",
        kKml
            + "<coordinates>139.7,35.6 <b/> 1,2</coordinates><coordinates>1,2<![CDATA[3]]></coordinates>"
              "<coordinates>1,&#50;</coordinates><longitude>1<!-- c --></longitude><latitude>&#51;5.6</latitude>"
              "<coordinates>139.7,35.6</coordinates></kml>",
        kKml
            + "<coordinates>139.7,35.6 <b/> 1,2</coordinates><coordinates>1,2<![CDATA[3]]></coordinates>"
              "<coordinates>1,&#50;</coordinates><longitude>1<!-- c --></longitude><latitude>&#51;5.6</latitude>"
              "<coordinates>139.6999889,35.6000090</coordinates></kml>",
        1, 5 },
    { "empty targets hold nothing",
        kKml
            + "<coordinates/><coordinates> \n </coordinates><longitude></longitude><gx:coord/>"
              "<coordinates>139.7,35.6</coordinates></kml>",
        kKml
            + "<coordinates/><coordinates> \n </coordinates><longitude></longitude><gx:coord/>"
              "<coordinates>139.6999889,35.6000090</coordinates></kml>",
        1, 0 },
    { "DJI mission points: latitude first, the height and the blanks kept",
        kMission
            + "<wpml:missionConfig><wpml:takeOffSecurityHeight>20</wpml:takeOffSecurityHeight>"
              "<wpml:takeOffRefPoint>35.6,139.7,432.986418</wpml:takeOffRefPoint></wpml:missionConfig>"
              "<wpml:waypointHeadingParam><wpml:waypointHeadingAngle>45</wpml:waypointHeadingAngle>"
              "<wpml:waypointPoiPoint> 35.7 ,139.8,\t12 </wpml:waypointPoiPoint></wpml:waypointHeadingParam></kml>",
        kMission
            + "<wpml:missionConfig><wpml:takeOffSecurityHeight>20</wpml:takeOffSecurityHeight>"
              "<wpml:takeOffRefPoint>35.6000090,139.6999889,432.986418</wpml:takeOffRefPoint></wpml:missionConfig>"
              "<wpml:waypointHeadingParam><wpml:waypointHeadingAngle>45</wpml:waypointHeadingAngle>"
              "<wpml:waypointPoiPoint> 35.7000090 ,139.7999889,\t12 </wpml:waypointPoiPoint>"
              "</wpml:waypointHeadingParam></kml>",
        2, 0 },
    { "DJI's all-zero point is no position: kept and not counted",
        kMission
            + "<wpml:globalWaypointHeadingParam><wpml:waypointPoiPoint>0.000000,0.000000,0.000000"
              "</wpml:waypointPoiPoint></wpml:globalWaypointHeadingParam><wpml:waypointPoiPoint>0,-0"
              "</wpml:waypointPoiPoint><coordinates>139.7,35.6</coordinates></kml>",
        kMission
            + "<wpml:globalWaypointHeadingParam><wpml:waypointPoiPoint>0.000000,0.000000,0.000000"
              "</wpml:waypointPoiPoint></wpml:globalWaypointHeadingParam><wpml:waypointPoiPoint>0,-0"
              "</wpml:waypointPoiPoint><coordinates>139.6999889,35.6000090</coordinates></kml>",
        1, 0 },
    { "every revision of DJI's namespace, and no other namespace",
        kKml
            + R"(<w:takeOffRefPoint xmlns:w="http://www.dji.com/wpmz/1.0.6">35.6,139.7,0</w:takeOffRefPoint>)"
              R"(<takeOffRefPoint>1,2,3</takeOffRefPoint><x:waypointPoiPoint xmlns:x="http://www.dji.com/other">)"
              "1,2,3</x:waypointPoiPoint></kml>",
        kKml
            + R"(<w:takeOffRefPoint xmlns:w="http://www.dji.com/wpmz/1.0.6">35.6000090,139.6999889,0</w:takeOffRefPoint>)"
              R"(<takeOffRefPoint>1,2,3</takeOffRefPoint><x:waypointPoiPoint xmlns:x="http://www.dji.com/other">)"
              "1,2,3</x:waypointPoiPoint></kml>",
        1, 0 },
    { "mission points that do not parse stay",
        kMission
            + "<coordinates>139.7,35.6</coordinates><wpml:takeOffRefPoint>35.6</wpml:takeOffRefPoint>"
              "<wpml:takeOffRefPoint>a,b,0</wpml:takeOffRefPoint><wpml:takeOffRefPoint>1,2,3,4</wpml:takeOffRefPoint>"
              "<wpml:waypointPoiPoint>1,2<!-- c --></wpml:waypointPoiPoint><wpml:waypointPoiPoint>1,2,x"
              "</wpml:waypointPoiPoint><wpml:waypointPoiPoint> </wpml:waypointPoiPoint></kml>",
        kMission
            + "<coordinates>139.6999889,35.6000090</coordinates><wpml:takeOffRefPoint>35.6</wpml:takeOffRefPoint>"
              "<wpml:takeOffRefPoint>a,b,0</wpml:takeOffRefPoint><wpml:takeOffRefPoint>1,2,3,4</wpml:takeOffRefPoint>"
              "<wpml:waypointPoiPoint>1,2<!-- c --></wpml:waypointPoiPoint><wpml:waypointPoiPoint>1.0000090,1.9999889,x"
              "</wpml:waypointPoiPoint><wpml:waypointPoiPoint> </wpml:waypointPoiPoint></kml>",
        2, 4 },
    { "an internal entity is not expanded into elements",
        "<!DOCTYPE kml [<!ENTITY p \"<coordinates>1,2</coordinates>\">]>\n<kml>&p;<coordinates>139.7,35.6"
        "</coordinates></kml>",
        "<!DOCTYPE kml [<!ENTITY p \"<coordinates>1,2</coordinates>\">]>\n<kml>&p;<coordinates>139.6999889,35.6000090"
        "</coordinates></kml>",
        1, 0 },
};

TEST(AnyLayout, MovesEveryCoordinateOfEachExporterLayoutAndNoOtherByte)
{
    for (const auto &c : kLayouts) {
        Result whole = Shift(c.in);
        // Comparing the whole document also shows that blanks, line breaks, text encodings and the
        // byte-order mark come through as they were.
        EXPECT_EQ(whole.out, c.out) << c.name;
        EXPECT_EQ(whole.counts.moved, c.moved) << c.name;
        EXPECT_EQ(whole.counts.unmoved, c.unmoved) << c.name;
    }
}

TEST(AnyLayout, PiecesSplitAnywhereGiveTheSameDocument)
{
    for (const auto &c : kLayouts) {
        // The yardstick is the whole feed and not the table's text, so a wrong layout rule shows
        // in the test above and a mismatch here means that the cuts matter.
        Result whole = Shift(c.in);
        // Pieces of one byte cut at each possible place: inside tags, numbers, multi-byte
        // characters and between a CR and its LF. The larger sizes leave tokens partly joined.
        for (std::size_t piece : { 1, 2, 3, 7 }) {
            Result pieces = Shift(c.in, piece);
            EXPECT_EQ(pieces.out, whole.out) << c.name << ", pieces of " << piece;
            EXPECT_EQ(pieces.counts.moved, whole.counts.moved) << c.name << ", pieces of " << piece;
            EXPECT_EQ(pieces.counts.unmoved, whole.counts.unmoved) << c.name << ", pieces of " << piece;
        }
    }
}

TEST(AnyLayout, OffsetsComeFromTheFirstLatitudeThatIsRewritten)
{
    // The first latitude that is a number and not a pole, or a hair from it, fixes the offsets for
    // the whole document, including values that stood before it. At latitude 60 the longitude
    // offset would be about 0.0000180, so 139.8,60 would become 139.7999820; the expected
    // 139.7999889 shows that the earlier 35.6 still rules. At a pole a degree of longitude shrinks
    // to nothing, so those latitudes are moved but fix nothing, and a document with no other
    // latitude takes the offsets of latitude 0.
    struct {
        const char *name;
        std::string in, out;
    } cases[] = {
        { "values that are no number fix nothing",
            "<kml><latitude>x</latitude><coordinates>a,b 139.7,35.6</coordinates><latitude>60</latitude></kml>",
            "<kml><latitude>x</latitude><coordinates>a,b 139.6999889,35.6000090</coordinates>"
            "<latitude>60.0000090</latitude></kml>" },
        { "a later tuple keeps the offsets of the first", "<kml><coordinates>139.7,35.6 139.8,60</coordinates></kml>",
            "<kml><coordinates>139.6999889,35.6000090 139.7999889,60.0000090</coordinates></kml>" },
        { "without a latitude the offsets are those of latitude 0", "<kml><west>139.7</west><east>1</east></kml>",
            "<kml><west>139.6999910</west><east>0.9999910</east></kml>" },
        { "a North Pole placemark first fixes nothing",
            "<kml><coordinates>0,90,0</coordinates><coordinates>139.7,35.6</coordinates></kml>",
            "<kml><coordinates>-0.0000111,90.0000090,0</coordinates>"
            "<coordinates>139.6999889,35.6000090</coordinates></kml>" },
        { "nor the South Pole",
            kKml + "<latitude>-90</latitude><longitude>0</longitude><gx:coord>139.7 35.6</gx:coord></kml>",
            kKml
                + "<latitude>-89.9999910</latitude><longitude>-0.0000111</longitude>"
                  "<gx:coord>139.6999889 35.6000090</gx:coord></kml>" },
        { "a mission's take-off point, latitude first, fixes them",
            kMission
                + "<wpml:takeOffRefPoint>35.6,139.7,0</wpml:takeOffRefPoint><coordinates>10,60</coordinates></kml>",
            kMission
                + "<wpml:takeOffRefPoint>35.6000090,139.6999889,0</wpml:takeOffRefPoint>"
                  "<coordinates>9.9999889,60.0000090</coordinates></kml>" },
        { "nor a hair from the pole", "<kml><coordinates>10,89.9999999 139.7,35.6</coordinates></kml>",
            "<kml><coordinates>9.9999889,90.0000089 139.6999889,35.6000090</coordinates></kml>" },
        { "a whole-world box has only poles: the offsets of latitude 0",
            "<kml><north>90</north><south>-90</south><east>180</east><west>-180</west></kml>",
            "<kml><north>90.0000090</north><south>-89.9999910</south><east>179.9999910</east>"
            "<west>-180.0000090</west></kml>" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(Shift(c.in).out, c.out) << c.name;
}

TEST(AnyLayout, HugeFirstLatitudeFailsWithTheArithmeticErrorOfTheLineMode)
{
    struct {
        // The error depends on the east amount as division by zero does: -10 gives the
        // divide-by-zero text and 0, as zero over zero, the invalid-operation text.
        ShiftAmount east;
        std::string_view text;
    } cases[] = { { -10, kDivideByZeroText }, { 0, kInvalidOperationText } };
    for (const auto &c : cases) {
        // Filled beforehand, so that the check for an empty result shows that a failed call clears
        // what was there and not merely that it added nothing.
        DocumentBytes out(4, 'x');
        try {
            // The longitude stands before the latitude, so it is still waiting for the offsets
            // when their calculation fails.
            ShiftAnyLayout("<kml><longitude>1</longitude><latitude>1e21</latitude></kml>", "t.kml", 10, c.east, out);
            ADD_FAILURE() << "no error for east " << c.east;
        } catch (const CommandError &e) {
            EXPECT_EQ(e.what(), c.text);
        }
        EXPECT_TRUE(out.empty()) << "a failed correction leaves no output";
    }
}

TEST(AnyLayout, HugeLatitudeAfterAPoleFailsAsAFirstOneDoes)
{
    DocumentBytes out;
    try {
        // The pole fixes nothing, which makes 1e21 the latitude the offsets are calculated from,
        // with the same error as if it had come first.
        ShiftAnyLayout("<kml><latitude>90</latitude><latitude>1e21</latitude></kml>", "t.kml", 10, -10, out);
        ADD_FAILURE() << "no error";
    } catch (const CommandError &e) {
        EXPECT_EQ(e.what(), kDivideByZeroText);
    }
}

TEST(AnyLayout, DocumentThatIsNotWellFormedIsRefusedWithItsLineAndColumn)
{
    // Columns count bytes from 1 and include a byte-order mark: in the case with one, its 3 bytes,
    // the 5 of <kml> and the 2 of </ put the mismatched name at column 11. A mismatched end tag is
    // reported at its name, an undeclared prefix at the start of its tag, and a document that ends
    // too early just past its last byte. CR, LF and CR LF each end one line. The NUL case needs
    // the s suffix, as a plain literal would end at the NUL.
    struct {
        std::string in;
        std::string text;
    } cases[] = {
        { "<kml>\r\n<coordinates>1,2</kml>", "ファイル \"t.kml\" の 2 行 19 列目が XML として正しくありません" },
        { "<kml>\n<a>\n</kml>", "ファイル \"t.kml\" の 3 行 3 列目が XML として正しくありません" },
        { "<kml></kml><kml/>", "ファイル \"t.kml\" の 1 行 12 列目が XML として正しくありません" },
        { "<kml><gx:coord>1 2</gx:coord></kml>", "ファイル \"t.kml\" の 1 行 6 列目が XML として正しくありません" },
        { "<kml>\r\r<a b='1' b='2'/></kml>", "ファイル \"t.kml\" の 3 行 10 列目が XML として正しくありません" },
        { "", "ファイル \"t.kml\" の 1 行 1 列目が XML として正しくありません" },
        { "<kml>", "ファイル \"t.kml\" の 1 行 6 列目が XML として正しくありません" },
        { "\xEF\xBB\xBF<kml></kmz>", "ファイル \"t.kml\" の 1 行 11 列目が XML として正しくありません" },
        { "<kml>1\x01</kml>", "ファイル \"t.kml\" の 1 行 7 列目が XML として正しくありません" },
        { "<kml>\0</kml>"s, NulByteErrorText("t.kml") },
    };
    for (const auto &c : cases) {
        // One byte at a time, the parser meets the fault in another call than the one that brought
        // the start of the line, so the position has to be carried over from call to call.
        for (std::size_t piece : { 0, 1 }) {
            std::string out;
            try {
                Shift(c.in, piece);
                // Reached only when Shift returns normally. The failure is recorded without an
                // exception, so the handler below does not take it for the expected error.
                ADD_FAILURE() << "no error for: " << c.in;
            } catch (const CommandError &e) {
                EXPECT_EQ(e.what(), c.text) << "document: " << c.in << ", pieces of " << piece;
            }
        }
    }
}

// Long runs of plain text go past the parser unread; a fault after them is
// still told at its own line and column, whether the runs held line feeds,
// CRs or both, ended before a line break the parser saw, or stood on the
// first line of a document with a byte-order mark.
TEST(AnyLayout, FaultAfterLongTextsKeepsItsLineAndColumn)
{
    // Exactly 100 bytes without a line break, which keeps the columns easy to work out: after the
    // 18 bytes of <kml><coordinates> a bad byte behind this run is at column 119.
    const std::string tuples = [] {
        std::string text;
        for (int i = 0; i < 10; ++i)
            text += "1.5,2.5,3 ";
        return text;
    }();
    // Twenty line feeds, each followed by a tab. Text after this run is therefore 20 lines further
    // down and starts at column 2, so that "x" and a bad byte behind it give column 3.
    const std::string lines = [] {
        std::string text;
        for (int i = 0; i < 20; ++i)
            text += "139.1,35.2,0\n\t";
        return text;
    }();
    // The same twenty lines ended by CR LF and by CR alone. Both add 20 to the line number, and
    // what follows starts at column 1, since no tab comes after the break.
    std::string crLines;
    std::string lonelyCrs;
    for (int i = 0; i < 20; ++i) {
        crLines += "139.1,35.2,0\r\n";
        lonelyCrs += "139.1,35.2,0\r";
    }
    auto at = [](int line, int column) {
        return "ファイル \"t.kml\" の " + std::to_string(line) + " 行 " + std::to_string(column)
            + " 列目が XML として正しくありません";
    };
    struct {
        std::string in;
        std::string text;
    } cases[] = {
        { "<kml><coordinates>" + tuples + "\x01</coordinates></kml>", at(1, 119) },
        { "<kml>\n<description>" + lines + "x\x01</description></kml>", at(22, 3) },
        { "<kml>\r\n<coordinates>\r\n" + tuples + "\r\n" + tuples + "\r\n&bad;</coordinates></kml>", at(5, 1) },
        { "\xEF\xBB\xBF<kml><name>" + tuples + "</nam></kml>", at(1, 117) },
        { "<kml><coordinates>" + lines + "5,6 \x01</coordinates></kml>", at(21, 6) },
        { "<kml>\n<coordinates>" + tuples + tuples, at(2, 214) },
        { "<kml><a>" + tuples + "<b/>\n<c>" + tuples + "<</c></a></kml>", at(2, 105) },
        { "<kml><a>" + tuples + "<!-- c -->" + tuples + "]]>" + tuples + "</a></kml>", at(1, 221) },
        { "<kml>\r\n<coordinates>\r\n" + crLines + "\x01</coordinates></kml>", at(23, 1) },
        { "<kml>\r\n<coordinates>" + crLines + "</coordinates>\r\n&bad;</kml>", at(23, 1) },
        { "<kml><a>" + lonelyCrs + "5\x01</a></kml>", at(21, 2) },
        { "<kml><a>" + std::string(63, 'x') + "\r\r\r\n\r\n" + tuples + "\x01</a></kml>", at(5, 101) },
        { "<kml><a>" + std::string(63, 'x') + "\r<b/>" + tuples + "\r\n\r<</a></kml>", at(4, 2) },
    };
    for (const auto &c : cases) {
        // A cut can fall between a CR and its LF, which must still count as one break, or inside a
        // long run, whose length so far must not be lost.
        for (std::size_t piece : { 0, 1, 7 }) {
            try {
                Shift(c.in, piece);
                ADD_FAILURE() << "no error for: " << c.in;
            } catch (const CommandError &e) {
                EXPECT_EQ(e.what(), c.text) << "document: " << c.in << ", pieces of " << piece;
            }
        }
    }
}

// ORVELLA_THREADS set for as long as it lives: "1" reads every text on the
// parser's thread, more lets the workers of the pool read them.
class ScopedThreads {
public:
    // The old value is read before it is replaced and copied into a string, because setenv may
    // invalidate the pointer that getenv returned.
    explicit ScopedThreads(const char *threads)
    {
        if (const char *old = std::getenv("ORVELLA_THREADS"))
            saved_ = old;
        setenv("ORVELLA_THREADS", threads, 1);
    }
    ~ScopedThreads()
    {
        // A variable that was unset is removed again and one that was set, even to an empty text,
        // gets its value back. The optional keeps these two apart.
        if (saved_)
            setenv("ORVELLA_THREADS", saved_->c_str(), 1);
        else
            unsetenv("ORVELLA_THREADS");
    }
    // A copy would put the old value back a second time, perhaps after another object had set a
    // new one.
    ScopedThreads(const ScopedThreads &) = delete;
    ScopedThreads &operator=(const ScopedThreads &) = delete;

private:
    std::optional<std::string> saved_;
};

// Feeds a document in pieces and checks how soon the output follows.
void ExpectOutputToFlow()
{
    // 20,007 bytes in a comment, which holds no target and can leave at once. It is about twice
    // `kSoon`, so that there is room between two targets to see the output catch up.
    const std::string filler = "<!--" + std::string(20000, 'f') + "-->";
    // The order matters: the longitude comes before the latitude and has to wait for it. The
    // 20,000 blanks after the tuple keep its element open over some 20 feeds.
    auto document = [&](const char *lon, const char *lat, const char *tuple) {
        return "<kml>" + filler + "<longitude>" + lon + "</longitude>" + filler + "<latitude>" + lat + "</latitude>"
            + filler + "<coordinates>" + tuple + std::string(20000, ' ') + "</coordinates>" + filler + "</kml>";
    };
    const std::string in = document("139.7", "35.6", "139.7,35.6");
    // The same builder with the shifted values, so the two documents differ in those numbers alone
    // and positions before the first of them are equal in both.
    const std::string expected = document("139.6999889", "35.6000090", "139.6999889,35.6000090");
    constexpr std::size_t kSoon = 10000;

    std::string out;
    AnyLayoutShifter shifter("t.kml", kNorth, kEast, [&](std::string_view bytes) { out.append(bytes); });
    for (std::size_t fed = 0; fed < in.size();) {
        // The last piece is cut to what is left, so that `fed` ends exactly at the size of the
        // document and the loop stops.
        std::size_t piece = std::min<std::size_t>(1000, in.size() - fed);
        shifter.Feed(std::string_view(in).substr(fed, piece));
        fed += piece;
        SCOPED_TRACE("fed " + std::to_string(fed));
        // What has been written must be the beginning of the final document at each step, as bytes
        // handed to the callback cannot be taken back. The assertion leaves this function only;
        // the caller goes on with its next thread count.
        ASSERT_TRUE(expected.starts_with(out));
        // Until the latitude's tag begins, the output may reach the longitude's tag but not its
        // value.
        if (fed < in.find("<latitude>")) {
            EXPECT_LE(out.size(), expected.find("139.6999889")) << "held back at the value that needs the offsets";
        }
        // The window runs from 10,000 bytes behind the latitude to the start of the coordinates.
        // The filler is longer than that by about another 10,000 bytes, so some ten feeds fall
        // into it.
        if (fed > in.find("</latitude>") + kSoon && fed < in.find("<coordinates>")) {
            EXPECT_GE(out.size(), expected.find("</latitude>")) << "flows once the offsets are known";
        }
        if (fed < in.find("</coordinates>")) {
            // 13 is the length of <coordinates>: the start tag may leave, but nothing of the text
            // behind it, because markup found later in the element would mean that the whole of it
            // must stay as it was.
            EXPECT_LE(out.size(), expected.find("<coordinates>") + 13) << "held at an open target";
        }
        if (fed > in.find("</coordinates>") + kSoon) {
            // The end tag settles that the element can be moved, so its text and the long run of
            // blanks must follow within `kSoon`. The filler behind it leaves room for this check
            // before the document ends.
            EXPECT_GE(out.size(), expected.find("</coordinates>"));
        }
    }
    ShiftCounts counts = shifter.Finish();
    EXPECT_EQ(out, expected);
    // The longitude, the latitude and the one tuple.
    EXPECT_EQ(counts.moved, 3u);
}

// The output waits only for what it must: the offsets, and the end tag of
// an open target. Everything else leaves soon after it is fed (the parser
// reads in blocks of a few KiB, so "soon" is within 10,000 bytes here). The
// workers' output goes on a batch at a time: with small batches, as soon.
TEST(AnyLayout, OutputFlowsOnceTheOffsetsAreKnown)
{
    for (const char *count : { "1", "3" }) {
        ScopedThreads threads(count);
        ScopedStreamLimits limits({ .textBatch = 256 });
        SCOPED_TRACE(std::string(count) + " threads");
        ExpectOutputToFlow();
    }
}

TEST(AnyLayout, LongTrackInOneElementMatchesTheLineMode)
{
    // Thousands of tuples in one element, written out in batches while the
    // element is read: the same texts as the line mode gives them.
    std::string tuples;
    LineList lines;
    lines.Append("<coordinates>");
    for (int i = 0; i < 20000; ++i) {
        // to_string writes six decimals, so each tuple has 22 bytes and a separator. The first
        // latitude is 35.000000 in both modes, so both work with the same offsets.
        std::string tuple = std::to_string(139.0 + i * 1e-5) + "," + std::to_string(35.0 + i * 2e-5) + ",0";
        // A line feed follows tuples 0, 3, 6 and so on, and a space the others, so both kinds of
        // separator occur in the element.
        tuples += tuple + (i % 3 ? " " : "\n");
        lines.Append(tuple);
    }
    LineList shifted;
    ShiftCoordinates(lines, kNorth, kEast, shifted);
    std::string expected;
    for (std::size_t i = 1; i < shifted.Count(); ++i)
        expected += std::string(shifted.Line(i)) + (i % 3 != 1 ? " " : "\n");
    // 4093 is no multiple of the 23 bytes of a tuple with its separator, so successive cuts fall
    // at different places within a tuple.
    Result result = Shift("<kml><coordinates>" + tuples + "</coordinates></kml>", 4093);
    EXPECT_EQ(result.out, "<kml><coordinates>" + expected + "</coordinates></kml>");
    EXPECT_EQ(result.counts.moved, 20000u);
}

// Every kind of target, many times over, with what is left whole, comments
// inside coordinates, values out of range and texts long and short.
std::string EveryKindOfTarget(int repeats)
{
    std::string body = kMission + "<Document>";
    // Before the first latitude: held until it fixes the offsets.
    body += "<longitude>139.7</longitude><coordinates>x,y</coordinates>";
    for (int i = 0; i < repeats; ++i) {
        // The number grows from one digit to three over 300 repeats, so that the texts change in
        // length and the ends of batches move against them.
        std::string n = std::to_string(i);
        body += "<Placemark><name>" + n + "</name><coordinates>\n 139." + n + ",35." + n + ",0 139.1,35.1 , 4\t"
            + "<!-- c" + n + " -->139.2,35.2 1,2,3,4 <?pi?>500,100 </coordinates>";
        // The mission root does not declare gx, so the element brings the declaration along.
        body += "<gx:coord xmlns:gx=\"http://www.google.com/kml/ext/2.2\">139." + n + " 35.5 7</gx:coord>";
        body += "<latitude>35." + n + "</latitude><north> 1e1 </north><west>-180.5</west><east>a</east>";
        body += "<wpml:takeOffRefPoint>35.6,139." + n + ",12</wpml:takeOffRefPoint>";
        // The all-zero point must stay and be left out of both counts, also when a worker reads
        // it.
        body += "<wpml:waypointPoiPoint>0,0,0</wpml:waypointPoiPoint>";
        // Three targets that stay whole for different reasons: a child element, a reference and a
        // CDATA section.
        body += "<coordinates>1,2<b/></coordinates><latitude>1&amp;</latitude><south><![CDATA[1]]></south>";
        // Lengths go from 0 to 1800 letters in steps of 300, which varies the plain text between
        // targets.
        body += "<description>" + std::string(static_cast<std::size_t>(i % 7) * 300, 'd') + "</description>";
        // One placemark in eleven gets a long element of 200 tuples. At i = 5 its text has 2,890
        // bytes: more than four batches of 700, so that the parser's thread reads it, but less
        // than four of 5000, which leaves it to a worker.
        if (i % 11 == 5) {
            body += "<coordinates>";
            for (int t = 0; t < 200; ++t)
                body += "139." + std::to_string(t) + ",35." + n + ",0 ";
            body += "</coordinates>";
        }
        body += "</Placemark>\r\n";
    }
    return body + "</Document></kml>\n";
}

// The output, the counts or the error text of a run.
struct Outcome {
    std::string out;
    std::size_t moved = 0;
    std::size_t unmoved = 0;
    std::size_t outOfRange = 0;
    // Empty after a run without an error. After a failure the other fields keep their zeros and
    // the empty text, since Shift throws before it can return what it gathered.
    std::string failure;
};

Outcome ShiftOutcome(const std::string &document, std::size_t piece)
{
    Outcome outcome;
    try {
        Result result = Shift(document, piece);
        outcome.out = result.out;
        outcome.moved = result.counts.moved;
        outcome.unmoved = result.counts.unmoved;
        outcome.outOfRange = result.counts.outOfRange;
    } catch (const CommandError &e) {
        outcome.failure = e.what();
    }
    return outcome;
}

// The workers read whole texts in batches, which may end anywhere between
// targets; a text longer than four batches is read on the parser's thread
// between them. Whatever the batches and the threads, the document, the
// counts and the error are those of one thread reading everything.
TEST(AnyLayout, TextsReadOnWorkersGiveWhatOneThreadGives)
{
    const std::string document = EveryKindOfTarget(300);
    // The cut leaves elements open, and the added </kml> then matches none of them or runs into an
    // unfinished tag. The error comes after two thirds of the document, when batches may already
    // be at the workers.
    const std::string broken = document.substr(0, document.size() * 2 / 3) + "</kml>";
    // The NUL is added as a single character, since a literal that holds just a NUL would count as
    // empty and add nothing.
    const std::string withNul = document.substr(0, document.size() / 2) + '\0' + document.substr(document.size() / 2);
    for (const std::string *in : { &document, &broken, &withNul }) {
        // Declared outside the inner block, which ends the setting of one thread before the runs
        // with workers set their own.
        Outcome alone;
        {
            ScopedThreads threads("1");
            alone = ShiftOutcome(*in, 4096);
        }
        // Only the intact document may succeed. Without this check, two runs that fail alike would
        // pass for a match on a document that should have been moved.
        EXPECT_EQ(alone.failure.empty(), in == &document) << alone.failure;
        // From batches that one text fills to batches of 262,144 bytes. With the thread counts and
        // piece sizes this makes 30 runs for each document.
        for (std::size_t batch : { 1, 64, 700, 5000, 256 << 10 }) {
            for (const char *count : { "2", "3", "8" }) {
                ScopedStreamLimits limits({ .textBatch = batch });
                ScopedThreads threads(count);
                for (std::size_t piece : { 0, 1000 }) {
                    SCOPED_TRACE("batches of " + std::to_string(batch) + ", " + count + " threads, pieces of "
                        + std::to_string(piece) + ", document of " + std::to_string(in->size()) + " bytes");
                    Outcome workers = ShiftOutcome(*in, piece);
                    EXPECT_EQ(workers.failure, alone.failure);
                    EXPECT_EQ(workers.moved, alone.moved);
                    EXPECT_EQ(workers.unmoved, alone.unmoved);
                    EXPECT_EQ(workers.outOfRange, alone.outOfRange);
                    // Compared inside EXPECT_TRUE so that a mismatch does not print two large
                    // documents.
                    EXPECT_TRUE(workers.out == alone.out) << "the documents differ";
                }
            }
        }
    }
}

// `count` tuple lines, each with its LF.
std::string TupleLines(int count)
{
    std::string lines;
    // The number stands behind the decimal point, so even 50,000 lines keep their longitudes
    // between 139 and 139.99999, and no value leaves the range.
    for (int i = 0; i < count; ++i)
        lines += "139." + std::to_string(i) + ",35.6,0\n";
    return lines;
}

struct LeftCase {
    const char *name;
    std::string in;
    // Positions that the any-layout rules would move and the line rule leaves. What neither of
    // them moves does not count.
    std::size_t left;
};

TEST(CountLeftByLineRule, CountsWhatOnlyTheAnyLayoutRulesWouldMove)
{
    // The line rule wants each marker alone on its line, without indentation, and one tuple a
    // line: a line with 1,2 3,4 stays and leaves 2. It does not know comments, so a closing marker
    // inside one ends the block early and 4,5,6 after it is left. A mission's all-zero point is
    // not left over, as the other rules keep it too, and a malformed document gives 0. The long
    // block has 838,890 bytes, all of it moved by the line rule, which leaves just the tuple
    // behind it.
    const LeftCase cases[] = {
        { "one tuple a line between marker lines",
            "<kml>\r\n<coordinates>\r\n139.7,35.6,0\r\n\r\n1,2,3 4\r\n"
            "</coordinates>\r\n</kml>\r\n",
            0 },
        { "tuples on the tag line", kKml + "<coordinates>139.7,35.6,0 1,2</coordinates></kml>", 2 },
        { "indented markers", kKml + "\n  <coordinates>\n139.7,35.6,0\n  </coordinates>\n</kml>", 1 },
        { "a LookAt beside a block",
            kKml
                + "\n<coordinates>\n139.7,35.6,0\n</coordinates>\n<LookAt><longitude>1</longitude>"
                  "<latitude>2</latitude></LookAt>\n</kml>",
            2 },
        { "a line of two tuples in a block", kKml + "\n<coordinates>\n139.7,35.6,0\n1,2 3,4\n</coordinates>\n</kml>",
            2 },
        { "a tab before the longitude", kKml + "\n<coordinates>\n\t6.5,46.2,0\n139.7,35.6,0\n</coordinates>\n</kml>",
            1 },
        { "a comment hides a closing marker",
            kKml + "\n<coordinates>\n1,2,3<!--\n</coordinates>\n-->\n4,5,6\n</coordinates>\n</kml>", 1 },
        { "a block in a comment moves nothing there",
            kKml + "\n<!--\n<coordinates>\n1,2,3\n</coordinates>\n-->\n</kml>", 0 },
        { "a mission's points beside a block",
            kMission
                + "\n<wpml:takeOffRefPoint>35.6,139.7,0</wpml:takeOffRefPoint>\n<coordinates>\n139.7,35.6,0\n"
                  "</coordinates>\n<wpml:waypointPoiPoint>0.000000,0.000000,0.000000</wpml:waypointPoiPoint>\n"
                  "<wpml:waypointPoiPoint>35.6,139.7,0</wpml:waypointPoiPoint>\n</kml>",
            2 },
        { "not well-formed", "<kml>\n<coordinates>\n1,2,3\n</coordinates>\n<coordinates>1,2</kml>", 0 },
        { "a block longer than the count keeps in memory, then a tuple on the tag line",
            kKml + "\n<coordinates>\n" + TupleLines(50000) + "</coordinates>\n<coordinates>1,2</coordinates>\n</kml>",
            1 },
    };
    for (const auto &c : cases) {
        LineList src;
        src.LoadFromBytes(c.in);
        // The line mode's own count, the layout's proof included.
        LineList dst;
        // In this mode the unmoved count is what the line rule left, so it must agree with both
        // ways of counting directly.
        CorrectedDocument corrected = CorrectLines(src, "in.kml", CorrectionMode::LineRule, kNorth, kEast, dst);
        EXPECT_EQ(corrected.Counts().unmoved, c.left) << c.name;
        // Counts from the text as it was loaded. `src` is the input of the correction, whose
        // result goes to `dst`, so the tuples here are still the original ones.
        EXPECT_EQ(CountLeftByLineRule(src.LoadedText()), c.left) << c.name;
        // The same count read from a file in pieces.
        test::MemoryFile file(c.in);
        // This overload reads from a descriptor, so a block or a comment may be cut anywhere
        // between two reads and must still give the same number.
        EXPECT_EQ(CountLeftByLineRule(file.Fd(), "in.kml"), c.left) << c.name;
    }
}

} // namespace
} // namespace orvella
