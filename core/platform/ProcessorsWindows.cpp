#include "platform/Processors.h"

#include <bit>
#include <cerrno>
#include <process.h>
#include <system_error>
#include <windows.h>

namespace orvella {

unsigned ProcessorCount()
{
    // The process's affinity mask covers its processor group; a process
    // whose threads run in several groups gets no mask, and then may use
    // every active processor.
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
    DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return count > 0 ? static_cast<unsigned>(count) : 1u;
}

// The handles are one pointer each, all zero bits when initialised, as the
// members that hold them start.
static_assert(sizeof(SRWLOCK) == sizeof(void *) && sizeof(CONDITION_VARIABLE) == sizeof(void *));

void WorkerMutex::lock() noexcept
{
    AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&native_));
}

void WorkerMutex::unlock() noexcept
{
    ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&native_));
}

void WorkerCondition::wait(std::unique_lock<WorkerMutex> &lock) noexcept
{
    SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&native_),
        reinterpret_cast<PSRWLOCK>(&lock.mutex()->native_), INFINITE, 0);
}

void WorkerCondition::notify_one() noexcept
{
    WakeConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&native_));
}

void WorkerCondition::notify_all() noexcept
{
    WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&native_));
}

struct WorkerThread::Native {
    HANDLE thread = nullptr;
    std::function<void()> work;
};

namespace {

unsigned __stdcall RunWork(void *native)
{
    static_cast<std::function<void()> *>(native)->operator()();
    return 0;
}

} // namespace

WorkerThread::WorkerThread(std::function<void()> work)
    : native_(std::make_unique<Native>())
{
    native_->work = std::move(work);
    // _beginthreadex rather than CreateThread: the C runtime sets up what
    // the thread's own use of it needs.
    uintptr_t thread = _beginthreadex(nullptr, static_cast<unsigned>(kWorkerStack), RunWork, &native_->work,
        STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == 0)
        throw std::system_error(errno, std::generic_category());
    native_->thread = reinterpret_cast<HANDLE>(thread);
}

WorkerThread::WorkerThread(WorkerThread &&) noexcept = default;

WorkerThread::~WorkerThread()
{
    if (native_) {
        WaitForSingleObject(native_->thread, INFINITE);
        CloseHandle(native_->thread);
    }
}

} // namespace orvella
