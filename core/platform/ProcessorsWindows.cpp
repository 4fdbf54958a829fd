#include "platform/Processors.h"

#include <windows.h>

namespace orvella {

unsigned CoreCount()
{
    // Every processor group: on a machine of more than 64 logical
    // processors, a process sees one group only through older functions.
    DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return count > 0 ? static_cast<unsigned>(count) : 1u;
}

} // namespace orvella
