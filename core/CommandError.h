// Every failure a user can meet leaves a command through one exception type,
// CommandError. It carries what failed (a kind, the file and the system's
// error number) and, as what(), the text the window's error box shows. The
// window's texts are built here, once, so that no two places word a failure
// differently; the command line words the same kinds in its user's language.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace orvella {

/// What went wrong; the comment names what a CommandError of that kind carries.
enum class FailureKind {
    OpenFile, ///< path, error: a file cannot be opened or read
    CreateFile, ///< path, error: a file cannot be created, or emptied for rewriting
    Write, ///< not every byte could be written
    OutOfMemory,
    DivideByZero,
    InvalidOperation,
    Overflow,
    NulByte, ///< path: the document holds a NUL byte, so it could not be written back whole
    ShortSettingsFile, ///< path: a settings file with fewer than two lines
};

/// A failure that ends the running command; what() is the window's text (UTF-8).
class CommandError : public std::runtime_error {
public:
    explicit CommandError(FailureKind kind, std::string_view path = {}, int error = 0);

    FailureKind Kind() const { return kind_; }
    /// The file the failure concerns, as it was named; empty when none.
    const std::string &Path() const { return path_; }
    /// The errno value the system reported; 0 when none.
    int SystemError() const { return error_; }

private:
    FailureKind kind_;
    std::string path_;
    int error_;
};

inline constexpr std::string_view kWriteErrorText = "ストリームへの書き込みエラー";
inline constexpr std::string_view kOutOfMemoryText = "メモリが足りません";
inline constexpr std::string_view kDivideByZeroText = "0 による浮動小数点数除算";
inline constexpr std::string_view kInvalidOperationText = "不正な浮動小数点数演算命令";
inline constexpr std::string_view kOverflowText = "浮動小数点数オーバーフロー";

/// The system's description of errno value `error`, without trailing blanks,
/// line breaks or full stops; empty when the system has none.
std::string SystemErrorText(int error);

/// The window's text for a failure, before the error box adds its full stop.
std::string FailureText(FailureKind kind, std::string_view path = {}, int error = 0);
/// "ファイル "path". reason は開けません"
std::string OpenErrorText(std::string_view path, int error);
/// "ファイル "path". reason を作成できません"
std::string CreateErrorText(std::string_view path, int error);
/// The refusal of a document that holds a NUL byte, such as a UTF-16 KML file.
std::string NulByteErrorText(std::string_view path);

[[noreturn]] void RaiseOpenError(std::string_view path, int error);
[[noreturn]] void RaiseCreateError(std::string_view path, int error);
[[noreturn]] void RaiseWriteError();
[[noreturn]] void RaiseOutOfMemory();

/// The text as the error box shows it: a full stop is appended unless the text
/// is empty or ends in a single-byte character at or below '.'.
std::string WithFullStop(std::string_view text);

} // namespace orvella
