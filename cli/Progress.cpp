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

ProgressLine::ProgressLine(bool shown, std::uint64_t total)
    : shown_(shown)
    , total_(total)
    , nextDraw_(Clock::now() + kFirstDraw)
{
}

void ProgressLine::Read(std::uint64_t bytes)
{
    read_ += bytes;
    if (!shown_)
        return;
    Clock::time_point now = Clock::now();
    if (now < nextDraw_)
        return;
    nextDraw_ = now + kRedraw;
    std::string text;
    if (total_ > 0) {
        auto percent = static_cast<int>(std::min<std::uint64_t>(100, read_ * 100 / total_));
        text = Format(counting_ ? Tr("counting the coordinates left: %d %% (%s of %s)") : Tr("%d %% (%s of %s)"),
            percent, SizeText(read_).c_str(), SizeText(total_).c_str());
    } else {
        text
            = Format(counting_ ? Tr("counting the coordinates left: %s read") : Tr("%s read"), SizeText(read_).c_str());
    }
    WriteText(stderr, std::string(kLineStart) + "orvella-shift: " + text);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressLine::StartCounting()
{
    read_ = 0;
    counting_ = true;
}

void ProgressLine::Clear()
{
    if (!drawn_)
        return;
    WriteText(stderr, kLineStart);
    std::fflush(stderr);
    drawn_ = false;
}

} // namespace orvella::cli
