/*
 * Checks how a LineList cuts loaded bytes into lines, takes lines over from other lists and writes
 * them out with CR LF. Each test fills a list by loading, Append or AppendFrom, then compares it
 * with plain expected lines or compares the saved file byte for byte. Lines taken with AppendFrom
 * share text with the list they came from, so two tests reload, clear or destroy that list before
 * reading the copy.
 */
#include "lines/LineList.h"
#include "base/CommandError.h"
#include "Lines.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace orvella {
namespace {

using namespace std::string_literals;
using test::Lines;
using test::ToLines;

Lines LoadLines(const std::string &bytes)
{
    LineList list;
    list.LoadFromBytes(bytes);
    return ToLines(list);
}

TEST(LineListLoad, CutsAtEveryKindOfLineBreak)
{
    // A break ends a line and starts no further one, so "\r\n" is one empty line and empty input
    // is none. The byte-order mark stands in a literal of its own because a hex escape would take
    // the following "a" as one more digit.
    struct {
        std::string bytes;
        Lines lines;
    } cases[] = {
        { "a\r\nb\r\n", { "a", "b" } },
        { "a\nb", { "a", "b" } },
        { "a\rb\r", { "a", "b" } },
        { "a\n\rb", { "a", "", "b" } }, // LF then CR is two breaks
        { "a\r\r\nb", { "a", "", "b" } },
        { "\r\n", { "" } },
        { "\n\n", { "", "" } },
        { "", {} },
        { "last line without break", { "last line without break" } },
        { "\xEF\xBB\xBF"
          "a\r\n",
            { "\xEF\xBB\xBF"
              "a" } }, // a byte-order mark is an ordinary part of line 1
        { "\x81\x5C\r\n\xFF", { "\x81\x5C", "\xFF" } },
    };
    for (const auto &c : cases)
        EXPECT_EQ(LoadLines(c.bytes), c.lines) << "bytes: " << c.bytes;
}

TEST(LineListLoad, TextEndsAtTheFirstNul)
{
    // The s suffix keeps the literal's full length; without it the string itself would stop at the
    // NUL and the loader would never see one. The cut falls inside a line, so "cd" becomes an
    // unbroken last line.
    EXPECT_EQ(LoadLines("ab\r\ncd\0ef\r\ngh"s), (Lines { "ab", "cd" }));
    EXPECT_EQ(LoadLines("\0abc"s), Lines {});
    EXPECT_EQ(LoadLines("ab\n\0"s), Lines { "ab" });
}

TEST(LineListSave, WritesCrLfAfterEveryLine)
{
    test::TempDir dir;
    struct {
        Lines lines;
        std::string bytes;
    } cases[] = {
        { { "a", "b" }, "a\r\nb\r\n" },
        { { "" }, "\r\n" },
        { {}, "" },
        { { "", "x", "" }, "\r\nx\r\n\r\n" },
    };
    for (const auto &c : cases) {
        LineList list = test::ToList(c.lines);
        // Each case saves over the same file, so bytes left from a longer save would show: 6 bytes
        // for two lines, then 2 for one empty line, then 0 for no lines.
        list.SaveToFile(dir / "out.kml");
        EXPECT_EQ(test::ReadBytes(dir / "out.kml"), c.bytes);
    }
}

TEST(LineListSave, CrLfFileComesBackByteForByte)
{
    test::TempDir dir;
    LineList list;
    list.LoadFromFile(test::DataFile("crlf.kml"));
    list.SaveToFile(dir / "copy.kml");
    EXPECT_EQ(test::ReadBytes(dir / "copy.kml"), test::ReadBytes(test::DataFile("crlf.kml")));
}

TEST(LineListSave, OtherBreaksComeBackAsCrLf)
{
    test::TempDir dir;
    LineList list;
    list.LoadFromFile(test::DataFile("mixed-breaks.kml"));
    list.SaveToFile(dir / "copy.kml");
    EXPECT_EQ(test::ReadBytes(dir / "copy.kml"),
        "<kml>\r\n<coordinates>\r\n139.7,35.6,0\r\n\r\n</coordinates>\r\n</kml>\r\n");
}

TEST(LineList, LinesCopiedFromALoadedListOutliveIt)
{
    LineList copy;
    {
        LineList loaded;
        loaded.LoadFromBytes("first\r\nsecond\r\n");
        copy.AppendFrom(loaded, 1);
        copy.Append("own");
        copy.AppendFrom(loaded, 0);
        // The reload and the end of the block both come before the comparison, so the copied lines
        // must keep the first text alive by themselves.
        loaded.LoadFromBytes("replaced");
    }
    EXPECT_EQ(ToLines(copy), (Lines { "second", "own", "first" }));
}

TEST(LineList, LinesFromTwoLoadedListsCanBeMixed)
{
    LineList a, b, mixed;
    a.LoadFromBytes("a0\na1");
    b.LoadFromBytes("b0\nb1");
    mixed.AppendFrom(a, 1);
    mixed.AppendFrom(b, 0);
    // Going back to the first list after the second shows that each line finds its own text, not
    // that of the list appended last.
    mixed.AppendFrom(a, 0);
    EXPECT_EQ(ToLines(mixed), (Lines { "a1", "b0", "a0" }));
}

TEST(LineList, HoldsLinesLongerThanItsStorageChunks)
{
    std::string longLine(9 << 20, 'x');
    longLine.back() = 'y';
    LineList list;
    list.Append("short");
    list.Append(longLine);
    list.Append("after");
    EXPECT_EQ(list.Line(0), "short");
    EXPECT_EQ(list.Line(1), longLine);
    EXPECT_EQ(list.Line(2), "after");
}

TEST(LineListSave, MixOfSharedAndOwnLinesAcrossChunksComesBackExactly)
{
    // Copied lines of all break kinds, own lines filling several storage
    // chunks, empty lines, and one line too long for the packed length.
    LineList loaded;
    loaded.LoadFromBytes("a\r\nbb\nccc\rdddd\r\n\r\neeeee");
    std::string huge(17 << 20, 'h');
    LineList list;
    Lines expected;
    for (std::size_t i = 0; i < 30000; ++i) {
        // The loaded text has 6 lines, so the copies cycle through them while own lines run from 0
        // to 39 bytes: at i = 45, "dddd" is followed by "55555".
        std::size_t from = i % loaded.Count();
        list.AppendFrom(loaded, from);
        expected.emplace_back(loaded.Line(from));
        std::string own(i % 40, static_cast<char>('0' + i % 10));
        list.Append(own);
        expected.push_back(own);
        if (i == 20000) {
            list.Append(huge);
            expected.push_back(huge);
        }
    }
    ASSERT_EQ(ToLines(list), expected);

    test::TempDir dir;
    list.SaveToFile(dir / "out.kml");
    std::string bytes;
    for (const auto &line : expected)
        bytes += line + "\r\n";
    EXPECT_TRUE(test::ReadBytes(dir / "out.kml") == bytes);
}

// The corrected document's shape: most lines shared with the loaded one at the
// same place, some rewritten. Lines around the one-byte index limits (254 to
// 256 bytes with their break), every break kind, and blocks of 64 lines.
TEST(LineList, SharedAndRewrittenLinesReadBackByIndexInOrderAndSaved)
{
    // The order matters: after a lone CR the next break is CR LF, so an empty line between them
    // gives "\r\r\n", still two breaks. With LF next, the two would merge into one and the line
    // would vanish.
    const char *breaks[] = { "\r\n", "\n", "\r" };
    std::string text;
    Lines loadedLines;
    for (std::size_t i = 0; i < 700; ++i) {
        std::size_t length = i % 7 == 0 ? 250 + i % 9 : i % 5; // 250..258 bytes, or short
        loadedLines.emplace_back(length, static_cast<char>('a' + i % 26));
        text += loadedLines.back() + breaks[i % 3];
    }
    text += "last"; // no break at the end
    loadedLines.push_back("last");
    LineList loaded;
    loaded.LoadFromBytes(text);
    ASSERT_EQ(ToLines(loaded), loadedLines);

    LineList corrected;
    Lines expected;
    for (std::size_t i = 0; i < loaded.Count(); ++i) {
        if (i % 3 == 1 || (i >= 128 && i < 192)) {
            std::string own(i % 11 == 0 ? 300 : i % 4, 'r'); // some own lines beyond one byte too
            corrected.Append(own);
            expected.push_back(own);
        } else {
            corrected.AppendFrom(loaded, i);
            expected.push_back(loadedLines[i]);
        }
    }
    loaded.Clear(); // the shared text outlives the list it came from
    EXPECT_EQ(ToLines(corrected), expected);
    LineList::Cursor cursor(corrected);
    std::string_view line;
    for (const auto &wanted : expected) {
        ASSERT_TRUE(cursor.Next(line));
        EXPECT_EQ(line, wanted);
    }
    EXPECT_FALSE(cursor.Next(line));

    test::TempDir dir;
    corrected.SaveToFile(dir / "out.kml");
    std::string bytes;
    for (const auto &wanted : expected)
        bytes += wanted + "\r\n";
    // Compared inside EXPECT_TRUE so that a mismatch does not print both whole files.
    EXPECT_TRUE(test::ReadBytes(dir / "out.kml") == bytes);
}

TEST(LineListLoad, MissingOrUnreadableFileGivesTheOpenText)
{
    test::TempDir dir;
    mkdir((dir / "folder").c_str(), 0755);
    for (const std::string &name : { dir / "missing.kml", dir / "folder" }) {
        LineList list;
        list.Append("kept");
        try {
            list.LoadFromFile(name);
            ADD_FAILURE() << name;
        } catch (const CommandError &e) {
            std::string text = e.what();
            // Searching back from position 0 can match only at the start. The system's own text in
            // the middle depends on the error, so just the two ends are compared.
            EXPECT_EQ(text.rfind("ファイル \"" + name + "\". ", 0), 0u) << text;
            EXPECT_TRUE(text.ends_with(" は開けません")) << text;
        }
        EXPECT_EQ(ToLines(list), Lines { "kept" }) << "a failed load changes nothing";
    }
}

} // namespace
} // namespace orvella
