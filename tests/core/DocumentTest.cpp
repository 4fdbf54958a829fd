#include "lines/Document.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <new>
#include <stdexcept>
#include <sys/stat.h>

namespace orvella {
namespace {

// The failure `command` ended with, as a caught exception is turned into one.
Failure FailureOf(const std::function<void()> &command)
{
    try {
        command();
    } catch (...) {
        return CaughtFailure();
    }
    ADD_FAILURE() << "the command did not fail";
    return Failure { .kind = FailureKind::Write };
}

TEST(ReadDocument, GivesTheWholeTextOfAFileWithoutNul)
{
    test::TempDir dir;
    for (const std::string &text : { test::kSampleDocument, std::string() }) {
        SCOPED_TRACE(text);
        test::WriteBytes(dir / "doc.kml", text);
        FileBytes bytes = ReadDocument(dir / "doc.kml", FileKinds::RegularOnly);
        EXPECT_EQ(std::string_view(bytes), text);
    }
}

TEST(ReadDocument, RefusesATextThatEndsAtANulByteAsAsked)
{
    test::TempDir dir;
    struct {
        const char *name;
        std::string bytes;
        FailureKind refusal;
    } cases[] = {
        { "utf16.kml", std::string("<\0k\0m\0l\0", 8), FailureKind::NulByte },
        { "late.kml", test::kSampleDocument + '\0' + "rest", FailureKind::NulByte },
        { "utf16.ini", std::string("1\0\r\0\n\0", 6), FailureKind::SettingsNulByte },
        // A byte-order mark of UTF-16 or UTF-32 refuses the text before its first NUL.
        { "utf16le-mark.kml", "\xFF\xFE", FailureKind::NulByte },
        { "utf16be-mark.kml", "\xFE\xFF\x30\x42", FailureKind::NulByte },
        { "utf16-mark.ini", "\xFF\xFE", FailureKind::SettingsNulByte },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test::WriteBytes(dir / c.name, c.bytes);
        Failure failure = FailureOf([&] { ReadDocument(dir / c.name, FileKinds::Any, c.refusal); });
        EXPECT_EQ(failure.kind, c.refusal);
        EXPECT_EQ(failure.path, dir / c.name);
    }
}

TEST(ReadDocument, AFileThatCannotBeReadGivesItsReason)
{
    test::TempDir dir;
    mkdir((dir / "folder").c_str(), 0700);
    struct {
        std::string name;
        FileKinds kinds;
        FailureKind kind;
        int error;
    } cases[] = {
        { dir / "missing.kml", FileKinds::RegularOnly, FailureKind::OpenFile, ENOENT },
        { dir / "folder", FileKinds::Any, FailureKind::OpenFile, EISDIR },
        { dir / "folder", FileKinds::RegularOnly, FailureKind::NotRegularFile, 0 },
        { "/dev/null", FileKinds::RegularOnly, FailureKind::NotRegularFile, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Failure failure = FailureOf([&] { ReadDocument(c.name, c.kinds); });
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.path, c.name);
        EXPECT_EQ(failure.error, c.error);
    }
}

TEST(CaughtFailure, IsTheCommandErrorsOwnOrOutOfMemory)
{
    struct {
        const char *thrown;
        std::function<void()> command;
        FailureKind kind;
        const char *path;
        int error;
    } cases[] = {
        { "CommandError", [] { RaiseOpenError("a.kml", ENOENT); }, FailureKind::OpenFile, "a.kml", ENOENT },
        { "std::bad_alloc", [] { throw std::bad_alloc(); }, FailureKind::OutOfMemory, "", 0 },
        { "std::length_error", [] { std::string().reserve(std::string().max_size() + 1); }, FailureKind::OutOfMemory,
            "", 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.thrown);
        Failure failure = FailureOf(c.command);
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.path, c.path);
        EXPECT_EQ(failure.error, c.error);
    }
}

TEST(CaughtFailure, ThrowsOnAnExceptionNoUserTextCovers)
{
    auto caught = [] {
        try {
            throw std::logic_error("a fault of the program");
        } catch (...) {
            CaughtFailure();
        }
    };
    EXPECT_THROW(caught(), std::logic_error);
}

} // namespace
} // namespace orvella
