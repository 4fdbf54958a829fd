/*
 * Settles the worker thread count: a valid environment setting replaces the detected processor
 * count, and the cap applies to either.
 */
#include "platform/Processors.h"

#include <algorithm>
#include <cstdlib>

namespace orvella {

unsigned ParseThreadsSetting(const char *value)
{
    if (!value || *value < '1' || *value > '9')
        return 0;
    unsigned long count = 0;
    for (const char *digit = value; *digit; ++digit) {
        if (*digit < '0' || *digit > '9')
            return 0;
        // Clamping at each digit keeps long input from overflowing: 9999999 ends as 1048576, and
        // further digits leave it there.
        count = std::min<unsigned long>(count * 10 + static_cast<unsigned long>(*digit - '0'), 1u << 20);
    }
    return static_cast<unsigned>(count);
}

unsigned WorkerCount()
{
    unsigned processors = ParseThreadsSetting(std::getenv("ORVELLA_THREADS"));
    if (processors == 0)
        processors = ProcessorCount();
    return std::min(processors, kMostWorkers);
}

} // namespace orvella
