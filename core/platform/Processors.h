// The processors the streamed corrections spread their work over, and the
// threads that do it. The count follows the processors this process may run
// on (its affinity mask, as `nproc` counts them), not the machine's: a run
// under `taskset`, in a container or beside a job scheduler gets what it was
// given. The work is bound by memory bandwidth, so past a few threads more
// of them only cost memory; the count is capped. The threads take a small
// stack of their own, since their work keeps its data on the heap: the
// address space of a run stays the same whatever the machine. The lock and
// condition the threads share are the system's slim ones on Windows: those of
// the C runtime's thread library wait on semaphores, each wait and wake a
// round trip to the server process under wine.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#ifndef _WIN32
#include <condition_variable>
#endif

namespace orvella {

/// The most worker threads a pool starts, whatever the processors.
inline constexpr unsigned kMostWorkers = 8;
/// The stack of a worker thread.
inline constexpr std::size_t kWorkerStack = std::size_t { 1 } << 20;

/// The processors this process may run on, at least 1.
unsigned ProcessorCount();

/// The worker threads a pool of the process starts: one per processor it may
/// run on, or per processor that ORVELLA_THREADS (a whole number from 1)
/// allows it, at most kMostWorkers.
unsigned WorkerCount();

/// Parses a value of ORVELLA_THREADS; 0 when it is none (absent, not a whole
/// number from 1).
unsigned ParseThreadsSetting(const char *value);

#ifdef _WIN32
/// A lock over the state a pool's threads share (lower-case members: it is a
/// standard lockable, for std::lock_guard and std::unique_lock).
class WorkerMutex {
public:
    WorkerMutex() = default;
    WorkerMutex(const WorkerMutex &) = delete;
    WorkerMutex &operator=(const WorkerMutex &) = delete;
    /// Takes the lock, waiting for it.
    void lock() noexcept;
    /// Lets the lock go.
    void unlock() noexcept;

private:
    friend class WorkerCondition;
    void *native_ = nullptr; // an SRWLOCK, free while null
};

/// What a pool's threads wait on, with a WorkerMutex held (the members of
/// std::condition_variable, which it stands in for).
class WorkerCondition {
public:
    WorkerCondition() = default;
    WorkerCondition(const WorkerCondition &) = delete;
    WorkerCondition &operator=(const WorkerCondition &) = delete;
    /// Lets the lock go until woken (or spuriously), then takes it again.
    void wait(std::unique_lock<WorkerMutex> &lock) noexcept;
    /// Waits until `ready` holds.
    template <class Ready> void wait(std::unique_lock<WorkerMutex> &lock, Ready ready)
    {
        while (!ready())
            wait(lock);
    }
    /// Wakes one waiting thread.
    void notify_one() noexcept;
    /// Wakes every waiting thread.
    void notify_all() noexcept;

private:
    void *native_ = nullptr; // a CONDITION_VARIABLE, none waiting while null
};
#else
using WorkerMutex = std::mutex;
using WorkerCondition = std::condition_variable;
#endif

/// A thread with a stack of kWorkerStack, joined when it goes.
class WorkerThread {
public:
    /// Starts `work` on a new thread; throws std::system_error when the
    /// system gives no thread (a limit on processes, no memory for a stack).
    explicit WorkerThread(std::function<void()> work);
    WorkerThread(WorkerThread &&) noexcept;
    WorkerThread &operator=(WorkerThread &&) = delete;
    ~WorkerThread();

private:
    struct Native;
    std::unique_ptr<Native> native_;
};

} // namespace orvella
