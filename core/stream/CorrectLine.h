// The correction of one line of the line mode into an output, the same on
// the reading thread and in the workers' chunks: anything with Room(size),
// which gives room for `size` bytes, and Commit(size), which keeps the first
// `size` of them. Every line goes out followed by CR LF, as the window's
// line lists save it.
#pragma once

#include "rules/ShiftCoordinates.h"
#include "stream/LongLine.h"
#include "stream/StreamIo.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace orvella {

/// Copies `bytes` into `out` in pieces.
template <typename Out> void CopyOut(std::string_view bytes, Out &out)
{
    for (std::size_t at = 0; at < bytes.size(); at += kStreamPiece) {
        std::size_t size = std::min(kStreamPiece, bytes.size() - at);
        std::memcpy(out.Room(size), bytes.data() + at, size);
        out.Commit(size);
    }
}

/// Corrects one line into `out`: the tuple line rewritten, any other line
/// as it is; a line waiting for the offsets is not written.
template <typename Out> LineFate CorrectLine(TupleShifter &shifter, std::string_view line, Out &out)
{
    LineFate fate = shifter.Take(line);
    if (fate == LineFate::Rewritten) {
        char *p = out.Room(shifter.MaxTupleLength() + 2);
        std::size_t length = shifter.WriteTuple(p);
        std::memcpy(p + length, "\r\n", 2);
        out.Commit(length + 2);
    } else if (fate == LineFate::Copied) {
        char *p = out.Room(line.size() + 2);
        std::memcpy(p, line.data(), line.size());
        std::memcpy(p + line.size(), "\r\n", 2);
        out.Commit(line.size() + 2);
    }
    return fate;
}

/// Corrects a long line of a block, held whole in `line`, into `out`: the
/// line rule takes its stand-in, and the bytes of the line itself follow
/// (its altitude text after a rewritten tuple, all of it otherwise). A line
/// waiting for the offsets is not written.
template <typename Out> LineFate CorrectLongLine(TupleShifter &shifter, LongLine &line, Out &out)
{
    LineFate fate = shifter.Take(line.StandIn());
    if (fate == LineFate::Waiting)
        return fate;
    std::uint64_t from = 0;
    if (fate == LineFate::Rewritten) {
        char *p = out.Room(shifter.MaxTupleLength());
        out.Commit(shifter.WriteTuple(p));
        from = line.AltitudeStart();
    }
    line.Bytes().Each(from, line.Size(), [&](std::string_view bytes) { CopyOut(bytes, out); });
    CopyOut("\r\n", out);
    return fate;
}

} // namespace orvella
