// The command line's texts in its user's language. The English texts in the
// code are the message ids; the catalogues under po/, compiled by msgfmt,
// give them in other languages: through gettext from share/locale on Linux
// (MessagesPosix.cpp), built into the program on Windows, where the user's
// UI language chooses (MessagesWindows.cpp). The Japanese catalogue words
// every CommandError exactly as the window does.
#pragma once

#include "base/CommandError.h"

#include <string>

// The format Format checks its arguments against. MinGW's "printf" is
// Microsoft's, which knows no %Lf for the x87 long double; the C++ library
// there formats with MinGW's own printf, which is GNU's (clang, elsewhere,
// knows no "gnu_printf").
#ifdef __MINGW32__
#define ORVELLA_PRINTF gnu_printf
#else
#define ORVELLA_PRINTF printf
#endif

namespace orvella::cli {

/// The catalogues' folder seen from the running program: share/locale next
/// to its bin folder, in the build tree as once installed (none on Windows).
std::string ProgramLocaleDir();

/// Takes the language from the environment (the UI language on Windows) and
/// the catalogues from `localeDir` (from the program itself on Windows).
void InitMessages(const std::string &localeDir = ProgramLocaleDir());

/// The text for `msgid` in the user's language (the id itself when there is
/// no translation). Every id passed here is collected into the catalogues.
[[gnu::format_arg(1)]] const char *Tr(const char *msgid);

/// Marks `msgid` for the catalogues without translating it, for a text kept
/// in a table and passed to Tr where it is used.
[[gnu::format_arg(1)]] constexpr const char *TrLater(const char *msgid)
{
    return msgid;
}

/// printf-style formatting into a string.
[[gnu::format(ORVELLA_PRINTF, 1, 2)]] std::string Format(const char *format, ...);

/// The failure in the user's language, without the program name.
std::string FailureMessage(FailureKind kind, const std::string &path = {}, int error = 0);
std::string FailureMessage(const Failure &failure);

} // namespace orvella::cli
