#include "stream/LineByLine.h"

#include "base/StreamLimits.h"
#include "lines/LineBreaks.h"
#include "lines/LineList.h"
#include "stream/CorrectLine.h"

namespace orvella {

char *LineOutput::Room(std::size_t size)
{
    if (size > kStreamPiece - buffer_.size()) {
        out_.Write({ buffer_.data(), buffer_.size() });
        buffer_.Truncate(0);
    }
    return buffer_.Extend(size);
}

void LineOutput::Flush()
{
    if (out_.Holding())
        return;
    out_.Write({ buffer_.data(), buffer_.size() });
    buffer_.Truncate(0);
}

bool LineByLine::Correct(LargeArray<char> &text, bool atEnd)
{
    const std::size_t longLine = CurrentStreamLimits().longLine;
    for (;;) {
        std::string_view all(text.data(), text.size());
        if (passing_ || longLine_) {
            LineRest rest = FindLineRest(all, atEnd);
            TakeLongLinePart(all.substr(0, rest.length), rest.ended);
            if (rest.ended && longLine_)
                EndLongLine(all.substr(rest.length, rest.next - rest.length), rest.next);
            passing_ = passing_ && !rest.ended;
            Drop(text, rest.next);
            if (!rest.ended)
                return true;
            continue;
        }
        Drop(text, CutLines(all, atEnd, [&](std::size_t start, std::size_t length) {
            TakeLine(all.substr(start, length), start);
        }));
        if (scout_ && (scout_->HasOffsets() || atEnd)) {
            EndScout(text);
            return false;
        }
        if (atEnd || text.size() < longLine)
            return true;
        if (scout_ ? scout_->InBlock() : shifter_.InBlock())
            longLine_.emplace(!scout_);
        else
            passing_ = true;
    }
}

void LineByLine::TakeLine(std::string_view line, std::size_t start)
{
    if (scout_) {
        if (!scout_->HasOffsets())
            scout_->Take(line);
        return;
    }
    LineFate fate = CorrectLine(shifter_, line, out_);
    if (fate == LineFate::Waiting) {
        StartScout(start);
        return;
    }
    coverage_.Take(line);
    Corrected(fate);
}

void LineByLine::TakeLongLinePart(std::string_view part, bool ended)
{
    if (longLine_)
        longLine_->Take(part);
    if (scout_)
        return;
    coverage_.TakeLongLinePart(part);
    if (passing_) {
        CopyOut(part, out_);
        if (ended)
            CopyOut("\r\n", out_);
    }
}

// `lineBreak` ends the long line; `next` is where the text after it starts.
void LineByLine::EndLongLine(std::string_view lineBreak, std::size_t next)
{
    LongLine &line = *longLine_;
    if (scout_) {
        if (!scout_->HasOffsets())
            scout_->Take(line.StandIn());
    } else {
        LineFate fate = CorrectLongLine(shifter_, line, out_);
        Corrected(fate);
        if (fate == LineFate::Waiting) {
            // The line waits too: its bytes first, then what follows it.
            StartScout(next);
            line.Bytes().Each(0, line.Size(), [&](std::string_view bytes) { waiting_.Append(bytes); });
            waiting_.Append(lineBreak);
        }
    }
    longLine_.reset();
}

// A rewritten tuple fixed the offsets: the likely failures are behind, and
// what was held may go out.
void LineByLine::Corrected(LineFate fate)
{
    if (fate == LineFate::Rewritten)
        held_.StopHolding();
}

// The scout starts after the waiting line, which changed nothing in the
// shifter; the bytes from `from` in the text being cut on wait.
void LineByLine::StartScout(std::size_t from)
{
    scout_.emplace(shifter_);
    waiting_.Reset(0);
    waitingFrom_ = from;
}

// The offsets are fixed: the waiting bytes, and the rest of `text`, are read
// again.
void LineByLine::EndScout(LargeArray<char> &text)
{
    shifter_.TakeOffsetsFrom(*scout_);
    scout_.reset();
    waiting_.Append({ text.data() + waitingFrom_, text.size() - waitingFrom_ });
    text.Truncate(0);
    waitingFrom_ = 0;
    input_.Replay(waiting_);
}

// Drops the first `size` bytes of `text`, which wait while a scout reads on.
void LineByLine::Drop(LargeArray<char> &text, std::size_t size)
{
    if (scout_ && waitingFrom_ < size)
        waiting_.Append({ text.data() + waitingFrom_, size - waitingFrom_ });
    waitingFrom_ = 0;
    DropFront(text, size);
}

} // namespace orvella
