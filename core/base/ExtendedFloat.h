// The arithmetic of the correction is carried out in the x87 80-bit extended
// format, one correctly rounded operation at a time. This header pins that
// down: it refuses to build where long double is anything else, and offers a
// guard that puts the x87 unit into extended precision with round-to-nearest
// for the length of a computation, whatever mode the caller had set.
#pragma once

#include <limits>

static_assert(std::numeric_limits<long double>::digits == 64,
    "long double must be the x87 extended type with a 64-bit significand");
static_assert(std::numeric_limits<long double>::max_exponent == 16384,
    "long double must have the 15-bit exponent of the x87 extended type");

namespace orvella {

/// Sets the x87 control word to extended precision, round to nearest and all
/// exceptions masked; the caller's control word is restored on destruction.
/// Errors are found by explicit checks, never by traps.
class ExtendedMode {
public:
    ExtendedMode();
    ~ExtendedMode();
    ExtendedMode(const ExtendedMode &) = delete;
    ExtendedMode &operator=(const ExtendedMode &) = delete;

private:
    unsigned short saved_;
};

} // namespace orvella
