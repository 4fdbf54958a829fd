#include "anylayout/ExpatFeeder.h"

#include "base/CommandError.h"
#include "files/FileReading.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

namespace orvella {

namespace {

// expat is told that the document is in this encoding, which it does not
// know, and ByteEncoding then maps every byte to one character.
constexpr char kByteEncodingName[] = "x-orvella-bytes";

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// expat is given the document in blocks of this size at fixed positions,
// however the caller cuts it: where expat reports a fault (and so the error
// text) depends on how its input is cut, and must not depend on the caller.
// Small blocks also keep expat's own copy of its input in the cache; a large
// document passed in one call parses about three times slower.
constexpr std::size_t kParseBlock = 4096;
// expat parses an unfinished token again from its start each time it is fed,
// so a long attribute value, comment or start tag fed in blocks of a fixed
// size would cost time in the square of its length. Once a token has stayed
// open for this many bytes, the next block is as long as the open token,
// which bounds what is parsed again by twice the token; shorter tokens keep
// the usual blocks. The sizes depend on the document alone, never on how the
// caller cuts it.
constexpr std::size_t kOpenTokenToGrow = std::size_t { 1 } << 16;
constexpr std::size_t kLargestParseBlock = std::size_t { 1 } << 30;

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

thread_local ParserMemory *tCalledParser = nullptr;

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

} // namespace

// The expat parser with what its callbacks need.
struct ExpatFeeder::Parser {
    // Marks the parser whose memory the allocations of a call into expat count against.
    class Call {
    public:
        explicit Call(Parser &parser)
            : saved_(tCalledParser)
        {
            tCalledParser = &parser.memory;
        }
        ~Call() { tCalledParser = saved_; }
        Call(const Call &) = delete;
        Call &operator=(const Call &) = delete;

    private:
        ParserMemory *saved_;
    };

    Parser(ExpatFeeder &owner, std::size_t budget)
        : feeder(owner)
    {
        memory.budget = budget;
        Call call(*this);
        expat = XML_ParserCreate_MM(kByteEncodingName, &kCountedMemory, &kNamespaceSeparator);
        if (!expat)
            RaiseOutOfMemory();
        XML_SetHashSalt(expat, HashSalt());
        XML_SetUserData(expat, this);
        XML_SetUnknownEncodingHandler(expat, ByteEncoding, nullptr);
        XML_SetElementHandler(expat, OnStartElement, OnEndElement);
        XML_SetCommentHandler(expat, OnComment);
        XML_SetProcessingInstructionHandler(expat, OnProcessingInstruction);
        XML_SetStartCdataSectionHandler(expat, OnStartCdata);
        XML_SetEntityDeclHandler(expat, OnEntityDecl);
    }
    ~Parser()
    {
        Call call(*this);
        XML_ParserFree(expat);
    }
    Parser(const Parser &) = delete;
    Parser &operator=(const Parser &) = delete;

    static Parser &Self(void *userData) { return *static_cast<Parser *>(userData); }

    // Runs a handler's work; a failure stops the parser and is raised again
    // once expat has returned, so that no exception crosses its C frames.
    template <typename Work> void Guarded(Work work)
    {
        if (failure)
            return;
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
            XML_StopParser(expat, XML_FALSE);
        }
    }

    std::uint64_t EventStart() const
    {
        return static_cast<std::uint64_t>(XML_GetCurrentByteIndex(expat)) + feeder.bomSize_;
    }
    std::uint64_t EventEnd() const { return EventStart() + static_cast<std::uint64_t>(XML_GetCurrentByteCount(expat)); }

    static void XMLCALL OnStartElement(void *self, const XML_Char *name, const XML_Char **)
    {
        Parser &p = Self(self);
        p.Guarded([&] {
            p.feeder.reported_ = p.EventEnd();
            p.feeder.events_.StartElement(name, p.feeder.reported_);
        });
    }
    static void XMLCALL OnEndElement(void *self, const XML_Char *)
    {
        Parser &p = Self(self);
        p.Guarded([&] {
            std::uint64_t start = p.EventStart();
            p.feeder.reported_ = p.EventEnd();
            p.feeder.events_.EndElement(start, p.feeder.reported_);
        });
    }
    static void XMLCALL OnComment(void *self, const XML_Char *)
    {
        Parser &p = Self(self);
        p.Guarded([&] { p.feeder.events_.Markup(p.EventStart(), p.EventEnd()); });
    }
    static void XMLCALL OnProcessingInstruction(void *self, const XML_Char *, const XML_Char *)
    {
        Parser &p = Self(self);
        p.Guarded([&] { p.feeder.events_.Markup(p.EventStart(), p.EventEnd()); });
    }
    static void XMLCALL OnStartCdata(void *self)
    {
        Parser &p = Self(self);
        p.Guarded([&] { p.feeder.events_.StartCdata(); });
    }
    // With a default handler set, expat passes a reference to an entity of
    // the document's own DTD on instead of expanding it, so no element is
    // ever found inside replacement text, which has no place in the file.
    static void XMLCALL OnEntityDecl(void *self, const XML_Char *, int isParameterEntity, const XML_Char *, int,
        const XML_Char *, const XML_Char *, const XML_Char *, const XML_Char *)
    {
        if (!isParameterEntity)
            XML_SetDefaultHandler(Self(self).expat, OnDefault);
    }
    static void XMLCALL OnDefault(void *, const XML_Char *, int) { }

    ExpatFeeder &feeder;
    XML_Parser expat = nullptr;
    ParserMemory memory;
    std::exception_ptr failure;
};

ExpatFeeder::ExpatFeeder(std::string documentName, XmlEvents &events, std::size_t memoryBudget)
    : name_(std::move(documentName))
    , events_(events)
    , parser_(std::make_unique<Parser>(*this, memoryBudget))
    , parseBlock_(kParseBlock)
{
}

ExpatFeeder::~ExpatFeeder() = default;

void ExpatFeeder::Feed(std::string_view bytes)
{
    // The first fault in the document is the one reported, however the
    // document is cut: what stands before a NUL byte is read first.
    if (bytes.empty())
        return; // an empty piece may have no bytes at all to search
    // A document in UTF-16 or UTF-32 gets the line mode's refusal, not the
    // parser's view of its byte-order mark as text before the root element.
    if (!headDone_ && StartsAsUtf16OrUtf32(head_ + std::string(bytes.substr(0, 4))))
        throw CommandError(FailureKind::NulByte, name_);
    if (const void *nul = std::memchr(bytes.data(), '\0', bytes.size())) {
        FeedText(bytes.substr(0, static_cast<std::size_t>(static_cast<const char *>(nul) - bytes.data())));
        if (headDone_)
            ParseStaged(false);
        throw CommandError(FailureKind::NulByte, name_);
    }
    FeedText(bytes);
}

void ExpatFeeder::Finish()
{
    if (!headDone_)
        StartBody(true);
    else
        Parse({}, {}, true);
}

void ExpatFeeder::ReportMarkup(bool report)
{
    XML_SetCommentHandler(parser_->expat, report ? Parser::OnComment : nullptr);
    XML_SetProcessingInstructionHandler(parser_->expat, report ? Parser::OnProcessingInstruction : nullptr);
}

std::uint64_t ExpatFeeder::ReadThrough() const
{
    return std::max(reported_, tokenStart_ + bomSize_);
}

void ExpatFeeder::FeedText(std::string_view bytes)
{
    if (!headDone_) {
        // A byte-order mark is no character of the document for the
        // parser, which would take it for text before the root element;
        // it is skipped there and passed on with everything else.
        std::size_t take = std::min(bytes.size(), kUtf8Bom.size() - head_.size());
        head_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (head_.size() < kUtf8Bom.size())
            return;
        StartBody(false);
    }
    if (!bytes.empty())
        Parse(bytes, bytes, false);
}

void ExpatFeeder::StartBody(bool final)
{
    headDone_ = true;
    bomSize_ = head_ == kUtf8Bom ? kUtf8Bom.size() : 0;
    Parse(head_, std::string_view(head_).substr(bomSize_), final);
}

// `raw` are the next bytes of the document, `forParser` the part of them the
// parser sees (all but a leading byte-order mark). They are copied straight
// into the parser's buffer, which holds its unfinished token anyway.
void ExpatFeeder::Parse(std::string_view raw, std::string_view forParser, bool final)
{
    events_.Arrived(raw);
    while (!forParser.empty()) {
        if (!block_) {
            Parser::Call call(*parser_);
            block_ = static_cast<char *>(XML_GetBuffer(parser_->expat, static_cast<int>(parseBlock_)));
            if (!block_)
                RaiseParseError();
        }
        std::size_t take = std::min(forParser.size(), parseBlock_ - staged_);
        std::memcpy(block_ + staged_, forParser.data(), take);
        staged_ += take;
        forParser.remove_prefix(take);
        if (staged_ == parseBlock_)
            ParseStaged(false);
    }
    if (final)
        ParseStaged(true);
    events_.Parsed();
}

void ExpatFeeder::ParseStaged(bool final)
{
    if (!block_ && !final)
        return;
    std::size_t size = staged_;
    XML_Status status;
    {
        Parser::Call call(*parser_);
        status = block_ ? XML_ParseBuffer(parser_->expat, static_cast<int>(size), final)
                        : XML_Parse(parser_->expat, "", 0, final);
    }
    block_ = nullptr;
    staged_ = 0;
    if (parser_->failure)
        std::rethrow_exception(parser_->failure);
    if (status != XML_STATUS_OK)
        RaiseParseError();
    parsed_ += size;
    NextBlockSize();
}

void ExpatFeeder::RaiseParseError()
{
    if (parser_->memory.exceeded)
        throw CommandError(
            Failure { .kind = FailureKind::ParserMemory, .path = name_, .limit = parser_->memory.budget });
    if (XML_GetErrorCode(parser_->expat) == XML_ERROR_NO_MEMORY)
        RaiseOutOfMemory();
    std::uint64_t line = XML_GetCurrentLineNumber(parser_->expat);
    std::uint64_t column = XML_GetCurrentColumnNumber(parser_->expat) + 1;
    if (line == 1)
        column += bomSize_;
    throw CommandError(Failure { .kind = FailureKind::NotWellFormed, .path = name_, .line = line, .column = column });
}

// The size of the next block: as long as a long token left unfinished, the
// usual size otherwise.
void ExpatFeeder::NextBlockSize()
{
    XML_Index tokenStart = XML_GetCurrentByteIndex(parser_->expat);
    if (tokenStart >= 0)
        tokenStart_ = static_cast<std::uint64_t>(tokenStart);
    std::uint64_t open = parsed_ - tokenStart_;
    parseBlock_ = open < kOpenTokenToGrow ? kParseBlock
                                          : static_cast<std::size_t>(std::min<std::uint64_t>(open, kLargestParseBlock));
}

} // namespace orvella
