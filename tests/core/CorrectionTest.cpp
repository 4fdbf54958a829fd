/*
 * Checks the two ends of a correction: what a file on disk is taken for when it is read, and what
 * the work tells its progress callback. The reading tests write files into a temporary folder,
 * read them back, and compare the bytes or the failure's kind, path and errno. The progress tests
 * hand the callback of a Reports object to reading, correcting or saving, then check the whole
 * list once the call has returned. Correcting takes a loaded LineList and a second one as its
 * target, and gives a CorrectedDocument, which does the saving.
 */
#include "Correction.h"
#include "TestArchives.h"
#include "TestFiles.h"
#include "base/CommandError.h"
#include "lines/Document.h"

#include "Failures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvella {
namespace {

using namespace std::string_literals;

// Every report a piece of work makes, and the checks every such list must pass.
struct Reports {
    // Pairs of done and total, in the order the reports came.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;

    // The callback keeps a pointer to this object, so the object must stay where it is until the
    // work has ended.
    Progress Callback()
    {
        return [this](std::uint64_t done, std::uint64_t total) { seen.emplace_back(done, total); };
    }
    /// Done never goes back, never passes the total, and the last report is the whole.
    void ExpectMonotoneTo(std::uint64_t total, std::size_t atLeast) const
    {
        // A failed ASSERT leaves this function at once, so with atLeast of 1 or more the back()
        // below never meets an empty list.
        ASSERT_GE(seen.size(), atLeast);
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_LE(seen[i].first, seen[i].second) << "report " << i;
            if (i > 0) {
                EXPECT_GE(seen[i].first, seen[i - 1].first) << "report " << i;
            }
        }
        EXPECT_EQ(seen.back(), std::make_pair(total, total));
    }
};

using test::FailureOf;

TEST(ReadDocumentFile, GivesTheWholeTextOfAFileWithoutNul)
{
    test::TempDir dir;
    // The empty string makes a file of no bytes, which must read as an empty text and not as a
    // failure.
    for (const std::string &text : { test::kSampleDocument, std::string() }) {
        SCOPED_TRACE(text);
        test::WriteBytes(dir / "doc.kml", text);
        DocumentFile file = ReadDocumentFile(dir / "doc.kml", FileKinds::RegularOnly);
        EXPECT_FALSE(file.archive);
        EXPECT_EQ(std::string_view(file.bytes), text);
    }
}

TEST(ReadDocumentFile, RefusesATextThatEndsAtANulByte)
{
    test::TempDir dir;
    struct {
        const char *name;
        // The length 8 keeps the NUL bytes of the first case; built from the bare literal, the
        // string would end after "<".
        std::string bytes;
    } cases[] = {
        { "utf16.kml", std::string("<\0k\0m\0l\0", 8) },
        { "late.kml", test::kSampleDocument + '\0' + "rest" },
        // A byte-order mark of UTF-16 or UTF-32 refuses the text before its first NUL.
        { "utf16le-mark.kml", "\xFF\xFE" },
        { "utf16be-mark.kml", "\xFE\xFF\x30\x42" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test::WriteBytes(dir / c.name, c.bytes);
        Failure failure = FailureOf([&] { ReadDocumentFile(dir / c.name, FileKinds::Any); });
        EXPECT_EQ(failure.kind, FailureKind::NulByte);
        EXPECT_EQ(failure.path, dir / c.name);
    }
}

TEST(ReadDocumentFile, AFileThatCannotBeReadGivesItsReason)
{
    test::TempDir dir;
    mkdir((dir / "folder").c_str(), 0700);
    struct {
        std::string name;
        FileKinds kinds;
        FailureKind kind;
        // The errno expected, or 0 where the file is refused for its kind: the same folder gives
        // EISDIR under Any, but NotRegularFile with 0 under RegularOnly.
        int error;
    } cases[] = {
        { dir / "missing.kml", FileKinds::RegularOnly, FailureKind::OpenFile, ENOENT },
        { dir / "folder", FileKinds::Any, FailureKind::OpenFile, EISDIR },
        { dir / "folder", FileKinds::RegularOnly, FailureKind::NotRegularFile, 0 },
        { "/dev/null", FileKinds::RegularOnly, FailureKind::NotRegularFile, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Failure failure = FailureOf([&] { ReadDocumentFile(c.name, c.kinds); });
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.path, c.name);
        EXPECT_EQ(failure.error, c.error);
    }
}

TEST(ReadDocumentFile, TellsAnArchiveFromATextByItsFirstBytes)
{
    test::TempDir dir;
    const std::string archive = test::BuildArchive({ { "doc.kml", test::kSampleDocument } });
    test::WriteBytes(dir / "survey.kmz", archive);
    test::WriteBytes(dir / "named.kml", archive); // the name decides nothing
    test::WriteBytes(dir / "track.kmz", test::kSampleDocument);
    // Two bytes are too few for the four-byte signature that opens a ZIP entry, so this stays a
    // text.
    test::WriteBytes(dir / "short.kml", "PK");
    struct {
        const char *name;
        bool archive;
        std::string bytes;
    } cases[] = {
        { "survey.kmz", true, archive },
        { "named.kml", true, archive },
        { "track.kmz", false, test::kSampleDocument },
        { "short.kml", false, "PK" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DocumentFile file = ReadDocumentFile(dir / c.name, FileKinds::RegularOnly);
        EXPECT_EQ(file.archive, c.archive);
        EXPECT_EQ(std::string_view(file.bytes), c.bytes) << "every byte of an archive, NUL bytes too";
    }
    // The s suffix takes the literal's full length, so all four bytes reach the file; as a C
    // string it would be "<" alone.
    test::WriteBytes(dir / "utf16.kml", "<\0k\0"s);
    try {
        ReadDocumentFile(dir / "utf16.kml", FileKinds::RegularOnly);
        ADD_FAILURE() << "a text ending at a NUL byte was read";
    } catch (const CommandError &error) {
        EXPECT_EQ(error.Details().kind, FailureKind::NulByte);
    }
}

TEST(Progress, ReadingReportsTheBytesReadUpToTheFileSize)
{
    test::TempDir dir;
    const std::string document = test::LargeDocument(200000); // about 5.8 MB, several pieces
    test::WriteBytes(dir / "large.kml", document);
    Reports reports;
    FileBytes bytes = ReadFileContents(dir / "large.kml", FileKinds::RegularOnly, reports.Callback());
    EXPECT_EQ(std::string_view(bytes), document);
    reports.ExpectMonotoneTo(document.size(), 5);
    EXPECT_EQ(reports.seen.front().second, document.size()) << "the total is known from the start";
}

// The line mode shifts the lines, then goes through the text for what the
// line rule left; both passes move one bar, a line or a byte a step.
TEST(Progress, TheLineModeReportsTheLinesCorrectedAndTheTextCounted)
{
    struct Case {
        const char *what;
        std::string document;
        std::size_t unmoved;
        std::size_t atLeast; // reports
    };
    const Case cases[] = {
        { "nothing left to count", test::LargeDocument(300000), 0, 4 },
        { "a LookAt the line rule leaves",
            "<kml>\r\n" + test::LargeDocument(300000) + "<LookAt><longitude>139.7</longitude></LookAt>\r\n</kml>\r\n",
            1, 6 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LineList src;
        src.LoadFromBytes(std::string(c.document));
        LineList dst;
        Reports reports;
        CorrectedDocument corrected
            = CorrectLines(src, "large.kml", CorrectionMode::LineRule, 10, -10, dst, reports.Callback());
        EXPECT_EQ(corrected.Counts().unmoved, c.unmoved);
        // The total adds both passes, lines and then bytes, so a bar that began again at 0 for the
        // second pass would fail the check that done never goes back.
        reports.ExpectMonotoneTo(src.Count() + c.document.size(), c.atLeast);
    }
}

TEST(Progress, TheAnyLayoutModeReportsTheBytesCorrected)
{
    LineList src;
    src.LoadFromBytes(test::LargeDocument(300000)); // about 8.7 MB, three pieces
    LineList dst;
    Reports reports;
    CorrectLines(src, "large.kml", CorrectionMode::AnyLayout, 10, -10, dst, reports.Callback());
    reports.ExpectMonotoneTo(src.LoadedText().size(), 3);
}

TEST(Progress, WritingReportsEveryModeUpToTheWhole)
{
    test::TempDir dir;
    const std::string document = test::LargeDocument(300000);
    LineList src;
    src.LoadFromBytes(document);
    for (CorrectionMode mode : { CorrectionMode::LineRule, CorrectionMode::AnyLayout }) {
        SCOPED_TRACE(mode == CorrectionMode::LineRule ? "line mode" : "any layout");
        LineList dst;
        CorrectedDocument corrected = CorrectLines(src, "large.kml", mode, 10, -10, dst);
        // A count of 300000 in either mode shows that the saves below write a corrected document
        // and not an untouched copy.
        EXPECT_EQ(corrected.Counts().moved, 300000u);

        Reports reports;
        // One corrected document is saved twice, with and without a callback, so a difference
        // between the files would point to the reporting.
        corrected.SaveToFile(dir / "reported.kml", reports.Callback());
        corrected.SaveToFile(dir / "quiet.kml");
        EXPECT_EQ(test::ReadBytes(dir / "reported.kml"), test::ReadBytes(dir / "quiet.kml"));
        // The unit of the total depends on the mode. 300000 holds four whole steps of 65536
        // (262144), hence at least 4 reports in lines; the byte total is the size of the file
        // written, not of the source, as shifted numbers may change the length.
        if (mode == CorrectionMode::LineRule)
            reports.ExpectMonotoneTo(src.Count(), 4); // lines, a report every 65536
        else
            reports.ExpectMonotoneTo(test::ReadBytes(dir / "quiet.kml").size(), 1); // bytes
    }
}

} // namespace
} // namespace orvella
