// The program speaks UTF-8 (the core's names and every text of the window's
// commands); the Windows API speaks UTF-16. These two turn one into the other
// at the API's edge.
#pragma once

#include <string>
#include <string_view>

/// UTF-16 from UTF-8; invalid bytes become U+FFFD.
std::wstring Widen(std::string_view text);
/// UTF-8 from UTF-16; a lone surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view text);
