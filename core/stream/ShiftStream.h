// The correction of a document that is never held whole, in either mode: it
// is read in pieces, corrected as it comes and written in pieces, so that
// memory does not grow with the document. A line too long to be held, like
// output held back and bytes that wait for the offsets, waits in HeldBytes
// (memory, then a spool file). The line mode cuts lines by the line list's
// rules and corrects them with the same TupleShifter as the window's line
// lists, so the bytes written are those the window saves; the any-layout
// mode feeds the same AnyLayoutShifter as the window's any-layout save.
#pragma once

#include "anylayout/AnyLayout.h"
#include "base/ProgressReport.h"
#include "platform/Files.h"
#include "rules/ShiftCoordinates.h"
#include "stream/LineRuleCount.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

namespace orvella {

/// Where a stream reads from.
struct StreamSource {
    int fd; ///< read from here to its end
    std::string_view name; ///< the name its failures give
    std::string_view start; ///< bytes already read from `fd`, which come first
    int spool = -1; ///< when set, every byte read (`start` too) is also written here
    Progress progress = {}; ///< when set, told how many of `size` bytes are read (`start` too)
    std::uint64_t size = 0; ///< the bytes it holds, `start` included; 0 when not known
    PieceReader read = {}; ///< when set, the pieces come from here instead of `fd`
};

/// Where a stream writes: a descriptor, or a function that takes every piece
/// in order (a compressor, say).
struct StreamSink {
    StreamSink(int fd)
        : fd(fd)
    {
    }
    StreamSink(std::function<void(std::string_view bytes)> write)
        : write(std::move(write))
    {
    }
    int fd = -1;
    std::function<void(std::string_view bytes)> write;
};

/// Corrects the document that `source` holds and writes it to `out` as it
/// goes; returns the tuple lines moved and the lines of a block left as they
/// were, as ShiftCoordinates counts them. Every line also goes, in order,
/// through `coverage`. With `holdUntilFirstTuple`, nothing is written before
/// the first tuple line has been rewritten (the lines before it are held), so
/// that a failure there leaves the output empty, and a document without a
/// tuple line is not written at all. Throws CommandError with the NUL text as
/// soon as a NUL byte is read, with the open text when reading fails, with
/// the write text when writing fails, and with TupleShifter's errors. With
/// `sharedOffsets`, documents that move together (the entries of one
/// archive) share one pair of offsets: those it holds are used, and when it
/// holds none, the offsets this document fixes are put there.
ShiftCounts ShiftStream(const StreamSource &source, ShiftAmount north, ShiftAmount east, const StreamSink &out,
    bool holdUntilFirstTuple, LineRuleCoverage &coverage, std::optional<ShiftOffsets> *sharedOffsets = nullptr);

/// The any-layout correction of the document `source` holds, read in pieces
/// and written to `out` as it goes, with memory that does not grow with the
/// document (apart from a target and, with `holdUntilFirstMove`, what stands
/// before the first coordinate moved). Returns AnyLayoutShifter's counts.
/// With `holdUntilFirstMove`, nothing is written before a coordinate has
/// moved, and a document in which none moved is not written at all. Throws
/// CommandError as AnyLayoutShifter does (the NUL text as soon as a NUL byte
/// is read), with the open text when reading fails and with the write text
/// when writing fails. The XML parser may take `parserMemory` bytes; with
/// `sharedOffsets`, the offsets are shared as AnyLayoutShifter shares them.
ShiftCounts ShiftAnyLayoutStream(const StreamSource &source, ShiftAmount north, ShiftAmount east, const StreamSink &out,
    bool holdUntilFirstMove, std::size_t parserMemory = kParserMemoryBudget,
    std::optional<ShiftOffsets> *sharedOffsets = nullptr);

} // namespace orvella
