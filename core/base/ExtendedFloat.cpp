#include "base/ExtendedFloat.h"

#include "platform/FloatingPointMode.h"

namespace orvella {

ExtendedMode::ExtendedMode()
{
    X87ControlWord word = ReadX87ControlWord();
    saved_ = word;
    // Masking every exception means an invalid or overflowing operation gives a
    // NaN or an infinity that the code checks for; nothing ever traps.
    X87ControlWord wanted = (word & ~(kX87PrecisionBits | kX87RoundingBits)) | kX87ExtendedPrecision
        | kX87RoundToNearest | kX87MaskAllExceptions;
    if (wanted != word)
        WriteX87ControlWord(wanted);
}

ExtendedMode::~ExtendedMode()
{
    if (ReadX87ControlWord() != saved_) {
        // Overflow and the like are flagged here and answered by explicit
        // checks; left pending, a flag would trap at the next floating-point
        // operation of a caller that unmasks it.
        if ((saved_ & kX87MaskAllExceptions) != kX87MaskAllExceptions)
            ClearX87Exceptions();
        WriteX87ControlWord(saved_);
    }
}

} // namespace orvella
