#include "platform/LargeMemory.h"

#include <cstring>
#include <new>
#include <windows.h>

namespace orvella {

// Committed pages cost nothing until they are first written; large pages
// would need a privilege that ordinary users do not hold.
void *MapLargeBlock(std::size_t bytes)
{
    void *block = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void UnmapLargeBlock(void *block, std::size_t) noexcept
{
    VirtualFree(block, 0, MEM_RELEASE);
}

void *RemapLargeBlock(void *block, std::size_t oldBytes, std::size_t newBytes)
{
    // Windows cannot move pages to a new address: the content is copied.
    void *grown = MapLargeBlock(newBytes);
    std::memcpy(grown, block, oldBytes);
    UnmapLargeBlock(block, oldBytes);
    return grown;
}

} // namespace orvella
