/*
 * Writers push a byte mark forward under the mutex, and one thread chases it, flushing with the
 * mutex released so that counting never waits for the disk.
 */
#include "stream/FlushBehind.h"

#include "platform/Files.h"

#include <mutex>
#include <new>
#include <system_error>

namespace orvella {

namespace {

// Few enough flushes that each costs little beside the bytes it writes, and
// the last one's share small beside the whole.
constexpr std::uint64_t kStep = std::uint64_t { 4 } << 20;

} // namespace

FlushBehind::FlushBehind(int fd)
    : fd_(fd)
{
    try {
        thread_.emplace([this] { Run(); });
    } catch (const std::system_error &) {
    } catch (const std::bad_alloc &) {
    }
}

FlushBehind::~FlushBehind()
{
    Stop();
}

void FlushBehind::Written(std::uint64_t size)
{
    {
        std::lock_guard lock(mutex_);
        written_ += size;
        if (written_ - asked_ < kStep)
            return;
        // After 3 MiB nothing is asked; 2 more make 5, and the next request comes at 9.
        asked_ = written_;
    }
    changed_.notify_one();
}

bool FlushBehind::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_one();
    thread_.reset();
    // Read without the mutex, since the thread that sets it has ended.
    return !failed_;
}

void FlushBehind::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || asked_ > flushing_; });
        if (stopping_)
            return;
        // Taken before the flush, so a request made during it starts another round.
        flushing_ = asked_;
        lock.unlock();
        bool flushed = FlushWritten(fd_);
        lock.lock();
        failed_ = failed_ || !flushed;
    }
}

} // namespace orvella
