/*
 * Runs SplitByChar over a table of texts with their expected fields, then over a target that
 * already holds a line.
 */
#include "lines/StrLstUtl.h"
#include "Lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvella {
namespace {

using namespace std::string_literals;

TEST(SplitByChar, GivesOneFieldMoreThanSeparators)
{
    struct {
        // The s suffix on a literal keeps a NUL inside it; without it the text would be cut there.
        std::string text;
        std::vector<std::string> fields;
    } cases[] = {
        { "12.5,3.25,10", { "12.5", "3.25", "10" } },
        { "", { "" } },
        { ",", { "", "" } },
        { "a,,b,", { "a", "", "b", "" } },
        { "no comma", { "no comma" } },
        { "12.5, 3.25", { "12.5", " 3.25" } },
        { "a\0b,c"s, { "a\0b"s, "c" } },
    };
    for (const auto &c : cases) {
        // A fresh list for each case, since SplitByChar appends and earlier fields would stay.
        LineList target;
        SplitByChar(target, c.text, ',');
        EXPECT_EQ(test::ToLines(target), c.fields) << "text: " << c.text;
    }
}

TEST(SplitByChar, AppendsAfterWhatTheTargetHolds)
{
    LineList target;
    target.Append("kept");
    SplitByChar(target, "a;b", ';');
    EXPECT_EQ(test::ToLines(target), (std::vector<std::string> { "kept", "a", "b" }));
}

} // namespace
} // namespace orvella
