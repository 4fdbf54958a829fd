#include "platform/Processors.h"

#include <gtest/gtest.h>

namespace orvella {
namespace {

TEST(ParseThreadsSetting, TakesOnlyAWholeNumberFromOne)
{
    struct Case {
        const char *value;
        unsigned count;
    };
    const Case cases[] = {
        { nullptr, 0 }, { "", 0 }, { "0", 0 }, { "1", 1 }, { "2", 2 }, { "64", 64 },
        { "007", 0 }, // not as a person writes a count
        { "-2", 0 }, { "+2", 0 }, { " 2", 0 }, { "2 ", 0 }, { "2.5", 0 }, { "four", 0 },
        { "99999999999999999999999", 1u << 20 }, // no overflow to a small count
    };
    for (const Case &c : cases)
        EXPECT_EQ(ParseThreadsSetting(c.value), c.count) << (c.value ? c.value : "(none)");
}

} // namespace
} // namespace orvella
