// What every expat parser of the any-layout mode is made with: the encoding
// that gives each byte one character, the memory functions that count the
// parser's allocations against its budget, and the salt of its hash tables.
#pragma once

#include <expat.h>

#include <cstddef>

namespace orvella {

// expat is told that the document is in this encoding, which it does not
// know, and ByteEncoding then maps every byte to one character.
inline constexpr char kByteEncodingName[] = "x-orvella-bytes";

/// expat's handler for an unknown encoding: answers kByteEncodingName only.
int XMLCALL ByteEncoding(void *, const XML_Char *name, XML_Encoding *info);

// The parser's allocations, counted against its budget. expat's memory
// functions get no context, so each block carries the count it belongs to,
// and a new block takes the count of the parser being called on this thread.
struct ParserMemory {
    std::size_t used = 0;
    std::size_t budget = 0;
    bool exceeded = false;

    // Takes `size` more bytes if the budget has room for them.
    bool Take(std::size_t size)
    {
        if (size > budget - used) {
            exceeded = true;
            return false;
        }
        used += size;
        return true;
    }
};

/// The budget the allocations of the current call into expat on this thread
/// count against; set around every call (and the parser's creation and end).
extern thread_local ParserMemory *tCalledParser;

/// expat's memory functions, counting against tCalledParser's budget.
extern const XML_Memory_Handling_Suite kCountedMemory;

/// The salt for every parser of the process; 0 leaves expat to draw its own.
unsigned long HashSalt();

} // namespace orvella
