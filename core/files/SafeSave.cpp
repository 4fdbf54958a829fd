#include "files/SafeSave.h"

#include "base/CommandError.h"
#include "platform/Files.h"

namespace orvella {

void WriteAll(int fd, const char *data, std::size_t size)
{
    if (!WriteFully(fd, data, size))
        RaiseWriteError();
}

} // namespace orvella
