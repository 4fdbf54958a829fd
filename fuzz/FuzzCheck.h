// What the fuzz targets share: a property check that stops the run with the
// failing input saved, the shapes of the texts the core writes, the shifts
// taken from an input's first bytes, and the bytes of a memory file.
#pragma once

#include "ShiftCoordinates.h"
#include "UnitCmdRsp.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace orvella::fuzz {

/// Ends the run when a property does not hold; libFuzzer then keeps the input
/// that broke it as a crash file, which becomes a regression test.
#define ORVELLA_FUZZ_CHECK(condition, detail)                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "property failed: %s (%s)\n", #condition, std::string(detail).c_str());               \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

/// A coordinate text: fixed point with seven decimals, or scientific form
/// from 10^18 up, never a plus sign, never a negative zero.
inline bool IsCoordinateText(const std::string &text)
{
    static const std::regex fixed(R"(-?(0|[1-9][0-9]*)\.[0-9]{7})");
    static const std::regex scientific(R"(-?[1-9](\.[0-9]*[1-9])?E[1-9][0-9]*)");
    if (text == "-0.0000000")
        return false;
    return std::regex_match(text, fixed) || std::regex_match(text, scientific);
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

/// Everything written to the file `fd` so far, NUL bytes included, whatever its offset.
inline std::string FileBytes(int fd)
{
    std::string bytes(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)), '\0');
    ORVELLA_FUZZ_CHECK(pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()), "pread");
    return bytes;
}

/// A file in memory, made once and emptied for every use: making a new one
/// for every input would cost more than most of the checks.
inline int EmptyMemoryFile()
{
    static const int fd = memfd_create("orvella-fuzz", MFD_CLOEXEC);
    ORVELLA_FUZZ_CHECK(fd >= 0, "memfd_create");
    ORVELLA_FUZZ_CHECK(ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0, "emptying the memory file");
    return fd;
}

/// What `write` writes to a file descriptor, through the file in memory.
template <typename Write> std::string WrittenBytes(Write write)
{
    int fd = EmptyMemoryFile();
    write(fd);
    return FileBytes(fd);
}

} // namespace orvella::fuzz
