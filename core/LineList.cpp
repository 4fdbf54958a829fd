#include "LineList.h"

#include "CommandError.h"
#include "LineBreaks.h"
#include "SafeSave.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace orvella {

namespace {

constexpr std::size_t kHugePage = std::size_t { 2 } << 20;

std::size_t RoundUpToHugePage(std::size_t bytes)
{
    return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

// Asks for huge pages on the whole huge pages inside [begin, begin + bytes).
// Where the system has none to give, the advice is simply not followed.
void AdviseHugePages(void *begin, std::size_t bytes)
{
    auto first = (reinterpret_cast<std::uintptr_t>(begin) + kHugePage - 1) & ~(kHugePage - 1);
    auto last = (reinterpret_cast<std::uintptr_t>(begin) + bytes) & ~(kHugePage - 1);
    if (last > first)
        madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
}

} // namespace

void *AllocateLarge(std::size_t bytes)
{
    if (bytes < kHugePage) {
        void *block = std::malloc(bytes ? bytes : 1);
        if (!block)
            throw std::bad_alloc();
        return block;
    }
    // Over-map by one huge page so that the block can start on a huge-page
    // boundary, then give the unused ends back.
    std::size_t size = RoundUpToHugePage(bytes);
    if (size < bytes || size + kHugePage < size)
        throw std::bad_alloc();
    void *raw = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    auto rawBegin = reinterpret_cast<std::uintptr_t>(raw);
    auto begin = (rawBegin + kHugePage - 1) & ~(kHugePage - 1);
    if (begin > rawBegin)
        munmap(raw, begin - rawBegin);
    if (rawBegin + size + kHugePage > begin + size)
        munmap(reinterpret_cast<void *>(begin + size), rawBegin + size + kHugePage - (begin + size));
    AdviseHugePages(reinterpret_cast<void *>(begin), size);
    return reinterpret_cast<void *>(begin);
}

void FreeLarge(void *block, std::size_t bytes) noexcept
{
    if (bytes < kHugePage)
        std::free(block);
    else
        munmap(block, RoundUpToHugePage(bytes));
}

void *GrowLarge(void *block, std::size_t oldBytes, std::size_t newBytes)
{
    if (newBytes <= oldBytes)
        return block;
    if (newBytes < kHugePage) {
        void *grown = std::realloc(block, newBytes);
        if (!grown)
            throw std::bad_alloc();
        return grown;
    }
    if (oldBytes < kHugePage) {
        void *grown = AllocateLarge(newBytes);
        std::memcpy(grown, block, oldBytes);
        std::free(block);
        return grown;
    }
    std::size_t oldSize = RoundUpToHugePage(oldBytes);
    std::size_t newSize = RoundUpToHugePage(newBytes);
    if (newSize < newBytes)
        throw std::bad_alloc();
    if (newSize == oldSize)
        return block;
    // The pages move to the new place as they are; nothing is copied.
    void *grown = mremap(block, oldSize, newSize, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED)
        throw std::bad_alloc();
    AdviseHugePages(grown, newSize);
    return grown;
}

FileBytes::~FileBytes()
{
    if (data_)
        FreeLarge(data_, capacity_);
}

FileBytes::FileBytes(FileBytes &&other) noexcept
    : data_(std::exchange(other.data_, nullptr))
    , size_(std::exchange(other.size_, 0))
    , capacity_(std::exchange(other.capacity_, 0))
    , endsAtNul_(std::exchange(other.endsAtNul_, false))
{
}

FileBytes &FileBytes::operator=(FileBytes &&other) noexcept
{
    FileBytes old(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    endsAtNul_ = std::exchange(other.endsAtNul_, false);
    return *this;
}

// --- The shared text of a loaded list. ---

// Each line's distance to the next line's start (its length and its break)
// in one byte, with the rare longer ones kept aside in order, and every 64th
// line's position in full: about 1.25 bytes of index per line, where a full
// position per line would cost 8 and dominate a file of short lines.
struct LineList::Text {
    struct Checkpoint {
        std::uint64_t offset; // where line 64k starts
        std::uint64_t longIndex; // long distances before it
    };

    std::shared_ptr<const void> owner; // keeps `data` alive
    const char *data = nullptr;
    std::size_t size = 0;
    std::size_t lines = 0;
    LargeArray<std::uint8_t> advances;
    LargeArray<std::uint64_t> longAdvances;
    LargeArray<Checkpoint> checkpoints;

    std::size_t Advance(std::size_t line, std::size_t &longIndex) const
    {
        std::uint8_t advance = advances[line];
        return advance == kLongMark ? longAdvances[longIndex++] : advance;
    }

    // The line that starts at `offset` and whose next line starts `advance`
    // bytes later: what precedes the next line is its break, CR LF or a lone
    // CR or LF (a line holds neither), or nothing for a last line without one.
    std::string_view LineAt(std::size_t offset, std::size_t advance, bool &breakIsCrLf) const
    {
        const char *line = data + offset;
        std::size_t breakLength = 0;
        if (advance >= 2 && line[advance - 2] == '\r' && line[advance - 1] == '\n')
            breakLength = 2;
        else if (line[advance - 1] == '\r' || line[advance - 1] == '\n')
            breakLength = 1;
        breakIsCrLf = breakLength == 2;
        return { line, advance - breakLength };
    }

    std::string_view Line(std::size_t index) const
    {
        const Checkpoint &checkpoint = checkpoints[index / 64];
        std::size_t offset = checkpoint.offset;
        std::size_t longIndex = checkpoint.longIndex;
        for (std::size_t i = index & ~std::size_t { 63 }; i < index; ++i)
            offset += Advance(i, longIndex);
        bool breakIsCrLf = false;
        return LineAt(offset, Advance(index, longIndex), breakIsCrLf);
    }
};

LineList::~LineList() = default;
LineList::LineList(LineList &&) noexcept = default;
LineList &LineList::operator=(LineList &&) noexcept = default;

std::string_view LineList::Line(std::size_t index) const
{
    if (!IsOwn(index))
        return base_->Line(index);
    const Block &block = blocks_[index / 64];
    std::size_t offset = block.ownOffset;
    std::size_t ordinal = block.ownOrdinal;
    std::size_t longIndex = block.ownLong;
    for (std::uint64_t before = block.ownMask & ((std::uint64_t { 1 } << (index % 64)) - 1); before;
         before &= before - 1)
        offset += OwnLength(ordinal++, longIndex) + 2;
    return { ownText_.data() + offset, OwnLength(ordinal, longIndex) };
}

std::string_view LineList::LoadedText() const
{
    return base_ ? std::string_view(base_->data, base_->size) : std::string_view();
}

LineList::Cursor::Cursor(const LineList &list)
    : list_(list)
{
}

bool LineList::Cursor::Next(std::string_view &line)
{
    bool breakIsCrLf = false;
    return Next(line, breakIsCrLf);
}

bool LineList::Cursor::Next(std::string_view &line, bool &breakIsCrLf)
{
    if (index_ >= list_.count_)
        return false;
    bool own = list_.IsOwn(index_);
    if (own) {
        std::size_t length = list_.OwnLength(ownOrdinal_++, ownLong_);
        line = { list_.ownText_.data() + ownOffset_, length };
        ownOffset_ += length + 2;
        breakIsCrLf = true; // own lines are stored with CR LF after them
    }
    // The shared text's line of the same number is passed over in any case.
    const Text *base = list_.base_.get();
    if (base && index_ < base->lines) {
        std::size_t advance = base->Advance(index_, baseLong_);
        if (!own)
            line = base->LineAt(baseOffset_, advance, breakIsCrLf);
        baseOffset_ += advance;
    }
    ++index_;
    return true;
}

// Records whether line Count() is own. A list whose lines are all shared has
// no blocks; the first own line gives every earlier line its block.
void LineList::PushKind(bool own)
{
    std::size_t index = count_;
    if (blocks_.empty() && !own) {
        ++count_;
        return;
    }
    std::size_t needed = index / 64 + 1;
    if (needed > blocks_.size())
        blocks_.Extend(needed - blocks_.size()); // the only step that can fail
    while (blocks_.size() < needed) {
        // Blocks made here start no earlier than the own text already stored.
        blocks_.push_back({ 0, ownText_.size(), ownLengths_.size(), ownLongLengths_.size() });
    }
    if (own)
        blocks_[index / 64].ownMask |= std::uint64_t { 1 } << (index % 64);
    ++count_;
}

// Own lines go one after the other into one buffer, each followed by CR LF,
// so that a run of them is written out as it stands.
char *LineList::BeginOwnLine(std::size_t maxLength)
{
    return ownText_.Extend(maxLength + 2);
}

void LineList::EndOwnLine(std::size_t length)
{
    // Everything that can fail comes first, so a failure appends nothing.
    ownLengths_.Extend(1);
    if (length >= kLongMark)
        ownLongLengths_.Extend(1);
    PushKind(true);
    char *line = ownText_.data() + ownText_.size();
    line[length] = '\r';
    line[length + 1] = '\n';
    ownText_.Commit(length + 2);
    if (length >= kLongMark) {
        ownLengths_.push_back(kLongMark);
        ownLongLengths_.push_back(length);
    } else {
        ownLengths_.push_back(static_cast<std::uint8_t>(length));
    }
}

void LineList::Append(std::string_view line)
{
    // A line of this list's own text would move when the text grows.
    if (line.data() >= ownText_.data() && line.data() < ownText_.data() + ownText_.size()) {
        Append(std::string(line));
        return;
    }
    char *space = BeginOwnLine(line.size());
    if (!line.empty())
        std::memcpy(space, line.data(), line.size());
    EndOwnLine(line.size());
}

void LineList::AppendFrom(const LineList &other, std::size_t index)
{
    bool shared = !other.IsOwn(index);
    if (shared && index == count_ && (!base_ || base_ == other.base_)) {
        base_ = other.base_;
        PushKind(false);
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
    if (base_ || !blocks_.empty() || lines > 0)
        blocks_.Reserve(lines / 64 + 1);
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
    loaded->lines = CountLines(text);
    loaded->advances.Reserve(loaded->lines);
    loaded->checkpoints.Reserve(loaded->lines / 64 + 1);
    std::size_t lineCount = 0;
    std::size_t previousStart = 0;
    auto pushAdvance = [&loaded](std::size_t advance) {
        if (advance >= kLongMark) {
            loaded->longAdvances.push_back(advance);
            advance = kLongMark;
        }
        loaded->advances.push_back(static_cast<std::uint8_t>(advance));
    };
    CutLines(text, true, [&](std::size_t start, std::size_t) {
        if (lineCount > 0)
            pushAdvance(start - previousStart);
        if (lineCount % 64 == 0)
            loaded->checkpoints.push_back({ start, loaded->longAdvances.size() });
        previousStart = start;
        ++lineCount;
    });
    if (lineCount > 0)
        pushAdvance(text.size() - previousStart);

    LineList list;
    list.base_ = std::move(loaded);
    list.count_ = lineCount;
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

namespace {

// Reads at most this much at a time and looks for a NUL in it at once, while
// it is still in the cache: a file of NUL bytes is refused after one piece.
constexpr std::size_t kReadPiece = std::size_t { 1 } << 20;

// The size a regular file claims, plus one byte so that the read that
// finds the end needs no second buffer; 1 MiB when the size is unknown.
std::size_t FirstReadCapacity(int fd)
{
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        return static_cast<std::size_t>(st.st_size) + 1;
    return kReadPiece;
}

} // namespace

std::size_t ReadPiece(int fd, char *buffer, std::size_t size, std::string_view name)
{
    for (;;) {
        ssize_t n = read(fd, buffer, size);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            RaiseOpenError(name, errno); // never keep bytes that were not read from the file
    }
}

FileBytes ReadAllFileBytes(int fd, std::string_view name)
{
    FileBytes bytes;
    bytes.capacity_ = FirstReadCapacity(fd);
    bytes.data_ = static_cast<char *>(AllocateLarge(bytes.capacity_));
    for (;;) {
        if (bytes.size_ == bytes.capacity_) {
            // A pipe, or a file that grew while it was read: move to a block twice the size.
            std::size_t capacity = 2 * bytes.capacity_;
            char *larger = static_cast<char *>(AllocateLarge(capacity));
            std::memcpy(larger, bytes.data_, bytes.size_);
            FreeLarge(bytes.data_, bytes.capacity_);
            bytes.data_ = larger;
            bytes.capacity_ = capacity;
        }
        char *piece = bytes.data_ + bytes.size_;
        std::size_t n = ReadPiece(fd, piece, std::min(kReadPiece, bytes.capacity_ - bytes.size_), name);
        if (n == 0)
            return bytes;
        if (const void *nul = std::memchr(piece, '\0', n)) {
            bytes.size_ += static_cast<std::size_t>(static_cast<const char *>(nul) - piece);
            bytes.endsAtNul_ = true;
            return bytes;
        }
        bytes.size_ += n;
    }
}

bool HasNulByte(std::string_view bytes)
{
    return !bytes.empty() && std::memchr(bytes.data(), '\0', bytes.size()) != nullptr;
}

void RequireRegularFile(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw CommandError(FailureKind::NotRegularFile, path);
}

int OpenFileForReading(const std::string &path, FileKinds kinds)
{
    if (kinds == FileKinds::Any) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            RaiseOpenError(path, errno);
        return fd;
    }
    // Looked at before it is opened, since opening a device can act on it;
    // then opened without waiting, since a named pipe without a writer
    // would block the open, and looked at again, since the name may have
    // been given to another file in between.
    RequireRegularFile(path);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        RaiseOpenError(path, errno);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        throw CommandError(FailureKind::NotRegularFile, path);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

FileBytes ReadFileContents(const std::string &path, FileKinds kinds)
{
    int fd = OpenFileForReading(path, kinds);
    try {
        FileBytes bytes = ReadAllFileBytes(fd, path);
        close(fd);
        return bytes;
    } catch (...) {
        close(fd);
        throw;
    }
}

void LineList::LoadFromFile(const std::string &path, FileKinds kinds)
{
    LoadFromBytes(ReadFileContents(path, kinds));
}

void LineList::WriteTo(int fd) const
{
    // Lines that already stand one after the other in memory, each followed
    // by its own CR LF (the loaded file's lines, and the lines this list
    // wrote into its own text), are written as one run, so the cost per line
    // is a few comparisons. Short runs are gathered in a block so that a
    // document of millions of short lines is written with few system calls;
    // long runs go out directly from where they stand.
    constexpr std::size_t kBlock = std::size_t { 1 } << 16;
    auto block = std::make_unique_for_overwrite<char[]>(kBlock);
    std::size_t used = 0;
    auto flush = [&]() {
        WriteAll(fd, block.get(), used);
        used = 0;
    };
    auto emit = [&](const char *data, std::size_t size) {
        if (size > kBlock - used) {
            flush();
            if (size >= kBlock / 2) {
                WriteAll(fd, data, size);
                return;
            }
        }
        std::memcpy(block.get() + used, data, size);
        used += size;
    };

    const char *runBegin = nullptr;
    const char *runEnd = nullptr; // just past the CR LF of the run's last line
    bool runIsOwn = false;
    auto endRun = [&]() {
        if (runBegin)
            emit(runBegin, static_cast<std::size_t>(runEnd - runBegin));
        runBegin = nullptr;
    };
    Cursor cursor(*this);
    std::string_view line;
    bool breakIsCrLf = false;
    for (std::size_t i = 0; cursor.Next(line, breakIsCrLf); ++i) {
        bool own = IsOwn(i);
        if (!breakIsCrLf) {
            endRun();
            emit(line.data(), line.size());
            emit("\r\n", 2);
            continue;
        }
        // The line continues the run when it starts right after the run's
        // CR LF in the same storage.
        if (runBegin && line.data() == runEnd && own == runIsOwn) {
            runEnd += line.size() + 2;
            continue;
        }
        endRun();
        runBegin = line.data();
        runEnd = line.data() + line.size() + 2;
        runIsOwn = own;
    }
    endRun();
    flush();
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

void LineList::SaveToFile(const std::string &path) const
{
    SaveFileSafely(path, [this](int fd) { WriteTo(fd); });
}

} // namespace orvella
