// LineList is the document model: an ordered list of byte-string lines that
// loads from and saves to a file by fixed rules (CR LF, lone CR and lone LF
// all break a line; the text ends at the first NUL; every line is saved
// followed by CR LF). No character set is assumed and no byte is converted.
//
// Large documents are the normal case, so a loaded list keeps the file's
// bytes in one shared buffer and each line is only an offset and a length
// into it. A list built from another one (the corrected document built from
// the loaded one) refers to that shared buffer for the lines it copies and
// holds only the lines it rewrote; the shared buffer lives as long as any list
// refers to it, so replacing the loaded document never leaves a dangling line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvella {

class LineList {
public:
    LineList() = default;
    LineList(const LineList &) = delete;
    LineList &operator=(const LineList &) = delete;
    LineList(LineList &&) noexcept = default;
    LineList &operator=(LineList &&) noexcept = default;

    std::size_t Count() const { return offsets_.size(); }
    bool Empty() const { return offsets_.empty(); }
    /// The line at `index` (0-based), without its line break.
    std::string_view Line(std::size_t index) const;

    /// Appends a copy of `line`.
    void Append(std::string_view line);
    /// Appends line `index` of `other`; shares `other`'s loaded bytes instead
    /// of copying them when it can.
    void AppendFrom(const LineList &other, std::size_t index);
    void Clear();
    /// Makes room for `lines` lines so that appending them allocates no index space.
    void Reserve(std::size_t lines);
    void Swap(LineList &other) noexcept;

    /// Replaces the content with the lines cut from `bytes`, which the list keeps.
    void LoadFromBytes(std::string bytes);
    /// Reads the whole file, then replaces the content; throws CommandError
    /// with the open text when the file cannot be opened or read.
    void LoadFromFile(const std::string &path);
    /// Writes every line followed by CR LF to `path` so that a failure leaves
    /// an existing file exactly as it was (see SaveFileSafely).
    void SaveToFile(const std::string &path) const;
    /// Writes every line followed by CR LF to an open descriptor; throws
    /// CommandError with the write text when not every byte could be written.
    void WriteTo(int fd) const;

private:
    // Offsets with this bit set point into own chunks, the others into base_.
    static constexpr std::uint64_t kOwnBit = std::uint64_t{1} << 63;
    static constexpr unsigned kChunkBits = 22;
    static constexpr std::size_t kChunkSize = std::size_t{1} << kChunkBits;
    // Lengths of 4 GiB and more are kept aside under this marker.
    static constexpr std::uint32_t kLongLine = 0xFFFFFFFFu;

    void AppendSpan(std::uint64_t offset, std::size_t length);
    char *OwnSpace(std::size_t length, std::uint64_t &offset);

    std::shared_ptr<const std::string> base_;
    std::vector<std::unique_ptr<char[]>> chunks_;
    std::size_t lastChunkUsed_ = kChunkSize;
    std::size_t lastChunkCapacity_ = kChunkSize;
    std::vector<std::uint64_t> offsets_;
    std::vector<std::uint32_t> lengths_;
    std::unordered_map<std::size_t, std::uint64_t> longLengths_;
};

/// Reads every byte of a file; throws CommandError with the open text on failure.
std::string ReadFileBytes(const std::string &path);
/// Reads an open descriptor to its end; a read error throws the open text for `name`.
std::string ReadAllBytes(int fd, std::string_view name);

/// True when the text holds a NUL byte, where loading would stop.
bool HasNulByte(std::string_view bytes);

} // namespace orvella
