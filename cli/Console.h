// What orvella-shift needs from the system it runs on for its own input and
// output: its arguments, standard streams that carry bytes unchanged, an
// input read a second time, and text shown in the user's characters on a
// terminal. POSIX systems need
// little (ConsolePosix.cpp); Windows passes arguments in UTF-16, leaves the
// wildcards of a command line to the program, turns "\n" into "\r\n" on
// streams in text mode, and shows a console text correctly only in UTF-16
// (ConsoleWindows.cpp). Everything inside is UTF-8.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace orvella::cli {

/// The program's arguments in UTF-8, its name first.
std::vector<std::string> ProgramArguments(int argc, char **argv);

/// The files an input operand names: on Windows, where the shell leaves
/// them to the program, the names that `*` and `?` in its last part match,
/// in name order (the operand itself when none does); elsewhere the shell
/// has expanded them already and the operand is returned as it is.
std::vector<std::string> ExpandWildcards(const std::string &operand);

/// Makes standard input and output carry the documents' bytes unchanged.
/// Call first, before anything is read or written.
void SetUpStandardStreams();

/// Whether descriptor `fd` is a terminal (a console on Windows), where a
/// person reads.
bool IsTerminal(int fd);

/// Writes UTF-8 `text` to `stream`: as characters to a terminal, as bytes
/// unchanged to a file or pipe.
void WriteText(std::FILE *stream, std::string_view text);

} // namespace orvella::cli
