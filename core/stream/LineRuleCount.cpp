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

// The count of every public form, made from the document's bytes in pieces.
// The counter (the any-layout rules) reports a coordinate when its target
// ends, which may be before the line holding it has ended; such positions
// wait in `pending_` until their line is cut. The lines cut give the
// longitude spans of the tuples the line rule moved, in order, and a span
// goes once no position still to come can fall in it.
//
// A long line outside a block holds no tuple the line rule moved: it is
// passed over as it comes instead of being held whole (`passing_` while the
// text continues one). One inside a block is looked at as it comes, by
// LongLine, and its span taken at its end (`longLine_` while the text
// continues one, which started at `longLineStart_`).
class LeftCounter {
public:
    explicit LeftCounter(std::string_view name)
        : counter_(std::string(name), [this](std::uint64_t position) { Found(position); })
    {
    }
    LeftCounter(const LeftCounter &) = delete;
    LeftCounter &operator=(const LeftCounter &) = delete;

    // `read(buffer, size)` gives the document's next bytes, up to `size` of
    // them, and 0 at its end.
    std::size_t Count(const PieceReader &read)
    {
        // A document that is not well-formed has nothing the any-layout mode
        // would move; reading stops there.
        try {
            for (;;) {
                char *piece = text_.Extend(pieceSize_);
                std::size_t size = read(piece, pieceSize_);
                if (size == 0)
                    break;
                TakePiece(piece, size);
            }
            Cut(true);
            counter_.Finish();
        } catch (const CommandError &e) {
            if (e.Kind() != FailureKind::NotWellFormed && e.Kind() != FailureKind::NulByte)
                throw;
            return 0;
        }
        Resolve(UINT64_MAX);
        return left_;
    }

private:
    struct Span {
        std::uint64_t start;
        std::uint64_t end;
    };

    void TakePiece(char *piece, std::size_t size)
    {
        counter_.Feed({ piece, size });
        // Lines are cut only when a piece may end one or a line grows long,
        // so that a long line is not looked through again for every piece.
        std::size_t before = text_.size();
        bool mayEndLine
            = std::memchr(piece, '\n', size) || std::memchr(piece, '\r', size) || (before > 0 && piece[-1] == '\r');
        text_.Commit(size);
        if (mayEndLine || passing_ || longLine_ || (before < longLimit_ && text_.size() >= longLimit_))
            Cut(false);
        Resolve(CutLinesEnd());
    }

    void Found(std::uint64_t position)
    {
        pending_.push_back(position);
        // A position in a line already cut is counted at once, so that a
        // long target reports its coordinates without holding them.
        if (position < CutLinesEnd())
            Settle(CutLinesEnd());
    }

    // Counts the positions before `upTo`, which lie in lines already cut.
    void Settle(std::uint64_t upTo)
    {
        while (!pending_.empty() && pending_.front() < upTo) {
            std::uint64_t position = pending_.front();
            pending_.pop_front();
            while (!moved_.empty() && moved_.front().end <= position)
                moved_.pop_front();
            if (moved_.empty() || position < moved_.front().start)
                ++left_;
        }
    }

    // Counts what lies before `upTo`, and lets go of the spans no position
    // still to come can fall in.
    void Resolve(std::uint64_t upTo)
    {
        Settle(upTo);
        std::uint64_t gone = pending_.empty() ? counter_.Settled() : std::min(counter_.Settled(), pending_.front());
        while (!moved_.empty() && moved_.front().end <= gone)
            moved_.pop_front();
    }

    // Where the lines already cut end: a long line of a block that may still
    // be a tuple line is not, until its end.
    std::uint64_t CutLinesEnd() const { return longLine_ && longLine_->MayBeTuple() ? longLineStart_ : cutTo_; }

    void Cut(bool atEnd)
    {
        for (;;) {
            if ((passing_ || longLine_) && !CutLongLine(atEnd))
                return;
            std::string_view whole(text_.data(), text_.size());
            Drop(CutLines(whole, atEnd, [&](std::size_t start, std::size_t length) {
                std::string_view line = whole.substr(start, length);
                std::size_t firstComma;
                bool inBlockAfter = TupleShifter::InBlockAfter(inBlock_, line);
                if (inBlock_ && inBlockAfter && IsTupleLine(line, firstComma))
                    moved_.push_back({ cutTo_ + start, cutTo_ + start + firstComma });
                inBlock_ = inBlockAfter;
            }));
            if (atEnd || text_.size() < longLimit_)
                return;
            if (inBlock_) {
                longLine_.emplace(false);
                longLineStart_ = cutTo_;
            } else {
                passing_ = true;
            }
        }
    }

    // Takes the long line the text continues as far as the text goes; false
    // while it has not ended.
    bool CutLongLine(bool atEnd)
    {
        LineRest rest = FindLineRest({ text_.data(), text_.size() }, atEnd);
        if (longLine_)
            longLine_->Take({ text_.data(), rest.length });
        Drop(rest.next);
        if (!rest.ended)
            return false;
        std::size_t firstComma;
        if (longLine_ && IsTupleLine(longLine_->StandIn(), firstComma))
            moved_.push_back({ longLineStart_, longLineStart_ + longLine_->FirstComma() });
        passing_ = false;
        longLine_.reset();
        return true;
    }

    void Drop(std::size_t done)
    {
        std::memmove(text_.data(), text_.data() + done, text_.size() - done);
        text_.Truncate(text_.size() - done);
        cutTo_ += done;
    }

    const std::size_t longLimit_ = CurrentStreamLimits().longLine;
    const std::size_t pieceSize_ = std::min(kPiece, CurrentStreamLimits().readPiece);
    HeldQueue<Span> moved_; // a block still open keeps every tuple line's span
    std::deque<std::uint64_t> pending_;
    std::size_t left_ = 0;
    bool inBlock_ = false;
    LargeArray<char> text_; // the unfinished line, then the piece just read
    std::uint64_t cutTo_ = 0; // where `text_` starts in the document
    bool passing_ = false;
    std::optional<LongLine> longLine_;
    std::uint64_t longLineStart_ = 0;
    AnyLayoutShifter counter_; // last: its callback reads the members above
};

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
    return LeftCounter({}).Count([&](char *buffer, std::size_t size) {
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
    return LeftCounter(name).Count([&](char *buffer, std::size_t wanted) {
        std::size_t read = ReadPiece(fd, buffer, wanted, name);
        done += read;
        ReportProgress(progress, done, size);
        return read;
    });
}

std::size_t CountLeftByLineRule(const PieceReader &read, std::string_view name)
{
    return LeftCounter(name).Count(read);
}

} // namespace orvella
