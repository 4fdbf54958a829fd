#include "lines/PackedLengths.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace orvella {
namespace {

// Every entry read by its index and in order, against the plain sums.
void ExpectSpans(const std::vector<std::size_t> &lengths)
{
    PackedLengths packed;
    for (std::size_t length : lengths)
        packed.Push(length);
    ASSERT_EQ(packed.Count(), lengths.size());
    PackedLengths::Reader reader(packed);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        PackedLengths::Span byIndex = packed.At(i);
        PackedLengths::Span inOrder = reader.Next();
        EXPECT_EQ(byIndex.offset, offset) << "entry " << i;
        EXPECT_EQ(byIndex.length, lengths[i]) << "entry " << i;
        EXPECT_EQ(inOrder.offset, offset) << "entry " << i;
        EXPECT_EQ(inOrder.length, lengths[i]) << "entry " << i;
        offset += lengths[i];
    }
}

TEST(PackedLengths, LengthsAroundTheOneByteLimit)
{
    // 254 fits the byte; 255 is the mark of a length kept aside, and so is kept aside itself.
    ExpectSpans({ 0, 254, 255, 256, 1, 255, 0 });
}

TEST(PackedLengths, LongLengthsAcrossManyCheckpoints)
{
    std::vector<std::size_t> lengths;
    for (std::size_t i = 0; i < 1000; ++i) {
        if (i % 97 == 5)
            lengths.push_back(std::size_t { 1 } << 40); // beyond 32 bits
        else if (i % 13 == 0)
            lengths.push_back(250 + i % 9); // 250 to 258
        else
            lengths.push_back(i % 4);
    }
    ExpectSpans(lengths);
}

TEST(PackedLengths, ReserveChangesNothingThatCanBeRead)
{
    PackedLengths packed;
    packed.Reserve(3);
    EXPECT_EQ(packed.Count(), 0u);
    for (std::size_t length : { 3, 300, 3 })
        packed.Push(length);
    EXPECT_EQ(packed.At(2).offset, 303u);
}

} // namespace
} // namespace orvella
