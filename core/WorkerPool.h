// Threads for the work that the streamed corrections spread over the cores:
// the line mode's chunks and the deflate blocks of a KMZ entry. Each thread
// does its arithmetic in the x87 extended format, whatever mode a thread
// starts in on the system (Windows starts them in 53-bit precision). A thread
// that cannot start (a limit on processes, or no memory for its stack) leaves
// the work to those that did, or, when none did, to the thread that posts it:
// the work is done either way.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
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
    /// Starts up to `count` threads; as many as the system has cores when 0.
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

    /// The cores the system reports, at least 1.
    static unsigned Cores();

private:
    void Work(unsigned worker);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::deque<PoolTask *> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace orvella
