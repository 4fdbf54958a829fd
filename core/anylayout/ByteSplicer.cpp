#include "anylayout/ByteSplicer.h"

#include <cstring>

namespace orvella {

namespace {

// Output is handed to the sink in blocks of about this size.
constexpr std::size_t kSinkBlock = std::size_t { 1 } << 20;

} // namespace

void UnwrittenBytes::Arrived(std::string_view piece)
{
    piece_ = piece;
    pieceStart_ = arrived_;
    arrived_ += piece.size();
}

void UnwrittenBytes::Keep(std::uint64_t position)
{
    if (position >= held_.End()) {
        held_.Reset(position);
        held_.Append(piece_.substr(static_cast<std::size_t>(position - pieceStart_)));
    } else {
        held_.DropTo(position);
        held_.Append(piece_);
    }
    piece_ = {};
    pieceStart_ = arrived_;
}

std::string_view UnwrittenBytes::View(std::uint64_t start, std::uint64_t end)
{
    if (start >= pieceStart_)
        return FromPiece(start, end);
    if (end <= held_.End())
        return held_.View(start, end, joined_);
    std::string_view held = held_.View(start, held_.End(), joined_);
    if (held.data() != joined_.data())
        joined_.assign(held);
    joined_.append(piece_.substr(0, static_cast<std::size_t>(end - pieceStart_)));
    return joined_;
}

ByteSplicer::ByteSplicer(UnwrittenBytes &bytes, Sink sink, std::uint64_t from, std::size_t firstBlock)
    : bytes_(bytes)
    , sink_(std::move(sink))
    , writtenTo_(from)
    , firstBlock_(std::min(firstBlock, kSinkBlock))
{
}

ByteSplicer::~ByteSplicer() = default;

void ByteSplicer::CopyTo(std::uint64_t end)
{
    if (writtenTo_ >= end)
        return;
    bytes_.Copy(writtenTo_, end, [&](std::string_view run) { Append(run.data(), run.size()); });
    writtenTo_ = end;
}

void ByteSplicer::Send()
{
    if (outUsed_ == 0)
        return;
    sink_(std::string_view(out_.get(), outUsed_));
    outUsed_ = 0;
}

// Makes room for `size` more output bytes: the block grows up to kSinkBlock,
// then goes to the sink when it is full.
void ByteSplicer::Reserve(std::size_t size)
{
    if (size <= outCapacity_ - outUsed_)
        return;
    if (outCapacity_ < kSinkBlock) {
        std::size_t capacity = std::max<std::size_t>({ outCapacity_, firstBlock_, 4096 });
        while (capacity < outUsed_ + size && capacity < kSinkBlock)
            capacity *= 2;
        capacity = std::min(capacity, kSinkBlock);
        auto grown = std::make_unique_for_overwrite<char[]>(capacity);
        if (outUsed_ > 0)
            std::memcpy(grown.get(), out_.get(), outUsed_);
        out_ = std::move(grown);
        outCapacity_ = capacity;
        if (size <= outCapacity_ - outUsed_)
            return;
    }
    Send();
}

void ByteSplicer::Append(const char *bytes, std::size_t size)
{
    if (size > kSinkBlock / 2) {
        Send();
        sink_(std::string_view(bytes, size)); // a long run goes out as it stands
        return;
    }
    Reserve(size);
    char *to = out_.get() + outUsed_;
    // Most runs between two replacements are a comma or an altitude and a
    // blank: a plain loop copies them faster than a call would.
    if (size <= 16) {
        for (std::size_t k = 0; k < size; ++k)
            to[k] = bytes[k];
    } else {
        std::memcpy(to, bytes, size);
    }
    outUsed_ += size;
}

} // namespace orvella
