#include "rules/ShiftFromPoints.h"

#include "base/CommandError.h"
#include "base/ExtendedFloat.h"

#include <cmath>

namespace orvella {

namespace {

constexpr long double kFullTurnDegrees = 360.0L;

void CheckPoint(long double latitude, long double longitude)
{
    // Written so that a NaN fails both tests.
    if (!(latitude >= -90.0L && latitude <= 90.0L))
        throw CommandError(Failure { .kind = FailureKind::LatitudeOutOfRange, .value = latitude });
    if (!(longitude >= -180.0L && longitude <= 180.0L))
        throw CommandError(Failure { .kind = FailureKind::LongitudeOutOfRange, .value = longitude });
}

// A distance in steps rounded to whole steps, halves away from zero as a
// surveyor rounds; beyond the largest shift it is refused, naming the
// distance (to the step) in metres.
ShiftAmount WholeSteps(long double steps, FailureKind beyondLimit)
{
    long double whole = std::round(steps);
    if (std::fabs(whole) > kMaxShift)
        throw CommandError(Failure { .kind = beyondLimit, .value = whole * kMetresPerStep });
    return static_cast<ShiftAmount>(whole);
}

} // namespace

PointShift ShiftBetweenPoints(
    long double fromLatitude, long double fromLongitude, long double toLatitude, long double toLongitude)
{
    CheckPoint(fromLatitude, fromLongitude);
    CheckPoint(toLatitude, toLongitude);
    ExtendedMode mode;
    // The degrees one step moves at the `from` latitude, by the correction
    // itself: the inverse of the shift is then measured on the same sphere.
    ShiftOffsets step = ComputeOffsets(fromLatitude, 1, 1);
    long double northSteps = (toLatitude - fromLatitude) / step.latitude;
    // The remainder is exact and lies within half a turn: the short way round.
    long double eastSteps = std::remainder(toLongitude - fromLongitude, kFullTurnDegrees) / step.longitude;

    PointShift shift;
    shift.north = WholeSteps(northSteps, FailureKind::NorthShiftBeyondLimit);
    shift.east = WholeSteps(eastSteps, FailureKind::EastShiftBeyondLimit);
    shift.northMetres = northSteps * kMetresPerStep;
    shift.eastMetres = eastSteps * kMetresPerStep;
    shift.northLeftMetres = (northSteps - shift.north) * kMetresPerStep;
    shift.eastLeftMetres = (eastSteps - shift.east) * kMetresPerStep;
    return shift;
}

} // namespace orvella
