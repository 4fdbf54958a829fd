// Documents as plain lists of lines, so that a test writes and compares them
// as vectors of strings whatever the line list keeps inside.
#pragma once

#include "lines/LineList.h"

#include <string>
#include <string_view>
#include <vector>

namespace orvella::test {

using Lines = std::vector<std::string>;

Lines ToLines(const LineList &list);
LineList ToList(const Lines &lines);
/// The lines a document's bytes give: a break is CR LF, a lone CR or a lone
/// LF, and a break at the very end adds no empty last line.
Lines CutLines(std::string_view bytes);
/// The lines with a CR LF after each, as a save writes them.
std::string WithCrLf(const Lines &lines);

} // namespace orvella::test
