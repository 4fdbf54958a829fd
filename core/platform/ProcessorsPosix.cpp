#include "platform/Processors.h"

#include <algorithm>
#include <cerrno>
#include <malloc.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace orvella {

unsigned ProcessorCount()
{
    // The mask may be larger than cpu_set_t on a machine of more than 1,024
    // processors: it grows until the system takes it.
    for (long processors = 1024; processors <= (1L << 20); processors *= 2) {
        cpu_set_t *set = CPU_ALLOC(processors);
        if (!set)
            break;
        std::size_t size = CPU_ALLOC_SIZE(processors);
        CPU_ZERO_S(size, set);
        if (sched_getaffinity(0, size, set) == 0) {
            int count = CPU_COUNT_S(size, set);
            CPU_FREE(set);
            return count > 0 ? static_cast<unsigned>(count) : 1u;
        }
        CPU_FREE(set);
        if (errno != EINVAL)
            break;
    }
    return std::max(std::thread::hardware_concurrency(), 1u);
}

struct WorkerThread::Native {
    pthread_t thread;
    std::function<void()> work;
};

namespace {

void *RunWork(void *native)
{
    static_cast<std::function<void()> *>(native)->operator()();
    return nullptr;
}

} // namespace

WorkerThread::WorkerThread(std::function<void()> work)
    : native_(std::make_unique<Native>())
{
    // glibc gives each thread that allocates an arena of its own, and each
    // arena reserves 64 MiB of address space: a run with a limit on its
    // address space would fail on a machine of many processors. The workers
    // keep their buffers and allocate little, so one arena costs them
    // nothing that could be measured.
    static std::once_flag oneArena;
    std::call_once(oneArena, [] { mallopt(M_ARENA_MAX, 1); });

    native_->work = std::move(work);
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes); error != 0)
        throw std::system_error(error, std::generic_category());
    int error = pthread_attr_setstacksize(&attributes, kWorkerStack);
    if (error == 0)
        error = pthread_create(&native_->thread, &attributes, RunWork, &native_->work);
    pthread_attr_destroy(&attributes);
    if (error != 0)
        throw std::system_error(error, std::generic_category());
}

WorkerThread::WorkerThread(WorkerThread &&) noexcept = default;

WorkerThread::~WorkerThread()
{
    if (native_)
        pthread_join(native_->thread, nullptr);
}

} // namespace orvella
