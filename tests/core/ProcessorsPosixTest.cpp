#include "platform/Processors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sched.h>
#include <vector>

namespace orvella {
namespace {

// The processors of the mask, not of the machine: a run under taskset, or
// in a container given two processors, starts two workers.
TEST(ProcessorCount, FollowsTheAffinityMask)
{
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &original))
            allowed.push_back(cpu);
    ASSERT_EQ(ProcessorCount(), allowed.size());

    for (std::size_t count : { std::size_t { 1 }, std::size_t { 2 } }) {
        if (count > allowed.size())
            continue;
        cpu_set_t mask;
        CPU_ZERO(&mask);
        for (std::size_t i = 0; i < count; ++i)
            CPU_SET(allowed[allowed.size() - 1 - i], &mask);
        ASSERT_EQ(sched_setaffinity(0, sizeof mask, &mask), 0);
        EXPECT_EQ(ProcessorCount(), count);
        EXPECT_EQ(WorkerCount(), std::min<unsigned>(static_cast<unsigned>(count), kMostWorkers));
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
}

// Forcing a count stands for a machine of that many processors: the cap holds.
TEST(WorkerCount, FollowsTheSettingUpToTheCap)
{
    struct Case {
        const char *setting;
        unsigned workers;
    };
    const Case cases[] = { { "1", 1 }, { "2", 2 }, { "15", kMostWorkers }, { "64", kMostWorkers } };
    for (const Case &c : cases) {
        ASSERT_EQ(setenv("ORVELLA_THREADS", c.setting, 1), 0);
        EXPECT_EQ(WorkerCount(), c.workers) << c.setting;
    }
    ASSERT_EQ(setenv("ORVELLA_THREADS", "none", 1), 0);
    EXPECT_EQ(WorkerCount(), std::min(ProcessorCount(), kMostWorkers));
    unsetenv("ORVELLA_THREADS");
}

} // namespace
} // namespace orvella
