// Every failure a user can meet leaves a command through one exception type,
// CommandError. It carries what failed (a kind, the file and the system's
// error number) and, as what(), the text the window's error box shows. The
// window's texts are built here, once, so that no two places word a failure
// differently; the command line words the same kinds in its user's language.
#pragma once

#include "platform/ErrorTexts.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvella {

/// What went wrong; the comment names what a CommandError of that kind carries.
enum class FailureKind {
    OpenFile, ///< path, error: a file cannot be opened or read
    CreateFile, ///< path, error: a file cannot be created, or emptied for rewriting
    Write, ///< error: not every byte could be written; 0 when the system gave no reason
    OutOfMemory,
    DivideByZero,
    InvalidOperation,
    Overflow,
    NulByte, ///< path, entry: the document holds a NUL byte, so it could not be written back whole
    ShortSettingsFile, ///< path: a settings file with fewer than two lines
    SettingsNulByte, ///< path: a settings file holds a NUL byte (UTF-16, or a device such as /dev/urandom)
    NotRegularFile, ///< path: a device, a named pipe or another file that is not a regular file
    NotWellFormed, ///< path, line, column: the document is not well-formed XML
    NotKml, ///< path, element: the document's root element is not kml, and it gave no coordinate
    ParserMemory, ///< path, entry, limit: reading the document as XML needs more memory than the parser may take
    Archive, ///< path, entry, archiveFault: a ZIP archive or one entry of it cannot be corrected
    InputIsOutput, ///< path: the output would be written into the input while it is read
    InterruptedSave, ///< path, backup: an interrupted save of the target left its backup, which no save overwrites
    LatitudeOutOfRange, ///< value: a latitude given for a point is not a number from -90 to 90
    LongitudeOutOfRange, ///< value: a longitude given for a point is not a number from -180 to 180
    NorthShiftBeyondLimit, ///< value: the metres north (south negative) are more than the largest shift
    EastShiftBeyondLimit, ///< value: the metres east (west negative) are more than the largest shift
};

/// Why a ZIP archive, or one entry of it, cannot be corrected.
enum class ArchiveFault {
    Damaged, ///< unreadable structure or data (CRC, compressed stream, sizes)
    Encrypted, ///< the entry can only be read with a password
    UnsupportedCompression, ///< the entry is compressed by a method that cannot be read
    TooLarge, ///< the entry does not fit in memory
    NoKml, ///< the archive holds no KML entry at all
};

/// Everything a failure's text is made of; which fields a kind uses is said
/// at its FailureKind.
struct Failure {
    FailureKind kind;
    std::string path {}; ///< the file, as it was named; empty when none
    int error = 0; ///< the error number the system reported (LastSystemError()); 0 when none
    std::string entry {}; ///< the entry of the archive `path`; empty for a plain file
    std::uint64_t line = 0; ///< where a document stops being well-formed, from 1
    std::uint64_t column = 0; ///< the byte column on that line, from 1
    ArchiveFault archiveFault = ArchiveFault::Damaged;
    long double value = 0; ///< the number a range failure is about
    std::uint64_t limit = 0; ///< the bytes a memory limit allows
    std::string element {}; ///< the root element, as written, of a document that is not KML
    std::string backup {}; ///< the backup an interrupted save left, as the save names it
};

/// A failure that ends the running command; what() is the window's text (UTF-8).
class CommandError : public std::runtime_error {
public:
    explicit CommandError(FailureKind kind, std::string_view path = {}, int error = 0);
    explicit CommandError(Failure failure);

    FailureKind Kind() const { return failure_.kind; }
    /// The file the failure concerns, as it was named; empty when none.
    const std::string &Path() const { return failure_.path; }
    /// The error number the system reported; 0 when none.
    int SystemError() const { return failure_.error; }
    const Failure &Details() const { return failure_; }

private:
    Failure failure_;
};

inline constexpr std::string_view kWriteErrorText = "ストリームへの書き込みエラー";
inline constexpr std::string_view kOutOfMemoryText = "メモリが足りません";
inline constexpr std::string_view kDivideByZeroText = "0 による浮動小数点数除算";
inline constexpr std::string_view kInvalidOperationText = "不正な浮動小数点数演算命令";
inline constexpr std::string_view kOverflowText = "浮動小数点数オーバーフロー";

/// `value` as the failure texts write it, whatever the locale: the shortest
/// decimal with at most ten significant digits ("95", "90.0000001", "nan").
std::string FailureNumberText(long double value);

/// A memory limit in whole MiB, rounded up, as the failure texts give it.
std::uint64_t LimitInMiB(std::uint64_t bytes);

/// The window's text for a failure, before the error box adds its full stop.
std::string FailureText(const Failure &failure);
std::string FailureText(FailureKind kind, std::string_view path = {}, int error = 0);
/// "ファイル "path". reason は開けません"
std::string OpenErrorText(std::string_view path, int error);
/// "ファイル "path". reason を作成できません"
std::string CreateErrorText(std::string_view path, int error);
/// The refusal of a document that holds a NUL byte, such as a UTF-16 KML file;
/// with `entry`, of that entry of the ZIP archive `path`.
std::string NulByteErrorText(std::string_view path, std::string_view entry = {});
/// The refusal of a device, a named pipe or another file that is not a
/// regular file, which the window never reads.
std::string NotRegularFileErrorText(std::string_view path);
/// The text for `fault` in the ZIP archive `path`, naming `entry` where one is given.
std::string ArchiveErrorText(std::string_view path, std::string_view entry, ArchiveFault fault);

[[noreturn]] void RaiseOpenError(std::string_view path, int error);
[[noreturn]] void RaiseCreateError(std::string_view path, int error);
/// A write failure whose reason is the system's error for the call that has just failed.
[[noreturn]] void RaiseWriteError();
/// A write failure for the system's error number `error` (0 when no reason is known).
[[noreturn]] void RaiseWriteError(int error);
[[noreturn]] void RaiseOutOfMemory();

/// The text as the error box shows it: a full stop is appended unless the text
/// is empty or ends in a single-byte character at or below '.'.
std::string WithFullStop(std::string_view text);

} // namespace orvella
