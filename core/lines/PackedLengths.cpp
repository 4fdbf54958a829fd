/*
 * Reserves room ahead of pushes and finds an entry by walking forward from its checkpoint.
 */
#include "lines/PackedLengths.h"

namespace orvella {

void PackedLengths::Reserve(std::size_t count)
{
    bytes_.Reserve(count);
    checkpoints_.Reserve(count / kStride + 1);
}

PackedLengths::Span PackedLengths::At(std::size_t index) const
{
    const Checkpoint &checkpoint = checkpoints_[index / kStride];
    std::size_t offset = checkpoint.offset;
    std::size_t longIndex = checkpoint.longIndex;
    // Index 130 starts at checkpoint 2 and adds entries 128 and 129; LengthAt advances longIndex
    // past long ones.
    for (std::size_t i = index - index % kStride; i < index; ++i)
        offset += LengthAt(i, longIndex);
    return { offset, LengthAt(index, longIndex) };
}

} // namespace orvella
