// The x87 control word, read and set, for tests of the precision the
// arithmetic runs in.
#pragma once

#include <fpu_control.h>

namespace orvella::test {

inline fpu_control_t ControlWord()
{
    fpu_control_t cw;
    _FPU_GETCW(cw);
    return cw;
}

inline void SetControlWord(fpu_control_t cw)
{
    _FPU_SETCW(cw);
}

} // namespace orvella::test
