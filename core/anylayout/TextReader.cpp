#include "anylayout/TextReader.h"

#include "base/StreamLimits.h"
#include "base/ExtendedFloat.h"
#include "numbers/FieldDigest.h"
#include "numbers/UnitCmdRsp.h"

#include <emmintrin.h>

#include <algorithm>
#include <optional>

namespace orvella {

namespace {

// A target's text is read in pieces of this size.
constexpr std::size_t kTargetPiece = std::size_t { 1 } << 20;

// Where a field lies in a text.
struct Bounds {
    std::size_t start;
    std::size_t end;
};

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

} // namespace

// A tuple too long to be held, read as it goes by: its commas, where it ends
// (whitespace that no comma stands next to), and its longitude and latitude
// as FieldDigest keeps them, with where their text starts and ends.
class TextReader::LongTuple {
public:
    /// Takes the bytes of `part`, which starts at `at`; returns where in it
    /// the text after the tuple resumes, or npos while the tuple goes on.
    std::size_t Take(std::string_view part, std::uint64_t at)
    {
        for (std::size_t i = 0; i < part.size(); ++i) {
            char c = part[i];
            if (IsXmlSpace(c)) {
                space_ = true;
                continue;
            }
            if (space_) {
                space_ = false;
                if (!afterComma_ && c != ',')
                    return i;
            }
            afterComma_ = c == ',';
            if (afterComma_) {
                commas_ += commas_ < 3;
                continue;
            }
            if (commas_ < 2) {
                Field &field = fields_[commas_];
                if (field.end == 0)
                    field.start = at + i;
                field.end = at + i + 1;
                field.digest.Take(c);
            }
        }
        return std::string_view::npos;
    }

    int Commas() const { return commas_; }
    struct Field {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        FieldDigest digest;
    };
    const Field &Longitude() const { return fields_[0]; }
    const Field &Latitude() const { return fields_[1]; }

private:
    Field fields_[2];
    int commas_ = 0; // counted up to three
    bool space_ = false;
    bool afterComma_ = false;
};

// The tuples of a coordinates element, read piece by piece, each text
// between its comments and processing instructions on its own: a tuple that
// may go on in the next piece waits for it in the window, and is read again
// only once the window has doubled, so that even a long tuple costs time in
// proportion to its length. A tuple longer than any coordinate needs is not
// held: it is read as it goes by. A text that lies in one piece is read
// where it stands, and the piece is at hand for a rewriting sink, so that
// millions of comments cost neither a read back nor a copy each.
class TextReader::CoordinatesText {
public:
    CoordinatesText(TextReader &reader, std::uint64_t start)
        : reader_(reader)
        , window_(reader.window_)
        , windowAt_(start)
        , textStart_(start)
    {
        window_.clear();
    }

    /// A text starts at `start`, after a comment or processing instruction.
    void StartAfterIsland(std::uint64_t start) { textStart_ = start; }

    /// The bytes from `from` to `to` of the text being read, in `piece` (at
    /// `pieceAt`); `ends` when the text ends at `to`.
    void Take(std::string_view piece, std::uint64_t pieceAt, std::uint64_t from, std::uint64_t to, bool ends)
    {
        std::string_view part
            = piece.substr(static_cast<std::size_t>(from - pieceAt), static_cast<std::size_t>(to - from));
        if (from == textStart_ && ends) {
            reader_.bytes_.SetAtHand(piece, pieceAt);
            reader_.ReadCoordinates(part, from, true);
            reader_.bytes_.SetAtHand({}, 0);
            return;
        }
        if (from == textStart_) {
            window_.clear();
            windowAt_ = from;
            readAgainAt_ = 0;
        }
        if (passing_)
            part = Pass(part, from);
        if (!passing_)
            Hold(part);
        if (!ends)
            return;
        if (passing_)
            reader_.EndLongTuple(*passing_);
        else
            reader_.ReadInHand(window_, windowAt_, true);
        passing_.reset();
        window_.clear();
    }

private:
    // Gives `part` (at `from`) to the long tuple going by; returns what
    // follows the tuple, once it has ended in `part`.
    std::string_view Pass(std::string_view part, std::uint64_t from)
    {
        std::size_t resume = passing_->Take(part, from);
        if (resume == part.npos)
            return {};
        reader_.EndLongTuple(*passing_);
        passing_.reset();
        windowAt_ = from + resume;
        readAgainAt_ = 0;
        return part.substr(resume);
    }

    // Adds `part` to the window and reads the tuples it finishes.
    void Hold(std::string_view part)
    {
        window_.append(part);
        if (window_.size() < readAgainAt_)
            return;
        std::size_t done = reader_.ReadInHand(window_, windowAt_, false);
        window_.erase(0, done);
        windowAt_ += done;
        readAgainAt_ = 2 * window_.size();
        if (window_.size() > longTuple_) {
            // What is left is one unfinished tuple, from its first byte.
            passing_.emplace();
            passing_->Take(window_, windowAt_);
            window_.clear();
            readAgainAt_ = 0;
        }
    }

    TextReader &reader_;
    std::string &window_;
    std::uint64_t windowAt_;
    std::uint64_t textStart_;
    std::size_t readAgainAt_ = 0;
    std::optional<LongTuple> passing_;
    const std::size_t longTuple_ = CurrentStreamLimits().longTuple;
};

TextReader::TextReader(UnwrittenBytes &bytes, CoordinateSink &sink)
    : bytes_(bytes)
    , sink_(sink)
{
}

void TextReader::Read(KmlTarget target, TextSpan content, const NextIsland &next)
{
    ExtendedMode mode;
    if (target == KmlTarget::Coordinates) {
        ReadCoordinatesInPieces(content, next);
        return;
    }
    // Any other target holds no comment: its text is the whole content.
    std::string_view bytes = bytes_.View(content.start, content.end);
    switch (target) {
    case KmlTarget::Coord:
        ReadCoord(bytes, content.start);
        break;
    case KmlTarget::Longitude:
    case KmlTarget::Latitude:
        ReadValue(bytes, content.start, target == KmlTarget::Latitude);
        break;
    case KmlTarget::LatitudeFirst:
        ReadLatitudeFirst(bytes, content.start);
        break;
    default:
        break;
    }
}

// The texts between the islands, each read on its own; an island may run
// on into the next piece.
void TextReader::ReadCoordinatesInPieces(TextSpan content, const NextIsland &next)
{
    CoordinatesText text(*this, content.start);
    TextSpan island {};
    bool haveIsland = next(island);
    std::uint64_t pieceAt = content.start;
    bytes_.Read(content.start, content.end, kTargetPiece, [&](std::string_view piece) {
        std::uint64_t at = pieceAt;
        std::uint64_t pieceEnd = at + piece.size();
        pieceAt = pieceEnd;
        for (std::uint64_t from = at; from < pieceEnd;) {
            if (haveIsland && island.start <= from) {
                if (island.end > pieceEnd)
                    return; // the comment goes on in the next piece
                from = island.end;
                text.StartAfterIsland(island.end);
                haveIsland = next(island);
                continue;
            }
            std::uint64_t to = haveIsland ? std::min(island.start, pieceEnd) : pieceEnd;
            bool ends = haveIsland ? island.start == to : to == content.end;
            text.Take(piece, at, from, to, ends);
            from = to;
        }
    });
}

// A tuple read as it went by: two or three fields, the first two numbers.
void TextReader::EndLongTuple(const LongTuple &tuple)
{
    if (tuple.Commas() < 1 || tuple.Commas() > 2) {
        ++counts_.unmoved;
        return;
    }
    const LongTuple::Field &lon = tuple.Longitude();
    const LongTuple::Field &lat = tuple.Latitude();
    ReadNumbers(lon.digest.Text(), lon.start, lon.end, lat.digest.Text(), lat.start, lat.end);
}

// ReadCoordinates on bytes that may have been read back from the file where
// they waited: a rewriting sink then copies them from here instead of reading
// them back once more.
std::size_t TextReader::ReadInHand(std::string_view text, std::uint64_t at, bool final)
{
    bytes_.SetAtHand(text, at);
    std::size_t done = ReadCoordinates(text, at, final);
    bytes_.SetAtHand({}, 0);
    return done;
}

// Tuples are separated by whitespace, but whitespace next to a comma
// belongs to the tuple: "1, 2, 3" is one tuple. Unless `final`, a tuple
// that reaches the end of `text` may go on after it and is left unread;
// returns where the text left unread starts.
std::size_t TextReader::ReadCoordinates(std::string_view text, std::uint64_t at, bool final)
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
        ReadPair(text.substr(start, comma[0] - start), at + start, text.substr(comma[0] + 1, latEnd - comma[0] - 1),
            at + comma[0] + 1);
    }
}

// Two or three fields separated by whitespace, the first two numbers.
void TextReader::ReadCoord(std::string_view text, std::uint64_t at)
{
    Bounds fields[4];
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
    auto field = [&](const Bounds &f) { return text.substr(f.start, f.end - f.start); };
    ReadPair(field(fields[0]), at + fields[0].start, field(fields[1]), at + fields[1].start);
}

// "latitude,longitude,height" with whitespace around any field, the height
// optional. DJI writes all zeros for a point that is not used: that is no
// position, and stays as it is without being counted.
void TextReader::ReadLatitudeFirst(std::string_view text, std::uint64_t at)
{
    std::size_t begin;
    std::size_t end;
    Strip(text, begin, end);
    if (begin == end)
        return;
    Bounds fields[3];
    std::size_t count = 0;
    for (std::size_t start = 0;;) {
        std::size_t comma = text.find(',', start);
        std::size_t stop = comma == text.npos ? text.size() : comma;
        if (count == 3) {
            ++counts_.unmoved;
            return;
        }
        std::size_t fieldBegin;
        std::size_t fieldEnd;
        Strip(text.substr(start, stop - start), fieldBegin, fieldEnd);
        fields[count++] = { start + fieldBegin, start + fieldEnd };
        if (comma == text.npos)
            break;
        start = comma + 1;
    }
    auto field = [&](std::size_t i) { return text.substr(fields[i].start, fields[i].end - fields[i].start); };
    // The first two fields must be numbers, as in a tuple; the height is kept whatever it holds.
    long double latitude;
    long double longitude;
    if (count < 2 || !TryReadNumberInExtendedMode(field(0), latitude)
        || !TryReadNumberInExtendedMode(field(1), longitude)) {
        ++counts_.unmoved;
        return;
    }
    long double height = 0;
    if (latitude == 0 && longitude == 0
        && (count < 3 || (TryReadNumberInExtendedMode(field(2), height) && height == 0)))
        return;
    ++counts_.moved;
    sink_.Pair({ at + fields[1].start, at + fields[1].end, longitude },
        { at + fields[0].start, at + fields[0].end, latitude });
}

// Whitespace, one number, whitespace.
void TextReader::ReadValue(std::string_view text, std::uint64_t at, bool latitude)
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
    sink_.Value({ at + begin, at + end, value }, latitude);
}

// A longitude and a latitude field, each with the position of its first
// byte; a coordinate when both are numbers without their whitespace.
void TextReader::ReadPair(
    std::string_view lonField, std::uint64_t lonAt, std::string_view latField, std::uint64_t latAt)
{
    std::size_t lonBegin;
    std::size_t lonEnd;
    std::size_t latBegin;
    std::size_t latEnd;
    Strip(lonField, lonBegin, lonEnd);
    Strip(latField, latBegin, latEnd);
    ReadNumbers(lonField.substr(lonBegin, lonEnd - lonBegin), lonAt + lonBegin, lonAt + lonEnd,
        latField.substr(latBegin, latEnd - latBegin), latAt + latBegin, latAt + latEnd);
}

// A longitude and a latitude text without whitespace, with where each starts
// and ends in the document; a coordinate when both are numbers.
void TextReader::ReadNumbers(std::string_view lonText, std::uint64_t lonStart, std::uint64_t lonEnd,
    std::string_view latText, std::uint64_t latStart, std::uint64_t latEnd)
{
    long double lon;
    long double lat;
    if (!TryReadNumberInExtendedMode(lonText, lon) || !TryReadNumberInExtendedMode(latText, lat)) {
        ++counts_.unmoved;
        return;
    }
    ++counts_.moved;
    sink_.Pair({ lonStart, lonEnd, lon }, { latStart, latEnd, lat });
}

} // namespace orvella
