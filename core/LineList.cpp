#include "LineList.h"

#include "CommandError.h"
#include "SafeSave.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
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

FileBytes::~FileBytes()
{
    if (data_)
        FreeLarge(data_, capacity_);
}

FileBytes::FileBytes(FileBytes &&other) noexcept
    : data_(std::exchange(other.data_, nullptr))
    , size_(std::exchange(other.size_, 0))
    , capacity_(std::exchange(other.capacity_, 0))
{
}

FileBytes &FileBytes::operator=(FileBytes &&other) noexcept
{
    FileBytes old(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
}

LineList::Chunk::Chunk(std::size_t size)
    : data(static_cast<char *>(AllocateLarge(size)))
    , capacity(size)
{
}

LineList::Chunk::~Chunk()
{
    if (data)
        FreeLarge(data, capacity);
}

LineList::Chunk::Chunk(Chunk &&other) noexcept
    : data(std::exchange(other.data, nullptr))
    , capacity(std::exchange(other.capacity, 0))
{
}

void LineList::AppendSpan(std::uint64_t location, std::size_t length)
{
    if (length >= kLongLine) {
        longLengths_[index_.size()] = length;
        length = kLongLine;
    }
    index_.push_back(location << kLengthBits | length);
}

// Appended text goes into chunks that are never moved, so a line once stored
// stays where it is and the list never needs twice its size while growing.
// The first chunks are small so that a list of a few lines stays small.
char *LineList::BeginOwnLine(std::size_t maxLength)
{
    std::size_t need = maxLength + 2; // the line and its CR LF
    if (chunks_.empty() || need > chunks_.back().capacity - lastChunkUsed_) {
        std::size_t capacity = chunks_.empty() ? kFirstChunkSize : std::min(2 * chunks_.back().capacity, kChunkSize);
        // A line longer than a chunk gets a chunk of its own size; it starts
        // at position 0 of its slot, so the location arithmetic still holds.
        if (need > capacity)
            capacity = need;
        if (chunks_.size() >= (kMaxLocation >> kChunkBits))
            throw std::bad_alloc();
        chunks_.emplace_back(capacity);
        lastChunkUsed_ = 0;
    }
    return chunks_.back().data + lastChunkUsed_;
}

void LineList::EndOwnLine(std::size_t length)
{
    if (length == 0) {
        AppendSpan(kOwnBit, 0); // nothing stored: Line() answers empty lines without looking
        return;
    }
    char *line = chunks_.back().data + lastChunkUsed_;
    line[length] = '\r';
    line[length + 1] = '\n';
    std::uint64_t location = kOwnBit | (std::uint64_t { chunks_.size() - 1 } << kChunkBits) | lastChunkUsed_;
    lastChunkUsed_ += length + 2;
    // A chunk made for one long line takes no more lines: positions past
    // kChunkSize would not fit the location.
    if (chunks_.back().capacity > kChunkSize)
        lastChunkUsed_ = chunks_.back().capacity;
    AppendSpan(location, length);
}

void LineList::Append(std::string_view line)
{
    if (line.empty()) {
        AppendSpan(kOwnBit, 0);
        return;
    }
    char *space = BeginOwnLine(line.size());
    std::memcpy(space, line.data(), line.size());
    EndOwnLine(line.size());
}

void LineList::AppendFrom(const LineList &other, std::size_t index)
{
    std::uint64_t entry = other.index_[index];
    bool inOtherBase = !((entry >> kLengthBits) & kOwnBit);
    if (inOtherBase && (!base_ || base_ == other.base_)) {
        if (!base_) {
            base_ = other.base_;
            baseData_ = other.baseData_;
            baseSize_ = other.baseSize_;
        }
        std::size_t length = entry & kLengthMask;
        if (length == kLongLine)
            length = other.longLengths_.at(index);
        AppendSpan(entry >> kLengthBits, length);
        return;
    }
    Append(other.Line(index));
}

void LineList::Clear()
{
    base_.reset();
    baseData_ = nullptr;
    baseSize_ = 0;
    chunks_.clear();
    lastChunkUsed_ = 0;
    // Release the index memory too: a cleared list of a large document
    // should not keep hundreds of megabytes reserved.
    decltype(index_)().swap(index_);
    longLengths_.clear();
}

void LineList::Reserve(std::size_t lines)
{
    index_.reserve(lines);
}

void LineList::Swap(LineList &other) noexcept
{
    std::swap(*this, other);
}

namespace {

// One bit per byte of the 64 bytes at `p`: set where the byte is `c`.
std::uint64_t Mask64(const char *p, char c)
{
    const __m128i wanted = _mm_set1_epi8(c);
    std::uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
        mask |= std::uint64_t { static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted))) } << (16 * i);
    }
    return mask;
}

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
        std::uint64_t cr = Mask64(begin + at, '\r');
        std::uint64_t lf = Mask64(begin + at, '\n');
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

// Walks the lines of `text` (which holds no NUL) by the break rules: CR LF,
// a lone CR and a lone LF each end a line; a break at the very end adds no
// empty line. The breaks are found 64 bytes at a time, so the walk runs at
// memory speed whatever the line lengths.
template <typename Visit> void ForEachLine(std::string_view text, Visit visit)
{
    const char *begin = text.data();
    std::size_t size = text.size();
    std::size_t lineStart = 0;
    auto onBreak = [&](std::size_t at) {
        if (at < lineStart)
            return; // the LF of a CR LF already taken
        visit(lineStart, at - lineStart);
        lineStart = at + 1;
        // Only CR followed by LF is one break; LF followed by CR is two.
        if (begin[at] == '\r' && lineStart < size && begin[lineStart] == '\n')
            ++lineStart;
    };
    std::size_t at = 0;
    for (; at + 64 <= size; at += 64) {
        for (std::uint64_t breaks = Mask64(begin + at, '\r') | Mask64(begin + at, '\n'); breaks; breaks &= breaks - 1)
            onBreak(at + static_cast<std::size_t>(__builtin_ctzll(breaks)));
    }
    for (; at < size; ++at) {
        if (begin[at] == '\r' || begin[at] == '\n')
            onBreak(at);
    }
    if (lineStart < size)
        visit(lineStart, size - lineStart); // a last line without a break
}

} // namespace

void LineList::LoadFromText(std::shared_ptr<const void> owner, std::string_view text)
{
    // The text ends at the first NUL.
    if (const void *nul = std::memchr(text.data(), '\0', text.size()))
        text = text.substr(0, static_cast<std::size_t>(static_cast<const char *>(nul) - text.data()));
    if (text.size() > kMaxLocation)
        throw std::bad_alloc();

    LineList loaded;
    loaded.Reserve(CountLines(text));
    loaded.base_ = std::move(owner);
    loaded.baseData_ = text.data();
    loaded.baseSize_ = text.size();
    ForEachLine(text, [&loaded](std::size_t offset, std::size_t size) { loaded.AppendSpan(offset, size); });
    Swap(loaded);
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

// read() until the end or until `capacity` bytes are in; returns the count.
std::size_t ReadInto(int fd, char *buffer, std::size_t used, std::size_t capacity, std::string_view name)
{
    while (used < capacity) {
        ssize_t n = read(fd, buffer + used, capacity - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Never keep bytes that were not read from the file.
            RaiseOpenError(name, errno);
        }
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    return used;
}

// The size a regular file claims, plus one byte so that the read that
// finds the end needs no second buffer; 1 MiB when the size is unknown.
std::size_t FirstReadCapacity(int fd)
{
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        return static_cast<std::size_t>(st.st_size) + 1;
    return std::size_t { 1 } << 20;
}

} // namespace

FileBytes ReadAllFileBytes(int fd, std::string_view name)
{
    FileBytes bytes;
    bytes.capacity_ = FirstReadCapacity(fd);
    bytes.data_ = static_cast<char *>(AllocateLarge(bytes.capacity_));
    for (;;) {
        bytes.size_ = ReadInto(fd, bytes.data_, bytes.size_, bytes.capacity_, name);
        if (bytes.size_ < bytes.capacity_)
            return bytes;
        // A pipe, or a file that grew while it was read: move to a block twice the size.
        std::size_t capacity = 2 * bytes.capacity_;
        char *larger = static_cast<char *>(AllocateLarge(capacity));
        std::memcpy(larger, bytes.data_, bytes.size_);
        FreeLarge(bytes.data_, bytes.capacity_);
        bytes.data_ = larger;
        bytes.capacity_ = capacity;
    }
}

namespace {

int OpenForReading(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        RaiseOpenError(path, errno);
    return fd;
}

template <typename ReadAll> auto ReadWholeFile(const std::string &path, ReadAll readAll)
{
    int fd = OpenForReading(path);
    try {
        auto bytes = readAll(fd, path);
        close(fd);
        return bytes;
    } catch (...) {
        close(fd);
        throw;
    }
}

} // namespace

FileBytes ReadFileContents(const std::string &path)
{
    return ReadWholeFile(path, ReadAllFileBytes);
}

bool HasNulByte(std::string_view bytes)
{
    return std::memchr(bytes.data(), '\0', bytes.size()) != nullptr;
}

void LineList::LoadFromFile(const std::string &path)
{
    LoadFromBytes(ReadFileContents(path));
}

void LineList::WriteTo(int fd) const
{
    // Lines that already stand one after the other in memory, each followed
    // by its own CR LF (the loaded file's lines, and the lines this list
    // wrote into its chunks), are written as one run, so the cost per line
    // is a few comparisons. Short runs are gathered in a block so that a
    // document of millions of short lines is written with few system calls;
    // long runs go out directly from where they stand.
    constexpr std::size_t kBlock = std::size_t { 1 } << 20;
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
    const char *runEnd = nullptr; // the end of the run's last line, before its break
    const char *storageEnd = nullptr;
    auto endRun = [&]() {
        if (!runBegin)
            return;
        emit(runBegin, static_cast<std::size_t>(runEnd - runBegin));
        emit("\r\n", 2);
        runBegin = nullptr;
    };
    for (std::size_t i = 0, n = Count(); i < n; ++i) {
        std::uint64_t entry = index_[i];
        std::size_t length = entry & kLengthMask;
        if (length == 0) {
            endRun();
            emit("\r\n", 2);
            continue;
        }
        if (length == kLongLine)
            length = longLengths_.at(i);
        std::uint64_t location = entry >> kLengthBits;
        const char *line = Locate(location);
        // The line continues the run when it starts right after the run's
        // CR LF within the same block of storage.
        if (runBegin && line == runEnd + 2 && line + length <= storageEnd && runEnd[0] == '\r' && runEnd[1] == '\n') {
            runEnd = line + length;
            continue;
        }
        endRun();
        runBegin = line;
        runEnd = line + length;
        if (location & kOwnBit) {
            const Chunk &chunk = chunks_[(location & ~kOwnBit) >> kChunkBits];
            storageEnd = chunk.data + chunk.capacity;
        } else {
            storageEnd = baseData_ + baseSize_;
        }
    }
    endRun();
    flush();
}

std::string LineList::ToBytes() const
{
    std::size_t size = 2 * Count();
    for (std::size_t i = 0, n = Count(); i < n; ++i)
        size += Line(i).size();
    std::string bytes;
    bytes.reserve(size);
    for (std::size_t i = 0, n = Count(); i < n; ++i) {
        bytes += Line(i);
        bytes += "\r\n";
    }
    return bytes;
}

void LineList::SaveToFile(const std::string &path) const
{
    SaveFileSafely(path, [this](int fd) { WriteTo(fd); });
}

} // namespace orvella
