// The x87 control word, which decides the precision and rounding of every
// long double operation. Its layout belongs to the processor, the same on
// every system; reading and writing it is the system's business (glibc's
// <fpu_control.h>, the compiler's own instructions on Windows, whose C
// library has no such header and which starts every thread at 53 bits).
#pragma once

namespace orvella {

using X87ControlWord = unsigned short;

// Exception masks: invalid operation, denormal operand, division by zero,
// overflow, underflow, inexact result.
inline constexpr X87ControlWord kX87MaskAllExceptions = 0x3F;
// Precision control, bits 8 and 9: 0b11 rounds significands to 64 bits.
inline constexpr X87ControlWord kX87PrecisionBits = 0x300;
inline constexpr X87ControlWord kX87ExtendedPrecision = 0x300;
// Rounding control, bits 10 and 11: 0b00 rounds to nearest, ties to even.
inline constexpr X87ControlWord kX87RoundingBits = 0xC00;
inline constexpr X87ControlWord kX87RoundToNearest = 0x000;

/// The calling thread's x87 control word.
X87ControlWord ReadX87ControlWord();
/// Sets the calling thread's x87 control word.
void WriteX87ControlWord(X87ControlWord word);
/// Clears the pending x87 exception flags of the calling thread.
void ClearX87Exceptions();

} // namespace orvella
