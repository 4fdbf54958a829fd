#include "base/WorkerPool.h"
#include "platform/Processors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <vector>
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

struct CountRuns final : PoolTask {
    std::atomic<int> runs { 0 };
    void Run(unsigned) override { ++runs; }
};

// The pool's lock and wake-ups are the system's slim ones here: every task
// posted runs once, and every wait returns once its task has run, through
// many rounds of hand-offs between the posting thread and the workers.
TEST(WorkerPool, RunsEachTaskOnceAndWakesItsWaiter)
{
    WorkerPool pool(4);
    ASSERT_GT(pool.Threads(), 0u);
    std::vector<CountRuns> tasks(64);
    for (int round = 0; round < 200; ++round) {
        for (CountRuns &task : tasks)
            pool.Post(task);
        for (CountRuns &task : tasks)
            pool.Wait(task);
    }
    for (const CountRuns &task : tasks)
        EXPECT_EQ(task.runs.load(), 200);
}

} // namespace
} // namespace orvella
