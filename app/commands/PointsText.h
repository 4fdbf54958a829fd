// What the two-point dialog shows while the user types: the four boxes' texts
// read as degrees by the documents' own number rule, and either the shift in
// steps with the metres it stands for, a prompt for the missing numbers, or
// why these points give no shift. Both windows show this text as it is, so the
// wording and the rounding of the metres live here once.
#pragma once

#include "rules/ShiftFromPoints.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvella {

struct PointsAnswer {
    std::optional<PointShift> shift; ///< set when OK may give it
    std::string text; ///< UTF-8, lines broken by "\n"
};

/// The answer for the boxes' texts (UTF-8, blanks around a number allowed).
PointsAnswer AnswerForPoints(std::string_view fromLatitude, std::string_view fromLongitude, std::string_view toLatitude,
    std::string_view toLongitude);

} // namespace orvella
