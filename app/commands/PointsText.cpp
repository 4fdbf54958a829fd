/*
 * Turns four typed coordinates into a shift with its description, or into a message with no shift.
 * Each text is trimmed and parsed on its own before the four numbers go together to
 * ShiftBetweenPoints. An exception thrown there becomes the answer's text. Nothing is kept between
 * calls.
 */
#include "PointsText.h"

#include "base/CommandError.h"
#include "lines/Document.h"
#include "numbers/UnitCmdRsp.h"

#include <array>
#include <cstdio>

namespace orvella {

namespace {

std::optional<long double> Degrees(std::string_view text)
{
    constexpr std::string_view kBlanks = " \t\r\n\v\f";
    std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return std::nullopt;
    // A non-blank exists by now, so the last one is found too: " 35.5 " has first 1 and last 4,
    // giving length 4.
    text = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
    long double value = 0;
    if (!TryReadNumber(text, value))
        return std::nullopt;
    return value;
}

// To the millimetre: a hundredth of a step, enough to judge the remainder.
std::string Metres(long double metres)
{
    std::array<char, 64> text {};
    // The cast matches "%f", which takes a double; passing the long double would be undefined.
    std::snprintf(text.data(), text.size(), "%.3f", static_cast<double>(metres));
    return text.data();
}

} // namespace

PointsAnswer AnswerForPoints(std::string_view fromLatitude, std::string_view fromLongitude, std::string_view toLatitude,
    std::string_view toLongitude)
{
    std::optional<long double> fromLat = Degrees(fromLatitude);
    std::optional<long double> fromLon = Degrees(fromLongitude);
    std::optional<long double> toLat = Degrees(toLatitude);
    std::optional<long double> toLon = Degrees(toLongitude);
    // Tests presence, not value, so a typed 0 counts as a number.
    if (!fromLat || !fromLon || !toLat || !toLon)
        return { std::nullopt, "2 つの位置の緯度と経度を数値で入力してください。" };
    try {
        PointShift shift = ShiftBetweenPoints(*fromLat, *fromLon, *toLat, *toLon);
        std::string text = "緯度方向移動量 " + std::to_string(shift.north) + " (" + Metres(shift.northMetres)
            + " m、端数 " + Metres(shift.northLeftMetres) + " m)\n経度方向移動量 " + std::to_string(shift.east) + " ("
            + Metres(shift.eastMetres) + " m、端数 " + Metres(shift.eastLeftMetres) + " m)";
        return { shift, std::move(text) };
    } catch (...) {
        return { std::nullopt, WithFullStop(FailureText(CaughtFailure())) };
    }
}

} // namespace orvella
