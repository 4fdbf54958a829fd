#include "Progress.h"

#include "Console.h"
#include "Messages.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace orvella::cli {

namespace {

// Shown only for runs longer than this, and redrawn at most this often.
constexpr auto kFirstDraw = std::chrono::milliseconds(500);
constexpr auto kRedraw = std::chrono::milliseconds(200);

// Carriage return to the line's start; ESC [ K blanks the rest of the line,
// which a shorter text (or one in wide characters) would otherwise leave.
constexpr char kLineStart[] = "\r\x1b[K";

// Decimal units, as disks and file managers count: "512 MB", "1.2 GB".
std::string SizeText(std::uint64_t bytes)
{
    static const char *const units[] = { "B", "kB", "MB", "GB", "TB" };
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1000 && unit + 1 < std::size(units)) {
        value /= 1000;
        ++unit;
    }
    return Format(unit > 0 && value < 10 ? "%.1f %s" : "%.0f %s", value, units[unit]);
}

} // namespace

ProgressLine::ProgressLine(bool shown)
    : shown_(shown)
    , nextDraw_(Clock::now() + kFirstDraw)
{
}

void ProgressLine::Show(std::uint64_t done, std::uint64_t total)
{
    // A batch counts each byte once: the line mode's second reading, which
    // counts what it left, is no progress through the files.
    if (batch_ && !counting_)
        batch_->Show(file_, done);
    if (!shown_)
        return;
    Clock::time_point now = Clock::now();
    if (now < nextDraw_)
        return;
    nextDraw_ = now + kRedraw;
    std::string text;
    if (total > 0) {
        auto percent = static_cast<int>(std::min<std::uint64_t>(100, done * 100 / total));
        text = Format(counting_ ? Tr("counting the coordinates left: %d %% (%s of %s)") : Tr("%d %% (%s of %s)"),
            percent, SizeText(done).c_str(), SizeText(total).c_str());
    } else {
        text = Format(counting_ ? Tr("counting the coordinates left: %s read") : Tr("%s read"), SizeText(done).c_str());
    }
    WriteText(stderr, std::string(kLineStart) + "orvella-shift: " + text);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressLine::Clear()
{
    if (!drawn_)
        return;
    WriteText(stderr, kLineStart);
    std::fflush(stderr);
    drawn_ = false;
}

BatchProgress::BatchProgress(bool shown, const std::vector<std::uint64_t> &sizes)
    : shown_(shown)
    , sizes_(sizes)
    , done_(std::make_unique<std::atomic<std::uint64_t>[]>(sizes.size()))
    , nextDraw_(Clock::now() + kFirstDraw)
{
    for (std::uint64_t size : sizes)
        total_ += size;
}

void BatchProgress::Show(std::size_t file, std::uint64_t done)
{
    done_[file].store(std::min(done, sizes_[file]), std::memory_order_relaxed);
    Redraw();
}

void BatchProgress::Redraw()
{
    if (!shown_)
        return;
    // The thread that draws is any that comes when it is time; the others
    // go straight back to their work.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    Clock::time_point now = Clock::now();
    if (now < nextDraw_)
        return;
    nextDraw_ = now + kRedraw;
    std::uint64_t read = 0;
    for (std::size_t i = 0; i < sizes_.size(); ++i)
        read += done_[i].load(std::memory_order_relaxed);
    auto files = static_cast<unsigned long long>(sizes_.size());
    auto finished = static_cast<unsigned long long>(finished_.load());
    std::string text = total_ > 0 ? Format(Tr("%llu of %llu files, %d %% (%s of %s)"), finished, files,
                           static_cast<int>(std::min<std::uint64_t>(100, read * 100 / total_)), SizeText(read).c_str(),
                           SizeText(total_).c_str())
                                  : Format(Tr("%llu of %llu files"), finished, files);
    WriteText(stderr, std::string(kLineStart) + "orvella-shift: " + text);
    std::fflush(stderr);
    drawn_ = true;
}

void BatchProgress::Finished(std::size_t file)
{
    ++finished_;
    Show(file, sizes_[file]);
}

void BatchProgress::ClearLocked()
{
    if (!drawn_)
        return;
    WriteText(stderr, kLineStart);
    std::fflush(stderr);
    drawn_ = false;
}

} // namespace orvella::cli
