// The command line's texts in its user's language. The English texts in the
// code are the message ids; the catalogues under po/ (compiled by msgfmt and
// installed under share/locale) give them in other languages. The Japanese
// catalogue words every CommandError exactly as the window does.
#pragma once

#include "CommandError.h"

#include <string>

namespace orvella::cli {

/// The catalogues' folder seen from the running program: share/locale next
/// to its bin folder, in the build tree as once installed.
std::string ProgramLocaleDir();

/// Takes the language from the environment and the catalogues from `localeDir`.
void InitMessages(const std::string &localeDir = ProgramLocaleDir());

/// The text for `msgid` in the user's language (the id itself when there is
/// no translation). Every id passed here is collected into the catalogues.
[[gnu::format_arg(1)]] const char *Tr(const char *msgid);

/// printf-style formatting into a string.
[[gnu::format(printf, 1, 2)]] std::string Format(const char *format, ...);

/// The failure in the user's language, without the program name.
std::string FailureMessage(FailureKind kind, const std::string &path = {}, int error = 0);
std::string FailureMessage(const Failure &failure);

} // namespace orvella::cli
