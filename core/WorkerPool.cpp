/*
 * Passes posted tasks through one locked queue to threads that run them unlocked, then wakes
 * whoever waits for them.
 */
#include "WorkerPool.h"

#include "ExtendedFloat.h"
#include "platform/Processors.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace orvella {

WorkerPool::WorkerPool(unsigned count)
{
    if (count == 0)
        count = Cores();
    try {
        // The first failure ends the loop: if it comes at i = 3, workers 0 to 2 remain.
        for (unsigned i = 0; i < count; ++i)
            threads_.emplace_back([this, i] { Work(i); });
    } catch (const std::system_error &) {
    } catch (const std::bad_alloc &) {
    }
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, or a worker between its test and its sleep would miss the wake-up.
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread &thread : threads_)
        thread.join();
}

unsigned WorkerPool::Cores()
{
    return CoreCount();
}

void WorkerPool::Post(PoolTask &task)
{
    // Cleared before queueing, as a worker may finish the task at once.
    task.done_ = false;
    if (threads_.empty()) {
        task.Run(Threads());
        task.done_ = true;
        return;
    }
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(&task);
    }
    wake_.notify_one();
}

void WorkerPool::Wait(const PoolTask &task)
{
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return task.done_; });
}

void WorkerPool::Work(unsigned worker)
{
    ExtendedMode mode; // the control word belongs to the thread
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_)
            return;
        PoolTask *task = queue_.front();
        queue_.pop_front();
        lock.unlock();
        task->Run(worker);
        lock.lock();
        task->done_ = true;
        // Waiters for different tasks share this condition, so waking just one could pick the
        // wrong thread.
        finished_.notify_all();
    }
}

} // namespace orvella
