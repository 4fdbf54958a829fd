#include "stream/ShiftStream.h"
#include "MemoryFile.h"
#include "TestFiles.h"
#include "anylayout/AnyLayout.h"
#include "base/CommandError.h"
#include "base/StreamLimits.h"
#include "files/SafeSave.h"
#include "lines/LineList.h"
#include "stream/LineRuleCount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvella {
namespace {

using test::MemoryFile;

struct Corrected {
    std::string bytes;
    ShiftCounts counts;
    bool covers; // what LineRuleCoverage says after every line
};

// The window's way: the whole document in a line list, corrected and saved.
Corrected ThroughLineList(const std::string &document, ShiftAmount north, ShiftAmount east)
{
    LineList src;
    src.LoadFromBytes(document);
    LineList dst;
    ShiftCounts counts = ShiftCoordinates(src, north, east, dst);
    LineRuleCoverage coverage;
    LineList::Cursor cursor(src);
    for (std::string_view line; cursor.Next(line);)
        coverage.Take(line);
    return { dst.ToBytes(), counts, coverage.Covers() };
}

// `start` bytes of the document come as already read, the rest from a file.
Corrected ThroughStream(
    const std::string &document, ShiftAmount north, ShiftAmount east, std::size_t start = 0, bool hold = false)
{
    MemoryFile in(document.substr(start));
    MemoryFile out;
    LineRuleCoverage coverage;
    ShiftCounts counts = ShiftStream(
        { in.Fd(), "in.kml", std::string_view(document).substr(0, start) }, north, east, out.Fd(), hold, coverage);
    return { out.Bytes(), counts, coverage.Covers() };
}

// A random document of every line shape the rules tell apart: markers (and
// near misses), tuple lines, lines that are almost tuples, empty lines and
// long lines (up to `longest` bytes), with CR LF, lone CR and lone LF
// breaks; `size` bytes or so.
std::string RandomDocument(std::mt19937_64 &rng, std::size_t size, std::size_t longest = 3 << 20)
{
    const char *shapes[] = { "<coordinates>", "</coordinates>", " <coordinates>", "<Coordinates>", "", "139.7,35.6,0",
        "-0.5,-33.4,100", "139.70000005,35.60000025,", "1e20,-1.5e19,z", "abc,35.6,7", "139.7,35.6", "139.7,35.6,0,",
        "  1,2,3  ", "<Placemark>", "x,y,z" };
    const char *breaks[] = { "\r\n", "\n", "\r" };
    std::string document;
    while (document.size() < size) {
        std::uint64_t pick = rng() % 100;
        if (pick < 2 && longest > 0)
            document += std::string(rng() % longest, 'L'); // longer than a piece at times
        else
            document += shapes[rng() % std::size(shapes)];
        document += breaks[rng() % 3];
    }
    if (rng() % 2)
        document += "10,20,30"; // a last line without a break
    return document;
}

TEST(ShiftStream, WritesTheBytesTheLineListSaves)
{
    std::mt19937_64 rng(12);
    for (int round = 0; round < 12; ++round) {
        std::string document = RandomDocument(rng, round < 4 ? 4000 : 6 << 20);
        if (round == 5)
            document = "<kml>\r\n<coordinates>\r\n" + document; // the markers line up for once
        if (round == 6)
            document = std::string(3 << 20, 'x') + "\r\n" + document; // held longer than memory holds it
        auto north = static_cast<ShiftAmount>(static_cast<int>(rng() % 19999) - 9999);
        auto east = static_cast<ShiftAmount>(static_cast<int>(rng() % 19999) - 9999);
        Corrected expected = ThroughLineList(document, north, east);
        for (std::size_t start : { std::size_t { 0 }, std::size_t { 4 }, document.size() / 3 }) {
            bool hold = round % 2 == 0;
            Corrected streamed = ThroughStream(document, north, east, start, hold);
            bool written = !hold || expected.counts.moved > 0; // held, a document without a tuple never goes out
            ASSERT_TRUE(streamed.bytes == (written ? expected.bytes : "")) << "round " << round << ", start " << start;
            EXPECT_EQ(streamed.counts.moved, expected.counts.moved);
            EXPECT_EQ(streamed.counts.unmoved, expected.counts.unmoved);
            EXPECT_EQ(streamed.counts.outOfRange, expected.counts.outOfRange) << "summed over every chunk";
            EXPECT_EQ(streamed.covers, expected.covers);
        }
    }
}

TEST(ShiftStream, LinesWaitingForALatitudeOffThePoleGiveTheListsBytes)
{
    // Longer than a piece, so that the waiting lines and the scout span reads.
    std::string gap = std::string(200000, 'g') + "\r\n";
    const struct {
        const char *name;
        std::string document;
    } cases[] = {
        { "North Pole first", "<coordinates>\r\n0,90,0\r\n139.7,35.6,0\r\n</coordinates>\r\n" },
        { "South Pole and a long wait",
            "<kml>\n<coordinates>\n0,-90,0\n" + gap + "</coordinates>\n" + gap + "<coordinates>\n10,89.9999999,0\n"
                + gap + "139.7,35.6,0\n" + gap + "140,36,0\n" },
        { "only poles", "<coordinates>\r180,90,0\r" + gap + "180,-90,0\r</coordinates>\r" },
        { "a pole at the very end", "<coordinates>\n0,90,0" },
    };
    for (const auto &c : cases) {
        Corrected expected = ThroughLineList(c.document, 10, -10);
        for (std::size_t start : { std::size_t { 0 }, std::size_t { 20 } }) {
            for (bool hold : { false, true }) {
                Corrected streamed = ThroughStream(c.document, 10, -10, start, hold);
                EXPECT_TRUE(streamed.bytes == expected.bytes) << c.name << ", start " << start << ", hold " << hold;
                EXPECT_EQ(streamed.counts.moved, expected.counts.moved) << c.name;
                EXPECT_EQ(streamed.counts.unmoved, expected.counts.unmoved) << c.name;
                EXPECT_EQ(streamed.covers, expected.covers) << c.name;
            }
        }
    }
    EXPECT_NE(ThroughLineList(cases[0].document, 10, -10).bytes.find("-0.0000111,90.0000090,0"), std::string::npos);
}

TEST(ShiftStream, HeldDocumentWithoutATupleIsNotWritten)
{
    std::string document = "<kml>\r\n" + std::string(3 << 20, 'a') + "\r\n<coordinates>\r\n1,2\r\n</coordinates>\r\n";
    for (bool hold : { true, false }) {
        Corrected streamed = ThroughStream(document, 10, -10, 0, hold);
        EXPECT_EQ(streamed.counts.moved, 0u);
        EXPECT_EQ(streamed.counts.unmoved, 1u);
        EXPECT_EQ(streamed.bytes.empty(), hold) << "hold " << hold;
    }
}

TEST(ShiftStream, TakesThePiecesOfAPipeAsTheyCome)
{
    std::mt19937_64 rng(34);
    std::string document = RandomDocument(rng, 3 << 20);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    std::thread writer([&] {
        // Odd sizes, so that CR LF pairs and lines fall apart between reads.
        for (std::size_t at = 0; at < document.size();) {
            std::size_t n = std::min<std::size_t>(1 + rng() % 70000, document.size() - at);
            if (write(pipeFds[1], document.data() + at, n) != static_cast<ssize_t>(n))
                break;
            at += n;
        }
        close(pipeFds[1]);
    });
    MemoryFile out;
    LineRuleCoverage coverage;
    ShiftCounts counts = ShiftStream({ pipeFds[0], "-", {} }, 10, -10, out.Fd(), false, coverage);
    writer.join();
    close(pipeFds[0]);
    Corrected expected = ThroughLineList(document, 10, -10);
    EXPECT_TRUE(out.Bytes() == expected.bytes);
    EXPECT_EQ(counts.moved, expected.counts.moved);
}

TEST(ShiftStream, RefusesANulAsSoonAsItIsRead)
{
    std::string tuples;
    for (int i = 0; i < 100000; ++i)
        tuples += "139.7,35.6,0\r\n";
    struct {
        const char *what;
        std::string document;
        bool hold;
        bool nothingWritten;
    } cases[] = {
        { "before the first tuple, held", "<kml>\r\n" + std::string(3 << 20, 'a') + '\0' + "<coordinates>\r\n1,2,3\r\n",
            true, true },
        { "far into the document", "<coordinates>\r\n" + tuples + '\0' + tuples, false, false },
        { "far into the document, held", "<coordinates>\r\n" + tuples + '\0' + tuples, true, false },
    };
    for (const auto &c : cases) {
        MemoryFile in(c.document);
        MemoryFile out;
        LineRuleCoverage coverage;
        try {
            ShiftStream({ in.Fd(), "in.kml", {} }, 10, -10, out.Fd(), c.hold, coverage);
            ADD_FAILURE() << c.what;
        } catch (const CommandError &e) {
            EXPECT_EQ(e.what(), NulByteErrorText("in.kml")) << c.what;
        }
        EXPECT_EQ(out.Bytes().empty(), c.nothingWritten) << c.what;
    }
}

// A small read limit reads each piece in parts, yet a piece ends where a
// read of the whole piece ends: the bytes, the counts and which of two
// failures a document gives (a first tuple that fails before a NUL, in the
// first piece or in the second) are those of whole pieces, and so are the
// lines that wait at a pole and are read again.
TEST(ShiftStream, PiecesReadInPartsGiveWhatWholePiecesGive)
{
    std::mt19937_64 rng(78);
    const std::string failingFirst = "<coordinates>\r\n1,1e21,0\r\n";
    const std::string gap = std::string(70000, 'g') + "\r\n";
    const struct {
        const char *what;
        std::string document;
    } cases[] = {
        { "every line shape", RandomDocument(rng, 300000, 100000) },
        { "a NUL past the first KiB behind a first tuple that fails", failingFirst + std::string(2000, 'x') + '\0' },
        { "a NUL in the second piece behind a first tuple that fails", failingFirst + gap + '\0' },
        { "lines that wait at a pole, read again",
            "<coordinates>\n0,90,0\n" + gap + "139.7,35.6,0\n" + gap + "140,36,0\n</coordinates>\n" },
        { "a document of exactly 64 KiB", std::string(65536 - 26, 'a') + "\n<coordinates>\n1,2,3\n1,2,3\n" },
    };
    for (const auto &c : cases) {
        for (bool hold : { false, true }) {
            auto run = [&](std::string &failure) {
                MemoryFile in(c.document);
                MemoryFile out;
                LineRuleCoverage coverage;
                ShiftCounts counts;
                try {
                    counts = ShiftStream({ in.Fd(), "in.kml", {} }, 10, -10, out.Fd(), hold, coverage);
                } catch (const CommandError &e) {
                    failure = e.what();
                }
                return Corrected { out.Bytes(), counts, coverage.Covers() };
            };
            std::string wholeFailure;
            Corrected whole = run(wholeFailure);
            for (std::size_t part : { std::size_t { 7 }, std::size_t { 1024 } }) {
                ScopedStreamLimits limits({ .readPiece = part });
                std::string partsFailure;
                Corrected parts = run(partsFailure);
                std::string where
                    = std::string(c.what) + ", parts of " + std::to_string(part) + ", hold " + std::to_string(hold);
                EXPECT_EQ(partsFailure, wholeFailure) << where;
                EXPECT_TRUE(parts.bytes == whole.bytes) << where;
                EXPECT_EQ(parts.counts.moved, whole.counts.moved) << where;
                EXPECT_EQ(parts.counts.unmoved, whole.counts.unmoved) << where;
                EXPECT_EQ(parts.covers, whole.covers) << where;
            }
        }
    }
}

TEST(ShiftStream, HeldOutputStaysEmptyWhenTheFirstTupleFails)
{
    std::string document = "<kml>\r\n" + std::string(2 << 20, 'a') + "\r\n<coordinates>\r\n1,1e21,0\r\n";
    for (bool hold : { true, false }) {
        MemoryFile in(document);
        MemoryFile out;
        LineRuleCoverage coverage;
        EXPECT_THROW(ShiftStream({ in.Fd(), "in.kml", {} }, 0, 10, out.Fd(), hold, coverage), CommandError);
        EXPECT_EQ(out.Bytes().empty(), hold) << "hold " << hold;
    }
}

// A file of `head`, then `fill` repeated to about `size` bytes, then `tail`,
// written in pieces so that the test never holds it whole.
MemoryFile LongFile(const std::string &head, const std::string &fill, std::size_t size, const std::string &tail)
{
    MemoryFile file(head);
    std::string piece;
    while (piece.size() < (1 << 20))
        piece += fill;
    for (std::size_t at = 0; at < size; at += piece.size())
        file.Append(piece);
    file.Append(tail);
    return file;
}

// How far the resident memory of a child process grows while it runs `work`:
// the peak the system recorded, less what the child held when it started.
std::size_t MemoryGrowth(const std::function<void()> &work)
{
    // ASan keeps freed blocks resident in its quarantine, so there resident
    // memory tells what the code allocated in all, not what it held: the work
    // still runs under its checks, but its growth is not measured.
    if (test::kAddressSanitizer) {
        work();
        return 0;
    }
    int result[2];
    if (pipe(result) != 0)
        return SIZE_MAX;
    pid_t child = fork();
    if (child == 0) {
        long startPages = 0;
        if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%*d %ld", &startPages) != 1)
                startPages = 0;
            std::fclose(statm);
        }
        work();
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        long long growth = usage.ru_maxrss * 1024LL - startPages * sysconf(_SC_PAGESIZE);
        ssize_t ignored = write(result[1], &growth, sizeof growth);
        (void)ignored;
        _exit(0);
    }
    close(result[1]);
    long long growth = -1;
    bool read = ::read(result[0], &growth, sizeof growth) == static_cast<ssize_t>(sizeof growth);
    close(result[0]);
    waitpid(child, nullptr, 0);
    return read && growth >= 0 ? static_cast<std::size_t>(growth) : 0;
}

// The memory growth of the line mode's correction of the file `fd` from its
// start, written nowhere; the first `readAhead` bytes come as already read,
// as the programs read ahead to find the root element.
std::size_t CorrectionGrowth(int fd, bool hold, std::size_t readAhead = 0)
{
    int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    lseek(fd, 0, SEEK_SET);
    std::string start(readAhead, '\0');
    start.resize(static_cast<std::size_t>(std::max<ssize_t>(0, read(fd, start.data(), readAhead))));
    std::size_t growth = MemoryGrowth([&] {
        LineRuleCoverage coverage;
        ShiftStream({ fd, "in.kml", start }, 10, -10, sink, hold, coverage);
    });
    close(sink);
    return growth;
}

// A document of a few pieces and one long stretch, far longer than any
// piece, and the most its correction may add to the memory of the process.
struct LongShape {
    const char *what;
    std::string head;
    std::string fill; // repeated for kLongShape bytes
    std::string tail;
};
constexpr std::size_t kLongShape = std::size_t { 48 } << 20;
constexpr std::size_t kMemoryBound = std::size_t { 16 } << 20;

// A line far longer than any marker or tuple, outside a block, goes out as it
// is read: the memory of the correction and of the count stays that of a few
// pieces, whatever the length of the line.
TEST(ShiftStream, LongLineOutsideABlockIsNeverHeldWhole)
{
    const std::string block = "<kml>\r\n<coordinates>\r\n139.7,35.6,0\r\n</coordinates>\r\n";
    const LongShape cases[] = {
        { "blanks without a line break", "", " ", "" },
        { "a block, then one long line", block, "x", "\r\n</kml>\r\n" },
        { "a block, then a long line with tags", block, "x", "<Folder/>\n<coordinates>\n1,2,3\n</coordinates>\n" },
        { "a track on one line", "<kml><Placemark><coordinates>", "139.7,35.6,0 ", "</coordinates></Placemark></kml>" },
    };
    for (const auto &c : cases) {
        MemoryFile in = LongFile(c.head, c.fill, kLongShape, c.tail);
        for (bool hold : { false, true }) {
            EXPECT_LT(CorrectionGrowth(in.Fd(), hold), kMemoryBound) << c.what << ", hold " << hold;
            // Read ahead past a long line's length: the line is long from its
            // first piece on.
            EXPECT_LT(CorrectionGrowth(in.Fd(), hold, 2 * CurrentStreamLimits().longLine), kMemoryBound)
                << c.what << ", hold " << hold << ", read ahead";
        }
        in.Rewind();
        EXPECT_LT(MemoryGrowth([&] { CountLeftByLineRule(in.Fd(), "in.kml"); }), kMemoryBound)
            << c.what << ", the count";
        // The bytes are those of the line list, here on a shorter line.
        std::string document = c.head;
        while (document.size() < (3 << 20))
            document += c.fill;
        document += c.tail;
        Corrected expected = ThroughLineList(document, 10, -10);
        Corrected streamed = ThroughStream(document, 10, -10);
        EXPECT_TRUE(streamed.bytes == expected.bytes) << c.what;
        EXPECT_EQ(streamed.counts.moved, expected.counts.moved) << c.what;
    }
}

// Limits small enough that a document of a few megabytes crosses each of them
// many times over.
constexpr StreamLimits kSmallLimits { .longLine = std::size_t { 1 } << 10, .heldInMemory = std::size_t { 16 } << 10 };

// From a file into a file the workers read and write ranges of their own:
// line breaks fall on every side of a range's edge, a long line hands the
// rest to the chunks (at the carry, in the middle, at the end), and the
// output goes after what the output file held already.
TEST(ShiftStream, RangesOfAFileGiveTheListsBytes)
{
    ScopedStreamLimits limits(kSmallLimits);
    std::mt19937_64 rng(56);
    std::string tuples = "<kml>\n<coordinates>\n";
    while (tuples.size() < (1 << 20))
        tuples += "139.7" + std::to_string(rng() % 1000) + ",35.6,0\r\n";
    const std::string longLine(5000, 'L');
    const struct {
        const char *what;
        std::string document;
    } cases[] = {
        { "short lines", RandomDocument(rng, 1 << 20, 0) },
        { "a block with no marker for many ranges", tuples + "</coordinates>\n" },
        { "a long line in the middle", RandomDocument(rng, 1 << 19, 0) + '\n' + longLine + "\r\n" + tuples },
        { "a long line at the end", tuples + longLine },
        { "a long line of a block first", "<coordinates>\n1,2,3\n" + longLine + "\n" + tuples },
    };
    const std::string before = "before\n";
    for (const auto &c : cases) {
        Corrected expected = ThroughLineList(c.document, 10, -10);
        for (std::size_t start : { std::size_t { 0 }, std::size_t { 21 }, c.document.size() / 3 }) {
            MemoryFile in(c.document.substr(start));
            MemoryFile out(before);
            ASSERT_EQ(lseek(out.Fd(), 0, SEEK_END), static_cast<off_t>(before.size()));
            LineRuleCoverage coverage;
            ShiftCounts counts = ShiftStream({ in.Fd(), "in.kml", std::string_view(c.document).substr(0, start) }, 10,
                -10, out.Fd(), false, coverage);
            EXPECT_TRUE(out.Bytes() == before + expected.bytes) << c.what << ", start " << start;
            EXPECT_EQ(lseek(out.Fd(), 0, SEEK_CUR), static_cast<off_t>(before.size() + expected.bytes.size()))
                << c.what;
            EXPECT_EQ(counts.moved, expected.counts.moved) << c.what;
            EXPECT_EQ(counts.unmoved, expected.counts.unmoved) << c.what;
            EXPECT_EQ(counts.outOfRange, expected.counts.outOfRange) << c.what;
            EXPECT_EQ(coverage.Covers(), expected.covers) << c.what;
        }
    }
}

// Into a save's new file, which the disk takes while the ranges are still
// being corrected, the bytes are those of any file, whether the save
// creates its target or replaces it, and however many megabytes each flush
// finds written.
TEST(ShiftStream, ASavesNewFileGetsTheListsBytes)
{
    std::mt19937_64 rng(29);
    std::string document = "<kml>\r\n<coordinates>\r\n";
    while (document.size() < (std::size_t { 12 } << 20))
        document += "139.7" + std::to_string(rng() % 100000) + ",35.6" + std::to_string(rng() % 1000) + ",0\r\n";
    document += "</coordinates>\r\n</kml>\r\n";
    Corrected expected = ThroughLineList(document, 10, -10);
    test::TempDir dir;
    for (const char *what : { "created", "replaced" }) {
        const std::string target = dir / "out.kml";
        MemoryFile in(document);
        LineRuleCoverage coverage;
        ShiftCounts counts;
        SaveFileSafely(target, [&](int fd) {
            counts = ShiftStream({ in.Fd(), "in.kml", {} }, 10, -10, fd, false, coverage);
        });
        EXPECT_TRUE(test::ReadBytes(target) == expected.bytes) << what;
        EXPECT_EQ(counts.moved, expected.counts.moved) << what;
    }
}

// The shapes that must wait in a file rather than in memory: a long line
// inside a block (which only its end shows to be a tuple line or not), and
// the lines after a tuple at a pole, which wait for a latitude that fixes the
// offsets. The bytes and counts are those of the line list, the count of
// what is left that of a line held whole, and memory stays that of a few
// pieces.
TEST(ShiftStream, WhatWaitsInABlockWaitsInAFile)
{
    constexpr std::size_t kSize = std::size_t { 12 } << 20;
    const std::string block = "<kml>\r\n<coordinates>\r\n139.7,35.6,0\r\n";
    const std::string end = "\r\n</coordinates>\r\n</kml>\r\n";
    const LongShape rows[] = {
        { "a tuple block, then a long line", block, "x", end },
        { "a tuple line with a long altitude", block + "139.8,35.7,", "7", end },
        { "a long tuple line first", "<coordinates>\r\n139.8,35.7,", "7", end },
        { "a long line of blanks first", "<coordinates>\n", " \t", "\n1,2,3\n" },
        { "blanks around a longitude", block, " ", "139.8 ,  35.7,0" + end },
        { "a long line with three commas", block, "1,", end },
        { "a long line with tags", block, "<b/>", end },
        { "a long tuple at a pole first", "<coordinates>\r\n0,90,", "7", "\r\n139.7,35.6,0" + end },
        { "a pole, then a long wait", "<coordinates>\n0,-90,0\n", "0,90,0\n", "139.7,35.6,0\n" },
        { "a pole, then a long line of a block", "<coordinates>\n0,-90,0\n", "g", "\n10,35,0\n" },
        { "a pole, then a long line outside", "<coordinates>\n0,-90,0\n</coordinates>\n", "x",
            "\n<coordinates>\n10,35,0\n" },
        { "a block that never closes", "<kml>\r\n<coordinates>\r\n", "139.7,35.6,0\r\n", "" },
        { "a long digit longitude", block, "7", ",35.6,0" + end },
        { "a long digit latitude", block + "139.7,", "35", ",0" + end },
        { "zeros without end in a latitude", block + "139.7,-0.", "0", "1,0" + end },
        { "zeros without end before a longitude", block, "0", "139.7,35.6,0" + end },
        { "a long exponent", block + "1e", "0", "2,35.6,0" + end },
        { "comments in a coordinates element on one line", block + "</coordinates>\r\n<Placemark><coordinates>",
            "139.7,35.6,0<!---->", "</coordinates></kml>\r\n" },
    };
    ScopedStreamLimits limits(kSmallLimits);
    for (const LongShape &c : rows) {
        std::string document = c.head;
        while (document.size() < (3 << 20))
            document += c.fill;
        document += c.tail;
        Corrected expected = ThroughLineList(document, 10, -10);
        for (bool hold : { false, true }) {
            Corrected streamed = ThroughStream(document, 10, -10, 0, hold);
            EXPECT_TRUE(streamed.bytes == expected.bytes) << c.what << ", hold " << hold;
            EXPECT_EQ(streamed.counts.moved, expected.counts.moved) << c.what;
            EXPECT_EQ(streamed.counts.unmoved, expected.counts.unmoved) << c.what;
            EXPECT_EQ(streamed.covers, expected.covers) << c.what;
        }
        MemoryFile whole(document);
        std::size_t left = CountLeftByLineRule(whole.Fd(), "in.kml");
        {
            ScopedStreamLimits heldWhole({ .longLine = std::size_t { 1 } << 30 });
            whole.Rewind();
            EXPECT_EQ(left, CountLeftByLineRule(whole.Fd(), "in.kml")) << c.what;
        }

        MemoryFile in = LongFile(c.head, c.fill, kSize, c.tail);
        for (bool hold : { false, true })
            EXPECT_LT(CorrectionGrowth(in.Fd(), hold), kSize / 4) << c.what << ", hold " << hold;
        in.Rewind();
        EXPECT_LT(MemoryGrowth([&] { CountLeftByLineRule(in.Fd(), "in.kml"); }), kSize / 4) << c.what << ", the count";
    }
}

// Both corrections report the bytes read, the start included, up to the size
// the source gives, and never go back.
TEST(ShiftStream, ReportsTheBytesReadOfTheSourcesSize)
{
    std::string document = "<kml>\r\n<coordinates>\r\n";
    while (document.size() < (3 << 20))
        document += "139.7,35.6,0\r\n";
    document += "</coordinates>\r\n</kml>\r\n";
    for (bool anyLayout : { false, true }) {
        MemoryFile in(document.substr(10));
        int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
        std::vector<std::uint64_t> done;
        StreamSource source { .fd = in.Fd(),
            .name = "in.kml",
            .start = std::string_view(document).substr(0, 10),
            .progress =
                [&](std::uint64_t bytes, std::uint64_t total) {
                    done.push_back(bytes);
                    EXPECT_EQ(total, document.size());
                },
            .size = document.size() };
        LineRuleCoverage coverage;
        if (anyLayout)
            ShiftAnyLayoutStream(source, 10, -10, sink, false);
        else
            ShiftStream(source, 10, -10, sink, false, coverage);
        close(sink);
        ASSERT_GT(done.size(), 2u) << "any layout " << anyLayout;
        EXPECT_TRUE(std::is_sorted(done.begin(), done.end())) << "any layout " << anyLayout;
        EXPECT_EQ(done.back(), document.size()) << "any layout " << anyLayout;
    }
}

// Tracks as Google Earth writes them: a track's tuples on one line.
std::string EarthTracks(std::size_t tracks, std::size_t tuples)
{
    std::string document = "<?xml version=\"1.0\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>\n";
    for (std::size_t t = 0; t < tracks; ++t) {
        document += "\t<Placemark><LineString>\n\t\t<coordinates>\n\t\t\t";
        for (std::size_t i = 0; i < tuples; ++i)
            document
                += std::to_string(139 + (t * 7 + i) % 97 / 100.0) + ',' + std::to_string(35 + i % 89 / 100.0) + ",12 ";
        document += "\n\t\t</coordinates>\n\t</LineString></Placemark>\n";
    }
    return document + "</Document></kml>\n";
}

// The same document on one line, as some exporters write a whole document.
std::string WithoutLineBreaks(std::string document)
{
    std::erase_if(document, [](char c) { return c == '\r' || c == '\n'; });
    return document;
}

std::string ManyNamespaces(std::size_t count)
{
    std::string document = "<kml xmlns=\"http://www.opengis.net/kml/2.2\"";
    for (std::size_t i = 0; i < count; ++i)
        document += " xmlns:p" + std::to_string(i) + "=\"u:" + std::to_string(i) + '"';
    return document + "><coordinates>139.7,35.6</coordinates></kml>";
}

struct AnyLayoutRun {
    std::string bytes;
    ShiftCounts counts;
    std::string failure; // the error text, empty when none
};

AnyLayoutRun ThroughAnyLayoutStream(
    const std::string &document, std::size_t start, bool hold, std::size_t parserMemory = kParserMemoryBudget)
{
    MemoryFile in(document.substr(start));
    MemoryFile out;
    AnyLayoutRun run;
    try {
        run.counts = ShiftAnyLayoutStream(
            { in.Fd(), "in.kml", std::string_view(document).substr(0, start) }, 10, -10, out.Fd(), hold, parserMemory);
    } catch (const CommandError &e) {
        run.failure = e.what();
    }
    run.bytes = out.Bytes();
    return run;
}

TEST(ShiftAnyLayoutStream, WritesWhatTheWholeDocumentGives)
{
    auto repeated = [](std::string_view unit, std::size_t times) {
        std::string text;
        for (std::size_t i = 0; i < times; ++i)
            text += unit;
        return text;
    };
    auto coordinates = [](const std::string &text) {
        return "<kml><coordinates>" + std::string(1 << 20, ' ') + text + "</coordinates></kml>";
    };
    const std::string gx
        = "<kml xmlns=\"http://www.opengis.net/kml/2.2\" xmlns:gx=\"http://www.google.com/kml/ext/2.2\">";
    struct {
        const char *what;
        std::string document;
    } cases[] = {
        { "tracks of many pieces", EarthTracks(300, 400) },
        { "first coordinate after a long description",
            "<kml><description>" + std::string(3 << 20, 'd')
                + "</description><coordinates>139.7,35.6</coordinates></kml>" },
        { "longitudes before any latitude, then far on",
            gx + "<longitude>139.7</longitude>" + std::string(200000, ' ') + "<gx:coord>139.7 35.6 3</gx:coord>"
                + "<latitude>35.6</latitude></kml>" },
        { "byte-order mark", "\xEF\xBB\xBF<kml><coordinates>1,2\r\n3,4</coordinates></kml>" },
        { "nothing to move", "<kml><name>none</name></kml>" },
        { "only texts that are no numbers",
            "<kml><coordinates>a,b " + std::string(100000, ' ') + "</coordinates></kml>" },
        // Single tokens far longer than a piece, which the parser reads in
        // growing blocks, and a document without a line break.
        { "a long attribute value",
            "<kml><Placemark id=\"" + std::string(3 << 20, 'a')
                + "\"><coordinates>139.7,35.6</coordinates></Placemark></kml>" },
        { "a coordinate, then a long comment",
            "<kml><coordinates>139.7,35.6</coordinates><!--" + std::string(3 << 20, 'c') + "--></kml>" },
        { "many namespace declarations on one element", ManyNamespaces(50000) },
        { "a track on one line", WithoutLineBreaks(EarthTracks(1, 60000)) },
        { "a longitude, then targets far on before the first latitude",
            gx + "<longitude>139.7</longitude><description>" + std::string(3 << 20, 'd')
                + "</description><coordinates>1,2 3,4</coordinates>" + std::string(2 << 20, ' ')
                + "<latitude>35.6</latitude></kml>" },
        // Tuples longer than any coordinate needs, read as they go by; the
        // whole document holds them whole. A text that fits in one piece is
        // read whole, so the shorter ones come after a piece of blanks.
        { "a coordinate, then a long word",
            "<kml><coordinates>1,2 " + std::string(3 << 20, 'x') + " 3,4</coordinates></kml>" },
        { "a long run of digits", "<kml><coordinates>1,2\n" + std::string(3 << 20, '7') + "</coordinates></kml>" },
        { "zeros without end after a latitude's point", coordinates("139.7,-0." + std::string(200000, '0') + "1 5,6") },
        { "zeros just short of a zero scale",
            coordinates("139.7,0." + std::string(10119, '0') + "1" + std::string(100000, ' ') + ",0 5,6") },
        { "zeros without end before a longitude", coordinates(std::string(200000, '0') + "139.7,35.6") },
        { "zeros without end after a significant digit", coordinates("139.7,35." + std::string(200000, '0') + " 5,6") },
        { "zeros in an exponent",
            coordinates("1e+" + std::string(200000, '0') + "4999,1e-" + std::string(200000, '0') + "499") },
        { "digits just short of an infinite mantissa",
            coordinates("1" + std::string(4931, '0') + ",2" + std::string(100000, '\t')) },
        { "blanks around the commas of a tuple",
            coordinates("139.7" + std::string(100000, ' ') + ",\r\n" + std::string(100000, '\n') + "35.6, 0") },
        { "a long tuple with many commas", coordinates("5,6 " + repeated("1,", 100000) + " 7,8") },
        { "a long tuple around a comment",
            coordinates("139.7," + std::string(100000, ' ') + "<!-- c -->35.6,0 " + std::string(100000, 'e')) },
        // Comments inside a coordinates element: each text between them is
        // read on its own, one that spans pieces among them.
        { "a long comment between tuples", coordinates("1,2 <!--" + std::string(3 << 20, 'c') + "-->3,4 5,6") },
        { "texts across pieces between comments",
            coordinates(repeated("139.7,35.6<!---->" + std::string(300000, ' ') + "<?p?>1,", 8) + "2") },
        { "many comments inside a tuple", coordinates(repeated("1<!---->", 100000) + ",2") },
    };
    for (const auto &c : cases) {
        DocumentBytes whole;
        ShiftCounts expected;
        {
            ScopedStreamLimits heldWhole({ .longTuple = std::size_t { 1 } << 30 });
            expected = ShiftAnyLayout(c.document, "in.kml", 10, -10, whole);
        }
        for (bool hold : { false, true }) {
            for (std::size_t start : { std::size_t { 0 }, std::size_t { 2 }, c.document.size() / 3 }) {
                AnyLayoutRun run = ThroughAnyLayoutStream(c.document, start, hold);
                bool written = !hold || expected.moved > 0; // held, a document where nothing moved never goes out
                EXPECT_TRUE(run.bytes == (written ? std::string(whole.begin(), whole.end()) : ""))
                    << c.what << ", hold " << hold << ", start " << start;
                EXPECT_EQ(run.failure, "") << c.what;
                EXPECT_EQ(run.counts.moved, expected.moved) << c.what;
                EXPECT_EQ(run.counts.unmoved, expected.unmoved) << c.what;
                EXPECT_EQ(run.counts.outOfRange, expected.outOfRange) << c.what;
            }
        }
    }
}

// What waits in the any-layout mode waits in a file past the held bytes'
// limit: the values found before the first latitude, and the comments and
// processing instructions inside one coordinates element. The bytes and
// counts are those of the whole document, memory stays that of a few pieces,
// in the correction and in the line mode's count of what is left.
TEST(ShiftAnyLayoutStream, WhatWaitsWaitsInAFile)
{
    constexpr std::size_t kSize = std::size_t { 12 } << 20;
    const std::string kml = "<kml xmlns=\"http://www.opengis.net/kml/2.2\">";
    const LongShape rows[] = {
        { "longitudes before the first latitude", kml, "<LookAt><longitude>139.7</longitude></LookAt>",
            "<LookAt><latitude>35.6</latitude></LookAt></kml>" },
        { "values and tuples before the first latitude", kml,
            "<longitude>139.7</longitude><north>1e3</north><coordinates>1,2x</coordinates>",
            "<latitude>35.6</latitude></kml>" },
        { "comments in one coordinates element", kml + "<coordinates>", "139.7,35.6,0<!---->", "</coordinates></kml>" },
        { "tuples cut by comments and processing instructions", kml + "<coordinates>",
            "139.7,<!-- - -->35.6 1<?p ?>,2 ", "</coordinates></kml>" },
        { "comments, then a reference", kml + "<coordinates>", "1,2<!-- & -->", "&amp;</coordinates></kml>" },
        { "comments, then a CDATA section", kml + "<coordinates>", "1,2<!---->",
            "<![CDATA[3,4]]></coordinates></kml>" },
    };
    ScopedStreamLimits limits(kSmallLimits);
    for (const LongShape &c : rows) {
        std::string document = c.head;
        while (document.size() < (3 << 20))
            document += c.fill;
        document += c.tail;
        DocumentBytes whole;
        ShiftCounts expected = ShiftAnyLayout(document, "in.kml", 10, -10, whole);
        for (bool hold : { false, true }) {
            AnyLayoutRun run = ThroughAnyLayoutStream(document, 0, hold);
            bool written = !hold || expected.moved > 0;
            EXPECT_TRUE(run.bytes == (written ? std::string(whole.begin(), whole.end()) : "")) << c.what;
            EXPECT_EQ(run.counts.moved, expected.moved) << c.what;
            EXPECT_EQ(run.counts.unmoved, expected.unmoved) << c.what;
        }

        MemoryFile in = LongFile(c.head, c.fill, kSize, c.tail);
        int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
        for (bool hold : { false, true }) {
            in.Rewind();
            EXPECT_LT(MemoryGrowth([&] {
                ShiftAnyLayoutStream({ in.Fd(), "in.kml", {} }, 10, -10, sink, hold);
            }),
                kSize / 4)
                << c.what << ", hold " << hold;
        }
        close(sink);
        in.Rewind();
        EXPECT_LT(MemoryGrowth([&] { CountLeftByLineRule(in.Fd(), "in.kml"); }), kSize / 4) << c.what << ", the count";
    }
}

// What waits for the offsets waits in a file, and a long text outside a
// target is never held: memory stays that of a few pieces.
TEST(ShiftAnyLayoutStream, WhatWaitsIsNeverHeldInMemory)
{
    const std::string kml = "<kml xmlns=\"http://www.opengis.net/kml/2.2\">";
    const LongShape cases[] = {
        { "a latitude far after a longitude", kml + "<longitude>139.7</longitude><description>", "d",
            "</description><latitude>35.6</latitude></kml>" },
        { "a long description", kml + "<description>", "d",
            "</description><coordinates>139.7,35.6</coordinates></kml>" },
        { "one coordinates element", kml + "<coordinates>", "139.7,35.6,0 ", "</coordinates></kml>" },
        { "one coordinates element, the offsets from its end", kml + "<longitude>1</longitude><coordinates>",
            "139.7,35.6,0 ", "</coordinates></kml>" },
        { "a coordinate, then a long word", kml + "<coordinates>1,2 ", "x", "</coordinates></kml>" },
        { "a coordinate, then a long run of digits", kml + "<coordinates>1,2 ", "7", "</coordinates></kml>" },
        { "zeros without end in a latitude", kml + "<coordinates>1,0.", "0", "1</coordinates></kml>" },
    };
    for (const auto &c : cases) {
        MemoryFile in = LongFile(c.head, c.fill, kLongShape, c.tail);
        int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
        for (bool hold : { false, true }) {
            in.Rewind();
            EXPECT_LT(MemoryGrowth([&] {
                ShiftAnyLayoutStream({ in.Fd(), "in.kml", {} }, 10, -10, sink, hold);
            }),
                kMemoryBound)
                << c.what << ", hold " << hold;
        }
        close(sink);
    }
}

TEST(ShiftAnyLayoutStream, FailsAsTheWholeDocumentDoesAndHoldsWhatCameBefore)
{
    std::string tracks = EarthTracks(100, 400);
    std::string open = tracks.substr(0, tracks.size() - 8); // "</kml>\n" and more cut off
    struct {
        const char *what;
        std::string document;
        bool movedBefore; // a coordinate moved before the failure is read
    } cases[] = {
        { "NUL before any coordinate", "<kml>" + std::string(200000, ' ') + '\0' + tracks.substr(5), false },
        { "NUL far into the document", open + '\0' + "</kml>", true },
        { "not well-formed before any coordinate", "<kml><a></b>" + tracks, false },
        { "not well-formed far into it", open + "<x></kml>", true },
        { "offsets that cannot be computed",
            "<kml><description>" + std::string(100000, 'd') + "</description><coordinates>1,1e21</coordinates></kml>",
            false },
    };
    for (const auto &c : cases) {
        std::string expected;
        try {
            DocumentBytes whole;
            ShiftAnyLayout(c.document, "in.kml", 10, -10, whole);
        } catch (const CommandError &e) {
            expected = e.what();
        }
        ASSERT_NE(expected, "") << c.what;
        for (bool hold : { false, true }) {
            AnyLayoutRun run = ThroughAnyLayoutStream(c.document, 0, hold);
            EXPECT_EQ(run.failure, expected) << c.what << ", hold " << hold;
            if (hold) {
                EXPECT_EQ(run.bytes.empty(), !c.movedBefore) << c.what;
            }
        }
    }
}

// A document in UTF-16 or UTF-32, with a byte-order mark or without one, is
// refused by both modes with the same text as one that holds a NUL byte,
// before the parser could take its byte-order mark for text, whether the
// document comes read whole, from a file, or with its first bytes already read.
TEST(ShiftStream, RefusesUtf16AndUtf32InBothModes)
{
    // `text` (ASCII) in code units of `width` bytes, most significant first when `bigEndian`.
    auto encoded = [](std::string_view text, int width, bool bigEndian, bool mark) {
        std::string units;
        auto unit = [&](char32_t c) {
            for (int i = 0; i < width; ++i) {
                int shift = 8 * (bigEndian ? width - 1 - i : i);
                units += static_cast<char>((c >> shift) & 0xFF);
            }
        };
        if (mark)
            unit(0xFEFF);
        for (char c : text)
            unit(static_cast<unsigned char>(c));
        return units;
    };
    const std::string kml
        = "<?xml version=\"1.0\"?>\r\n<kml>\r\n<coordinates>\r\n139.7,35.6,0\r\n</coordinates>\r\n</kml>\r\n";
    const std::string refusal = FailureText(FailureKind::NulByte, "in.kml");
    const struct {
        const char *what;
        int width;
        bool bigEndian;
        bool mark;
    } rows[] = {
        { "UTF-16LE with a byte-order mark", 2, false, true },
        { "UTF-16LE", 2, false, false },
        { "UTF-16BE with a byte-order mark", 2, true, true },
        { "UTF-16BE", 2, true, false },
        { "UTF-32LE with a byte-order mark", 4, false, true },
        { "UTF-32LE", 4, false, false },
        { "UTF-32BE with a byte-order mark", 4, true, true },
        { "UTF-32BE", 4, true, false },
    };
    auto failure = [](const std::function<void()> &run) {
        try {
            run();
        } catch (const CommandError &e) {
            return std::string(e.what());
        }
        return std::string();
    };
    for (const auto &r : rows) {
        for (std::string document : { encoded(kml, r.width, r.bigEndian, r.mark),
                 encoded("<kml/>", r.width, r.bigEndian, r.mark).substr(0, r.mark ? r.width : 2) }) {
            for (std::size_t start : { std::size_t { 0 }, std::size_t { 1 } }) {
                EXPECT_EQ(failure([&] { ThroughStream(document, 10, -10, start); }), refusal)
                    << r.what << ", line mode, start " << start << ", " << document.size() << " bytes";
                AnyLayoutRun run = ThroughAnyLayoutStream(document, start, false);
                EXPECT_EQ(run.failure, refusal) << r.what << ", any layout, start " << start;
                EXPECT_EQ(run.bytes, "") << r.what;
            }
            DocumentBytes whole;
            EXPECT_EQ(failure([&] { ShiftAnyLayout(document, "in.kml", 10, -10, whole); }), refusal) << r.what;
        }
    }
    // Nor is a document in UTF-8 or a one-byte encoding taken for one.
    for (std::string document : { kml, "\xEF\xBB\xBF" + kml, std::string("<") }) {
        EXPECT_EQ(failure([&] { ThroughStream(document, 10, -10); }), "") << document;
        EXPECT_EQ(ThroughAnyLayoutStream(document, 0, false).failure.empty(), document != "<") << document;
    }
}

// What the XML parser must hold whole (a token, the open elements, the
// namespaces in force) is refused once it passes the parser's budget, instead
// of growing with the document; below the budget the same shapes are
// corrected as the whole document is.
TEST(ShiftAnyLayoutStream, RefusesWhatTheParserCannotHoldWithinItsBudget)
{
    constexpr std::size_t kBudget = std::size_t { 2 } << 20;
    auto nested = [](std::size_t depth) {
        std::string folders;
        for (std::size_t i = 0; i < depth; ++i)
            folders += "<Folder>";
        for (std::size_t i = 0; i < depth; ++i)
            folders += "</Folder>";
        return "<kml><coordinates>139.7,35.6</coordinates>" + folders + "</kml>";
    };
    auto attribute = [](std::size_t size) {
        return "<kml><Placemark id=\"" + std::string(size, 'a')
            + "\"><coordinates>139.7,35.6</coordinates></Placemark></kml>";
    };
    auto comment = [](std::size_t size) {
        return "<kml><coordinates>139.7,35.6</coordinates><!--" + std::string(size, 'c') + "--></kml>";
    };
    struct {
        const char *what;
        std::string document;
        bool refused;
    } cases[] = {
        { "a long attribute value", attribute(3 << 20), true },
        { "a shorter attribute value", attribute(256 << 10), false },
        { "a coordinate, then a long comment", comment(3 << 20), true },
        { "a coordinate, then a shorter comment", comment(256 << 10), false },
        { "deep nesting", nested(40000), true },
        { "shallower nesting", nested(2000), false },
        { "many namespace declarations on one element", ManyNamespaces(40000), true },
        { "fewer namespace declarations", ManyNamespaces(2000), false },
    };
    const std::string refusal
        = FailureText(Failure { .kind = FailureKind::ParserMemory, .path = "in.kml", .limit = kBudget });
    for (const auto &c : cases) {
        DocumentBytes whole;
        ShiftCounts expected = ShiftAnyLayout(c.document, "in.kml", 10, -10, whole); // within the usual budget
        for (bool hold : { false, true }) {
            AnyLayoutRun run = ThroughAnyLayoutStream(c.document, 0, hold, kBudget);
            if (c.refused) {
                EXPECT_EQ(run.failure, refusal) << c.what << ", hold " << hold;
                continue;
            }
            EXPECT_EQ(run.failure, "") << c.what;
            EXPECT_TRUE(run.bytes == std::string(whole.begin(), whole.end())) << c.what << ", hold " << hold;
            EXPECT_EQ(run.counts.moved, expected.moved) << c.what;
        }
    }
}

// A well-formed document of every layout the two rules tell apart: blocks the
// line rule moves whole, tuples on the tag line, a last tuple that shares its
// line with the closing tag, a block in a comment, single values, unreadable
// tuples and long texts that carry targets across pieces.
std::string RandomLayouts(std::mt19937_64 &rng, std::size_t size)
{
    std::string document = "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n";
    auto tuples = [&](std::size_t n, const char *separator) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i)
            text += (rng() % 50 == 0 ? std::string("a,b,c")
                                     : std::to_string(rng() % 180) + ".5,35." + std::to_string(i) + ",0")
                + separator;
        return text;
    };
    while (document.size() < size) {
        switch (rng() % 7) {
        case 0:
            document += "<coordinates>\r\n" + tuples(1 + rng() % 3000, "\r\n") + "</coordinates>\r\n";
            break;
        case 1:
            document += "<coordinates>" + tuples(1 + rng() % 3000, " ") + "</coordinates>\n";
            break;
        case 2:
            document += "<coordinates>\n" + tuples(1 + rng() % 5, "\n") + "1,2,3</coordinates>\n";
            break;
        case 3:
            document += "<!--\n<coordinates>\n" + tuples(1 + rng() % 5, "\n") + "</coordinates>\n-->\n";
            break;
        case 4:
            document += "<LookAt><longitude>139</longitude><latitude>35</latitude></LookAt>\n";
            break;
        case 5:
            document += "<description>" + std::string(rng() % 200000, 'd') + "</description>\n";
            break;
        default:
            document += "<coordinates>\n" + tuples(1 + rng() % 2000, "\n") + "1,2 3,4\n</coordinates>\n";
            break;
        }
    }
    return document + "</kml>\n";
}

// The pieces the count reads are its own business: pieces of a few bytes
// count what pieces of 64 KiB count.
TEST(CountLeftByLineRule, SmallReadPiecesCountTheSame)
{
    std::mt19937_64 rng(34);
    for (int round = 0; round < 4; ++round) {
        std::string document = RandomLayouts(rng, 20000);
        MemoryFile in(document);
        std::size_t left = CountLeftByLineRule(in.Fd(), "in.kml");
        for (std::size_t piece : { std::size_t { 7 }, std::size_t { 1024 } }) {
            ScopedStreamLimits limits({ .readPiece = piece });
            in.Rewind();
            EXPECT_EQ(CountLeftByLineRule(in.Fd(), "in.kml"), left) << "round " << round << ", pieces of " << piece;
        }
    }
}

TEST(CountLeftByLineRule, ReadInPiecesCountsWhatTheListCounts)
{
    std::mt19937_64 rng(56);
    for (int round = 0; round < 7; ++round) {
        std::string document = RandomLayouts(rng, round < 3 ? 20000 : 4 << 20);
        if (round == 5)
            document += "<x>"; // not well-formed
        if (round == 6)
            document = WithoutLineBreaks(document); // one line of many pieces
        LineList src;
        src.LoadFromBytes(document);
        MemoryFile in(document);
        EXPECT_EQ(CountLeftByLineRule(in.Fd(), "in.kml"), CountLeftByLineRule(src.LoadedText())) << "round " << round;
    }
}

} // namespace
} // namespace orvella
