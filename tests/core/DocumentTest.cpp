/*
 * Checks how a thrown exception becomes a Failure. Each case runs a command that throws, then
 * compares kind, path and error: a CommandError keeps its own, while the two standard memory
 * exceptions become OutOfMemory with an empty path and error 0.
 */
#include "lines/Document.h"

#include "Failures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace orvella {
namespace {

using test::FailureOf;

TEST(CaughtFailure, IsTheCommandErrorsOwnOrOutOfMemory)
{
    struct {
        const char *thrown;
        // Reserving one character past max_size() makes std::string throw std::length_error
        // without needing any memory.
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
            // With no argument to go by, CaughtFailure works on the exception being handled, so it
            // is called inside the handler.
            CaughtFailure();
        }
    };
    EXPECT_THROW(caught(), std::logic_error);
}

} // namespace
} // namespace orvella
