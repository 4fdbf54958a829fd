// The line list's load on arbitrary bytes: no line holds CR, LF or NUL;
// loading the bytes read back from a file gives the same lines as loading
// them from memory; the saved bytes are the input cut at its first NUL with
// every break made CR LF and a final break added; a list built by copying
// and sharing those lines saves the same bytes; and, for a sample of the
// inputs, loading the saved bytes gives the same lines (a second load of
// the whole document, a quarter of the target's time when made for every input).
//
// One memory file serves every input, rewound each time: making a file and
// mapping a large buffer per input would cost far more than the load itself.
#include "FuzzCheck.h"
#include "lines/LineList.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using orvella::LineList;

namespace {

// One input in this many is also loaded again from its saved bytes.
constexpr unsigned kSampled = 4;

// The break rules spelled out on their own, a run between breaks at a time,
// written straight into a buffer of the largest size the result can take
// (every byte a lone break): appending per run, and finding each run's end
// with find_first_of (a search of the two breaks for every byte), cost more
// than the load under test.
std::string Normalised(std::string_view bytes)
{
    bytes = bytes.substr(0, bytes.find('\0'));
    std::string out(2 * bytes.size() + 2, '\0');
    char *to = out.data();
    std::size_t nextCr = bytes.find('\r');
    std::size_t nextLf = bytes.find('\n');
    for (std::size_t at = 0; at < bytes.size();) {
        if (nextCr < at)
            nextCr = bytes.find('\r', at);
        if (nextLf < at)
            nextLf = bytes.find('\n', at);
        std::size_t end = std::min({ nextCr, nextLf, bytes.size() });
        to = std::copy(bytes.begin() + at, bytes.begin() + end, to);
        *to++ = '\r';
        *to++ = '\n';
        if (end == nextCr && end + 1 == nextLf)
            ++end;
        at = end + 1;
    }
    out.resize(static_cast<std::size_t>(to - out.data()));
    return out;
}

std::string Saved(const LineList &list)
{
    return orvella::fuzz::WrittenBytes([&](int fd) { list.WriteTo(fd); });
}

LineList LoadedThroughFile(std::string_view bytes)
{
    LineList list;
    list.LoadFromBytes(orvella::ReadAllFileBytes(orvella::fuzz::MemoryFileOf(bytes), "memfd"));
    return list;
}

// The two lists hold the same lines, read in order with cursors.
bool SameLines(const LineList &a, const LineList &b)
{
    if (a.Count() != b.Count())
        return false;
    LineList::Cursor inA(a);
    LineList::Cursor inB(b);
    for (std::string_view lineA, lineB; inA.Next(lineA);) {
        if (!inB.Next(lineB) || lineA != lineB)
            return false;
    }
    return true;
}

// Reading a line by its index gives the line a cursor gives. Each costs a
// walk of up to 63 lengths from the nearest full position, which made this
// the costliest check of all when made for every line, so it is made on the
// list that holds both kinds of line, for every line of a short list and,
// past that, for the lines on either side of each full position and one
// more in each run of 64, a different one from input to input.
void CheckIndexedLines(const LineList &list, std::size_t turn)
{
    constexpr std::size_t kRun = 64; // the lines between two full positions of PackedLengths
    LineList::Cursor cursor(list);
    std::string_view line;
    for (std::size_t i = 0; cursor.Next(line); ++i) {
        std::size_t inRun = i % kRun;
        bool checked = list.Count() <= 2 * kRun || inRun <= 1 || inRun == kRun - 1 || inRun == turn % kRun
            || i + 1 == list.Count();
        if (checked)
            ORVELLA_FUZZ_CHECK(list.Line(i) == line, "line " + std::to_string(i) + " by index");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char *>(data), size);
    LineList list;
    list.LoadFromBytes(std::string(input));
    // A file is read in pieces that stop at the first NUL, a path of its own
    // only where there is a NUL; elsewhere it is a plain read.
    if (input.find('\0') != std::string_view::npos)
        ORVELLA_FUZZ_CHECK(SameLines(LoadedThroughFile(input), list), "loaded through a file");

    std::string saved = list.ToBytes();
    ORVELLA_FUZZ_CHECK(saved == Normalised(input), "saved bytes");

    if (orvella::fuzz::IsSampled(data, size, kSampled)) {
        LineList reloaded;
        reloaded.LoadFromBytes(saved);
        ORVELLA_FUZZ_CHECK(SameLines(reloaded, list), "reloaded");
    }

    // Alternate owned copies with shared lines, as the corrected document
    // does, looking at each line on the way.
    LineList mixed;
    LineList::Cursor lines(list);
    std::string_view line;
    for (std::size_t i = 0; lines.Next(line); ++i) {
        ORVELLA_FUZZ_CHECK(line.find('\r') == std::string_view::npos && line.find('\n') == std::string_view::npos
                && line.find('\0') == std::string_view::npos,
            "line " + std::to_string(i));
        if (i % 2)
            mixed.Append(line);
        else
            mixed.AppendFrom(list, i);
    }
    list.Clear(); // the shared bytes must outlive the list they came from
    CheckIndexedLines(mixed, size);
    ORVELLA_FUZZ_CHECK(Saved(mixed) == saved, "mixed list written to a file");
    return 0;
}
