// Names between the core, which speaks UTF-8, and the W functions of
// Windows, which speak UTF-16; and descriptors over the handles they open.
// Used by the Windows implementations only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <windows.h>

namespace orvella {

/// `text` (UTF-8) in UTF-16.
std::wstring Utf16(std::string_view text);
/// `text` (UTF-16) in UTF-8.
std::string Utf8(std::wstring_view text);

/// The name to give a W function for the file `path` (UTF-8): a full name
/// with "\\?\" before it when it would be longer than MAX_PATH allows, so
/// that long names work whatever the system's long-path setting.
std::wstring SystemName(const std::string &path);
/// The same for a full UTF-16 name.
std::wstring SystemName(std::wstring full);

/// `folder` (a full UTF-16 name), a delimiter, `prefix` and eight random
/// letters: a name for a new file that is unlikely to exist already, which
/// CREATE_NEW then makes sure of.
std::wstring UnusedName(const std::wstring &folder, const wchar_t *prefix);

/// The handle behind the descriptor `fd`; INVALID_HANDLE_VALUE when none.
HANDLE HandleOf(int fd);
/// A descriptor that owns `handle` from now on; -1 (with the handle closed
/// and the system's reason set) when the C library has no number left.
int DescriptorOf(HANDLE handle);

} // namespace orvella
