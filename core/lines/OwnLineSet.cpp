#include "lines/OwnLineSet.h"

namespace orvella {

void OwnLineSet::Reserve(std::size_t lines)
{
    blocks_.Reserve(lines / 64 + 1);
}

void OwnLineSet::Prepare(bool own)
{
    if (blocks_.empty() && !own)
        return;
    std::size_t needed = count_ / 64 + 1;
    if (needed > blocks_.size())
        blocks_.Extend(needed - blocks_.size());
}

void OwnLineSet::PushMarked(bool own)
{
    Prepare(own); // the only step that can fail
    // The first own line gives every earlier line its block.
    while (blocks_.size() <= count_ / 64)
        blocks_.push_back({ 0, own_ });
    if (own) {
        blocks_[count_ / 64].bits |= std::uint64_t { 1 } << (count_ % 64);
        ++own_;
    }
    ++count_;
}

} // namespace orvella
