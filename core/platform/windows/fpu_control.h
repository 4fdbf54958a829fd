// glibc's <fpu_control.h> for MinGW-w64, whose C library has none. The x87
// control word belongs to the processor, not to the system, so the names
// glibc gives it on Linux serve Windows unchanged: the same bit layout and
// the same two instructions to read and write it.
#pragma once

typedef unsigned short fpu_control_t;

// Exception masks: invalid operation, denormal operand, division by zero,
// overflow, underflow, inexact result.
#define _FPU_MASK_IM 0x01
#define _FPU_MASK_DM 0x02
#define _FPU_MASK_ZM 0x04
#define _FPU_MASK_OM 0x08
#define _FPU_MASK_UM 0x10
#define _FPU_MASK_PM 0x20

// Precision control, bits 8 and 9: the width significands are rounded to.
#define _FPU_EXTENDED 0x300
#define _FPU_DOUBLE 0x200
#define _FPU_SINGLE 0x0

// Rounding control, bits 10 and 11.
#define _FPU_RC_NEAREST 0x0
#define _FPU_RC_DOWN 0x400
#define _FPU_RC_UP 0x800
#define _FPU_RC_ZERO 0xC00

#define _FPU_RESERVED 0xF0C0
// What FNINIT sets: extended precision, round to nearest, every exception
// masked. Windows itself starts a thread with _FPU_DOUBLE instead.
#define _FPU_DEFAULT 0x037F
#define _FPU_IEEE 0x037F

#define _FPU_GETCW(cw) __asm__ __volatile__("fnstcw %0" : "=m"(*&cw))
#define _FPU_SETCW(cw) __asm__ __volatile__("fldcw %0" : : "m"(*&cw))
