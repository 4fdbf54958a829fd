// Feeding expat: the document's bytes go to the parser in blocks at fixed
// positions, whatever pieces the caller cuts it into, and the parser's events
// come back with the document's byte positions. Each byte is one character,
// so every ASCII-compatible encoding passes unchanged; a leading byte-order
// mark is kept from the parser and counted in the positions. A token the
// parser has not finished is fed in growing blocks, so that its time grows
// with its length, not with its square, and the parser's own memory is held
// to a budget instead of growing with a token, the depth or the namespaces.
// Inside an element, a long run of plain text (no markup, no reference, no
// byte outside printable ASCII but tabs and line breaks) is passed to the
// parser as its first and last byte only: the parser would only check it
// byte by byte and find it good, and it is most of a KML file. The
// positions, lines and columns the parser reports are counted back to the
// document's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace orvella {

/// The memory the parser may take by default: with the rest of a run it keeps
/// the whole under 64 MiB.
inline constexpr std::size_t kParserMemoryBudget = std::size_t { 56 } << 20;

/// What separates a namespace name from the local name in the names the
/// parser reports: no name holds a blank, so a namespace name ends at the last one.
inline constexpr char kNamespaceSeparator = ' ';

/// What the parser reports, with positions counted in the document's bytes.
class XmlEvents {
public:
    /// The document's next bytes, before the parser reads them; they stay
    /// valid until Parsed().
    virtual void Arrived(std::string_view bytes) = 0;
    /// A start tag (or an empty-element tag) ending at `end`; `name` is the
    /// namespace name, kNamespaceSeparator and the local name, or the local
    /// name alone in no namespace.
    virtual void StartElement(std::string_view name, std::uint64_t end) = 0;
    /// An end tag from `start` to `end`; an empty-element tag's end has no bytes.
    virtual void EndElement(std::uint64_t start, std::uint64_t end) = 0;
    /// A comment or processing instruction from `start` to `end`.
    virtual void Markup(std::uint64_t start, std::uint64_t end) = 0;
    virtual void StartCdata() = 0;
    /// The parser has read what it can of the bytes that arrived.
    virtual void Parsed() = 0;

protected:
    ~XmlEvents() = default;
};

/// The parser for one document. An exception thrown by `events` stops it and
/// leaves Feed or Finish.
class ExpatFeeder {
public:
    /// `documentName` names the document in the error texts; the parser's
    /// allocations beyond `memoryBudget` bytes end the run.
    ExpatFeeder(std::string documentName, XmlEvents &events, std::size_t memoryBudget = kParserMemoryBudget);
    ~ExpatFeeder();
    ExpatFeeder(const ExpatFeeder &) = delete;
    ExpatFeeder &operator=(const ExpatFeeder &) = delete;

    /// Takes the next bytes. Throws CommandError with the NUL text (after
    /// whatever fault comes before the NUL byte), the not-well-formed text,
    /// the parser memory text, or what `events` threw.
    void Feed(std::string_view bytes);
    /// Ends the document; throws as Feed does.
    void Finish();
    /// Whether comments and processing instructions are reported from here
    /// on (at first they are). The parser copies the text of each one it
    /// reports, which a long comment nobody needs would double.
    void ReportMarkup(bool report);
    /// Where the document is read through: the end of the last element event,
    /// or the start of the token the parser has not finished, when text or a
    /// comment has been read past the last element.
    std::uint64_t ReadThrough() const;

private:
    struct Parser;
    // Bytes of plain text kept from the parser, counted up to here: where
    // they would have stood in its bytes, and what they held.
    struct Skipped {
        std::uint64_t parserAt = 0; // they stood before this byte of the parser's
        std::uint64_t bytes = 0; // all the bytes skipped so far
        std::uint64_t lineBreaks = 0; // all the line breaks among them, CR LF as one
        std::uint64_t lineSkipped = 0; // those on the line they end on, after the last line break
        std::uint64_t lineStart = kNoLineStart; // that line's start, when it lies in bytes skipped
    };
    static constexpr std::uint64_t kNoLineStart = ~std::uint64_t { 0 };

    void FeedText(std::string_view bytes);
    void StartBody(bool final);
    void Parse(std::string_view raw, std::string_view forParser, bool final);
    void Stage(std::string_view bytes);
    std::size_t StageWatchingRuns(std::string_view bytes);
    std::size_t Skip(std::string_view bytes);
    void EndSkip();
    bool MaySkip() const;
    void ParseStaged(bool final);
    [[noreturn]] void RaiseParseError();
    void NextBlockSize();
    std::uint64_t DocumentPosition(std::uint64_t parserAt);
    const Skipped &SkippedThrough(std::uint64_t parserAt);

    std::string name_;
    XmlEvents &events_;
    std::unique_ptr<Parser> parser_;

    std::string head_; // the first bytes, until they show whether a byte-order mark starts the document
    bool headDone_ = false;
    std::uint64_t bomSize_ = 0;

    char *block_ = nullptr; // the parser's buffer for its next block, once asked for
    std::size_t staged_ = 0; // bytes in block_
    std::size_t parseBlock_; // the size of the next block
    std::uint64_t parsed_ = 0; // bytes given to the parser
    std::uint64_t tokenStart_ = 0; // where the parser's unfinished token starts, in the parser's bytes
    std::uint64_t reported_ = 0; // the end of the last element event
    std::uint64_t tokenStartAt_ = 0; // tokenStart_ in the document's bytes
    // Text skipped is read through up to the last byte of its run so far,
    // even while the bytes after the run wait in a block not yet parsed.
    std::uint64_t skippedTo_ = 0;

    unsigned long depth_ = 0; // elements open
    bool inCdata_ = false; // since the last CDATA section began, no element event
    std::uint64_t fedAt_ = 0; // the document's position of the next byte for the parser
    std::size_t plainRun_ = 0; // plain bytes at the end of those staged
    bool runTried_ = false; // the run of plain bytes staged was no text to skip
    bool skipping_ = false; // in a run of plain text, all of it skipped but its last byte
    bool heldLast_ = false; // the last byte of the run so far, staged when the run ends
    char lastByte_ = 0;
    bool skippedCr_ = false; // the last byte skipped in the run is a CR
    Skipped run_; // the bytes skipped in the run: bytes, lineBreaks, lineStart (its last line's)
    Skipped skipped_; // through the last run ended
    Skipped through_; // the last runs ended before what the parser still reports
    std::deque<Skipped> ahead_; // runs ended after through_, in order
};

} // namespace orvella
