/*
 * Holds one process-wide, unlocked set of limits; scoped overrides save and restore it, so they
 * must nest.
 */
#include "base/StreamLimits.h"

namespace orvella {

namespace {

StreamLimits current;

} // namespace

const StreamLimits &CurrentStreamLimits()
{
    return current;
}

ScopedStreamLimits::ScopedStreamLimits(const StreamLimits &limits)
    : saved_(current)
{
    current = limits;
}

ScopedStreamLimits::~ScopedStreamLimits()
{
    current = saved_;
}

} // namespace orvella
