/*
 * Converts between a LineList and a plain vector of strings, and between such a vector and raw
 * bytes.
 */
#include "Lines.h"

namespace orvella::test {

Lines ToLines(const LineList &list)
{
    Lines lines;
    for (std::size_t i = 0; i < list.Count(); ++i)
        lines.emplace_back(list.Line(i));
    return lines;
}

LineList ToList(const Lines &lines)
{
    LineList list;
    for (const auto &line : lines)
        list.Append(line);
    return list;
}

Lines CutLines(std::string_view bytes)
{
    Lines lines;
    std::string line;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c != '\r' && c != '\n') {
            line += c;
            continue;
        }
        lines.push_back(std::move(line));
        line.clear();
        // Takes CR LF as one break: "a", CR LF, LF, "b" gives "a", "" and "b". The last has no
        // break and is added after the loop.
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
    }
    if (!line.empty())
        lines.push_back(std::move(line));
    return lines;
}

std::string WithCrLf(const Lines &lines)
{
    std::string bytes;
    for (const std::string &line : lines)
        bytes += line + "\r\n";
    return bytes;
}

} // namespace orvella::test
