// Every failure a user can meet leaves a command through one exception type,
// CommandError, whose text is exactly what the window's error box and the
// command line show. The texts are built here, once, so that the window and
// the command line can never word a failure differently.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvella {

/// A failure that ends the running command; what() is the user-facing text (UTF-8).
class CommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kWriteErrorText = "ストリームへの書き込みエラー";
inline constexpr std::string_view kOutOfMemoryText = "メモリが足りません";
inline constexpr std::string_view kDivideByZeroText = "0 による浮動小数点数除算";
inline constexpr std::string_view kInvalidOperationText = "不正な浮動小数点数演算命令";
inline constexpr std::string_view kOverflowText = "浮動小数点数オーバーフロー";

/// The system's description of errno value `error`, without trailing blanks,
/// line breaks or full stops; empty when the system has none.
std::string SystemErrorText(int error);

/// "ファイル "path". reason は開けません"
std::string OpenErrorText(std::string_view path, int error);
/// "ファイル "path". reason を作成できません"
std::string CreateErrorText(std::string_view path, int error);
/// The refusal of a document that holds a NUL byte, such as a UTF-16 KML file;
/// with `entry`, of that entry of the ZIP archive `path`.
std::string NulByteErrorText(std::string_view path, std::string_view entry = {});
/// The same refusal for a settings file read by the command line.
std::string SettingsNulByteErrorText(std::string_view path);
/// The refusal of a device, a named pipe or another file that is not a
/// regular file, which the window never reads.
std::string NotRegularFileErrorText(std::string_view path);

/// Why a ZIP archive, or one entry of it, cannot be corrected.
enum class ArchiveFault {
    Damaged, ///< unreadable structure or data (CRC, compressed stream, sizes)
    Encrypted, ///< the entry can only be read with a password
    UnsupportedCompression, ///< the entry is compressed by a method that cannot be read
    TooLarge, ///< the entry does not fit in memory
    NoKml, ///< the archive holds no KML entry at all
};

/// The text for `fault` in the ZIP archive `path`, naming `entry` where one is given.
std::string ArchiveErrorText(std::string_view path, std::string_view entry, ArchiveFault fault);
/// The refusal of a document that is not well-formed XML, at a line and a
/// byte column (both counted from 1).
std::string NotWellFormedErrorText(std::string_view path, std::uint64_t line, std::uint64_t column);

[[noreturn]] void RaiseOpenError(std::string_view path, int error);
[[noreturn]] void RaiseCreateError(std::string_view path, int error);
[[noreturn]] void RaiseWriteError();
[[noreturn]] void RaiseOutOfMemory();

/// The text as the error box shows it: a full stop is appended unless the text
/// is empty or ends in a single-byte character at or below '.'.
std::string WithFullStop(std::string_view text);

} // namespace orvella
