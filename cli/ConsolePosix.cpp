// On POSIX systems the arguments are already bytes, the streams never change
// them, and the terminal shows the locale's characters, which gettext has
// already converted the texts to.
#include "Console.h"

#include <unistd.h>

namespace orvella::cli {

std::vector<std::string> ProgramArguments(int argc, char **argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

std::vector<std::string> ExpandWildcards(const std::string &operand)
{
    return { operand };
}

void SetUpStandardStreams()
{
}

bool IsTerminal(int fd)
{
    return isatty(fd) == 1;
}

void WriteText(std::FILE *stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
}

} // namespace orvella::cli
