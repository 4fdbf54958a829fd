/*
 * Reads and writes the x87 control word through the C library's macros, leaving the SSE unit's
 * mode alone.
 */
#include "platform/FloatingPointMode.h"

#include <fpu_control.h>

namespace orvella {

static_assert(_FPU_EXTENDED == kX87ExtendedPrecision && _FPU_RC_ZERO == kX87RoundingBits
    && _FPU_RC_NEAREST == kX87RoundToNearest);

X87ControlWord ReadX87ControlWord()
{
    fpu_control_t word;
    _FPU_GETCW(word);
    return static_cast<X87ControlWord>(word);
}

void WriteX87ControlWord(X87ControlWord word)
{
    fpu_control_t set = word;
    _FPU_SETCW(set);
}

void ClearX87Exceptions()
{
    // The no-wait form clears pending unmasked exceptions without raising them first.
    __asm__ volatile("fnclex");
}

} // namespace orvella
