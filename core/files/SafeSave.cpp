#include "files/SafeSave.h"

#include "base/CommandError.h"
#include "platform/Files.h"

#include <utility>

namespace orvella {

namespace {

// The new file of the save this thread is writing, or -1: the write runs on
// the thread that saves, and the saves of a batch may run on several.
thread_local int newFileOfSave = -1;

} // namespace

void WriteAll(int fd, const char *data, std::size_t size)
{
    if (!WriteFully(fd, data, size))
        RaiseWriteError();
}

bool IsFlushedOnceComplete(int fd)
{
    return fd >= 0 && fd == newFileOfSave;
}

FlushedOnceComplete::FlushedOnceComplete(int fd)
    : previous_(std::exchange(newFileOfSave, fd))
{
}

FlushedOnceComplete::~FlushedOnceComplete()
{
    newFileOfSave = previous_;
}

} // namespace orvella
