/*
 * These tests check the way back from two points to a shift: ShiftBetweenPoints turns a pair of
 * latitudes and longitudes into whole north and east steps, with the distances in metres and what
 * rounding left over. One table of point pairs serves two tests, first against expected steps,
 * then by feeding the steps to ComputeOffsets and seeing that the from point lands near the other.
 * The remaining tests cover refused input and the edge of the allowed range.
 */
#include "rules/ShiftFromPoints.h"
#include "base/CommandError.h"
#include "base/ExtendedFloat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace orvella {
namespace {

// Latitude comes first here, the reverse of the order in a coordinates tuple.
struct Point {
    long double latitude, longitude;
};

// The rows' expected steps come from the plain spherical formula in double
// precision; the test against the correction below needs no formula at all.
struct PointCase {
    const char *name;
    Point from, to;
    ShiftAmount north, east;
};

// The antimeridian rows need the short way round: from 179.9995 to -179.9992 is 0.0013 degrees
// east, about 138.5 m at latitude -16.5 and so 1385 steps, not almost a full turn west.
const PointCase kPointCases[] = {
    { "Tokyo", { 35.6L, 139.7L }, { 35.6001L, 139.7001L }, 111, 90 },
    { "equator, south-east", { 0.0L, 0.0L }, { -0.0005L, 0.0007L }, -556, 778 },
    { "60 degrees north, west", { 60.0L, 10.0L }, { 60.00002L, 9.99995L }, 22, -28 },
    { "across the antimeridian", { -16.5L, 179.9995L }, { -16.5003L, -179.9992L }, -333, 1385 },
    { "back across it", { -16.5L, -179.9992L }, { -16.5L, 179.9995L }, 0, -1385 },
    { "the same point", { 35.6L, 139.7L }, { 35.6L, 139.7L }, 0, 0 },
};

TEST(ShiftBetweenPoints, RoundsTheDistanceToTheNearestStep)
{
    for (const PointCase &c : kPointCases) {
        PointShift shift = ShiftBetweenPoints(c.from.latitude, c.from.longitude, c.to.latitude, c.to.longitude);
        EXPECT_EQ(shift.north, c.north) << c.name;
        EXPECT_EQ(shift.east, c.east) << c.name;
        // What the rounding left is the rest of the distance, never more than half a step.
        EXPECT_NEAR(static_cast<double>(shift.northMetres - shift.north * kMetresPerStep),
            static_cast<double>(shift.northLeftMetres), 1e-12)
            << c.name;
        EXPECT_NEAR(static_cast<double>(shift.eastMetres - shift.east * kMetresPerStep),
            static_cast<double>(shift.eastLeftMetres), 1e-12)
            << c.name;
        EXPECT_LE(std::fabs(shift.northLeftMetres), kMetresPerStep / 2) << c.name;
        EXPECT_LE(std::fabs(shift.eastLeftMetres), kMetresPerStep / 2) << c.name;
    }
}

TEST(ShiftBetweenPoints, TheCorrectionMovesTheFromPointToWithinFiveCentimetresOfTheOther)
{
    ExtendedMode mode;
    for (const PointCase &c : kPointCases) {
        PointShift shift = ShiftBetweenPoints(c.from.latitude, c.from.longitude, c.to.latitude, c.to.longitude);
        ShiftOffsets moved = ComputeOffsets(c.from.latitude, shift.north, shift.east);
        // Half a step, in degrees at this latitude, as the correction itself converts it.
        ShiftOffsets step = ComputeOffsets(c.from.latitude, 1, 1);
        // The offsets are taken at the from point's latitude, so the miss is what rounding to
        // whole steps left, in degrees.
        long double latitudeMiss = c.from.latitude + moved.latitude - c.to.latitude;
        // Takes out whole turns. Across the antimeridian 179.9995 + 0.0013 + 179.9992 is about
        // 360, which must count as a miss of about 0.
        long double longitudeMiss = std::remainder(c.from.longitude + moved.longitude - c.to.longitude, 360.0L);
        // The factor just above 1 leaves room for arithmetic error when a miss comes close to half
        // a step.
        EXPECT_LE(std::fabs(latitudeMiss), std::fabs(step.latitude) / 2 * (1 + 1e-12L)) << c.name;
        EXPECT_LE(std::fabs(longitudeMiss), std::fabs(step.longitude) / 2 * (1 + 1e-12L)) << c.name;
    }
}

TEST(ShiftBetweenPoints, RefusesWhatNoShiftOrNoPointCanBe)
{
    // The texts are compared whole, including the rounded distance or the offending value. NAN has
    // a row because it compares false with both limits, so a test for "below -90 or above 90"
    // would let it through. A longitude of -180.5 is refused, not wrapped to 179.5.
    const struct {
        const char *name;
        Point from, to;
        const char *text;
    } cases[] = {
        { "north beyond the limit", { 35.6L, 139.7L }, { 35.609L, 139.7L },
            "北方向の移動量 1000.2 m (南は負) は補正できる範囲 ±999.9 m (10 cm 単位で ±9999) を超えています" },
        { "west beyond the limit", { 35.6L, 139.7L }, { 35.6L, 139.68L },
            "東方向の移動量 -1807.2 m (西は負) は補正できる範囲 ±999.9 m (10 cm 単位で ±9999) を超えています" },
        { "a latitude past the pole", { 95.0L, 0.0L }, { 0.0L, 0.0L }, "緯度 95 は -90 から 90 の範囲にありません" },
        { "no latitude", { 0.0L, 0.0L }, { NAN, 0.0L }, "緯度 nan は -90 から 90 の範囲にありません" },
        { "a longitude past the antimeridian", { 0.0L, 0.0L }, { 0.0L, -180.5L },
            "経度 -180.5 は -180 から 180 の範囲にありません" },
        { "no longitude", { 0.0L, INFINITY }, { 0.0L, 0.0L }, "経度 inf は -180 から 180 の範囲にありません" },
    };
    for (const auto &c : cases) {
        try {
            ShiftBetweenPoints(c.from.latitude, c.from.longitude, c.to.latitude, c.to.longitude);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const CommandError &e) {
            EXPECT_EQ(std::string(e.what()), c.text) << c.name;
        }
    }
}

TEST(ShiftBetweenPoints, TheLargestShiftIsAllowed)
{
    // 999.9 m north at the equator: 0.0089973... degrees.
    PointShift shift = ShiftBetweenPoints(0.0L, 0.0L, 0.00899735L, 0.0L);
    // The latitude difference is about 999.901 m, slightly over 999.9 m, yet it passes because it
    // rounds to 9999 steps: the limit holds for the rounded steps.
    EXPECT_EQ(shift.north, kMaxShift);
}

} // namespace
} // namespace orvella
