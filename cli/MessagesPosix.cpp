// The catalogues through GNU gettext: the language from the environment
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), the texts converted to the
// character set of LC_CTYPE.
#include "Messages.h"

#include <clocale>
#include <libintl.h>
#include <limits.h>
#include <string_view>
#include <unistd.h>

namespace orvella::cli {

namespace {

constexpr char kDomain[] = "orvella-shift";

} // namespace

std::string ProgramLocaleDir()
{
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return ORVELLA_LOCALEDIR;
    std::string_view path(exe, static_cast<std::size_t>(n));
    return std::string(path.substr(0, path.rfind('/') + 1)) + ORVELLA_LOCALEDIR_FROM_BINDIR;
}

void InitMessages(const std::string &localeDir)
{
    // Numbers never go through the locale, so LC_NUMERIC stays "C"; LC_CTYPE
    // gives the character set the texts are converted to.
    std::setlocale(LC_MESSAGES, "");
    std::setlocale(LC_CTYPE, "");
    bindtextdomain(kDomain, localeDir.c_str());
    textdomain(kDomain);
}

const char *Tr(const char *msgid)
{
    return gettext(msgid);
}

} // namespace orvella::cli
