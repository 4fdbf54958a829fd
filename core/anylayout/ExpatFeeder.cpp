#include "anylayout/ExpatFeeder.h"

#include "anylayout/ExpatSetup.h"
#include "anylayout/PlainRuns.h"
#include "base/CommandError.h"
#include "files/FileReading.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace orvella {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// expat is given the document in blocks of this size at fixed positions,
// however the caller cuts it: where expat reports a fault (and so the error
// text) depends on how its input is cut, and must not depend on the caller.
// Small blocks also keep expat's own copy of its input in the cache; a large
// document passed in one call parses about three times slower. Where a run of
// plain bytes begins that may be skipped, the block ends early, at a place
// the document alone decides.
constexpr std::size_t kParseBlock = 4096;
// A run of plain bytes this long is worth asking the parser whether it stands
// in an element's text: a shorter one costs expat less than the question.
constexpr std::size_t kSkippableRun = 64;
// Runs skipped that the parser's events have not passed yet: past this many
// (a block grown for a long token, full of short lines ending in CR), the
// rest of the block is given to the parser whole, and memory stays flat.
constexpr std::size_t kMostSkippedAhead = 1024;
// expat parses an unfinished token again from its start each time it is fed,
// so a long attribute value, comment or start tag fed in blocks of a fixed
// size would cost time in the square of its length. Once a token has stayed
// open for this many bytes, the next block is as long as the open token,
// which bounds what is parsed again by twice the token; shorter tokens keep
// the usual blocks. The sizes depend on the document alone, never on how the
// caller cuts it.
constexpr std::size_t kOpenTokenToGrow = std::size_t { 1 } << 16;
constexpr std::size_t kLargestParseBlock = std::size_t { 1 } << 30;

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
        return feeder.DocumentPosition(static_cast<std::uint64_t>(XML_GetCurrentByteIndex(expat)));
    }
    std::uint64_t EventEnd() const { return EventStart() + static_cast<std::uint64_t>(XML_GetCurrentByteCount(expat)); }

    static void XMLCALL OnStartElement(void *self, const XML_Char *name, const XML_Char **)
    {
        Parser &p = Self(self);
        ++p.feeder.depth_;
        p.feeder.inCdata_ = false;
        p.Guarded([&] {
            p.feeder.reported_ = p.EventEnd();
            p.feeder.events_.StartElement(name, p.feeder.reported_);
        });
    }
    static void XMLCALL OnEndElement(void *self, const XML_Char *)
    {
        Parser &p = Self(self);
        --p.feeder.depth_;
        p.feeder.inCdata_ = false;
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
        p.feeder.inCdata_ = true;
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
    return std::max({ reported_, tokenStartAt_, skippedTo_ });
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
    fedAt_ = bomSize_;
    tokenStartAt_ = bomSize_;
    Parse(head_, std::string_view(head_).substr(bomSize_), final);
}

// `raw` are the next bytes of the document, `forParser` the part of them the
// parser sees (all but a leading byte-order mark). They are copied straight
// into the parser's buffer, which holds its unfinished token anyway.
void ExpatFeeder::Parse(std::string_view raw, std::string_view forParser, bool final)
{
    events_.Arrived(raw);
    while (!forParser.empty()) {
        if (skipping_) {
            std::size_t skipped = Skip(forParser);
            forParser.remove_prefix(skipped);
            if (forParser.empty())
                break; // the run may go on in the next piece
            EndSkip();
        }
        std::size_t staged = StageWatchingRuns(forParser);
        fedAt_ += staged;
        forParser.remove_prefix(staged);
    }
    if (final) {
        if (skipping_)
            EndSkip();
        ParseStaged(true);
    }
    events_.Parsed();
}

// Copies `bytes` into the parser's blocks, parsing each block filled.
void ExpatFeeder::Stage(std::string_view bytes)
{
    // A line break the parser sees starts a line that no byte skipped is on.
    if ((skipped_.lineSkipped != 0 || skipped_.lineStart != kNoLineStart) && HasLineBreak(bytes)) {
        skipped_.lineSkipped = 0;
        skipped_.lineStart = kNoLineStart;
    }
    while (!bytes.empty()) {
        if (!block_) {
            Parser::Call call(*parser_);
            block_ = static_cast<char *>(XML_GetBuffer(parser_->expat, static_cast<int>(parseBlock_)));
            if (!block_)
                RaiseParseError();
        }
        std::size_t take = std::min(bytes.size(), parseBlock_ - staged_);
        std::memcpy(block_ + staged_, bytes.data(), take);
        staged_ += take;
        bytes.remove_prefix(take);
        if (staged_ == parseBlock_)
            ParseStaged(false);
    }
}

// Stages `bytes` up to where a run of plain bytes grows long enough to be
// skipped, if it does; the parser has then read up to there, and skipping
// begins if it stands in an element's text. Returns the bytes staged.
std::size_t ExpatFeeder::StageWatchingRuns(std::string_view bytes)
{
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t plain = PlainPrefix(bytes.substr(at));
        std::size_t cut = bytes.size() + 1;
        if (!runTried_ && plainRun_ + plain >= kSkippableRun) {
            // The parser's last byte before the skip must be no CR: it
            // would wait to see whether a line feed follows. A run that
            // reached its length on a CR (in an earlier piece, too) is cut
            // after the first byte that is none.
            cut = at + std::max<std::size_t>(1, kSkippableRun - std::min(kSkippableRun, plainRun_));
            while (cut <= at + plain && bytes[cut - 1] == '\r')
                ++cut;
        }
        if (cut > at + plain) {
            at += plain;
            plainRun_ += plain;
            if (at < bytes.size()) {
                ++at; // a byte that is not plain ends the run
                plainRun_ = 0;
                runTried_ = false;
            }
            continue;
        }
        plainRun_ += cut - at;
        at = cut;
        Stage(bytes.substr(0, at));
        ParseStaged(false);
        skipping_ = MaySkip();
        runTried_ = !skipping_;
        return at;
    }
    Stage(bytes);
    return bytes.size();
}

// Whether the parser, having read all it was given, stands in an element's
// text, where plain bytes are text whatever they are.
bool ExpatFeeder::MaySkip() const
{
    return depth_ > 0 && !inCdata_ && staged_ == 0 && tokenStart_ == parsed_ && !parser_->failure
        && ahead_.size() < kMostSkippedAhead;
}

// Skips the plain bytes `bytes` starts with, but for the last, which waits
// to be staged when the run ends; returns how many there were.
std::size_t ExpatFeeder::Skip(std::string_view bytes)
{
    std::size_t plain = PlainPrefix(bytes);
    if (plain == 0)
        return 0;
    auto count = [this](std::string_view skipped, std::uint64_t at) {
        RunBreaks breaks = CountLineBreaks(skipped, skippedCr_);
        run_.bytes += skipped.size();
        run_.lineBreaks += breaks.count;
        if (breaks.lastEnd > 0)
            run_.lineStart = at + breaks.lastEnd;
    };
    if (heldLast_)
        count(std::string_view(&lastByte_, 1), fedAt_ - 1);
    count(bytes.substr(0, plain - 1), fedAt_);
    lastByte_ = bytes[plain - 1];
    heldLast_ = true;
    fedAt_ += plain;
    skippedTo_ = fedAt_ - 1;
    return plain;
}

// Ends a run of plain bytes skipped: the parser reads its last byte right
// after the last it read before the run, and is told nothing between.
void ExpatFeeder::EndSkip()
{
    skipping_ = false;
    runTried_ = true; // until a byte that is not plain
    if (!heldLast_)
        return;
    heldLast_ = false;
    // A CR skipped and the line feed after it are one line break, which the
    // parser counts at the line feed it reads.
    if (skippedCr_ && lastByte_ == '\n')
        --run_.lineBreaks;
    skippedCr_ = false;
    if (run_.bytes > 0) {
        skipped_.bytes += run_.bytes;
        skipped_.lineBreaks += run_.lineBreaks;
        if (run_.lineBreaks > 0)
            skipped_.lineStart = run_.lineStart;
        else
            skipped_.lineSkipped += run_.bytes;
        skipped_.parserAt = parsed_ + staged_;
        ahead_.push_back(skipped_);
    }
    run_ = {};
    Stage(std::string_view(&lastByte_, 1));
}

// The runs skipped before `parserAt`, a position in the parser's bytes at or
// after any asked for before.
const ExpatFeeder::Skipped &ExpatFeeder::SkippedThrough(std::uint64_t parserAt)
{
    while (!ahead_.empty() && ahead_.front().parserAt <= parserAt) {
        through_ = ahead_.front();
        ahead_.pop_front();
    }
    return through_;
}

std::uint64_t ExpatFeeder::DocumentPosition(std::uint64_t parserAt)
{
    return parserAt + bomSize_ + SkippedThrough(parserAt).bytes;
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
    std::uint64_t column = XML_GetCurrentColumnNumber(parser_->expat);
    if (XML_Index at = XML_GetCurrentByteIndex(parser_->expat); at >= 0) {
        auto parserAt = static_cast<std::uint64_t>(at);
        const Skipped &skipped = SkippedThrough(parserAt);
        line += skipped.lineBreaks;
        // The last run skipped before the fault counts in its column when
        // no line break the parser saw stands between them.
        if (skipped.bytes > 0 && skipped.parserAt + column >= parserAt) {
            column = skipped.lineStart != kNoLineStart ? parserAt + bomSize_ + skipped.bytes - skipped.lineStart
                                                       : column + skipped.lineSkipped;
        }
    }
    ++column;
    if (line == 1)
        column += bomSize_;
    throw CommandError(Failure { .kind = FailureKind::NotWellFormed, .path = name_, .line = line, .column = column });
}

// The size of the next block: as long as a long token left unfinished, the
// usual size otherwise.
void ExpatFeeder::NextBlockSize()
{
    XML_Index tokenStart = XML_GetCurrentByteIndex(parser_->expat);
    if (tokenStart >= 0) {
        tokenStart_ = static_cast<std::uint64_t>(tokenStart);
        tokenStartAt_ = DocumentPosition(tokenStart_);
    }
    std::uint64_t open = parsed_ - tokenStart_;
    parseBlock_ = open < kOpenTokenToGrow ? kParseBlock
                                          : static_cast<std::size_t>(std::min<std::uint64_t>(open, kLargestParseBlock));
}

} // namespace orvella
