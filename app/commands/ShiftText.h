// How a spin control's typed text becomes an amount. The text is read only
// when the amount is needed (a command takes it, an arrow steps from it):
// a whole number becomes the amount, held within kMinShift to kMaxShift,
// however many digits it has; anything else gives no amount, and the control
// keeps the one it had.
#pragma once

#include "ShiftCoordinates.h"

#include <optional>
#include <string_view>

namespace orvella {

/// The amount UTF-8 `text` stands for: blanks around it, one "+" or "-"
/// (or the minus sign U+2212), and `groupSeparator` between groups of three
/// digits (as the control shows the amount) are accepted. nullopt for text
/// that is no whole number.
std::optional<ShiftAmount> ReadShiftText(std::string_view text, std::string_view groupSeparator);

} // namespace orvella
