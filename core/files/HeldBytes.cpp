#include "files/HeldBytes.h"

#include "base/CommandError.h"
#include "files/SafeSave.h"
#include "platform/Files.h"

#include <mutex>
#include <utility>
#include <vector>

namespace orvella {

int OpenSpoolFile()
{
    int fd = OpenUnnamedTemporaryFile();
    if (fd < 0)
        RaiseWriteError();
    return fd;
}

namespace {

// Files kept for the next to take. A kept file is empty, so it holds no
// space; on Windows a temporary file has a name while it is open, and none
// is kept there, so that none stays in the user's temporary folder.
#ifdef _WIN32
constexpr std::size_t kKeptSpoolFiles = 0;
#else
constexpr std::size_t kKeptSpoolFiles = 4;
#endif

struct KeptSpoolFiles {
    std::mutex lock;
    std::vector<int> files;
};

// Never destroyed: a file may be given back while the process ends.
KeptSpoolFiles &Kept()
{
    static KeptSpoolFiles *kept = new KeptSpoolFiles;
    return *kept;
}

} // namespace

SpoolFile SpoolFile::Take()
{
    if constexpr (kKeptSpoolFiles > 0) {
        KeptSpoolFiles &kept = Kept();
        std::lock_guard hold(kept.lock);
        if (!kept.files.empty()) {
            int fd = kept.files.back();
            kept.files.pop_back();
            return SpoolFile(fd);
        }
    }
    return SpoolFile(OpenSpoolFile());
}

SpoolFile::~SpoolFile()
{
    GiveBack();
}

SpoolFile::SpoolFile(SpoolFile &&other) noexcept
    : fd_(std::exchange(other.fd_, -1))
{
}

SpoolFile &SpoolFile::operator=(SpoolFile &&other) noexcept
{
    if (this != &other) {
        GiveBack();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// Emptied and rewound, a file is as a new one; one that cannot be, or one
// too many, is closed.
void SpoolFile::GiveBack()
{
    int fd = std::exchange(fd_, -1);
    if (fd < 0)
        return;
    if constexpr (kKeptSpoolFiles > 0) {
        if (SetLengthAndPosition(fd, 0)) {
            KeptSpoolFiles &kept = Kept();
            std::lock_guard hold(kept.lock);
            if (kept.files.size() < kKeptSpoolFiles) {
                kept.files.push_back(fd);
                return;
            }
        }
    }
    (void)CloseFile(fd);
}

void HeldBytes::Reset(std::uint64_t position)
{
    start_ = end_ = position;
    Emptied();
}

void HeldBytes::DropTo(std::uint64_t position)
{
    if (!spilled_)
        memoryFrom_ += static_cast<std::size_t>(position - start_);
    start_ = position;
    if (spilled_ && end_ - start_ <= inMemory_ / 4)
        Unspill();
    if (start_ == end_)
        Emptied();
    else
        MemoryDropped();
}

void HeldBytes::Append(std::string_view bytes)
{
    if (!spilled_ && memory_.size() - memoryFrom_ + bytes.size() > inMemory_) {
        if (!file_.Valid())
            file_ = SpoolFile::Take();
        fileStart_ = start_;
        WriteAll(file_.Get(), memory_.data() + memoryFrom_, memory_.size() - memoryFrom_);
        memory_.clear();
        memoryFrom_ = 0;
        spilled_ = true;
    }
    if (!spilled_) {
        memory_.append(bytes);
    } else if (pending_.size() + bytes.size() <= inMemory_) {
        // Appended bytes go to the file a memory's worth at a time: many
        // short pieces (a value at a time, or a parser's few bytes) would
        // otherwise be a system call each.
        pending_.append(bytes);
    } else {
        WritePending();
        WriteAll(file_.Get(), bytes.data(), bytes.size());
    }
    end_ += bytes.size();
}

void HeldBytes::WritePending()
{
    WriteAll(file_.Get(), pending_.data(), pending_.size());
    pending_.clear();
}

std::string_view HeldBytes::View(std::uint64_t from, std::uint64_t to, std::string &scratch)
{
    auto size = static_cast<std::size_t>(to - from);
    if (!spilled_)
        return std::string_view(memory_).substr(memoryFrom_ + static_cast<std::size_t>(from - start_), size);
    scratch.resize(size);
    ReadBack(from, scratch.data(), size);
    return scratch;
}

// The few bytes left go back to memory, so that the file does not grow with
// the rest of the text after one long wait.
void HeldBytes::Unspill()
{
    std::string rest(static_cast<std::size_t>(end_ - start_), '\0');
    ReadBack(start_, rest.data(), rest.size());
    if (!SetLengthAndPosition(file_.Get(), 0))
        RaiseWriteError();
    spilled_ = false;
    memory_ = std::move(rest);
    memoryFrom_ = 0;
}

// Nothing held: memory again, until the bytes are many once more.
void HeldBytes::Emptied()
{
    if (spilled_)
        Unspill();
    memory_.clear();
    memoryFrom_ = 0;
}

void HeldBytes::MemoryDropped()
{
    // Only the bytes in memory move; half of them at least are gone first.
    if (!spilled_ && memoryFrom_ > memory_.size() / 2) {
        memory_.erase(0, memoryFrom_);
        memoryFrom_ = 0;
    }
}

// The held bytes read back from their own file; failing that, they never
// reach the output, which is a failure to write it.
void HeldBytes::ReadBack(std::uint64_t from, char *to, std::size_t size)
{
    if (!pending_.empty())
        WritePending();
    std::ptrdiff_t got = ReadAt(file_.Get(), to, size, from - fileStart_);
    if (got != static_cast<std::ptrdiff_t>(size))
        RaiseWriteError(got < 0 ? LastSystemError() : 0); // a file cut short gives no reason
}

} // namespace orvella
