#include "platform/LargeMemory.h"

#include <cstdint>
#include <new>
#include <sys/mman.h>

namespace orvella {

namespace {

constexpr std::size_t kHugePage = kSystemBlockMinimum;

std::size_t RoundUpToHugePage(std::size_t bytes)
{
    return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

// Asks for huge pages on the whole huge pages inside [begin, begin + bytes).
// Where the system has none to give, the advice is simply not followed.
void AdviseHugePages(void *begin, std::size_t bytes)
{
    auto first = (reinterpret_cast<std::uintptr_t>(begin) + kHugePage - 1) & ~(kHugePage - 1);
    auto last = (reinterpret_cast<std::uintptr_t>(begin) + bytes) & ~(kHugePage - 1);
    if (last > first)
        madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
}

} // namespace

void *MapLargeBlock(std::size_t bytes)
{
    // Over-map by one huge page so that the block can start on a huge-page
    // boundary, then give the unused ends back.
    std::size_t size = RoundUpToHugePage(bytes);
    if (size < bytes || size + kHugePage < size)
        throw std::bad_alloc();
    void *raw = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    auto rawBegin = reinterpret_cast<std::uintptr_t>(raw);
    auto begin = (rawBegin + kHugePage - 1) & ~(kHugePage - 1);
    if (begin > rawBegin)
        munmap(raw, begin - rawBegin);
    if (rawBegin + size + kHugePage > begin + size)
        munmap(reinterpret_cast<void *>(begin + size), rawBegin + size + kHugePage - (begin + size));
    AdviseHugePages(reinterpret_cast<void *>(begin), size);
    return reinterpret_cast<void *>(begin);
}

void UnmapLargeBlock(void *block, std::size_t bytes) noexcept
{
    munmap(block, RoundUpToHugePage(bytes));
}

void *RemapLargeBlock(void *block, std::size_t oldBytes, std::size_t newBytes)
{
    std::size_t oldSize = RoundUpToHugePage(oldBytes);
    std::size_t newSize = RoundUpToHugePage(newBytes);
    if (newSize < newBytes)
        throw std::bad_alloc();
    if (newSize == oldSize)
        return block;
    // The pages move to the new place as they are; nothing is copied.
    void *grown = mremap(block, oldSize, newSize, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED)
        throw std::bad_alloc();
    AdviseHugePages(grown, newSize);
    return grown;
}

} // namespace orvella
