// The shift that moves a point of a file to where it truly belongs: the user
// knows a position as the file has it and as it should be (a survey mark, a
// corner on a better map), and the correction wants whole 10 cm steps. The
// distances are measured on the correction's own sphere at the latitude of
// the point as the file has it, so that shifting that point by the steps
// found lands on the other one, up to the rounding to a step.
#pragma once

#include "rules/ShiftCoordinates.h"

namespace orvella {

/// The steps from one point to another, and the distances they stand for.
struct PointShift {
    ShiftAmount north; ///< whole steps north (south negative)
    ShiftAmount east; ///< whole steps east (west negative)
    long double northMetres; ///< the distance north itself
    long double eastMetres; ///< the distance east itself
    long double northLeftMetres; ///< what rounding to a step left over: northMetres minus the steps' metres
    long double eastLeftMetres;
};

/// The shift from the point at `fromLatitude`, `fromLongitude` to the point
/// at `toLatitude`, `toLongitude` (decimal degrees), rounded to the nearest
/// step (halves away from zero); east is taken the short way round, across
/// the antimeridian when that is shorter. Throws CommandError when a latitude
/// is not from -90 to 90 or a longitude not from -180 to 180, and when a
/// distance rounds to more steps than a shift can hold.
PointShift ShiftBetweenPoints(
    long double fromLatitude, long double fromLongitude, long double toLatitude, long double toLongitude);

} // namespace orvella
