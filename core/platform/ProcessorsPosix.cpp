/*
 * Reports the hardware thread count, turning the library's 0 for "unknown" into 1.
 */
#include "platform/Processors.h"

#include <algorithm>
#include <thread>

namespace orvella {

unsigned CoreCount()
{
    return std::max(std::thread::hardware_concurrency(), 1u);
}

} // namespace orvella
