// What the fuzz targets share: a property check that stops the run with the
// failing input saved, and the shapes of the texts the core writes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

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

} // namespace orvella::fuzz
