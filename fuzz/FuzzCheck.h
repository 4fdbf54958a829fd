// What the fuzz targets share: the small streaming limits they run with, a
// property check that stops the run with the failing input saved, the shapes
// of the texts the core writes, the shifts taken from an input's first bytes,
// and the bytes of a memory file.
#pragma once

#include "base/StreamLimits.h"
#include "numbers/UnitCmdRsp.h"
#include "rules/ShiftCoordinates.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace orvella::fuzz {

/// Limits a few hundred bytes cross, where documents in use cross them only
/// at megabytes: a long line or tuple at 64 bytes, held bytes spilled to a
/// temporary file past 256, a KMZ entry deflated in blocks of 4 KiB (which a
/// compressed entry reaches from far fewer bytes of input), an archive's
/// unchanged bytes copied and a document counted 1 KiB at a time. The inputs stay
/// under the -max_len of fuzz/run, many times these, and
/// fuzz/make-large-seeds writes the seeds that cross each of them. Small
/// limits keep the inputs that cross them small, and so the runs fast.
inline constexpr StreamLimits kFuzzLimits {
    .longLine = 64, .heldInMemory = 256, .deflateBlock = 4096, .longTuple = 64, .readPiece = 1024
};

/// In force from before the first input to the end of the run.
inline const ScopedStreamLimits fuzzLimits(kFuzzLimits);

/// Ends the run when a property does not hold; libFuzzer then keeps the input
/// that broke it as a crash file, which becomes a regression test.
#define ORVELLA_FUZZ_CHECK(condition, detail)                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "property failed: %s (%s)\n", #condition, std::string(detail).c_str());               \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

/// A coordinate text: fixed point with seven decimals, -?(0|[1-9][0-9]*)\.[0-9]{7},
/// or scientific form from 10^18 up, -?[1-9](\.[0-9]*[1-9])?E[1-9][0-9]*;
/// never a plus sign, never a negative zero. Read byte by byte: std::regex
/// under the sanitizers cost more than the rest of some targets' checks.
inline bool IsCoordinateText(std::string_view text)
{
    if (text == "-0.0000000")
        return false;
    if (text.starts_with('-'))
        text.remove_prefix(1);
    auto digits = [&text](std::size_t from) {
        std::size_t end = from;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        return end - from;
    };
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    std::size_t whole = digits(0);
    if (whole < text.size() && text[whole] == '.' && text.find('E') == std::string_view::npos)
        return (whole == 1 || text[0] != '0') && text.size() == whole + 8 && digits(whole + 1) == 7;
    // Scientific: one leading digit, an optional fraction that ends in a non-zero digit, E, an exponent.
    if (text[0] == '0' || whole != 1)
        return false;
    std::size_t at = 1;
    if (at < text.size() && text[at] == '.') {
        std::size_t fraction = digits(at + 1);
        if (fraction == 0 || text[at + fraction] == '0')
            return false;
        at += 1 + fraction;
    }
    if (at >= text.size() || text[at] != 'E' || at + 1 >= text.size() || text[at + 1] == '0')
        return false;
    return digits(at + 1) == text.size() - at - 1 && text.size() > at + 1;
}

/// Whether this input is one of the `oneIn` that also get the checks that run
/// the whole document again another way. The choice is a hash of the bytes, so an
/// input always gets the same checks: its coverage stays the same from run
/// to run and a failure found by one comes back when its file is run again.
/// Mutations of an input fall on both sides, so every shape the fuzzer
/// reaches meets these checks, at a fraction of their cost.
inline bool IsSampled(const std::uint8_t *data, std::size_t size, unsigned oneIn)
{
    std::uint32_t hash = 2166136261u; // FNV-1a
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    return hash % oneIn == 0;
}

/// A shift from -9999 to 9999 out of two input bytes (little-endian).
inline ShiftAmount ShiftFrom(const std::uint8_t *bytes)
{
    int raw = bytes[0] | (bytes[1] << 8);
    return static_cast<ShiftAmount>(raw % (kMaxShift - kMinShift + 1) + kMinShift);
}

/// Whether the core's reader takes `text` for a number.
inline bool IsNumber(std::string_view text)
{
    long double value;
    return TryReadNumber(text, value);
}

/// Everything written to the file `fd` from its start to its offset, NUL bytes included.
inline std::string FileBytes(int fd)
{
    std::string bytes(static_cast<std::size_t>(lseek(fd, 0, SEEK_CUR)), '\0');
    ORVELLA_FUZZ_CHECK(pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()), "pread");
    return bytes;
}

/// A file in memory, made once and rewound for every use: making a new one
/// for every input would cost more than most of the checks. It is not
/// emptied either, which would give its pages back only for the next input
/// to take them again: a use ends where its writes end.
inline int RewoundMemoryFile()
{
    static const int fd = memfd_create("orvella-fuzz", MFD_CLOEXEC);
    ORVELLA_FUZZ_CHECK(fd >= 0, "memfd_create");
    ORVELLA_FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0, "rewinding the memory file");
    return fd;
}

/// A second file in memory holding exactly `bytes`, read from its start.
inline int MemoryFileOf(std::string_view bytes)
{
    static const int fd = memfd_create("orvella-fuzz-in", MFD_CLOEXEC);
    ORVELLA_FUZZ_CHECK(fd >= 0, "memfd_create");
    ORVELLA_FUZZ_CHECK(pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()), "pwrite");
    ORVELLA_FUZZ_CHECK(ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && lseek(fd, 0, SEEK_SET) == 0,
        "cutting the memory file to the input");
    return fd;
}

/// What `write` writes, one byte after the other, to a file descriptor,
/// through the file in memory.
template <typename Write> std::string WrittenBytes(Write write)
{
    int fd = RewoundMemoryFile();
    write(fd);
    return FileBytes(fd);
}

} // namespace orvella::fuzz
