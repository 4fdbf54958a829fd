#include "ShiftText.h"

#include <gtest/gtest.h>

namespace {

using orvella::ReadShiftText;

TEST(ReadShiftText, WholeNumbersAreHeldWithinRangeAndOtherTextGivesNone)
{
    struct Case {
        const char *text;
        // The separator belongs to the case, as the same mark can be right or wrong: "-2.000" with
        // "." gives -2000, while "1.234" with "," gives none.
        const char *separator;
        std::optional<int> amount;
    };
    // Grouping is optional, but where used it must be exact: "1,000" and "1000" both give 1000,
    // "1,00" and "1000,000" give none. Size is no reason to refuse: "12,000" is held to 9999, and
    // so is a row of nines too long for a 64-bit integer.
    const Case cases[] = {
        { "12", ",", 12 }, { " +12 ", ",", 12 }, { "\t-12\r\n", ",", -12 }, { "1,000", ",", 1000 },
        { "1000", ",", 1000 }, { "-9,999", ",", -9999 }, { "-0", ",", 0 }, { "0009", ",", 9 }, { "12,000", ",", 9999 },
        { "-10000", ",", -9999 }, { "99999999999999999999999", ",", 9999 },
        { "-99,999,999,999,999,999,999", ",", -9999 },
        { "\u22122,000", ",", -2000 }, // the minus sign some locales show
        { "-2.000", ".", -2000 }, // German grouping
        { "1\u00a0234", "\u00a0", 1234 }, // a no-break space between the groups
        { "1\u202f234", "\u202f", 1234 }, // a narrow one, as French shows it
        { "1.234", ",", std::nullopt }, { "", ",", std::nullopt }, { "   ", ",", std::nullopt },
        { "-", ",", std::nullopt }, { "+-3", ",", std::nullopt }, { "--1", ",", std::nullopt },
        { "1,00", ",", std::nullopt }, { "1,0000", ",", std::nullopt }, { "1000,000", ",", std::nullopt },
        { ",100", ",", std::nullopt }, { "100,", ",", std::nullopt }, { "1,,000", ",", std::nullopt },
        { "12 3", ",", std::nullopt }, { "- 5", ",", std::nullopt }, { "1.5", ",", std::nullopt },
        { "1e5", ",", std::nullopt }, { "inf", ",", std::nullopt }, { "0x10", ",", std::nullopt },
        { "１２", ",", std::nullopt }, // full-width digits are no input the controls take
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\" with \"" + c.separator + "\"");
        std::optional<orvella::ShiftAmount> amount = ReadShiftText(c.text, c.separator);
        // Stops on a mismatch, so the comparison below dereferences both optionals with a value in
        // each.
        ASSERT_EQ(amount.has_value(), c.amount.has_value());
        if (amount) {
            EXPECT_EQ(*amount, *c.amount);
        }
    }
}

// Windows' up-down control counts the minus sign as a digit when it groups
// ("-,125"); the text is the program's own, and reads back as its amount.
TEST(ShiftText, GroupsTheDigitsAfterTheSignAndReadsBack)
{
    struct Case {
        int amount;
        const char *separator;
        const char *text;
    };
    const Case cases[] = {
        { 0, ",", "0" },
        { 7, ",", "7" },
        { -125, ",", "-125" },
        { 999, ",", "999" },
        { -999, ",", "-999" },
        { 1000, ",", "1,000" },
        { -1000, ",", "-1,000" },
        { -9999, ",", "-9,999" },
        { 9999, ".", "9.999" },
        { -1234, "\u00a0", "-1\u00a0234" },
        { 1234, "", "1234" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(orvella::ShiftText(c.amount, c.separator), c.text) << c.amount;
    for (int amount = orvella::kMinShift; amount <= orvella::kMaxShift; ++amount)
        ASSERT_EQ(ReadShiftText(orvella::ShiftText(amount, ","), ","), amount);
}

} // namespace
