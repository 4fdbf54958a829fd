#include "MessageCatalogue.h"

#include <cstring>

namespace orvella::cli {

namespace {

constexpr std::uint32_t kMagic = 0x950412de;
constexpr std::uint32_t kSwappedMagic = 0xde120495;
constexpr std::uint32_t kHeaderSize = 28; // magic, revision, count, two tables, hash size and offset
constexpr std::uint32_t kEntrySize = 8; // length, then offset

} // namespace

MessageCatalogue::MessageCatalogue(std::string_view bytes)
    : bytes_(bytes)
{
    if (bytes.size() < kHeaderSize)
        return;
    std::uint32_t magic = Word(0);
    if (magic != kMagic && magic != kSwappedMagic)
        return;
    swapped_ = magic == kSwappedMagic;
    // Revision 0 is the format; newer minor revisions only add tables.
    if (Word(4) >> 16 != 0)
        return;
    std::uint32_t count = Word(8);
    originals_ = Word(12);
    translations_ = Word(16);
    // Every entry is checked once here, so that a lookup trusts them.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!EntryFits(originals_, i) || !EntryFits(translations_, i))
            return;
    }
    count_ = count;
}

std::uint32_t MessageCatalogue::Word(std::uint32_t offset) const
{
    std::uint32_t word;
    std::memcpy(&word, bytes_.data() + offset, sizeof word);
    return swapped_ ? __builtin_bswap32(word) : word;
}

bool MessageCatalogue::EntryFits(std::uint32_t table, std::uint32_t index) const
{
    std::uint64_t at = table + std::uint64_t { index } * kEntrySize;
    if (at + kEntrySize > bytes_.size())
        return false;
    std::uint64_t length = Word(static_cast<std::uint32_t>(at));
    std::uint64_t start = Word(static_cast<std::uint32_t>(at + 4));
    // The text is followed by a NUL, which lets Find return it as a C string.
    return start + length < bytes_.size() && bytes_[start + length] == '\0';
}

std::string_view MessageCatalogue::Entry(std::uint32_t table, std::uint32_t index) const
{
    std::uint32_t at = table + index * kEntrySize;
    return bytes_.substr(Word(at + 4), Word(at));
}

std::string_view MessageCatalogue::Original(std::uint32_t index) const
{
    return Entry(originals_, index);
}

const char *MessageCatalogue::Find(std::string_view msgid) const
{
    // msgfmt sorts the originals by their bytes.
    std::uint32_t low = 0;
    std::uint32_t high = count_;
    while (low < high) {
        std::uint32_t middle = low + (high - low) / 2;
        int order = Original(middle).compare(msgid);
        if (order == 0)
            return Entry(translations_, middle).data();
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return nullptr;
}

} // namespace orvella::cli
