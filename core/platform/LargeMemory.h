// Blocks of memory taken straight from the system for arrays of hundreds of
// megabytes: uncleared, never touched until written, and on Linux aligned
// for huge pages with huge pages requested, since faulting in 4 KiB pages
// one by one would cost more than the correction on a large document.
#pragma once

#include <cstddef>

namespace orvella {

/// The size from which a block is worth taking from the system (one huge
/// page); smaller blocks come from the ordinary heap.
inline constexpr std::size_t kSystemBlockMinimum = std::size_t { 2 } << 20;

/// A block of at least `bytes` (kSystemBlockMinimum or more); throws
/// std::bad_alloc when the system has none.
void *MapLargeBlock(std::size_t bytes);
/// Gives back a block of MapLargeBlock of `bytes`.
void UnmapLargeBlock(void *block, std::size_t bytes) noexcept;
/// Grows a block of MapLargeBlock from `oldBytes` to `newBytes`, keeping its
/// content; where the system can, the pages move as they are, so growing
/// never needs twice the memory. Throws std::bad_alloc.
void *RemapLargeBlock(void *block, std::size_t oldBytes, std::size_t newBytes);

} // namespace orvella
