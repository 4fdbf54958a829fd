// LineList is the document model: an ordered list of byte-string lines that
// loads from and saves to a file by fixed rules (CR LF, lone CR and lone LF
// all break a line; the text ends at the first NUL; every line is saved
// followed by CR LF). No character set is assumed and no byte is converted.
//
// Large documents are the normal case, so a loaded list keeps the file's
// bytes in one shared buffer and each line is only a packed location and
// length into it: 8 bytes of index per line. A list built from another one
// (the corrected document built from the loaded one) refers to that shared
// buffer for the lines it copies and holds only the lines it rewrote; the
// shared buffer lives as long as any list refers to it, so replacing the
// loaded document never leaves a dangling line.
//
// Buffers of megabytes are taken straight from the system, uncleared, with
// huge pages requested: on a large document the cost of faulting in 4 KiB
// pages one by one would otherwise exceed the cost of the correction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvella {

/// Memory for large arrays: blocks of 2 MiB and more come from the system,
/// aligned for huge pages and with huge pages requested; smaller ones from
/// the ordinary heap. Neither is cleared.
void *AllocateLarge(std::size_t bytes);
void FreeLarge(void *block, std::size_t bytes) noexcept;

template <typename T> struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <typename U> LargeAllocator(const LargeAllocator<U> &) noexcept { }
    T *allocate(std::size_t n) { return static_cast<T *>(AllocateLarge(n * sizeof(T))); }
    void deallocate(T *p, std::size_t n) noexcept { FreeLarge(p, n * sizeof(T)); }
    friend bool operator==(const LargeAllocator &, const LargeAllocator &) = default;
};

/// The bytes of a file as read into memory that was never cleared; what a
/// loaded list keeps when it is loaded from a file.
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

private:
    friend FileBytes ReadAllFileBytes(int fd, std::string_view name);
    char *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

class LineList {
public:
    LineList() = default;
    LineList(const LineList &) = delete;
    LineList &operator=(const LineList &) = delete;
    LineList(LineList &&) noexcept = default;
    LineList &operator=(LineList &&) noexcept = default;

    std::size_t Count() const { return index_.size(); }
    bool Empty() const { return index_.empty(); }
    /// The line at `index` (0-based), without its line break.
    std::string_view Line(std::size_t index) const
    {
        std::uint64_t entry = index_[index];
        std::size_t length = entry & kLengthMask;
        if (length == 0)
            return {}; // an empty line may have no storage behind it
        if (length == kLongLine)
            length = longLengths_.at(index);
        return { Locate(entry >> kLengthBits), length };
    }

    /// The loaded text, up to its first NUL, that the lines of this list
    /// point into (for a built list, the text of the lines it shares);
    /// empty when there is none.
    std::string_view LoadedText() const { return { baseData_, baseSize_ }; }

    /// Appends a copy of `line`.
    void Append(std::string_view line);
    /// Appends a line of at most `maxLength` bytes that `write(char *out)`
    /// writes in place, returning its length; saves the copy Append makes.
    template <typename Write> void AppendWritten(std::size_t maxLength, Write write)
    {
        char *space = BeginOwnLine(maxLength);
        EndOwnLine(static_cast<std::size_t>(write(space)));
    }
    /// Appends line `index` of `other`; shares `other`'s loaded bytes instead
    /// of copying them when it can.
    void AppendFrom(const LineList &other, std::size_t index);
    void Clear();
    /// Makes room for `lines` lines so that appending them allocates no index space.
    void Reserve(std::size_t lines);
    void Swap(LineList &other) noexcept;

    /// Replaces the content with the lines cut from `bytes`, which the list keeps.
    void LoadFromBytes(std::string bytes);
    void LoadFromBytes(FileBytes bytes);
    /// Reads the whole file, then replaces the content; throws CommandError
    /// with the open text when the file cannot be opened or read.
    void LoadFromFile(const std::string &path);
    /// Writes every line followed by CR LF to `path` so that a failure leaves
    /// an existing file exactly as it was (see SaveFileSafely).
    void SaveToFile(const std::string &path) const;
    /// Writes every line followed by CR LF to an open descriptor; throws
    /// CommandError with the write text when not every byte could be written.
    void WriteTo(int fd) const;
    /// Every line followed by CR LF, as WriteTo writes them, in one string.
    std::string ToBytes() const;

private:
    // An index entry packs a line's location (high 40 bits) and length (low
    // 24 bits). A location with kOwnBit set is chunk << kChunkBits | position
    // in the list's own chunks, any other is an offset into base_.
    static constexpr unsigned kLengthBits = 24;
    static constexpr std::uint64_t kLengthMask = (std::uint64_t { 1 } << kLengthBits) - 1;
    // Lengths of 16 MiB and more are kept aside under this marker.
    static constexpr std::size_t kLongLine = kLengthMask;
    static constexpr std::uint64_t kOwnBit = std::uint64_t { 1 } << (63 - kLengthBits);
    static constexpr std::uint64_t kMaxLocation = kOwnBit - 1;
    static constexpr unsigned kChunkBits = 22;
    static constexpr std::size_t kChunkSize = std::size_t { 1 } << kChunkBits;
    static constexpr std::size_t kFirstChunkSize = std::size_t { 1 } << 16;

    // A block of own text; lines appended to the list are stored here, each
    // followed by CR LF so that a run of them can be written out as it stands.
    struct Chunk {
        char *data = nullptr;
        std::size_t capacity = 0;
        explicit Chunk(std::size_t size);
        ~Chunk();
        Chunk(Chunk &&other) noexcept;
        Chunk &operator=(Chunk &&) = delete;
        Chunk(const Chunk &) = delete;
    };

    const char *Locate(std::uint64_t location) const
    {
        if (location & kOwnBit) {
            location &= ~kOwnBit;
            return chunks_[location >> kChunkBits].data + (location & (kChunkSize - 1));
        }
        return baseData_ + location;
    }
    void AppendSpan(std::uint64_t location, std::size_t length);
    char *BeginOwnLine(std::size_t maxLength);
    void EndOwnLine(std::size_t length);
    void LoadFromText(std::shared_ptr<const void> owner, std::string_view text);
    template <typename Bytes> void LoadFromOwned(Bytes bytes);

    std::shared_ptr<const void> base_; // keeps baseData_ alive
    const char *baseData_ = nullptr;
    std::size_t baseSize_ = 0;
    std::vector<Chunk> chunks_;
    std::size_t lastChunkUsed_ = 0;
    std::vector<std::uint64_t, LargeAllocator<std::uint64_t>> index_;
    std::unordered_map<std::size_t, std::size_t> longLengths_;
};

/// Reads every byte of a file into uncleared memory; throws CommandError with
/// the open text when the file cannot be opened or read.
FileBytes ReadFileContents(const std::string &path);
/// Reads an open descriptor to its end; a read error throws the open text for `name`.
FileBytes ReadAllFileBytes(int fd, std::string_view name);

/// True when the text holds a NUL byte, where loading would stop.
bool HasNulByte(std::string_view bytes);

} // namespace orvella
