// ReadShiftSetting on arbitrary bytes, against the number rule restated
// through std::from_chars: blanks, one sign, decimal within 32 bits or
// hexadecimal of at most 32 bits after "$", "x" or "0x", nothing after it;
// the result is the low 16 bits of that 32-bit number, and 0 for anything else.
#include "FuzzCheck.h"
#include "rules/ShiftSettings.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using orvella::ReadShiftSetting;

namespace {

std::optional<std::int32_t> Reference(std::string_view line)
{
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    bool negative = !line.empty() && line[0] == '-';
    if (!line.empty() && (line[0] == '-' || line[0] == '+'))
        line.remove_prefix(1);
    int base = 10;
    for (std::string_view prefix : { "0x", "0X", "$", "x", "X" }) {
        if (line.starts_with(prefix)) {
            line.remove_prefix(prefix.size());
            base = 16;
            break;
        }
    }
    // from_chars takes no sign or prefix of its own: the text must start with a digit.
    if (line.empty() || line[0] == '+' || line[0] == '-')
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value, base);
    if (error != std::errc() || end != line.data() + line.size() || value > 0xFFFFFFFFu)
        return std::nullopt;
    if (base == 16) {
        std::uint32_t bits = static_cast<std::uint32_t>(value);
        return static_cast<std::int32_t>(negative ? 0u - bits : bits);
    }
    std::int64_t signedValue = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    if (signedValue < INT32_MIN || signedValue > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(signedValue);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string line(reinterpret_cast<const char *>(data), size);
    std::int16_t expected = static_cast<std::int16_t>(static_cast<std::uint16_t>(Reference(line).value_or(0)));
    ORVELLA_FUZZ_CHECK(ReadShiftSetting(line) == expected, line);
    ORVELLA_FUZZ_CHECK(ReadShiftSetting(" " + line) == expected, line);
    ORVELLA_FUZZ_CHECK(ReadShiftSetting(line + " ") == 0, line);
    return 0;
}
