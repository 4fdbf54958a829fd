#include "stream/StreamIo.h"

#include "files/FileReading.h"
#include "files/SafeSave.h"
#include "platform/Files.h"

namespace orvella {

namespace {

// Every this many bytes written, the disk is asked to start on them: a save
// that flushes its file at the end then finds most of it written already,
// instead of waiting for all of it after the correction is done.
constexpr std::uint64_t kWriteBehind = std::uint64_t { 2 } << 20;

} // namespace

std::size_t ReadFrom(const StreamSource &source, char *buffer, std::size_t size)
{
    return source.read ? source.read(buffer, size) : ReadPiece(source.fd, buffer, size, source.name);
}

void StreamWriter::Write(const char *data, std::size_t size)
{
    if (sink_.write) {
        if (size > 0)
            sink_.write({ data, size });
        return;
    }
    WriteAll(fd_, data, size);
    written_ += size;
    if (written_ - started_ >= kWriteBehind) {
        StartWritingBehind(fd_, started_, written_ - started_);
        started_ = written_;
    }
}

void HeldOutput::Write(std::string_view bytes)
{
    if (hold_) {
        held_.Append(bytes);
        return;
    }
    Flush();
    writer_.Write(bytes.data(), bytes.size());
}

void HeldOutput::Flush()
{
    if (hold_ || held_.Start() == held_.End())
        return;
    held_.Each(held_.Start(), held_.End(), [&](std::string_view bytes) { writer_.Write(bytes.data(), bytes.size()); });
    held_.Reset(held_.End());
}

} // namespace orvella
