#include "base/WorkerPool.h"

#include "ControlWord.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvella {
namespace {

using test::ControlWord;
using test::SetControlWord;

struct RecordControlWord final : PoolTask {
    fpu_control_t seen = 0;
    void Run(unsigned) override { seen = ControlWord(); }
};

// A thread may start in another precision (Windows starts threads in 53-bit
// mode; here one inherits the mode of the thread that starts it): the work
// is done in extended precision all the same.
TEST(WorkerPool, EveryThreadWorksInExtendedPrecision)
{
    const fpu_control_t original = ControlWord();
    SetControlWord(static_cast<fpu_control_t>((original & ~_FPU_EXTENDED) | _FPU_DOUBLE));
    std::vector<RecordControlWord> tasks(16);
    {
        WorkerPool pool(4);
        SetControlWord(original);
        ASSERT_GT(pool.Threads(), 0u);
        for (RecordControlWord &task : tasks)
            pool.Post(task);
        for (RecordControlWord &task : tasks)
            pool.Wait(task);
    }
    for (const RecordControlWord &task : tasks)
        EXPECT_EQ(task.seen & _FPU_EXTENDED, _FPU_EXTENDED) << std::hex << task.seen;
}

} // namespace
} // namespace orvella
