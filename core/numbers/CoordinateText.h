// The coordinate text: a value written in fixed-point notation with seven
// decimals, the way this tool has always written coordinates.
//
// The magnitude is first expressed with 18 significant digits, rounded half
// to even from the exact binary value; that decimal is then cut after the
// seventh place, rounding half away from zero on the 18-digit decimal (not on
// the stored value). A zero result is "0.0000000" without a sign. From 10^10
// up the 18 digits end at or before the seventh place and nothing is cut;
// from 10^18 up the value is written in scientific form ("1E20", "-1.5E19").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvella {

/// A positive decimal of 18 significant digits: digits * 10^(exponent - 17),
/// with 10^17 <= digits < 10^18; digits == 0 stands for zero.
struct Decimal18 {
    std::uint64_t digits = 0;
    int exponent = 0;
    friend bool operator==(const Decimal18 &, const Decimal18 &) = default;
};

/// The 18-significant-digit decimal nearest to a finite, non-negative
/// magnitude, ties to even, in a few dozen nanoseconds for any magnitude.
Decimal18 RoundToDecimal18(long double magnitude);
/// The same by big-integer arithmetic for every finite magnitude; the
/// reference the fast path is checked against.
Decimal18 RoundToDecimal18Exact(long double magnitude);

/// Longest text FormatCoordinate can write.
inline constexpr std::size_t kMaxCoordinateText = 32;

/// Writes the coordinate text of a finite `value` to `out`, which must hold
/// kMaxCoordinateText bytes, all of which it may use; returns the text's length.
std::size_t FormatCoordinate(long double value, char *out);
std::string FormatCoordinate(long double value);
/// FormatCoordinate by the 18-digit decimal for every value, without the
/// shortcut that skips it; the reference the shortcut is checked against.
std::size_t FormatCoordinateByDecimal18(long double value, char *out);

} // namespace orvella
