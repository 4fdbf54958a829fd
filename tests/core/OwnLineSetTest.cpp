/*
 * Checks a set that records, line by line in the order pushed, whether a line is own or shared,
 * and that counts the own lines before a given one. The answers are compared with a plain vector
 * and a running count.
 */
#include "lines/OwnLineSet.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace orvella {
namespace {

TEST(OwnLineSet, MarksAndCountsOwnLinesAcrossBlocks)
{
    struct {
        const char *name;
        bool (*own)(std::size_t line);
    } cases[] = {
        { "first own line late, after whole blocks", [](std::size_t line) { return line >= 200 && line % 3 == 0; } },
        { "own from the start", [](std::size_t line) { return line % 5 != 1; } },
        { "every line own", [](std::size_t) { return true; } },
        { "a single own line at a block's last place", [](std::size_t line) { return line == 127; } },
    };
    for (const auto &c : cases) {
        OwnLineSet set;
        std::vector<bool> expected;
        // 300 lines fill four blocks of 64 and part of a fifth.
        for (std::size_t line = 0; line < 300; ++line) {
            expected.push_back(c.own(line));
            set.Push(expected.back());
        }
        ASSERT_EQ(set.Count(), expected.size()) << c.name;
        std::size_t ownBefore = 0;
        for (std::size_t line = 0; line < expected.size(); ++line) {
            EXPECT_EQ(set.IsOwn(line), expected[line]) << c.name << ", line " << line;
            // OwnBefore is asked for own lines only; nothing here fixes its answer for a shared
            // line.
            if (expected[line]) {
                EXPECT_EQ(set.OwnBefore(line), ownBefore) << c.name << ", line " << line;
            }
            ownBefore += expected[line];
        }
    }
}

TEST(OwnLineSet, AllSharedHasNoOwnLineUntilOneIsPushed)
{
    // 70 is past the first block of 64, so the pushed line lands partway through the second.
    OwnLineSet set = OwnLineSet::AllShared(70);
    EXPECT_EQ(set.Count(), 70u);
    EXPECT_FALSE(set.IsOwn(69));
    set.Push(true);
    EXPECT_TRUE(set.IsOwn(70));
    EXPECT_FALSE(set.IsOwn(3));
    EXPECT_EQ(set.OwnBefore(70), 0u);
}

} // namespace
} // namespace orvella
