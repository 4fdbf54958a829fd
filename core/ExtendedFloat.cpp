#include "ExtendedFloat.h"

#include <fpu_control.h>

namespace orvella {

namespace {

constexpr fpu_control_t kAllMasked
    = _FPU_MASK_IM | _FPU_MASK_DM | _FPU_MASK_ZM | _FPU_MASK_OM | _FPU_MASK_UM | _FPU_MASK_PM;

} // namespace

ExtendedMode::ExtendedMode()
{
    fpu_control_t cw;
    _FPU_GETCW(cw);
    saved_ = static_cast<unsigned short>(cw);
    // Masking every exception means an invalid or overflowing operation gives a
    // NaN or an infinity that the code checks for; nothing ever traps.
    fpu_control_t wanted = (cw & ~(_FPU_EXTENDED | _FPU_RC_ZERO)) | _FPU_EXTENDED | _FPU_RC_NEAREST | kAllMasked;
    if (wanted != cw)
        _FPU_SETCW(wanted);
}

ExtendedMode::~ExtendedMode()
{
    fpu_control_t cw;
    _FPU_GETCW(cw);
    if (cw != saved_) {
        // Overflow and the like are flagged here and answered by explicit
        // checks; left pending, a flag would trap at the next floating-point
        // operation of a caller that unmasks it.
        if ((saved_ & kAllMasked) != kAllMasked)
            __asm__ volatile("fnclex");
        fpu_control_t restore = saved_;
        _FPU_SETCW(restore);
    }
}

} // namespace orvella
