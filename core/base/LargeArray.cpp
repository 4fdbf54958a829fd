/*
 * Picks the heap or the system for each block by comparing its size with kSystemBlockMinimum; the
 * block does not record its origin, so freeing and growing need the exact size it was last given.
 */
#include "base/LargeArray.h"

#include "platform/LargeMemory.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace orvella {

void *AllocateLarge(std::size_t bytes)
{
    if (bytes < kSystemBlockMinimum) {
        // malloc(0) may return null, which would look like exhausted memory.
        void *block = std::malloc(bytes ? bytes : 1);
        if (!block)
            throw std::bad_alloc();
        return block;
    }
    return MapLargeBlock(bytes);
}

void FreeLarge(void *block, std::size_t bytes) noexcept
{
    if (bytes < kSystemBlockMinimum)
        std::free(block);
    else
        UnmapLargeBlock(block, bytes);
}

void *GrowLarge(void *block, std::size_t oldBytes, std::size_t newBytes)
{
    if (newBytes <= oldBytes)
        return block;
    if (newBytes < kSystemBlockMinimum) {
        void *grown = std::realloc(block, newBytes);
        if (!grown)
            throw std::bad_alloc();
        return grown;
    }
    // Growth moves from heap to system here, so the content must be copied.
    if (oldBytes < kSystemBlockMinimum) {
        void *grown = AllocateLarge(newBytes);
        std::memcpy(grown, block, oldBytes);
        std::free(block);
        return grown;
    }
    return RemapLargeBlock(block, oldBytes, newBytes);
}

} // namespace orvella
