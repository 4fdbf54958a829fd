#include "stream/LineRuleCount.h"

#include "anylayout/AnyLayout.h"
#include "base/CommandError.h"
#include "base/LargeArray.h"
#include "base/StreamLimits.h"
#include "files/FileReading.h"
#include "files/HeldBytes.h"
#include "files/SafeSave.h"
#include "lines/LineBreaks.h"
#include "platform/Files.h"
#include "rules/KmlTargets.h"
#include "stream/LongLine.h"
#include "stream/ShiftStream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace orvella {

void LineRuleCoverage::Take(std::string_view line)
{
    if (broken_)
        return;
    const char *begin = line.data();
    const char *end = begin + line.size();
    for (const char *p = begin; p < end;) {
        const char *tag = static_cast<const char *>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
        if (!tag)
            return;
        const char *q = tag + 1;
        if (q < end && *q == '/')
            ++q;
        const char *nameStart = q;
        while (q < end && !IsXmlSpace(*q) && *q != '>' && *q != '/' && *q != '<')
            ++q;
        std::string_view name(nameStart, static_cast<std::size_t>(q - nameStart));
        if (std::size_t colon = name.rfind(':'); colon != name.npos)
            name.remove_prefix(colon + 1);
        if (KmlTargetOfLocalName(name) == KmlTarget::None) {
            if (inBlock_) {
                broken_ = true;
                return;
            }
            p = tag + 1;
            continue;
        }
        // A target's tag must be the whole line, and the marker the line rule expects next.
        if (line != (inBlock_ ? kCloseMarker : kOpenMarker)) {
            broken_ = true;
            return;
        }
        inBlock_ = !inBlock_;
        return;
    }
}

void LineRuleCoverage::TakeLongLinePart(std::string_view part)
{
    if (std::memchr(part.data(), '<', part.size()))
        broken_ = true;
}

namespace {

constexpr std::size_t kPiece = std::size_t { 1 } << 16;

// The count of both public forms: `read(buffer, size)` gives the document's
// next bytes, up to `size` of them, and 0 at its end.
template <typename Read> std::size_t CountLeftInPieces(std::string_view name, Read read)
{
    struct Span {
        std::uint64_t start;
        std::uint64_t end;
    };
    // The counter reports a coordinate when its target ends, which may be
    // before the line holding it has ended; such positions wait in `pending`
    // until their line is cut. The lines cut give the longitude spans of the
    // tuples the line rule moved, in order, and a span goes once no position
    // still to come can fall in it.
    HeldQueue<Span> moved; // a block still open keeps every tuple line's span
    std::deque<std::uint64_t> pending;
    std::size_t left = 0;
    bool inBlock = false;
    LargeArray<char> text; // the unfinished line, then the piece just read
    std::uint64_t cutTo = 0; // where `text` starts in the document
    // Counts the positions before `upTo`, which lie in lines already cut.
    auto settle = [&](std::uint64_t upTo) {
        while (!pending.empty() && pending.front() < upTo) {
            std::uint64_t position = pending.front();
            pending.pop_front();
            while (!moved.empty() && moved.front().end <= position)
                moved.pop_front();
            if (moved.empty() || position < moved.front().start)
                ++left;
        }
    };
    const std::size_t longLimit = CurrentStreamLimits().longLine;
    const std::size_t pieceSize = std::min(kPiece, CurrentStreamLimits().readPiece);
    bool passing = false;
    std::optional<LongLine> longLine;
    std::uint64_t longLineStart = 0;
    // Where the lines already cut end: a long line of a block that may still
    // be a tuple line is not, until its end.
    auto cutLinesEnd = [&] { return longLine && longLine->MayBeTuple() ? longLineStart : cutTo; };
    AnyLayoutShifter counter(std::string(name), [&](std::uint64_t position) {
        pending.push_back(position);
        // A position in a line already cut is counted at once, so that a
        // long target reports its coordinates without holding them.
        if (position < cutLinesEnd())
            settle(cutLinesEnd());
    });

    // A long line outside a block holds no tuple the line rule moved: it is
    // passed over as it comes instead of being held whole (`passing` while
    // `text` continues one). One inside a block is looked at as it comes,
    // by LongLine, and its span taken at its end (`longLine` while `text`
    // continues one, which started at `longLineStart`).
    auto drop = [&](std::size_t done) {
        std::memmove(text.data(), text.data() + done, text.size() - done);
        text.Truncate(text.size() - done);
        cutTo += done;
    };
    auto cut = [&](bool atEnd) {
        for (;;) {
            if (passing || longLine) {
                LineRest rest = FindLineRest({ text.data(), text.size() }, atEnd);
                if (longLine)
                    longLine->Take({ text.data(), rest.length });
                drop(rest.next);
                if (!rest.ended)
                    return;
                std::size_t firstComma;
                if (longLine && IsTupleLine(longLine->StandIn(), firstComma))
                    moved.push_back({ longLineStart, longLineStart + longLine->FirstComma() });
                passing = false;
                longLine.reset();
            }
            std::string_view whole(text.data(), text.size());
            drop(CutLines(whole, atEnd, [&](std::size_t start, std::size_t length) {
                std::string_view line = whole.substr(start, length);
                std::size_t firstComma;
                bool inBlockAfter = TupleShifter::InBlockAfter(inBlock, line);
                if (inBlock && inBlockAfter && IsTupleLine(line, firstComma))
                    moved.push_back({ cutTo + start, cutTo + start + firstComma });
                inBlock = inBlockAfter;
            }));
            if (atEnd || text.size() < longLimit)
                return;
            if (inBlock) {
                longLine.emplace(false);
                longLineStart = cutTo;
            } else {
                passing = true;
            }
        }
    };
    auto resolve = [&](std::uint64_t upTo) {
        settle(upTo);
        std::uint64_t gone = pending.empty() ? counter.Settled() : std::min(counter.Settled(), pending.front());
        while (!moved.empty() && moved.front().end <= gone)
            moved.pop_front();
    };

    // A document that is not well-formed has nothing the any-layout mode would
    // move; reading stops there.
    try {
        for (;;) {
            char *piece = text.Extend(pieceSize);
            std::size_t size = read(piece, pieceSize);
            if (size == 0)
                break;
            counter.Feed({ piece, size });
            // Lines are cut only when a piece may end one or a line grows long,
            // so that a long line is not looked through again for every piece.
            std::size_t before = text.size();
            bool mayEndLine
                = std::memchr(piece, '\n', size) || std::memchr(piece, '\r', size) || (before > 0 && piece[-1] == '\r');
            text.Commit(size);
            if (mayEndLine || passing || longLine || (before < longLimit && text.size() >= longLimit))
                cut(false);
            resolve(cutLinesEnd());
        }
        cut(true);
        counter.Finish();
    } catch (const CommandError &e) {
        if (e.Kind() != FailureKind::NotWellFormed && e.Kind() != FailureKind::NulByte)
            throw;
        return 0;
    }
    resolve(UINT64_MAX);
    return left;
}

} // namespace

bool LineRuleCovers(std::string_view text)
{
    LineRuleCoverage coverage;
    CutLines(text, true, [&](std::size_t start, std::size_t length) { coverage.Take(text.substr(start, length)); });
    return coverage.Covers();
}

std::size_t CountLeftByLineRule(std::string_view text, const Progress &progress)
{
    // The loaded text goes through in pieces, as a file would: the count
    // never holds more than a piece and the line being cut.
    std::size_t at = 0;
    return CountLeftInPieces({}, [&](char *buffer, std::size_t size) {
        size = std::min(size, text.size() - at);
        std::memcpy(buffer, text.data() + at, size);
        at += size;
        ReportProgress(progress, at, text.size());
        return size;
    });
}

std::size_t CountLeftByLineRule(int fd, std::string_view name, const Progress &progress, std::uint64_t size)
{
    std::uint64_t done = 0;
    return CountLeftInPieces(name, [&](char *buffer, std::size_t wanted) {
        std::size_t read = ReadPiece(fd, buffer, wanted, name);
        done += read;
        ReportProgress(progress, done, size);
        return read;
    });
}

std::size_t CountLeftByLineRule(const PieceReader &read, std::string_view name)
{
    return CountLeftInPieces(name, read);
}

} // namespace orvella
