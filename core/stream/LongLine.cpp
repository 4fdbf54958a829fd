/*
 * Takes a line in parts cut at arbitrary places and keeps just enough state between them to build
 * a short equivalent. LongLine::Take splits each part at its commas and feeds the first two
 * fields, which check and condense their text; StandIn joins the results once the last part is in.
 */
#include "stream/LongLine.h"

#include <cstring>

namespace orvella {

void LongLine::Field::Take(std::string_view part)
{
    if (broken)
        return;
    // The number ended in an earlier part, so "12 " followed by "3" breaks the field just as "12
    // 3" in one part does.
    if (blanksAfter) {
        broken = part.find_first_not_of(' ') != part.npos;
        return;
    }
    if (!started) {
        std::size_t first = part.find_first_not_of(' ');
        if (first == part.npos)
            return;
        part.remove_prefix(first);
        started = true;
    }
    std::size_t blank = part.find(' ');
    std::string_view core = part.substr(0, blank);
    broken = core.find_first_not_of("0123456789+-.eE") != core.npos
        || (blank != part.npos && part.find_first_not_of(' ', blank) != part.npos);
    if (broken)
        return;
    text.Take(core);
    blanksAfter = blank != part.npos;
}

void LongLine::Take(std::string_view part)
{
    if (keepBytes_)
        bytes_.Append(part);
    if (blank_)
        blank_ = part.find_first_not_of(" \t") == part.npos;
    for (std::size_t at = 0; commas_ < 3 && at < part.size();) {
        const void *found = std::memchr(part.data() + at, ',', part.size() - at);
        std::size_t end
            = found ? static_cast<std::size_t>(static_cast<const char *>(found) - part.data()) : part.size();
        if (commas_ < 2)
            fields_[commas_].Take(part.substr(at, end - at));
        if (!found)
            break;
        // size_ does not include this part yet, so the position counts from the line's start:
        // after 10 bytes, a comma at index 3 stands at 13.
        if (commas_ < 2)
            commaAt_[commas_] = size_ + end;
        ++commas_;
        at = end + 1;
    }
    size_ += part.size();
}

std::string_view LongLine::StandIn()
{
    // A line that is no tuple line is copied, and counted when it holds more
    // than blanks: any other short line of the same kind is taken the same.
    if (commas_ != 2 || fields_[0].broken || fields_[1].broken)
        return blank_ ? "" : "x";
    // The returned view points into standIn_, so it lasts only until the next call rebuilds it.
    standIn_ = fields_[0].text.Text();
    standIn_ += ',';
    standIn_ += fields_[1].text.Text();
    standIn_ += ',';
    return standIn_;
}

} // namespace orvella
