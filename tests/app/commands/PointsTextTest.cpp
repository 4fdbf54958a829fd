/*
 * Checks AnswerForPoints, which turns two typed positions into a pair of shift amounts and a
 * Japanese text, both when it yields a shift and when the text alone must explain why there is
 * none.
 */
#include "PointsText.h"

#include <gtest/gtest.h>

using orvella::AnswerForPoints;
using orvella::PointsAnswer;

TEST(AnswerForPoints, ShowsTheStepsOrSaysWhatIsMissingOrWrong)
{
    // The blank and tab around 35.6 must not stop it being read as a number. In the last row 0.009
    // degrees of latitude comes to 1000.2 m, just past the 999.9 m limit, so no shift results.
    const struct {
        const char *fromLatitude, *fromLongitude, *toLatitude, *toLongitude;
        bool shift;
        const char *text;
    } cases[] = {
        { "", "139.7", "35.6", "139.7", false, "2 つの位置の緯度と経度を数値で入力してください。" },
        { "35.6", "139.7", "35.6", "東経", false, "2 つの位置の緯度と経度を数値で入力してください。" },
        { " 35.6\t", "139.7", "35.6", "139.7", true,
            "緯度方向移動量 0 (0.000 m、端数 0.000 m)\n経度方向移動量 0 (0.000 m、端数 0.000 m)" },
        { "35.6", "139.7", "35.609", "139.7", false,
            "北方向の移動量 1000.2 m (南は負) は補正できる範囲 ±999.9 m (10 cm 単位で ±9999) を超えています." },
    };
    for (const auto &c : cases) {
        PointsAnswer answer = AnswerForPoints(c.fromLatitude, c.fromLongitude, c.toLatitude, c.toLongitude);
        std::string input
            = std::string(c.fromLatitude) + "," + c.fromLongitude + " -> " + c.toLatitude + "," + c.toLongitude;
        EXPECT_EQ(answer.shift.has_value(), c.shift) << input;
        EXPECT_EQ(answer.text, c.text) << input;
    }
}

TEST(AnswerForPoints, RoundsTheMetresToTheMillimetreAndBreaksTheLines)
{
    PointsAnswer answer = AnswerForPoints("0", "0", "0.0001", "-0.0001");
    // Stops here when there is no shift, since the lines below dereference it.
    ASSERT_TRUE(answer.shift.has_value());
    // Amounts count steps of 10 cm: 11.113 m gives 111 steps, or 11.1 m, and leaves 0.013 m, which
    // takes the sign of its distance.
    EXPECT_EQ(answer.shift->north, 111);
    EXPECT_EQ(answer.shift->east, -111);
    EXPECT_EQ(
        answer.text, "緯度方向移動量 111 (11.113 m、端数 0.013 m)\n経度方向移動量 -111 (-11.113 m、端数 -0.013 m)");
}
