#include "lines/LineList.h"

#include "lines/LineBreaks.h"
#include "files/SafeSave.h"

#include <cstring>
#include <utility>

namespace orvella {

// The loaded bytes and, for each line, the distance to the next line's
// start: its length and its break.
struct LineList::Text {
    std::shared_ptr<const void> owner; // keeps `data` alive
    const char *data = nullptr;
    std::size_t size = 0;
    PackedLengths advances;

    std::size_t Lines() const { return advances.Count(); }

    // The line that a span of `advances` covers, without its break: CR LF or
    // a lone CR or LF (a line holds neither), or nothing for a last line
    // without one.
    std::string_view LineAt(PackedLengths::Span span) const
    {
        const char *line = data + span.offset;
        std::size_t length = span.length;
        std::size_t breakLength = 0;
        if (length >= 2 && line[length - 2] == '\r' && line[length - 1] == '\n')
            breakLength = 2;
        else if (length >= 1 && (line[length - 1] == '\r' || line[length - 1] == '\n'))
            breakLength = 1;
        return { line, length - breakLength };
    }
};

LineList::~LineList() = default;
LineList::LineList(LineList &&) noexcept = default;
LineList &LineList::operator=(LineList &&) noexcept = default;

std::string_view LineList::Line(std::size_t index) const
{
    if (!kinds_.IsOwn(index))
        return shared_->LineAt(shared_->advances.At(index));
    PackedLengths::Span own = ownLengths_.At(kinds_.OwnBefore(index));
    return { ownText_.data() + own.offset, own.length };
}

std::string_view LineList::LoadedText() const
{
    return shared_ ? std::string_view(shared_->data, shared_->size) : std::string_view();
}

LineList::Cursor::Cursor(const LineList &list)
    : list_(list)
    , own_(list.ownLengths_)
{
    if (list.shared_)
        shared_ = PackedLengths::Reader(list.shared_->advances);
}

bool LineList::Cursor::Next(std::string_view &line)
{
    if (index_ >= list_.Count())
        return false;
    bool own = list_.kinds_.IsOwn(index_);
    if (own) {
        PackedLengths::Span span = own_.Next();
        line = { list_.ownText_.data() + span.offset, span.length };
    }
    // The shared text's line of the same number is passed over in any case.
    const Text *shared = list_.shared_.get();
    if (shared && index_ < shared->Lines()) {
        PackedLengths::Span span = shared_.Next();
        if (!own)
            line = shared->LineAt(span);
    }
    ++index_;
    return true;
}

void LineList::EndOwnLine(std::size_t length)
{
    // Everything that can fail comes first, so a failure appends nothing.
    ownLengths_.Prepare(length);
    kinds_.Prepare(true);
    ownText_.Commit(length);
    ownLengths_.Push(length);
    kinds_.Push(true);
}

void LineList::Append(std::string_view line)
{
    // A line of this list's own text would move when the text grows.
    if (line.data() >= ownText_.data() && line.data() < ownText_.data() + ownText_.size()) {
        Append(std::string(line));
        return;
    }
    char *space = ownText_.Extend(line.size());
    if (!line.empty())
        std::memcpy(space, line.data(), line.size());
    EndOwnLine(line.size());
}

void LineList::AppendFrom(const LineList &other, std::size_t index)
{
    bool shared = !other.kinds_.IsOwn(index);
    if (shared && index == Count() && (!shared_ || shared_ == other.shared_)) {
        kinds_.Push(false);
        shared_ = other.shared_;
        return;
    }
    Append(other.Line(index));
}

void LineList::Clear()
{
    // Release the memory too: a cleared list of a large document should not
    // keep hundreds of megabytes reserved.
    LineList empty;
    Swap(empty);
}

void LineList::Reserve(std::size_t lines)
{
    if (lines > 0)
        kinds_.Reserve(lines);
}

void LineList::Swap(LineList &other) noexcept
{
    std::swap(*this, other);
}

namespace {

// The number of lines in `text` (which holds no NUL): one for every break,
// a CR LF pair being one break, and one more for a last line without a
// break. Counted 64 bytes at a time without looking at single lines, so
// the index can be reserved exactly for little more than a read of the text.
std::size_t CountLines(std::string_view text)
{
    const char *begin = text.data();
    std::size_t size = text.size();
    std::size_t breaks = 0;
    bool previousCr = false; // the byte before the current block was a CR
    std::size_t at = 0;
    for (; at + 64 <= size; at += 64) {
        std::uint64_t cr = ByteMask64(begin + at, '\r');
        std::uint64_t lf = ByteMask64(begin + at, '\n');
        std::uint64_t pairs = cr & (lf >> 1); // a CR whose next byte is an LF
        breaks += static_cast<std::size_t>(__builtin_popcountll(cr | lf) - __builtin_popcountll(pairs));
        if (previousCr && (lf & 1))
            --breaks;
        previousCr = cr >> 63;
    }
    for (; at < size; ++at) {
        char c = begin[at];
        if (c == '\r' || (c == '\n' && !previousCr))
            ++breaks;
        previousCr = c == '\r';
    }
    bool unbrokenLast = size > 0 && begin[size - 1] != '\r' && begin[size - 1] != '\n';
    return breaks + (unbrokenLast ? 1 : 0);
}

} // namespace

void LineList::LoadFromText(std::shared_ptr<const void> owner, std::string_view text)
{
    // The text ends at the first NUL.
    if (const void *nul = std::memchr(text.data(), '\0', text.size()))
        text = text.substr(0, static_cast<std::size_t>(static_cast<const char *>(nul) - text.data()));

    auto loaded = std::make_shared<Text>();
    loaded->owner = std::move(owner);
    loaded->data = text.data();
    loaded->size = text.size();
    loaded->advances.Reserve(CountLines(text));
    // A line's distance to the next is known when the next one starts.
    std::size_t lines = 0;
    std::size_t previousStart = 0;
    CutLines(text, true, [&](std::size_t start, std::size_t) {
        if (lines++ > 0)
            loaded->advances.Push(start - previousStart);
        previousStart = start;
    });
    if (lines > 0)
        loaded->advances.Push(text.size() - previousStart);

    LineList list;
    list.kinds_ = OwnLineSet::AllShared(loaded->advances.Count()); // a line for every entry of the index
    list.shared_ = std::move(loaded);
    Swap(list);
}

template <typename Bytes> void LineList::LoadFromOwned(Bytes bytes)
{
    auto shared = std::make_shared<const Bytes>(std::move(bytes));
    std::string_view text(*shared);
    LoadFromText(std::move(shared), text);
}

void LineList::LoadFromBytes(std::string bytes)
{
    LoadFromOwned(std::move(bytes));
}

void LineList::LoadFromBytes(FileBytes bytes)
{
    LoadFromOwned(std::move(bytes));
}

void LineList::LoadFromFile(const std::string &path, FileKinds kinds, const Progress &progress)
{
    LoadFromBytes(ReadFileContents(path, kinds, progress));
}

namespace {

// Gathers what is written in a block, so that a document of millions of
// short lines is saved with few system calls; a piece of half a block or
// more goes out directly from where it stands. The block lives on the
// stack: a save of a few lines should not cost a fresh allocation.
class BlockWriter {
public:
    explicit BlockWriter(int fd)
        : fd_(fd)
    {
    }
    void Put(std::string_view bytes)
    {
        if (bytes.empty())
            return; // an empty line may point nowhere
        if (bytes.size() > kBlock - used_) {
            Flush();
            if (bytes.size() >= kBlock / 2) {
                WriteAll(fd_, bytes.data(), bytes.size());
                return;
            }
        }
        std::memcpy(block_ + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
    }
    void Flush()
    {
        WriteAll(fd_, block_, used_);
        used_ = 0;
    }

private:
    static constexpr std::size_t kBlock = std::size_t { 64 } << 10;
    int fd_;
    std::size_t used_ = 0;
    char block_[kBlock];
};

} // namespace

void LineList::WriteTo(int fd, const Progress &progress) const
{
    // Often enough for a window to stay drawn, rarely enough to cost nothing.
    constexpr std::size_t kLinesPerReport = std::size_t { 1 } << 16;
    BlockWriter out(fd);
    Cursor cursor(*this);
    std::size_t written = 0;
    for (std::string_view line; cursor.Next(line);) {
        out.Put(line);
        out.Put("\r\n");
        if (++written % kLinesPerReport == 0)
            ReportProgress(progress, written, Count());
    }
    out.Flush();
    ReportProgress(progress, Count(), Count());
}

std::string LineList::ToBytes() const
{
    std::size_t size = 2 * Count();
    Cursor sizes(*this);
    for (std::string_view line; sizes.Next(line);)
        size += line.size();
    std::string bytes;
    bytes.reserve(size);
    Cursor lines(*this);
    for (std::string_view line; lines.Next(line);) {
        bytes += line;
        bytes += "\r\n";
    }
    return bytes;
}

void LineList::SaveToFile(const std::string &path, const Progress &progress) const
{
    SaveFileSafely(path, [this, &progress](int fd) { WriteTo(fd, progress); });
}

} // namespace orvella
