// LineList is the document model: an ordered list of byte-string lines that
// loads from and saves to a file by fixed rules (CR LF, lone CR and lone LF
// all break a line; the text ends at the first NUL; every line is saved
// followed by CR LF). No character set is assumed and no byte is converted.
//
// Large documents are the normal case, and no shape of line may make a
// document cost many times its file. A loaded list keeps the file's bytes in
// one shared text with a sparse index: one byte per line (the distance to the
// next line) and a full position every 64 lines. A list built from another
// one (the corrected document built from the loaded one) shares that text for
// every line it copies at the same place, which costs a bit per line, and
// holds only the lines it rewrote; the shared text lives as long as any list
// refers to it, so replacing the loaded document never leaves a dangling line.
//
// Buffers of megabytes are taken straight from the system, uncleared, with
// huge pages requested: on a large document the cost of faulting in 4 KiB
// pages one by one would otherwise exceed the cost of the correction.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvella {

/// Memory for large arrays: blocks of 2 MiB and more come from the system,
/// aligned for huge pages and with huge pages requested; smaller ones from
/// the ordinary heap. Neither is cleared.
void *AllocateLarge(std::size_t bytes);
void FreeLarge(void *block, std::size_t bytes) noexcept;

/// Grows a block of AllocateLarge to `newBytes`, keeping its content. Large
/// blocks are remapped, not copied, so growing never needs twice the memory.
void *GrowLarge(void *block, std::size_t oldBytes, std::size_t newBytes);

template <typename T> struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <typename U> LargeAllocator(const LargeAllocator<U> &) noexcept { }
    T *allocate(std::size_t n) { return static_cast<T *>(AllocateLarge(n * sizeof(T))); }
    void deallocate(T *p, std::size_t n) noexcept { FreeLarge(p, n * sizeof(T)); }
    friend bool operator==(const LargeAllocator &, const LargeAllocator &) = default;
};

/// A growing array of plain values in AllocateLarge memory: memory that is
/// reserved but not yet written costs nothing.
template <typename T> class LargeArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    LargeArray() = default;
    ~LargeArray()
    {
        if (data_)
            FreeLarge(data_, capacity_ * sizeof(T));
    }
    LargeArray(LargeArray &&other) noexcept
        : data_(std::exchange(other.data_, nullptr))
        , size_(std::exchange(other.size_, 0))
        , capacity_(std::exchange(other.capacity_, 0))
    {
    }
    LargeArray &operator=(LargeArray &&other) noexcept
    {
        LargeArray old(std::move(*this));
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        return *this;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T *data() { return data_; }
    const T *data() const { return data_; }
    T &operator[](std::size_t i) { return data_[i]; }
    const T &operator[](std::size_t i) const { return data_[i]; }
    T &back() { return data_[size_ - 1]; }

    void Reserve(std::size_t n)
    {
        if (n <= capacity_)
            return;
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        data_ = static_cast<T *>(
            data_ ? GrowLarge(data_, capacity_ * sizeof(T), n * sizeof(T)) : AllocateLarge(n * sizeof(T)));
        capacity_ = n;
    }
    /// Makes room for `n` more values and returns where they go; Commit(n) then counts them in.
    T *Extend(std::size_t n)
    {
        if (n > capacity_ - size_)
            Reserve(std::max({ size_ + n, 2 * capacity_, std::size_t { 16 } }));
        return data_ + size_;
    }
    void Commit(std::size_t n) { size_ += n; }
    /// Keeps the first `n` values only.
    void Truncate(std::size_t n) { size_ = std::min(size_, n); }
    void push_back(T value)
    {
        *Extend(1) = value;
        ++size_;
    }

private:
    T *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

/// The bytes of a file as read into memory that was never cleared; what a
/// loaded list keeps when it is loaded from a file. Reading stops at the
/// first NUL byte, where the text ends, so that an endless device or a huge
/// file of NUL bytes costs no more than the first block read from it.
class FileBytes {
public:
    FileBytes() = default;
    ~FileBytes();
    FileBytes(FileBytes &&other) noexcept;
    FileBytes &operator=(FileBytes &&other) noexcept;
    FileBytes(const FileBytes &) = delete;
    FileBytes &operator=(const FileBytes &) = delete;

    const char *data() const { return data_; }
    std::size_t size() const { return size_; }
    operator std::string_view() const { return { data_, size_ }; }
    /// True when reading stopped at a NUL byte: the bytes before it are held
    /// and the rest of the file was never read.
    bool EndsAtNul() const { return endsAtNul_; }

private:
    friend FileBytes ReadAllFileBytes(int fd, std::string_view name);
    char *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool endsAtNul_ = false;
};

/// Which files a read accepts: any that opens (pipes, devices and standard
/// input too), or regular files only, which are opened without waiting for
/// a writer and are the only files the window reads.
enum class FileKinds { Any, RegularOnly };

class LineList {
public:
    LineList() = default;
    ~LineList();
    LineList(const LineList &) = delete;
    LineList &operator=(const LineList &) = delete;
    LineList(LineList &&) noexcept;
    LineList &operator=(LineList &&) noexcept;

    std::size_t Count() const { return count_; }
    bool Empty() const { return count_ == 0; }
    /// The line at `index` (0-based), without its line break. Costs a walk
    /// over at most 63 lines of the index; a whole pass goes through Cursor.
    std::string_view Line(std::size_t index) const;

    /// Reads the lines in order, each in constant time.
    class Cursor {
    public:
        explicit Cursor(const LineList &list);
        /// The next line; false after the last one.
        bool Next(std::string_view &line);
        /// The same, and whether CR LF follows the line where it is stored.
        bool Next(std::string_view &line, bool &breakIsCrLf);

    private:
        const LineList &list_;
        std::size_t index_ = 0;
        std::size_t baseOffset_ = 0; // where the shared text's line `index_` starts
        std::size_t baseLong_ = 0; // long distances of the shared text before that line
        std::size_t ownOffset_ = 0; // where the next own line starts
        std::size_t ownOrdinal_ = 0; // own lines before it
        std::size_t ownLong_ = 0; // long own lengths before it
    };

    /// The loaded text, up to its first NUL, that the lines of this list
    /// point into (for a built list, the text of the lines it shares);
    /// empty when there is none.
    std::string_view LoadedText() const;

    /// Appends a copy of `line`.
    void Append(std::string_view line);
    /// Appends a line of at most `maxLength` bytes that `write(char *out)`
    /// writes in place, returning its length; saves the copy Append makes.
    template <typename Write> void AppendWritten(std::size_t maxLength, Write write)
    {
        char *space = BeginOwnLine(maxLength);
        EndOwnLine(static_cast<std::size_t>(write(space)));
    }
    /// Appends line `index` of `other`. A line of loaded text that keeps its
    /// place (index == Count()) is shared, not copied.
    void AppendFrom(const LineList &other, std::size_t index);
    void Clear();
    /// Makes room for `lines` lines so that appending them allocates no index space.
    void Reserve(std::size_t lines);
    void Swap(LineList &other) noexcept;

    /// Replaces the content with the lines cut from `bytes`, which the list keeps.
    void LoadFromBytes(std::string bytes);
    void LoadFromBytes(FileBytes bytes);
    /// Reads the file up to its end or its first NUL, then replaces the
    /// content; throws CommandError with the open text when the file cannot
    /// be opened or read (or is not of the accepted kind).
    void LoadFromFile(const std::string &path, FileKinds kinds = FileKinds::Any);
    /// Writes every line followed by CR LF to `path` so that a failure leaves
    /// an existing file exactly as it was (see SaveFileSafely).
    void SaveToFile(const std::string &path) const;
    /// Writes every line followed by CR LF to an open descriptor; throws
    /// CommandError with the write text when not every byte could be written.
    void WriteTo(int fd) const;
    /// Every line followed by CR LF, as WriteTo writes them, in one string.
    std::string ToBytes() const;

    /// A line's distance to the next, or an own line's length, held in one
    /// byte; this value says it is kept aside in full.
    static constexpr std::uint8_t kLongMark = 0xFF;

private:
    struct Text; // loaded bytes and their sparse index, shared between lists

    // Per 64 lines of a list that has own lines: which of them are own, and
    // where the first own line at or after the block's start is stored.
    struct Block {
        std::uint64_t ownMask;
        std::uint64_t ownOffset;
        std::uint64_t ownOrdinal;
        std::uint64_t ownLong;
    };

    bool IsOwn(std::size_t index) const
    {
        return !blocks_.empty() && ((blocks_[index / 64].ownMask >> (index % 64)) & 1);
    }
    std::size_t OwnLength(std::size_t ordinal, std::size_t &longIndex) const
    {
        std::uint8_t length = ownLengths_[ordinal];
        return length == kLongMark ? ownLongLengths_[longIndex++] : length;
    }
    void PushKind(bool own);
    char *BeginOwnLine(std::size_t maxLength);
    void EndOwnLine(std::size_t length);
    void LoadFromText(std::shared_ptr<const void> owner, std::string_view text);
    template <typename Bytes> void LoadFromOwned(Bytes bytes);

    std::shared_ptr<const Text> base_; // lines not marked own are its lines of the same number
    std::size_t count_ = 0;
    LargeArray<Block> blocks_; // empty while no line is own
    LargeArray<char> ownText_; // own lines, each followed by CR LF
    LargeArray<std::uint8_t> ownLengths_;
    LargeArray<std::uint64_t> ownLongLengths_;
};

/// Reads a file up to its end or its first NUL byte into uncleared memory;
/// throws CommandError with the open text when the file cannot be opened or
/// read, and with the not-a-regular-file text when `kinds` excludes it.
FileBytes ReadFileContents(const std::string &path, FileKinds kinds = FileKinds::Any);
/// Reads an open descriptor up to its end or its first NUL byte; a read
/// error throws the open text for `name`.
FileBytes ReadAllFileBytes(int fd, std::string_view name);

/// Opens a file for reading and returns its descriptor; throws CommandError
/// with the open text, or the not-a-regular-file text when `kinds` excludes it.
int OpenFileForReading(const std::string &path, FileKinds kinds = FileKinds::Any);
/// One read() of up to `size` bytes, repeated when interrupted; 0 at the
/// end. A read error throws the open text for `name`.
std::size_t ReadPiece(int fd, char *buffer, std::size_t size, std::string_view name);

/// True when the text holds a NUL byte, where loading would stop.
bool HasNulByte(std::string_view bytes);

/// Throws CommandError with the not-a-regular-file text when `path` (links
/// followed) exists but is a device, a pipe, a socket or a folder.
void RequireRegularFile(const std::string &path);

} // namespace orvella
