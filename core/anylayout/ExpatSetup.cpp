#include "anylayout/ExpatSetup.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

namespace orvella {

thread_local ParserMemory *tCalledParser = nullptr;

namespace {

// Bytes 0x00 to 0x7F stay ASCII; 0x80 to 0xFF become the CJK ideographs
// U+4E00 to U+4E7F: one character each, and letters, so that a name written
// in UTF-8 or Shift_JIS stays a name. (ISO-8859-1 would make the UTF-8 name
// <名前> ill-formed, its bytes 0x80 to 0x9F being control characters there.)
// The map is made once: every parser asks for it.
constexpr auto kByteMap = [] {
    std::array<int, 256> map {};
    for (int byte = 0; byte < 0x80; ++byte)
        map[byte] = byte;
    for (int byte = 0x80; byte < 0x100; ++byte)
        map[byte] = 0x4E00 + (byte - 0x80);
    return map;
}();

} // namespace

int XMLCALL ByteEncoding(void *, const XML_Char *name, XML_Encoding *info)
{
    if (std::strcmp(name, kByteEncodingName) != 0)
        return XML_STATUS_ERROR;
    static_assert(sizeof info->map == sizeof kByteMap);
    std::memcpy(info->map, kByteMap.data(), sizeof info->map);
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

namespace {

struct alignas(std::max_align_t) BlockHeader {
    std::size_t size;
    ParserMemory *memory;
};

// What a block costs beyond the bytes asked for: its header and what the
// system's allocator keeps beside it. A deep nesting is made of small blocks,
// whose count would be far too low without it.
constexpr std::size_t kBlockCost = sizeof(BlockHeader) + 2 * sizeof(std::size_t);

void *CountedMalloc(std::size_t size)
{
    ParserMemory *memory = tCalledParser;
    if (!memory->Take(size + kBlockCost))
        return nullptr;
    auto *header = static_cast<BlockHeader *>(std::malloc(sizeof(BlockHeader) + size));
    if (!header) {
        memory->used -= size + kBlockCost;
        return nullptr;
    }
    header->size = size;
    header->memory = memory;
    return header + 1;
}

void *CountedRealloc(void *block, std::size_t size)
{
    if (!block)
        return CountedMalloc(size);
    BlockHeader *header = static_cast<BlockHeader *>(block) - 1;
    ParserMemory *memory = header->memory;
    std::size_t old = header->size;
    // A block that grows may be moved: for a moment both copies are held.
    if (!memory->Take(size))
        return nullptr;
    auto *grown = static_cast<BlockHeader *>(std::realloc(header, sizeof(BlockHeader) + size));
    if (!grown) {
        memory->used -= size;
        return nullptr;
    }
    memory->used -= old;
    grown->size = size;
    return grown + 1;
}

void CountedFree(void *block)
{
    if (!block)
        return;
    BlockHeader *header = static_cast<BlockHeader *>(block) - 1;
    header->memory->used -= header->size + kBlockCost;
    std::free(header);
}

} // namespace

const XML_Memory_Handling_Suite kCountedMemory = { CountedMalloc, CountedRealloc, CountedFree };

// The salt of expat's hash tables, which keeps a document from choosing
// names that all fall in one bucket: drawn once for the process, since
// drawing one for every parser (expat's default) asks the system for
// random bytes for every document and every KMZ entry looked at. A
// document still never learns it. Zero, when no random source answers,
// leaves expat to draw a salt for each parser itself.
unsigned long HashSalt()
{
    static const unsigned long salt = [] {
        try {
            std::random_device source;
            std::uint64_t drawn = (std::uint64_t { source() } << 32) ^ source();
            return static_cast<unsigned long>(drawn); // as wide as expat takes it
        } catch (...) {
            return 0ul;
        }
    }();
    return salt;
}

} // namespace orvella
