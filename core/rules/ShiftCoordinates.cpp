#include "rules/ShiftCoordinates.h"

#include "base/CommandError.h"
#include "numbers/CoordinateText.h"
#include "base/ExtendedFloat.h"
#include "numbers/UnitCmdRsp.h"

#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <string>
#include <string_view>

// libquadmath's cosine, declared here so that clang builds need not find GCC's header.
extern "C" __float128 cosq(__float128);

namespace orvella {

namespace {

constexpr long double kHalfTurnDegrees = 180.0L;
constexpr long double kPi = 0xC.90FDAA22168C235p-2L; // the extended value nearest to pi
// From this magnitude on the x87 cosine gives up, and the radius of the
// parallel has always counted as zero there.
constexpr long double kCosineLimit = 0x1p63L;

// The cosine correctly rounded to extended precision in all but vanishingly
// rare cases: evaluated in quadruple precision (113 bits) from the exact
// argument and rounded once to the 64-bit significand.
long double ExtendedCosine(long double a)
{
    return static_cast<long double>(cosq(static_cast<__float128>(a)));
}

[[noreturn, gnu::noinline]] void RaiseOverflow()
{
    throw CommandError(FailureKind::Overflow);
}

// Inline, so that the value stays in the x87 register stack instead of
// being stored to memory and reloaded for a call on every coordinate.
inline void CheckFinite(long double value)
{
    if (!std::isfinite(value)) [[unlikely]]
        RaiseOverflow();
}

// True when `line` holds exactly two commas, whose positions go to `comma1`
// and `comma2`. Sixteen bytes are compared at a time; a line's last partial
// block is read as the final sixteen bytes of the line, so nothing outside
// the line is ever read.
bool FindTwoCommas(std::string_view line, std::size_t &comma1, std::size_t &comma2)
{
    const char *text = line.data();
    std::size_t size = line.size();
    std::size_t found[2];
    std::size_t count = 0;
    auto take = [&](unsigned mask, std::size_t base) {
        for (; mask; mask &= mask - 1) {
            if (count == 2)
                return false; // a third comma
            found[count++] = base + static_cast<std::size_t>(__builtin_ctz(mask));
        }
        return true;
    };
    if (size >= 16) {
        const __m128i comma = _mm_set1_epi8(',');
        auto commasAt = [&](std::size_t at) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + at));
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, comma)));
        };
        std::size_t at = 0;
        for (; at + 16 <= size; at += 16) {
            if (!take(commasAt(at), at))
                return false;
        }
        if (at < size && !take(commasAt(size - 16) >> (16 - (size - at)), at))
            return false;
    } else {
        for (std::size_t at = 0; at < size; ++at) {
            if (text[at] == ',' && !take(1, at))
                return false;
        }
    }
    if (count != 2)
        return false;
    comma1 = found[0];
    comma2 = found[1];
    return true;
}

bool IsBlank(std::string_view line)
{
    return line.find_first_not_of(" \t") == line.npos;
}

// The tuple line rule: exactly two commas, and numbers before and between them.
inline bool ReadTupleLine(
    std::string_view line, std::size_t &comma1, std::size_t &comma2, long double &lon, long double &lat)
{
    return FindTwoCommas(line, comma1, comma2) && TryReadNumberInExtendedMode(line.substr(0, comma1), lon)
        && TryReadNumberInExtendedMode(line.substr(comma1 + 1, comma2 - comma1 - 1), lat);
}

} // namespace

bool IsTupleLine(std::string_view line, std::size_t &firstComma)
{
    ExtendedMode mode;
    std::size_t comma2;
    long double lon;
    long double lat;
    return ReadTupleLine(line, firstComma, comma2, lon, lat);
}

ShiftOffsets ComputeOffsets(long double firstLatitude, ShiftAmount north, ShiftAmount east)
{
    ExtendedMode mode;
    // Each line below is one extended operation, in the order that fixes the result.
    long double northMetres = static_cast<long double>(north) * kMetresPerStep;
    long double eastMetres = static_cast<long double>(east) * kMetresPerStep;

    long double a = firstLatitude / kHalfTurnDegrees;
    a = a * kPi;
    long double c = std::fabs(a) >= kCosineLimit ? 0.0L : ExtendedCosine(a);
    long double r = c * EarthRadius;

    long double parallel = kPi * r;
    if (parallel == 0) {
        // Checked here rather than trapped: 0/0 is an invalid operation, x/0 a division by zero.
        throw CommandError(eastMetres == 0 ? FailureKind::InvalidOperation : FailureKind::DivideByZero);
    }
    long double longitude = eastMetres / parallel;
    longitude = longitude * kHalfTurnDegrees;
    CheckFinite(longitude);

    long double meridian = kPi * EarthRadius;
    long double latitude = northMetres / meridian;
    latitude = latitude * kHalfTurnDegrees;
    return { latitude, longitude };
}

std::optional<ShiftOffsets> DocumentOffsetsAt(long double latitude, ShiftAmount north, ShiftAmount east)
{
    ShiftOffsets offsets = ComputeOffsets(latitude, north, east);
    // At a pole the parallel is a few hundred nanometres long and one step
    // east some 10^13 degrees: more than half a turn is no shift for a
    // whole document. With no east shift every latitude fixes the offsets.
    if (std::fabs(offsets.longitude) > kHalfTurnDegrees)
        return std::nullopt;
    return offsets;
}

TupleShifter::TupleShifter(ShiftAmount north, ShiftAmount east)
    : north_(north)
    , east_(east)
{
}

bool TupleShifter::InBlockAfter(bool inBlock, std::string_view line)
{
    // Outside a block only the opening marker counts, inside only the closing one.
    return inBlock ? line != kCloseMarker : line == kOpenMarker;
}

TupleShifter TupleShifter::ContinueAt(bool inBlock) const
{
    TupleShifter later = *this;
    later.inBlock_ = inBlock;
    later.counts_ = {};
    return later;
}

void TupleShifter::TakeOffsetsFrom(const TupleShifter &scout)
{
    offsets_ = scout.haveOffsets_ ? scout.offsets_ : ComputeOffsets(0.0L, north_, east_);
    haveOffsets_ = true;
}

LineFate TupleShifter::Take(std::string_view line)
{
    bool inBlockAfter = InBlockAfter(inBlock_, line);
    if (!inBlock_ || !inBlockAfter) { // a line outside a block, or the closing marker
        inBlock_ = inBlockAfter;
        return LineFate::Copied;
    }

    // A tuple line splits at "," into exactly three fields, the first two
    // of them numbers. A line whose longitude or latitude is no number is
    // copied: reading it as 0 would move the point to the offset alone,
    // and a first line like "x,y,z" would fix the offsets at latitude 0.
    std::size_t comma1;
    std::size_t comma2;
    long double lon;
    long double lat;
    if (!ReadTupleLine(line, comma1, comma2, lon, lat)) {
        if (!IsBlank(line))
            ++counts_.unmoved;
        return LineFate::Copied;
    }

    if (!haveOffsets_) {
        // The latitude as read, before any shift, fixes the offsets for the whole document.
        std::optional<ShiftOffsets> offsets = DocumentOffsetsAt(lat, north_, east_);
        if (!offsets)
            return LineFate::Waiting;
        offsets_ = *offsets;
        haveOffsets_ = true;
    }
    if (IsOutOfDegrees(lat, true) || IsOutOfDegrees(lon, false))
        ++counts_.outOfRange;
    lon = lon + offsets_.longitude;
    lat = lat + offsets_.latitude;
    CheckFinite(lon);
    CheckFinite(lat);
    lon_ = lon;
    lat_ = lat;
    altitude_ = line.substr(comma2 + 1);
    ++counts_.moved;
    return LineFate::Rewritten;
}

std::size_t TupleShifter::MaxTupleLength() const
{
    return 2 * kMaxCoordinateText + 2 + altitude_.size();
}

std::size_t TupleShifter::WriteTuple(char *out) const
{
    char *p = out;
    p += FormatCoordinate(lon_, p);
    *p++ = ',';
    p += FormatCoordinate(lat_, p);
    *p++ = ',';
    if (!altitude_.empty())
        std::memcpy(p, altitude_.data(), altitude_.size());
    p += altitude_.size();
    return static_cast<std::size_t>(p - out);
}

ShiftCounts ShiftCoordinates(
    const LineList &src, ShiftAmount north, ShiftAmount east, LineList &dst, const Progress &progress)
{
    // Often enough for a window to stay drawn, rarely enough to cost nothing.
    constexpr std::size_t kLinesPerReport = std::size_t { 1 } << 16;
    ExtendedMode mode;
    dst.Clear();
    dst.Reserve(src.Count());
    TupleShifter shifter(north, east);
    LineList::Cursor cursor(src);
    std::string_view line;
    for (std::size_t i = 0; cursor.Next(line); ++i) {
        LineFate fate = shifter.Take(line);
        if (fate == LineFate::Waiting) {
            TupleShifter scout = shifter;
            LineList::Cursor ahead = cursor;
            std::string_view later;
            while (!scout.HasOffsets() && ahead.Next(later))
                scout.Take(later);
            shifter.TakeOffsetsFrom(scout);
            fate = shifter.Take(line);
        }
        if (fate == LineFate::Rewritten) // the new line is written straight into the list's own text
            dst.AppendWritten(shifter.MaxTupleLength(), [&](char *out) { return shifter.WriteTuple(out); });
        else
            dst.AppendFrom(src, i); // shares the loaded text: a bit, not a copy
        if ((i + 1) % kLinesPerReport == 0)
            ReportProgress(progress, i + 1, src.Count());
    }
    ReportProgress(progress, src.Count(), src.Count());
    return shifter.Counts();
}

} // namespace orvella
