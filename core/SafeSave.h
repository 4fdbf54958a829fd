// Saving never destroys the file it replaces. The new content is written to
// a temporary file beside the target, flushed to the disk, and only then
// renamed over the target, which the file system does in one step. Any
// failure on the way removes the temporary file and leaves the target
// exactly as it was.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace orvella {

/// Creates or replaces `path` with what `write` writes to the descriptor it is
/// given. Throws CommandError with the create text when the target cannot be
/// created or replaced (a folder, a read-only file, a missing or closed
/// folder) and with the write text when not every byte reached the disk.
/// An existing target keeps its permission bits and owner; a symbolic link
/// is followed and the file it points at is replaced.
void SaveFileSafely(const std::string &path, const std::function<void(int fd)> &write);

/// Writes all `size` bytes or throws CommandError with the write text.
void WriteAll(int fd, const char *data, std::size_t size);

} // namespace orvella
