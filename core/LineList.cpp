#include "LineList.h"

#include "CommandError.h"
#include "SafeSave.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvella {

std::string_view LineList::Line(std::size_t index) const
{
    std::uint64_t offset = offsets_[index];
    std::size_t length = lengths_[index];
    if (length == 0)
        return {}; // an empty line may have no storage behind it
    if (length == kLongLine)
        length = longLengths_.at(index);
    if (offset & kOwnBit) {
        offset &= ~kOwnBit;
        const char *chunk = chunks_[offset >> kChunkBits].get();
        return {chunk + (offset & (kChunkSize - 1)), length};
    }
    return {base_->data() + offset, length};
}

void LineList::AppendSpan(std::uint64_t offset, std::size_t length)
{
    if (length >= kLongLine)
        longLengths_[offsets_.size()] = length;
    offsets_.push_back(offset);
    lengths_.push_back(length >= kLongLine ? kLongLine : static_cast<std::uint32_t>(length));
}

// Appended text goes into chunks that are never moved, so a line once stored
// stays where it is and the list never needs twice its size while growing.
char *LineList::OwnSpace(std::size_t length, std::uint64_t &offset)
{
    if (length == 0) {
        offset = kOwnBit;
        return nullptr;
    }
    if (length > lastChunkCapacity_ - lastChunkUsed_) {
        // A line longer than a chunk gets a chunk of its own size; it starts
        // at position 0 of its slot, so the offset arithmetic still holds.
        std::size_t capacity = length > kChunkSize ? length : kChunkSize;
        chunks_.push_back(std::make_unique_for_overwrite<char[]>(capacity));
        lastChunkUsed_ = 0;
        lastChunkCapacity_ = capacity;
    }
    std::size_t chunk = chunks_.size() - 1;
    offset = kOwnBit | (std::uint64_t{chunk} << kChunkBits) | lastChunkUsed_;
    char *space = chunks_.back().get() + lastChunkUsed_;
    lastChunkUsed_ += length;
    return space;
}

void LineList::Append(std::string_view line)
{
    std::uint64_t offset;
    char *space = OwnSpace(line.size(), offset);
    if (!line.empty())
        std::memcpy(space, line.data(), line.size());
    AppendSpan(offset, line.size());
}

void LineList::AppendFrom(const LineList &other, std::size_t index)
{
    std::uint64_t offset = other.offsets_[index];
    bool inOtherBase = !(offset & kOwnBit);
    if (inOtherBase && (!base_ || base_ == other.base_)) {
        if (!base_) {
            base_ = other.base_;
        }
        AppendSpan(offset, other.Line(index).size());
        return;
    }
    Append(other.Line(index));
}

void LineList::Clear()
{
    base_.reset();
    chunks_.clear();
    lastChunkUsed_ = lastChunkCapacity_ = kChunkSize;
    // Release the index memory too: a cleared list of a large document
    // should not keep hundreds of megabytes reserved.
    std::vector<std::uint64_t>().swap(offsets_);
    std::vector<std::uint32_t>().swap(lengths_);
    longLengths_.clear();
}

void LineList::Reserve(std::size_t lines)
{
    offsets_.reserve(lines);
    lengths_.reserve(lines);
}

void LineList::Swap(LineList &other) noexcept
{
    std::swap(*this, other);
}

namespace {

// Walks the lines of `text` by the break rules: CR LF, a lone CR and a lone LF
// each end a line; a break at the very end adds no empty line. memchr keeps
// the walk at memory speed; the position of the next CR and the next LF are
// remembered so that each byte is searched only once.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit)
{
    const char *begin = text.data();
    const char *end = begin + text.size();
    const char *p = begin;
    auto find = [end](const char *from, char c) {
        const void *hit = std::memchr(from, c, static_cast<std::size_t>(end - from));
        return hit ? static_cast<const char *>(hit) : end;
    };
    const char *nextCr = find(p, '\r');
    const char *nextLf = find(p, '\n');
    while (p < end) {
        if (nextCr < p)
            nextCr = find(p, '\r');
        if (nextLf < p)
            nextLf = find(p, '\n');
        const char *brk = nextCr < nextLf ? nextCr : nextLf;
        visit(static_cast<std::size_t>(p - begin), static_cast<std::size_t>(brk - p));
        if (brk == end)
            break;
        p = brk + 1;
        // Only CR followed by LF is one break; LF followed by CR is two.
        if (*brk == '\r' && p < end && *p == '\n')
            ++p;
    }
}

} // namespace

void LineList::LoadFromBytes(std::string bytes)
{
    auto shared = std::make_shared<const std::string>(std::move(bytes));
    std::string_view text(*shared);
    if (const void *nul = std::memchr(text.data(), '\0', text.size()))
        text = text.substr(0, static_cast<std::size_t>(static_cast<const char *>(nul) - text.data()));

    std::size_t count = 0;
    ForEachLine(text, [&count](std::size_t, std::size_t) { ++count; });

    LineList loaded;
    loaded.Reserve(count);
    loaded.base_ = shared;
    ForEachLine(text, [&loaded](std::size_t offset, std::size_t length) {
        loaded.AppendSpan(offset, length);
    });
    Swap(loaded);
}

std::string ReadAllBytes(int fd, std::string_view name)
{
    std::string bytes;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::size_t used = 0;
    for (;;) {
        if (bytes.size() == used) {
            // Grow by at least 1 MiB; a regular file normally fits the reservation
            // made from its size and never grows here except to see its end.
            std::size_t grow = bytes.capacity() > used ? bytes.capacity() - used : 0;
            if (grow < (std::size_t{1} << 20))
                grow = std::size_t{1} << 20;
            bytes.resize(used + grow);
        }
        ssize_t n = read(fd, bytes.data() + used, bytes.size() - used);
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
    bytes.resize(used);
    return bytes;
}

std::string ReadFileBytes(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        RaiseOpenError(path, errno);
    try {
        std::string bytes = ReadAllBytes(fd, path);
        close(fd);
        return bytes;
    } catch (...) {
        close(fd);
        throw;
    }
}

bool HasNulByte(std::string_view bytes)
{
    return std::memchr(bytes.data(), '\0', bytes.size()) != nullptr;
}

void LineList::LoadFromFile(const std::string &path)
{
    LoadFromBytes(ReadFileBytes(path));
}

void LineList::WriteTo(int fd) const
{
    // Lines are gathered into a large block so that a document of millions
    // of short lines is written with a few hundred system calls.
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    auto block = std::make_unique_for_overwrite<char[]>(kBlock);
    std::size_t used = 0;
    auto flush = [&]() {
        WriteAll(fd, block.get(), used);
        used = 0;
    };
    for (std::size_t i = 0, n = Count(); i < n; ++i) {
        std::string_view line = Line(i);
        if (line.size() + 2 > kBlock - used) {
            flush();
            if (line.size() + 2 > kBlock) {
                WriteAll(fd, line.data(), line.size());
                WriteAll(fd, "\r\n", 2);
                continue;
            }
        }
        // An empty line may have no storage at all: its data() is null.
        if (!line.empty())
            std::memcpy(block.get() + used, line.data(), line.size());
        used += line.size();
        block[used++] = '\r';
        block[used++] = '\n';
    }
    flush();
}

void LineList::SaveToFile(const std::string &path) const
{
    SaveFileSafely(path, [this](int fd) { WriteTo(fd); });
}

} // namespace orvella
