#include "platform/Processors.h"

#include <gtest/gtest.h>

#include <bit>
#include <windows.h>

namespace orvella {
namespace {

// The processors of the process's mask, not of the machine: a program
// started with `start /affinity 1` starts one worker.
TEST(ProcessorCount, FollowsTheAffinityMask)
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    ASSERT_NE(process, 0u);
    EXPECT_EQ(ProcessorCount(), static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process))));

    DWORD_PTR lowest = process & (~process + 1);
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), lowest));
    EXPECT_EQ(ProcessorCount(), 1u);
    EXPECT_EQ(WorkerCount(), 1u);
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process));
}

} // namespace
} // namespace orvella
