#include "ShiftText.h"

#include <algorithm>

namespace orvella {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";
constexpr std::string_view kMinusSign = "\u2212"; // what some locales show for "-"
constexpr int kGroupDigits = 3;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

std::optional<ShiftAmount> ReadShiftText(std::string_view text, std::string_view groupSeparator)
{
    std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return std::nullopt;
    text = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);

    bool negative = false;
    if (text.starts_with('+') || text.starts_with('-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    } else if (text.starts_with(kMinusSign)) {
        negative = true;
        text.remove_prefix(kMinusSign.size());
    }

    // Digits, with separators only where the control puts them: between
    // groups of three counted from the right, so "1,000" but never "1,00".
    // Any number of digits is a whole number; past the range it is held at
    // the end its sign points at, so the sum stops growing there.
    long value = 0;
    int digits = 0; // in the current group
    bool grouped = false;
    while (!text.empty()) {
        if (!groupSeparator.empty() && text.starts_with(groupSeparator)) {
            if (digits == 0 || (grouped && digits != kGroupDigits) || (!grouped && digits > kGroupDigits))
                return std::nullopt;
            grouped = true;
            digits = 0;
            text.remove_prefix(groupSeparator.size());
            continue;
        }
        if (!IsDigit(text.front()))
            return std::nullopt;
        value = std::min<long>(value * 10 + (text.front() - '0'), kMaxShift + 1);
        ++digits;
        text.remove_prefix(1);
    }
    if (digits == 0 || (grouped && digits != kGroupDigits))
        return std::nullopt;
    return static_cast<ShiftAmount>(std::clamp<long>(negative ? -value : value, kMinShift, kMaxShift));
}

std::string ShiftText(ShiftAmount amount, std::string_view groupSeparator)
{
    std::string digits = std::to_string(amount < 0 ? -static_cast<long>(amount) : static_cast<long>(amount));
    std::string text = amount < 0 ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % kGroupDigits == 0)
            text += groupSeparator;
        text += digits[i];
    }
    return text;
}

} // namespace orvella
