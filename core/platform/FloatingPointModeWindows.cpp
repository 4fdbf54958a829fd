#include "platform/FloatingPointMode.h"

namespace orvella {

// The C library of MinGW-w64 offers _control87, which on x86-64 would also
// change the SSE unit's mode; only the x87 word is wanted, read and written
// by the instructions themselves.
X87ControlWord ReadX87ControlWord()
{
    X87ControlWord word;
    __asm__ __volatile__("fnstcw %0" : "=m"(word));
    return word;
}

void WriteX87ControlWord(X87ControlWord word)
{
    __asm__ __volatile__("fldcw %0" : : "m"(word));
}

void ClearX87Exceptions()
{
    __asm__ volatile("fnclex");
}

} // namespace orvella
