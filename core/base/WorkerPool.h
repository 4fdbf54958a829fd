// Threads for the work that the streamed corrections spread over the cores:
// the line mode's chunks, the any-layout mode's coordinate texts and the
// deflate blocks of a KMZ entry. It sits with the numbers because each thread
// does its arithmetic in the x87 extended format, whatever mode a thread
// starts in on the system (Windows starts them in 53-bit precision). A thread
// that cannot start (a limit on processes, or no memory for its stack) leaves
// the work to those that did, or, when none did, to the thread that posts it:
// the work is done either way. The stages of a correction share one pool, so
// a KMZ entry whose chunks and deflate blocks are in flight at once still
// keeps no more threads busy than the processors it was given.
#pragma once

#include "platform/Processors.h"

#include <deque>
#include <memory>
#include <vector>

namespace orvella {

/// A piece of work for a WorkerPool. Run must not throw: a task keeps its
/// failure for the thread that waits for it.
class PoolTask {
public:
    virtual ~PoolTask() = default;
    /// Does the work on the thread numbered `worker`, from 0 to the pool's
    /// Threads(); Threads() itself is the thread that posts.
    virtual void Run(unsigned worker) = 0;

private:
    friend class WorkerPool;
    bool done_ = false;
};

class WorkerPool {
public:
    /// Starts up to `count` threads; WorkerCount() of them when 0.
    explicit WorkerPool(unsigned count = 0);
    /// Lets the threads finish the task each has begun and joins them; tasks
    /// not begun are dropped.
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    /// The threads that started.
    unsigned Threads() const { return static_cast<unsigned>(threads_.size()); }
    /// Runs `task` on a thread of the pool, or at once on this one when none
    /// started. `task` must stay until Wait has returned for it.
    void Post(PoolTask &task);
    /// Returns once `task`, posted, has run.
    void Wait(const PoolTask &task);
    /// Takes `task`, posted, back: returns at once when no thread has begun
    /// it (it will not run), or once it has run.
    void Withdraw(const PoolTask &task);

    /// The pool of the corrections running now: started with WorkerCount()
    /// threads by the first that asks for it, joined when the last lets go.
    static std::shared_ptr<WorkerPool> Shared();

private:
    void Work(unsigned worker);

    WorkerMutex mutex_;
    WorkerCondition wake_;
    WorkerCondition finished_;
    std::deque<PoolTask *> queue_;
    bool stopping_ = false;
    std::vector<WorkerThread> threads_;
};

} // namespace orvella
