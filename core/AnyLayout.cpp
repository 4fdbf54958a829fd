#include "AnyLayout.h"

#include "CommandError.h"
#include "CoordinateText.h"
#include "ExtendedFloat.h"
#include "HeldBytes.h"
#include "KmlTargets.h"
#include "LineBreaks.h"
#include "UnitCmdRsp.h"

#include <emmintrin.h>
#include <expat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <exception>
#include <optional>
#include <vector>

namespace orvella {

namespace {

// expat is told that the document is in this encoding, which it does not
// know, and ByteEncoding then maps every byte to one character.
constexpr char kByteEncodingName[] = "x-orvella-bytes";
constexpr XML_Char kNamespaceSeparator = ' '; // no name holds a blank; a namespace name ends at the last one

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

constexpr std::string_view kKmlNamespaces[] = {
    "http://www.opengis.net/kml/2.2",
    "http://earth.google.com/kml/2.0",
    "http://earth.google.com/kml/2.1",
    "http://earth.google.com/kml/2.2",
};
constexpr std::string_view kGxNamespace = "http://www.google.com/kml/ext/2.2";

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
// A target's text is read in pieces of this size.
constexpr std::size_t kTargetPiece = std::size_t { 1 } << 20;
// Output is handed to the sink in blocks of about this size.
constexpr std::size_t kSinkBlock = std::size_t { 1 } << 20;

// Bytes 0x00 to 0x7F stay ASCII; 0x80 to 0xFF become the CJK ideographs
// U+4E00 to U+4E7F: one character each, and letters, so that a name written
// in UTF-8 or Shift_JIS stays a name. (ISO-8859-1 would make the UTF-8 name
// <名前> ill-formed, its bytes 0x80 to 0x9F being control characters there.)
int XMLCALL ByteEncoding(void *, const XML_Char *name, XML_Encoding *info)
{
    if (std::strcmp(name, kByteEncodingName) != 0)
        return XML_STATUS_ERROR;
    for (int byte = 0; byte < 0x80; ++byte)
        info->map[byte] = byte;
    for (int byte = 0x80; byte < 0x100; ++byte)
        info->map[byte] = 0x4E00 + (byte - 0x80);
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

// `name` as expat gives it: "namespace local" or, in no namespace, "local".
KmlTarget TargetOf(std::string_view name)
{
    std::size_t separator = name.rfind(kNamespaceSeparator);
    std::string_view local = separator == name.npos ? name : name.substr(separator + 1);
    KmlTarget target = KmlTargetOfLocalName(local);
    if (target == KmlTarget::None)
        return target;
    if (target == KmlTarget::Coord)
        return separator != name.npos && name.substr(0, separator) == kGxNamespace ? target : KmlTarget::None;
    if (separator == name.npos)
        return target;
    std::string_view space = name.substr(0, separator);
    for (std::string_view kml : kKmlNamespaces) {
        if (space == kml)
            return target;
    }
    return KmlTarget::None;
}

// The bounds of `text` without the XML whitespace at either end.
void Strip(std::string_view text, std::size_t &begin, std::size_t &end)
{
    begin = 0;
    end = text.size();
    while (begin < end && IsXmlSpace(text[begin]))
        ++begin;
    while (end > begin && IsXmlSpace(text[end - 1]))
        --end;
}

// Finds the whitespace bytes and commas of a text, sixteen bytes at a time,
// for a scan that moves forward through it. In well-formed content every
// byte below 0x21 is whitespace, so "at most 0x20" stands for whitespace.
class SeparatorScanner {
public:
    explicit SeparatorScanner(std::string_view text)
        : text_(text)
    {
    }

    /// The position of the first whitespace byte or comma at or after `i`,
    /// or the size of the text.
    std::size_t Next(std::size_t i)
    {
        std::size_t n = text_.size();
        while (i < n) {
            std::size_t block = i & ~std::size_t { 15 };
            if (block != block_) {
                block_ = block;
                mask_ = MaskAt(block);
            }
            unsigned mask = mask_ & (~0u << (i - block));
            if (mask != 0)
                return block + static_cast<std::size_t>(__builtin_ctz(mask));
            i = block + 16;
        }
        return n;
    }

private:
    unsigned MaskAt(std::size_t block) const
    {
        const char *p = text_.data() + block;
        if (block + 16 > text_.size()) {
            unsigned mask = 0;
            for (std::size_t k = 0; block + k < text_.size(); ++k) {
                if (static_cast<unsigned char>(p[k]) <= 0x20 || p[k] == ',')
                    mask |= 1u << k;
            }
            return mask;
        }
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i space = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x20)), bytes);
        __m128i comma = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(','));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(space, comma)));
    }

    std::string_view text_;
    std::size_t block_ = ~std::size_t { 0 };
    unsigned mask_ = 0;
};

[[noreturn]] void RaiseOverflow()
{
    throw CommandError(FailureKind::Overflow);
}

} // namespace

class AnyLayoutShifter::Impl {
public:
    Impl(std::string documentName, ShiftAmount north, ShiftAmount east, Sink sink, MovedAt movedAt)
        : name_(std::move(documentName))
        , north_(north)
        , east_(east)
        , sink_(std::move(sink))
        , movedAt_(std::move(movedAt))
        , rewriting_(static_cast<bool>(sink_))
    {
        parser_ = XML_ParserCreateNS(kByteEncodingName, kNamespaceSeparator);
        if (!parser_)
            RaiseOutOfMemory();
        XML_SetUserData(parser_, this);
        XML_SetUnknownEncodingHandler(parser_, ByteEncoding, nullptr);
        XML_SetElementHandler(parser_, OnStartElement, OnEndElement);
        XML_SetCommentHandler(parser_, OnComment);
        XML_SetProcessingInstructionHandler(parser_, OnProcessingInstruction);
        XML_SetStartCdataSectionHandler(parser_, OnStartCdata);
        XML_SetEntityDeclHandler(parser_, OnEntityDecl);
    }
    ~Impl() { XML_ParserFree(parser_); }
    Impl(const Impl &) = delete;
    Impl &operator=(const Impl &) = delete;

    void Feed(std::string_view bytes)
    {
        // The first fault in the document is the one reported, however the
        // document is cut: what stands before a NUL byte is read first.
        if (bytes.empty())
            return; // an empty piece may have no bytes at all to search
        if (const void *nul = std::memchr(bytes.data(), '\0', bytes.size())) {
            FeedText(bytes.substr(0, static_cast<std::size_t>(static_cast<const char *>(nul) - bytes.data())));
            if (headDone_)
                ParseBlock(staged_, false);
            throw CommandError(FailureKind::NulByte, name_);
        }
        FeedText(bytes);
    }

    void FeedText(std::string_view bytes)
    {
        if (!headDone_) {
            // A byte-order mark is no character of the document for the
            // parser, which would take it for text before the root element;
            // it is skipped there and written out with everything else.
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

    ShiftCounts Finish()
    {
        if (!headDone_)
            StartBody(true);
        else
            Parse({}, {}, true);
        // A document without any latitude that fixes the offsets is moved as if at latitude 0.
        if (rewriting_ && !offsets_ && nextReplacement_ < replacements_.size())
            offsets_ = ComputeOffsets(0.0L, north_, east_);
        Flush(fed_);
        SendOutput();
        return counts_;
    }

    ShiftCounts Counts() const { return counts_; }
    std::uint64_t Settled() const { return inTarget_ ? contentStart_ : ReadThrough(); }

private:
    struct Replacement {
        std::uint64_t start;
        std::uint64_t end;
        long double value;
        bool latitude;
    };
    struct Span {
        std::uint64_t start;
        std::uint64_t end;
    };

    static Impl &Self(void *userData) { return *static_cast<Impl *>(userData); }

    // Runs a handler's work; a failure stops the parser and is raised again
    // once expat has returned, so that no exception crosses its C frames.
    template <typename Work> void Guarded(Work work)
    {
        if (failure_)
            return;
        try {
            work();
        } catch (...) {
            failure_ = std::current_exception();
            XML_StopParser(parser_, XML_FALSE);
        }
    }

    static void XMLCALL OnStartElement(void *self, const XML_Char *name, const XML_Char **)
    {
        Self(self).Guarded([&] { Self(self).StartElement(name); });
    }
    static void XMLCALL OnEndElement(void *self, const XML_Char *)
    {
        Self(self).Guarded([&] { Self(self).EndElement(); });
    }
    static void XMLCALL OnComment(void *self, const XML_Char *)
    {
        Self(self).Guarded([&] { Self(self).MarkupInContent(); });
    }
    static void XMLCALL OnProcessingInstruction(void *self, const XML_Char *, const XML_Char *)
    {
        Self(self).Guarded([&] { Self(self).MarkupInContent(); });
    }
    static void XMLCALL OnStartCdata(void *self)
    {
        if (Self(self).inTarget_)
            Self(self).tainted_ = true;
    }
    // With a default handler set, expat passes a reference to an entity of
    // the document's own DTD on instead of expanding it, so no element is
    // ever found inside replacement text, which has no place in the file.
    static void XMLCALL OnEntityDecl(void *self, const XML_Char *, int isParameterEntity, const XML_Char *, int,
        const XML_Char *, const XML_Char *, const XML_Char *, const XML_Char *)
    {
        if (!isParameterEntity)
            XML_SetDefaultHandler(Self(self).parser_, OnDefault);
    }
    static void XMLCALL OnDefault(void *, const XML_Char *, int) { }

    std::uint64_t EventStart() const { return static_cast<std::uint64_t>(XML_GetCurrentByteIndex(parser_)) + bomSize_; }
    std::uint64_t EventEnd() const
    {
        return EventStart() + static_cast<std::uint64_t>(XML_GetCurrentByteCount(parser_));
    }

    void StartBody(bool final)
    {
        headDone_ = true;
        bomSize_ = head_ == kUtf8Bom ? kUtf8Bom.size() : 0;
        Parse(head_, std::string_view(head_).substr(bomSize_), final);
    }

    // `raw` are the next bytes of the document, `forParser` the part of them
    // the parser sees (all but a leading byte-order mark).
    void Parse(std::string_view raw, std::string_view forParser, bool final)
    {
        chunk_ = raw;
        chunkStart_ = fed_;
        fed_ += raw.size();
        if (!staged_.empty()) {
            std::size_t take = std::min(forParser.size(), parseBlock_ - staged_.size());
            staged_.append(forParser.substr(0, take));
            forParser.remove_prefix(take);
            if (staged_.size() == parseBlock_) {
                ParseBlock(staged_, false);
                staged_.clear();
            }
        }
        while (staged_.empty() && forParser.size() >= parseBlock_) {
            std::size_t block = parseBlock_;
            ParseBlock(forParser.substr(0, block), false);
            forParser.remove_prefix(block);
        }
        staged_.append(forParser);
        if (final) {
            ParseBlock(staged_, true);
            staged_.clear();
        }

        // Everything the parser has read through is settled, except an open
        // target, and what follows a replacement that waits for the offsets.
        std::uint64_t limit = ReadThrough();
        if (inTarget_)
            limit = std::min(limit, contentStart_);
        if (!offsets_ && nextReplacement_ < replacements_.size())
            limit = std::min(limit, replacements_[nextReplacement_].start);
        Flush(std::max(limit, writtenTo_));
        KeepUnwritten();
        SendOutput();
    }

    void ParseBlock(std::string_view block, bool final)
    {
        XML_Status status = XML_Parse(parser_, block.data(), static_cast<int>(block.size()), final);
        if (failure_)
            std::rethrow_exception(failure_);
        if (status == XML_STATUS_OK) {
            parsed_ += block.size();
            NextBlockSize();
            return;
        }
        if (XML_GetErrorCode(parser_) == XML_ERROR_NO_MEMORY)
            RaiseOutOfMemory();
        std::uint64_t line = XML_GetCurrentLineNumber(parser_);
        std::uint64_t column = XML_GetCurrentColumnNumber(parser_) + 1;
        if (line == 1)
            column += bomSize_;
        throw CommandError(
            Failure { .kind = FailureKind::NotWellFormed, .path = name_, .line = line, .column = column });
    }

    // The size of the next block: as long as a long token left unfinished,
    // the usual size otherwise.
    void NextBlockSize()
    {
        XML_Index tokenStart = XML_GetCurrentByteIndex(parser_);
        if (tokenStart >= 0)
            tokenStart_ = static_cast<std::uint64_t>(tokenStart);
        std::uint64_t open = parsed_ - tokenStart_;
        parseBlock_ = open < kOpenTokenToGrow
            ? kParseBlock
            : static_cast<std::size_t>(std::min<std::uint64_t>(open, kLargestParseBlock));
    }

    // Where the document is read through: the end of the last element
    // event, or the start of the token the parser has not finished, when
    // text or a comment has been read past the last element.
    std::uint64_t ReadThrough() const { return std::max(reported_, tokenStart_ + bomSize_); }

    // Moves the bytes not yet written from the chunk into held_, which keeps
    // them across calls; the chunk belongs to the caller.
    void KeepUnwritten()
    {
        if (writtenTo_ >= held_.End()) {
            held_.Reset(writtenTo_);
            held_.Append(chunk_.substr(static_cast<std::size_t>(writtenTo_ - chunkStart_)));
        } else {
            held_.DropTo(writtenTo_);
            held_.Append(chunk_);
        }
        chunk_ = {};
        chunkStart_ = fed_;
    }

    // The document's bytes from `start` to `end`, all of them fed and not yet
    // written, as one piece.
    std::string_view Bytes(std::uint64_t start, std::uint64_t end)
    {
        if (start >= chunkStart_)
            return chunk_.substr(static_cast<std::size_t>(start - chunkStart_), static_cast<std::size_t>(end - start));
        if (end <= held_.End())
            return held_.View(start, end, joined_);
        std::string_view held = held_.View(start, held_.End(), joined_);
        if (held.data() != joined_.data())
            joined_.assign(held);
        joined_.append(chunk_.substr(0, static_cast<std::size_t>(end - chunkStart_)));
        return joined_;
    }

    // Makes room for `size` more output bytes: the block grows up to
    // kSinkBlock, then goes to the sink when it is full.
    void Reserve(std::size_t size)
    {
        if (size <= outCapacity_ - outUsed_)
            return;
        if (outCapacity_ < kSinkBlock) {
            std::size_t capacity = std::max<std::size_t>(outCapacity_, 4096);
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
        SendOutput();
    }

    void Append(const char *bytes, std::size_t size)
    {
        if (size > kSinkBlock / 2) {
            SendOutput();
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

    void EmitRaw(std::uint64_t start, std::uint64_t end)
    {
        if (start >= end)
            return;
        if (start < held_.End()) {
            std::uint64_t stop = std::min(end, held_.End());
            if (start >= inHandAt_ && stop <= inHandAt_ + inHand_.size())
                Append(inHand_.data() + (start - inHandAt_), static_cast<std::size_t>(stop - start));
            else
                held_.Each(start, stop, [&](std::string_view bytes) { Append(bytes.data(), bytes.size()); });
            start = stop;
        }
        if (start < end)
            Append(chunk_.data() + (start - chunkStart_), static_cast<std::size_t>(end - start));
    }

    // Writes the document up to `start`, then the shifted coordinate text in
    // place of the bytes up to `end`. Needs the offsets and an ExtendedMode.
    void EmitReplacement(std::uint64_t start, std::uint64_t end, long double value, bool latitude)
    {
        value = value + (latitude ? offsets_->latitude : offsets_->longitude);
        if (!std::isfinite(value))
            RaiseOverflow();
        EmitRaw(writtenTo_, start);
        Reserve(kMaxCoordinateText);
        outUsed_ += FormatCoordinate(value, out_.get() + outUsed_);
        writtenTo_ = end;
    }

    // Writes the document up to `limit`, with the replacements before it.
    void Flush(std::uint64_t limit)
    {
        if (!rewriting_) {
            writtenTo_ = limit;
            return;
        }
        if (nextReplacement_ < replacements_.size() && replacements_[nextReplacement_].start < limit) {
            ExtendedMode mode;
            while (nextReplacement_ < replacements_.size() && replacements_[nextReplacement_].start < limit) {
                const Replacement &r = replacements_[nextReplacement_++];
                EmitReplacement(r.start, r.end, r.value, r.latitude);
            }
        }
        if (nextReplacement_ == replacements_.size()) {
            replacements_.clear();
            nextReplacement_ = 0;
        }
        EmitRaw(writtenTo_, limit);
        writtenTo_ = limit;
    }

    void SendOutput()
    {
        if (outUsed_ == 0)
            return;
        sink_(std::string_view(out_.get(), outUsed_));
        outUsed_ = 0;
    }

    void StartElement(const XML_Char *name)
    {
        reported_ = EventEnd();
        if (inTarget_) {
            tainted_ = true;
            ++childDepth_;
            return;
        }
        KmlTarget target = TargetOf(name);
        if (target == KmlTarget::None)
            return;
        inTarget_ = true;
        target_ = target;
        contentStart_ = reported_;
        tainted_ = false;
        childDepth_ = 0;
        islands_.clear();
    }

    void EndElement()
    {
        // An empty-element tag ends where it starts: its end event has no bytes.
        std::uint64_t tagStart = EventStart();
        reported_ = EventEnd();
        if (!inTarget_)
            return;
        if (childDepth_ > 0) {
            --childDepth_;
            return;
        }
        inTarget_ = false;
        EndTarget(std::max(tagStart, contentStart_));
    }

    // A comment or processing instruction inside a target: coordinates keep
    // it as it is and read around it; any other target is left whole.
    void MarkupInContent()
    {
        if (!inTarget_ || childDepth_ > 0)
            return;
        if (target_ == KmlTarget::Coordinates)
            islands_.push_back({ EventStart(), EventEnd() });
        else
            tainted_ = true;
    }

    void EndTarget(std::uint64_t contentEnd)
    {
        if (tainted_) {
            ++counts_.unmoved;
            return;
        }
        // The text between the comments; a reference in it, which the
        // parser's text would replace, leaves the target whole as well.
        std::vector<Span> &texts = texts_;
        texts.clear();
        std::uint64_t at = contentStart_;
        for (const Span &island : islands_) {
            texts.push_back({ at, island.start });
            at = island.end;
        }
        texts.push_back({ at, contentEnd });
        for (const Span &text : texts) {
            bool reference = false;
            EachPiece(text,
                [&](std::string_view piece) { reference = reference || std::memchr(piece.data(), '&', piece.size()); });
            if (reference) {
                ++counts_.unmoved;
                return;
            }
        }

        ExtendedMode mode;
        for (const Span &text : texts) {
            if (target_ == KmlTarget::Coordinates) {
                ReadCoordinatesInPieces(text);
                continue;
            }
            std::string_view bytes = Bytes(text.start, text.end);
            switch (target_) {
            case KmlTarget::Coord:
                ReadCoord(bytes, text.start);
                break;
            case KmlTarget::Longitude:
            case KmlTarget::Latitude:
                ReadValue(bytes, text.start, target_ == KmlTarget::Latitude);
                break;
            default:
                break;
            }
        }
    }

    // Calls take(bytes) for the document's bytes in `text`, all fed and not
    // yet written, in order, in pieces: a long target is never read whole.
    template <typename Take> void EachPiece(Span text, Take take)
    {
        std::uint64_t at = text.start;
        while (at < text.end && at < held_.End()) {
            std::uint64_t stop = std::min({ text.end, held_.End(), at + kTargetPiece });
            take(held_.View(at, stop, readBack_));
            at = stop;
        }
        if (at < text.end)
            take(chunk_.substr(static_cast<std::size_t>(at - chunkStart_), static_cast<std::size_t>(text.end - at)));
    }

    // The tuples of a coordinates text, read piece by piece: a tuple that may
    // go on in the next piece waits for it in `window_`, and is read again
    // only once the window has doubled, so that even a long tuple costs time
    // in proportion to its length.
    void ReadCoordinatesInPieces(Span text)
    {
        window_.clear();
        std::uint64_t windowAt = text.start;
        std::size_t readAgainAt = 0;
        bool whole = false;
        EachPiece(text, [&](std::string_view piece) {
            if (window_.empty() && piece.size() == text.end - text.start) {
                ReadInHand(piece, text.start, true);
                whole = true;
                return;
            }
            window_.append(piece);
            if (window_.size() < readAgainAt)
                return;
            std::size_t done = ReadInHand(window_, windowAt, false);
            window_.erase(0, done);
            windowAt += done;
            readAgainAt = 2 * window_.size();
        });
        if (!whole)
            ReadInHand(window_, windowAt, true);
    }

    // ReadCoordinates on bytes read back from held_, which the replacements
    // then copy from instead of reading them back once more.
    std::size_t ReadInHand(std::string_view text, std::uint64_t at, bool final)
    {
        inHand_ = text;
        inHandAt_ = at;
        std::size_t done = ReadCoordinates(text, at, final);
        inHand_ = {};
        return done;
    }

    // Tuples are separated by whitespace, but whitespace next to a comma
    // belongs to the tuple: "1, 2, 3" is one tuple. Unless `final`, a tuple
    // that reaches the end of `text` may go on after it and is left unread;
    // returns where the text left unread starts.
    std::size_t ReadCoordinates(std::string_view text, std::uint64_t at, bool final)
    {
        std::size_t n = text.size();
        std::size_t i = 0;
        SeparatorScanner separators(text);
        for (;;) {
            while (i < n && IsXmlSpace(text[i]))
                ++i;
            if (i == n)
                return n;
            std::size_t start = i;
            std::size_t end;
            std::size_t commas = 0;
            std::size_t comma[2] = {};
            for (;;) {
                i = separators.Next(i);
                if (i < n && text[i] == ',') {
                    if (commas < 2)
                        comma[commas] = i;
                    ++commas;
                    ++i;
                    continue;
                }
                end = i;
                while (i < n && IsXmlSpace(text[i]))
                    ++i;
                if (i < n && (text[end - 1] == ',' || text[i] == ','))
                    continue;
                break;
            }
            if (i == n && !final)
                return start;
            // Two or three fields; the first two, without their whitespace, numbers.
            if (commas < 1 || commas > 2) {
                ++counts_.unmoved;
                continue;
            }
            std::size_t latEnd = commas == 2 ? comma[1] : end;
            MovePair(text.substr(start, comma[0] - start), at + start, text.substr(comma[0] + 1, latEnd - comma[0] - 1),
                at + comma[0] + 1);
        }
    }

    // Two or three fields separated by whitespace, the first two numbers.
    void ReadCoord(std::string_view text, std::uint64_t at)
    {
        Span fields[4];
        std::size_t count = 0;
        for (std::size_t i = 0; i < text.size() && count < 4;) {
            while (i < text.size() && IsXmlSpace(text[i]))
                ++i;
            if (i == text.size())
                break;
            std::size_t start = i;
            while (i < text.size() && !IsXmlSpace(text[i]))
                ++i;
            fields[count++] = { start, i };
        }
        if (count == 0)
            return;
        if (count < 2 || count > 3) {
            ++counts_.unmoved;
            return;
        }
        auto field = [&](const Span &f) { return text.substr(f.start, f.end - f.start); };
        MovePair(field(fields[0]), at + fields[0].start, field(fields[1]), at + fields[1].start);
    }

    // Whitespace, one number, whitespace.
    void ReadValue(std::string_view text, std::uint64_t at, bool latitude)
    {
        std::size_t begin;
        std::size_t end;
        Strip(text, begin, end);
        if (begin == end)
            return;
        long double value;
        if (!TryReadNumberInExtendedMode(text.substr(begin, end - begin), value)) {
            ++counts_.unmoved;
            return;
        }
        ++counts_.moved;
        if (!rewriting_) {
            movedAt_(at + begin);
            return;
        }
        if (latitude && !offsets_)
            offsets_ = DocumentOffsetsAt(value, north_, east_);
        Replace(at + begin, at + end, value, latitude);
    }

    void Replace(std::uint64_t start, std::uint64_t end, long double value, bool latitude)
    {
        // A target is read once it has ended, so everything before a
        // replacement in it is settled: with the offsets known and nothing
        // waiting, the document goes out at once.
        if (!offsets_) {
            replacements_.push_back({ start, end, value, latitude });
            return;
        }
        // The offsets have just been fixed: what waited for them goes first.
        while (nextReplacement_ < replacements_.size()) {
            const Replacement &r = replacements_[nextReplacement_++];
            EmitReplacement(r.start, r.end, r.value, r.latitude);
        }
        replacements_.clear();
        nextReplacement_ = 0;
        EmitReplacement(start, end, value, latitude);
    }

    // A longitude and a latitude field, each with the position of its first
    // byte; both are replaced when both are numbers without their whitespace.
    void MovePair(std::string_view lonField, std::uint64_t lonAt, std::string_view latField, std::uint64_t latAt)
    {
        std::size_t lonBegin;
        std::size_t lonEnd;
        std::size_t latBegin;
        std::size_t latEnd;
        Strip(lonField, lonBegin, lonEnd);
        Strip(latField, latBegin, latEnd);
        long double lon;
        long double lat;
        if (!TryReadNumberInExtendedMode(lonField.substr(lonBegin, lonEnd - lonBegin), lon)
            || !TryReadNumberInExtendedMode(latField.substr(latBegin, latEnd - latBegin), lat)) {
            ++counts_.unmoved;
            return;
        }
        ++counts_.moved;
        if (!rewriting_) {
            movedAt_(lonAt + lonBegin);
            return;
        }
        // The latitude as read, before any shift, fixes the offsets for the whole document.
        if (!offsets_)
            offsets_ = DocumentOffsetsAt(lat, north_, east_);
        Replace(lonAt + lonBegin, lonAt + lonEnd, lon, false);
        Replace(latAt + latBegin, latAt + latEnd, lat, true);
    }

    XML_Parser parser_ = nullptr;
    std::string name_;
    ShiftAmount north_;
    ShiftAmount east_;
    Sink sink_;
    MovedAt movedAt_;
    bool rewriting_;
    std::exception_ptr failure_;

    std::string head_; // the first bytes, until they show whether a byte-order mark starts the document
    bool headDone_ = false;
    std::uint64_t bomSize_ = 0;

    // The bytes fed and not yet written: held_ from earlier calls, then the
    // caller's chunk_ while it is parsed. Positions count from the first byte.
    HeldBytes held_;
    std::string readBack_; // a piece of a target read back from held_
    std::string window_; // the unfinished tuple of a coordinates text read in pieces
    std::string_view inHand_; // document bytes from inHandAt_ at hand in memory
    std::uint64_t inHandAt_ = 0;
    std::string_view chunk_;
    std::uint64_t chunkStart_ = 0;
    std::uint64_t fed_ = 0;
    std::uint64_t writtenTo_ = 0;
    std::uint64_t reported_ = 0; // end of the last element event
    std::string joined_;
    std::string staged_; // bytes for the parser's next block
    std::size_t parseBlock_ = kParseBlock; // the size of the parser's next block
    std::uint64_t parsed_ = 0; // bytes given to the parser
    std::uint64_t tokenStart_ = 0; // where the parser's unfinished token starts, in the parser's bytes

    bool inTarget_ = false;
    KmlTarget target_ = KmlTarget::None;
    std::uint64_t contentStart_ = 0;
    unsigned childDepth_ = 0;
    bool tainted_ = false;
    std::vector<Span> islands_;
    std::vector<Span> texts_;

    std::optional<ShiftOffsets> offsets_;
    std::vector<Replacement> replacements_;
    std::size_t nextReplacement_ = 0;
    std::unique_ptr<char[]> out_; // the output block
    std::size_t outCapacity_ = 0;
    std::size_t outUsed_ = 0;
    ShiftCounts counts_;
};

AnyLayoutShifter::AnyLayoutShifter(std::string documentName, ShiftAmount north, ShiftAmount east, Sink sink)
    : impl_(std::make_unique<Impl>(std::move(documentName), north, east, std::move(sink), nullptr))
{
}

AnyLayoutShifter::AnyLayoutShifter(std::string documentName, MovedAt movedAt)
    : impl_(std::make_unique<Impl>(std::move(documentName), 0, 0, nullptr, std::move(movedAt)))
{
}

AnyLayoutShifter::~AnyLayoutShifter() = default;

void AnyLayoutShifter::Feed(std::string_view bytes)
{
    impl_->Feed(bytes);
}

ShiftCounts AnyLayoutShifter::Finish()
{
    return impl_->Finish();
}

ShiftCounts AnyLayoutShifter::Counts() const
{
    return impl_->Counts();
}

std::uint64_t AnyLayoutShifter::Settled() const
{
    return impl_->Settled();
}

ShiftCounts ShiftAnyLayout(std::string_view document, std::string_view documentName, ShiftAmount north,
    ShiftAmount east, DocumentBytes &out, const Progress &progress)
{
    // Pieces small enough to report often, large enough to cost nothing.
    constexpr std::size_t kReportPiece = std::size_t { 4 } << 20;
    out.clear();
    // The output is about as long as the document; a little room for
    // coordinates written longer than they were saves a copy.
    out.reserve(document.size() + document.size() / 4 + 4096);
    try {
        AnyLayoutShifter shifter(std::string(documentName), north, east,
            [&out](std::string_view bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); });
        for (std::size_t done = 0; done < document.size();) {
            std::size_t piece = std::min(kReportPiece, document.size() - done);
            shifter.Feed(document.substr(done, piece));
            done += piece;
            ReportProgress(progress, done, document.size());
        }
        ShiftCounts counts = shifter.Finish();
        ReportProgress(progress, document.size(), document.size());
        return counts;
    } catch (...) {
        out.clear();
        throw;
    }
}

} // namespace orvella
