// The number reader: a decimal text to an x87 extended value, by a fixed
// digit-by-digit rule, with 0 for anything that is not a number.
//
// Syntax: spaces, at most one sign, digits with an optional "." and more
// digits (at least one digit or the point), an optional exponent ("E" or "e",
// an optional sign, digits; no digits means 0), spaces. The text ends at its
// first NUL. "." is the decimal point whatever the locale.
//
// Value: the mantissa digits are accumulated as A = A*10 + d in extended
// precision, then scaled by 10^(m mod 32), 10^(32*((m/32) mod 16)) and
// 10^(512*(m/512)), m = |exponent - digits after the point|, each factor the
// extended value nearest to its power of ten. An overflow on the way makes the
// text not a number; exponents of 5000 and more are never read.
#pragma once

#include <string_view>

namespace orvella {

/// Reads `text` as a number; any text that is not one gives +0. Never fails,
/// never raises, and leaves the caller's floating-point mode as it was.
long double SafeStrToFloat(std::string_view text);

/// True when `text` is a number by the same rule, whose value then goes to
/// `value`; false, with `value` untouched, for a text that is not one. This
/// is how a caller tells a written 0 from a text that merely reads as 0.
bool TryReadNumber(std::string_view text, long double &value);

/// The same two readers for callers that already hold an ExtendedMode guard,
/// so that a loop over millions of fields switches the x87 mode only once.
long double ReadNumberInExtendedMode(std::string_view text);
bool TryReadNumberInExtendedMode(std::string_view text, long double &value);

/// TryReadNumberInExtendedMode without its shortcut for the common shape of a
/// coordinate: the rule step by step, the reference the shortcut is checked against.
bool TryReadNumberByTheRule(std::string_view text, long double &value);

} // namespace orvella
