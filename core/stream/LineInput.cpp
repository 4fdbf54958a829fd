#include "stream/LineInput.h"

#include "base/CommandError.h"
#include "base/StreamLimits.h"
#include "files/FileReading.h"
#include "files/SafeSave.h"

#include <algorithm>
#include <cstring>

namespace orvella {

std::size_t LineInput::Read(char *buffer, std::size_t size)
{
    if (replay_ && replayAt_ < replay_->End()) {
        auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, replay_->End() - replayAt_));
        std::string_view bytes = replay_->View(replayAt_, replayAt_ + n, scratch_);
        std::memcpy(buffer, bytes.data(), n);
        replayAt_ += n;
        return n;
    }
    if (ended_)
        return 0;
    std::size_t read = ReadFrom(source_, buffer, size);
    Take(buffer, read);
    ended_ = read == 0;
    return read;
}

// Every byte read from the source passes here once: a NUL ends the text, and
// the rest of the document with it, so it is refused as soon as it is read.
// The document's first bytes also tell whether it is in UTF-16 or UTF-32,
// which is refused as the any-layout mode refuses it.
void LineInput::Take(const char *bytes, std::size_t size)
{
    if (first_.size() < 4) {
        first_.append(bytes, std::min(size, 4 - first_.size()));
        if (StartsAsUtf16OrUtf32(first_))
            throw CommandError(FailureKind::NulByte, source_.name);
    }
    if (std::memchr(bytes, '\0', size))
        throw CommandError(FailureKind::NulByte, source_.name);
    if (source_.spool >= 0)
        WriteAll(source_.spool, bytes, size);
    count_.Add(size);
}

namespace {

// Appends one piece to `text`: what a single read of kStreamPiece bytes
// gives. A test's smaller read limit reads it in parts of that size, so that
// a document of a few KiB reserves a few KiB, not the piece; a part that
// comes short, or the end of the bytes read again, ends the piece where the
// single read would have ended, so that a NUL is still refused before or
// after the same lines are corrected (which failure a document gives may
// depend on it).
std::size_t ReadOnePiece(LargeArray<char> &text, LineInput &input)
{
    const std::size_t part = std::min(kStreamPiece, CurrentStreamLimits().readPiece);
    const bool replaying = input.Replaying();
    std::size_t read = 0;
    while (read < kStreamPiece) {
        std::size_t size = std::min(part, kStreamPiece - read);
        std::size_t got = input.Read(text.Extend(size), size);
        text.Commit(got);
        read += got;
        if (got < size || input.Replaying() != replaying)
            break;
    }
    return read;
}

} // namespace

bool ReadPieces(LargeArray<char> &text, LineInput &input, bool streaming)
{
    const std::size_t longLine = CurrentStreamLimits().longLine;
    for (;;) {
        std::size_t read = ReadOnePiece(text, input);
        if (read == 0)
            return true;
        const char *piece = text.data() + text.size() - read;
        if (std::memchr(piece, '\n', read) || std::memchr(piece, '\r', read))
            return false;
        // A text that holds a long line goes back at once, even one that
        // came in already long (a document's first bytes, read ahead to find
        // its root element): it is passed on or held as a long line, never
        // gathered here whole.
        if (streaming || text.size() >= longLine)
            return false;
    }
}

void DropFront(LargeArray<char> &text, std::size_t size)
{
    std::memmove(text.data(), text.data() + size, text.size() - size);
    text.Truncate(text.size() - size);
}

std::size_t WholeLinesEnd(std::string_view text, bool atEnd)
{
    if (atEnd)
        return text.size();
    std::size_t size = text.size();
    if (size > 0 && text[size - 1] == '\r')
        --size;
    auto after = [&](char c) {
        std::size_t last = size > 0 ? text.rfind(c, size - 1) : std::string_view::npos;
        return last == std::string_view::npos ? 0 : last + 1;
    };
    return std::max(after('\n'), after('\r'));
}

} // namespace orvella
