// How a spin control's typed text becomes an amount. The text is read only
// when the amount is needed (a command takes it, an arrow steps from it):
// a whole number becomes the amount, held within kMinShift to kMaxShift,
// however many digits it has; anything else gives no amount, and the control
// keeps the one it had. The text shown for an amount is written by the same
// rules, so every text a control shows reads back as its amount.
#pragma once

#include "rules/ShiftCoordinates.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvella {

/// The amount UTF-8 `text` stands for: blanks around it, one "+" or "-"
/// (or the minus sign U+2212), and `groupSeparator` between groups of three
/// digits (as the control shows the amount) are accepted. nullopt for text
/// that is no whole number.
std::optional<ShiftAmount> ReadShiftText(std::string_view text, std::string_view groupSeparator);

/// The text a spin control shows for `amount`: the minus sign first, then
/// the digits with `groupSeparator` between groups of three ("-1,000").
/// ReadShiftText reads it back as `amount`.
std::string ShiftText(ShiftAmount amount, std::string_view groupSeparator);

} // namespace orvella
