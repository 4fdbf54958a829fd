#include "LineRuleCount.h"

#include "AnyLayout.h"
#include "CommandError.h"
#include "FileReading.h"
#include "KmlTargets.h"
#include "LargeArray.h"
#include "LineBreaks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

namespace orvella {

constexpr std::string_view kOpenMarker = "<coordinates>";
constexpr std::string_view kCloseMarker = "</coordinates>";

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

namespace {

// A cheap proof, by one scan for "<", that the any-layout rules would find
// nothing beyond the line rule's blocks (see LineRuleCoverage).
bool LineRuleCoversEveryTarget(std::string_view text)
{
    LineRuleCoverage coverage;
    CutLines(text, true, [&](std::size_t start, std::size_t length) { coverage.Take(text.substr(start, length)); });
    return coverage.Covers();
}

// Walks the lines of a loaded list alongside positions in its text, in
// order, and tells whether the line rule moved the coordinate at a position.
class LineRuleCursor {
public:
    explicit LineRuleCursor(const LineList &src)
        : src_(src)
        , text_(src.LoadedText().data())
    {
    }

    bool Moved(std::uint64_t position)
    {
        for (; index_ < src_.Count(); Advance()) {
            std::string_view line = src_.Line(index_);
            if (line.empty())
                continue; // an empty line holds no position
            auto start = static_cast<std::uint64_t>(line.data() - text_);
            if (position < start)
                return false;
            if (position >= start + line.size())
                continue;
            std::size_t firstComma;
            return inBlock_ && line != kCloseMarker && IsTupleLine(line, firstComma) && position < start + firstComma;
        }
        return false;
    }

private:
    void Advance()
    {
        std::string_view line = src_.Line(index_++);
        if (!inBlock_)
            inBlock_ = line == kOpenMarker;
        else if (line == kCloseMarker)
            inBlock_ = false;
    }

    const LineList &src_;
    const char *text_;
    std::size_t index_ = 0;
    bool inBlock_ = false;
};

} // namespace

std::size_t CountLeftByLineRule(const LineList &src, const ShiftCounts &lineCounts)
{
    std::string_view text = src.LoadedText();
    if (lineCounts.unmoved == 0 && LineRuleCoversEveryTarget(text))
        return 0;
    LineRuleCursor cursor(src);
    std::size_t left = 0;
    AnyLayoutShifter counter(std::string(), [&](std::uint64_t position) {
        if (!cursor.Moved(position))
            ++left;
    });
    try {
        counter.Feed(text);
        counter.Finish();
    } catch (const CommandError &) {
        return 0; // not well-formed: the any-layout mode would move nothing either
    }
    return left;
}

std::size_t CountLeftByLineRule(int fd, std::string_view name)
{
    constexpr std::size_t kPiece = std::size_t { 1 } << 16;
    struct Span {
        std::uint64_t start;
        std::uint64_t end;
    };
    // The counter reports a coordinate when its target ends, which may be
    // before the line holding it has ended; such positions wait in `pending`
    // until their line is cut. The lines cut give the longitude spans of the
    // tuples the line rule moved, in order, and a span goes once no position
    // still to come can fall in it.
    std::deque<Span> moved;
    std::deque<std::uint64_t> pending;
    std::size_t left = 0;
    bool inBlock = false;
    std::uint64_t cutTo = 0; // where `text` starts in the document
    LargeArray<char> text; // the unfinished line, then the piece just read
    AnyLayoutShifter counter(std::string(name), [&](std::uint64_t position) { pending.push_back(position); });

    auto cut = [&](bool atEnd) {
        std::string_view whole(text.data(), text.size());
        std::size_t done = CutLines(whole, atEnd, [&](std::size_t start, std::size_t length) {
            std::string_view line = whole.substr(start, length);
            std::size_t firstComma;
            if (inBlock && line != kCloseMarker && IsTupleLine(line, firstComma))
                moved.push_back({ cutTo + start, cutTo + start + firstComma });
            inBlock = inBlock ? line != kCloseMarker : line == kOpenMarker;
        });
        std::memmove(text.data(), text.data() + done, text.size() - done);
        text.Truncate(text.size() - done);
        cutTo += done;
    };
    auto resolve = [&](std::uint64_t upTo) {
        while (!pending.empty() && pending.front() < upTo) {
            std::uint64_t position = pending.front();
            pending.pop_front();
            while (!moved.empty() && moved.front().end <= position)
                moved.pop_front();
            if (moved.empty() || position < moved.front().start)
                ++left;
        }
        std::uint64_t gone = pending.empty() ? counter.Settled() : std::min(counter.Settled(), pending.front());
        while (!moved.empty() && moved.front().end <= gone)
            moved.pop_front();
    };

    // A document that is not well-formed has nothing the any-layout mode would
    // move; reading stops there.
    try {
        for (;;) {
            char *piece = text.Extend(kPiece);
            std::size_t read = ReadPiece(fd, piece, kPiece, name);
            if (read == 0)
                break;
            counter.Feed({ piece, read });
            text.Commit(read);
            cut(false);
            resolve(cutTo);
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

} // namespace orvella
