// Scaling a binary value by a power of ten exactly, on big unsigned
// integers: the slow, plain way of CoordinateText's decimal conversion. It is
// the reference the fast paths are checked against, and the answer they fall
// back on where a table's rounding cannot decide.
#pragma once

#include <cstdint>

namespace orvella {

/// A finite, non-negative extended value as significand * 2^exponent.
struct BinaryValue {
    std::uint64_t significand; // top bit set unless the value is subnormal
    int exponent; // value = significand * 2^exponent
};

/// floor(value * 10^s) and which way round-half-to-even goes from it.
struct ScaledValue {
    std::uint64_t whole; // floor(magnitude * 10^s)
    int roundUp; // whether round-half-to-even goes up from `whole`
};

/// floor(b * 10^s) and its rounding, exactly; the quotient must lie below 2^64.
ScaledValue ScaleExact(BinaryValue b, int s);

} // namespace orvella
