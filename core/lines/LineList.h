// LineList is the document model: an ordered list of byte-string lines that
// loads from and saves to a file by fixed rules (CR LF, lone CR and lone LF
// all break a line; the text ends at the first NUL; every line is saved
// followed by CR LF). No character set is assumed and no byte is converted.
//
// A loaded list keeps the file's bytes in one shared text, indexed by the
// distance from each line to the next (PackedLengths). A list built from
// another one, as the corrected document is built from the loaded one,
// shares that text for every line it copies at the same place, which costs
// a bit per line (OwnLineSet), and holds only the lines it wrote itself. The
// shared text lives as long as any list refers to it, so replacing the
// loaded document never leaves a dangling line.
#pragma once

#include "files/FileReading.h"
#include "base/LargeArray.h"
#include "lines/OwnLineSet.h"
#include "lines/PackedLengths.h"
#include "base/ProgressReport.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace orvella {

class LineList {
public:
    LineList() = default;
    ~LineList();
    LineList(const LineList &) = delete;
    LineList &operator=(const LineList &) = delete;
    LineList(LineList &&) noexcept;
    LineList &operator=(LineList &&) noexcept;

    std::size_t Count() const { return kinds_.Count(); }
    bool Empty() const { return Count() == 0; }
    /// The line at `index` (0-based), without its line break. Costs a walk
    /// over at most 63 lines of the index; a whole pass goes through Cursor.
    std::string_view Line(std::size_t index) const;

    /// Reads the lines in order, each in constant time.
    class Cursor {
    public:
        explicit Cursor(const LineList &list);
        /// The next line; false after the last one.
        bool Next(std::string_view &line);

    private:
        const LineList &list_;
        std::size_t index_ = 0;
        PackedLengths::Reader shared_; // the shared text's line of the same number
        PackedLengths::Reader own_; // the next own line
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
        char *space = ownText_.Extend(maxLength);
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
    /// Reads the file up to its end or its first NUL, reporting the bytes
    /// read, then replaces the content; throws CommandError with the open
    /// text when the file cannot be opened or read (or is not of the
    /// accepted kind).
    void LoadFromFile(const std::string &path, FileKinds kinds = FileKinds::Any, const Progress &progress = {});
    /// Writes every line followed by CR LF to `path` so that a failure leaves
    /// an existing file exactly as it was (see SaveFileSafely).
    void SaveToFile(const std::string &path, const Progress &progress = {}) const;
    /// Writes every line followed by CR LF to an open descriptor, reporting
    /// the lines written of Count(); throws CommandError with the write text
    /// when not every byte could be written.
    void WriteTo(int fd, const Progress &progress = {}) const;
    /// Every line followed by CR LF, as WriteTo writes them, in one string.
    std::string ToBytes() const;

private:
    struct Text; // loaded bytes and their index, shared between lists

    void EndOwnLine(std::size_t length);
    void LoadFromText(std::shared_ptr<const void> owner, std::string_view text);
    template <typename Bytes> void LoadFromOwned(Bytes bytes);

    std::shared_ptr<const Text> shared_; // the lines not marked own are its lines of the same number
    OwnLineSet kinds_;
    LargeArray<char> ownText_; // own lines one after the other, without breaks
    PackedLengths ownLengths_;
};

} // namespace orvella
