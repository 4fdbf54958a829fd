// The texts orvella-shift prints when asked about itself: --help, which
// names every option and exit status (the manual pages and the bash
// completion are checked against it), and --version.
#pragma once

#include <string_view>

namespace orvella::cli {

/// Writes text for the user on standard output.
void PrintText(std::string_view text);

/// Prints the usage, every option and the exit statuses.
void PrintHelp();

/// Prints the version, the copyright line and the licence.
void PrintVersion();

} // namespace orvella::cli
