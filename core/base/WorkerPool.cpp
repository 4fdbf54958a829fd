/*
 * Runs posted tasks, first in, first out, on threads that share one queue. Post queues a pointer
 * and wakes a thread, Work runs the task with the mutex released, and done_, then set under that
 * mutex, lets Wait or Withdraw return. With no threads, Post runs the task itself.
 */
#include "base/WorkerPool.h"

#include "base/ExtendedFloat.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <system_error>

namespace orvella {

WorkerPool::WorkerPool(unsigned count)
{
    if (count == 0)
        count = WorkerCount();
    // A failed start ends the loop but keeps the threads already running: if the fourth of eight
    // fails, Threads() gives 3.
    try {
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
        // Set under the mutex, so that no worker misses it between testing its condition and going
        // to sleep.
        stopping_ = true;
    }
    wake_.notify_all();
    threads_.clear(); // each joins as it goes
}

// The pool lives only while a correction needs it: a process that forks
// between corrections (as a test may) leaves its child no pool without
// threads.
std::shared_ptr<WorkerPool> WorkerPool::Shared()
{
    static std::mutex mutex;
    static std::weak_ptr<WorkerPool> current;
    std::lock_guard lock(mutex);
    std::shared_ptr<WorkerPool> pool = current.lock();
    if (!pool) {
        pool = std::make_shared<WorkerPool>();
        current = pool;
    }
    return pool;
}

void WorkerPool::Post(PoolTask &task)
{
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

void WorkerPool::Withdraw(const PoolTask &task)
{
    std::unique_lock lock(mutex_);
    // Still queued means not begun, since Work takes a task off under this same mutex.
    if (auto queued = std::find(queue_.begin(), queue_.end(), &task); queued != queue_.end()) {
        queue_.erase(queued);
        return;
    }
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
        // Wakes all, since waiters for different tasks share this condition.
        finished_.notify_all();
    }
}

} // namespace orvella
