/*
 * Turns a Failure into the Japanese sentence the window shows, and throws it inside a
 * CommandError. The wording is chosen by the switch in FailureText(const Failure &): its shorter
 * overload and the helpers for single kinds only fill in a Failure and pass it on, and the
 * CommandError constructor calls it for what(). The Raise functions go through that constructor,
 * so a thrown failure and a text asked for directly read the same.
 */
#include "base/CommandError.h"

#include "platform/Files.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

namespace orvella {

CommandError::CommandError(FailureKind kind, std::string_view path, int error)
    : CommandError(Failure { .kind = kind, .path = std::string(path), .error = error })
{
}

// The base class is initialised before failure_, so the text is built while `failure` is still
// whole; only then is it moved into the member.
CommandError::CommandError(Failure failure)
    : std::runtime_error(FailureText(failure))
    , failure_(std::move(failure))
{
}

std::string FailureNumberText(long double value)
{
    // to_chars may write a NaN whose sign bit is set as "-nan"; this gives one spelling for both.
    if (std::isnan(value))
        return "nan";
    // Sign, ten digits, point and a four-digit exponent come to 18 characters at most, as in
    // "-1.234567891e-4932", so the buffer holds any long double.
    char buffer[64];
    auto [end, status] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 10);
    return status == std::errc() ? std::string(buffer, end) : std::string();
}

// `tail` follows the system's reason directly, so it must bring its own leading space.
static std::string FileErrorText(std::string_view path, int error, std::string_view tail)
{
    std::string text = "ファイル \"";
    text += path;
    text += "\". ";
    text += SystemErrorText(error);
    text += tail;
    return text;
}

// "ファイル "path"", or for an entry of an archive "ファイル "path" の "entry"".
static std::string Subject(std::string_view path, std::string_view entry)
{
    std::string text = "ファイル \"";
    text += path;
    text += '"';
    if (!entry.empty()) {
        text += " の \"";
        text += entry;
        text += '"';
    }
    return text;
}

// Each text starts with a space because it is appended to the closing quote of Subject. `forEntry`
// matters only for Damaged, which blames either the entry or the whole archive.
static std::string ArchiveFaultText(ArchiveFault fault, bool forEntry)
{
    switch (fault) {
    case ArchiveFault::Damaged:
        return forEntry ? " は壊れているため読めません" : " は壊れているため ZIP アーカイブとして読めません";
    case ArchiveFault::Encrypted:
        return " は暗号化されているため補正できません";
    case ArchiveFault::UnsupportedCompression:
        return " は対応していない方式で圧縮されているため読めません";
    case ArchiveFault::TooLarge:
        return " は大きすぎてメモリに読み込めません";
    case ArchiveFault::NoKml:
        return " は ZIP アーカイブですが、KML の文書 (.kml や .wpml) がありません";
    }
    return {};
}

std::uint64_t LimitInMiB(std::uint64_t bytes)
{
    constexpr std::uint64_t kMiB = std::uint64_t { 1 } << 20;
    // Adding one byte less than a MiB before dividing rounds up: 1,048,576 bytes give 1, 1,048,577
    // give 2, and 0 stays 0.
    return (bytes + kMiB - 1) / kMiB;
}

std::string FailureText(FailureKind kind, std::string_view path, int error)
{
    return FailureText(Failure { .kind = kind, .path = std::string(path), .error = error });
}

// Fields that a kind does not use are ignored, even when they are set. The switch has no default,
// so a compiler that checks enum switches can point out a new kind without a text.
std::string FailureText(const Failure &failure)
{
    const std::string &path = failure.path;
    int error = failure.error;
    switch (failure.kind) {
    case FailureKind::OpenFile:
        return FileErrorText(path, error, " は開けません");
    case FailureKind::CreateFile:
        return FileErrorText(path, error, " を作成できません");
    case FailureKind::Write:
        // The error number does not appear in this text; a handler gets it from SystemError().
        return std::string(kWriteErrorText);
    case FailureKind::OutOfMemory:
        return std::string(kOutOfMemoryText);
    case FailureKind::DivideByZero:
        return std::string(kDivideByZeroText);
    case FailureKind::InvalidOperation:
        return std::string(kInvalidOperationText);
    case FailureKind::Overflow:
        return std::string(kOverflowText);
    case FailureKind::NulByte:
        // Ends in a Japanese character like every other text, so the error box adds its full stop.
        return Subject(path, failure.entry) + " は NUL バイトを含んでいます。UTF-16 などで書かれた KML は開けません";
    case FailureKind::ShortSettingsFile:
        return "設定ファイル \"" + std::string(path) + "\" には緯度方向と経度方向の 2 行が必要です";
    case FailureKind::SettingsNulByte:
        return Subject(path, {}) + " は NUL バイトを含んでいます。UTF-16 などで書かれた設定ファイルは読めません";
    case FailureKind::NotRegularFile:
        return Subject(path, {}) + " は通常のファイルではありません。デバイスや名前付きパイプなどは開けません";
    case FailureKind::NotWellFormed:
        return Subject(path, failure.entry) + " の " + std::to_string(failure.line) + " 行 "
            + std::to_string(failure.column) + " 列目が XML として正しくありません";
    case FailureKind::NotKml:
        return Subject(path, {}) + " は KML の文書ではありません。ルート要素が <" + failure.element + "> です";
    case FailureKind::ParserMemory:
        return Subject(path, failure.entry) + " を XML として読むには " + std::to_string(LimitInMiB(failure.limit))
            + " MiB "
              "を超えるメモリが要ります。長すぎる属性値やコメント、深すぎる入れ子、多すぎる名前空間宣言は読めません";
    case FailureKind::Archive:
        // Subject tests `entry` for emptiness too, so the damage wording always matches what the
        // subject names.
        return Subject(path, failure.entry) + ArchiveFaultText(failure.archiveFault, !failure.entry.empty());
    case FailureKind::InputIsOutput:
        return "入力ファイル \"" + std::string(path)
            + "\" が出力先と同じファイルです。読んでいる途中のファイルには書き込めません";
    // The text offers two ways out, restoring the backup or keeping the present content, and both
    // end with the backup deleted, since no save overwrites it.
    case FailureKind::InterruptedSave:
        return "ファイル \"" + path + "\" には保存できません。中断された保存が元の内容を \"" + failure.backup
            + "\" に残しています。元に戻すにはそれをファイルにコピーしてから削除し、今の内容でよければそれを削除して"
              "ください";
    case FailureKind::LatitudeOutOfRange:
        return "緯度 " + FailureNumberText(failure.value) + " は -90 から 90 の範囲にありません";
    case FailureKind::LongitudeOutOfRange:
        return "経度 " + FailureNumberText(failure.value) + " は -180 から 180 の範囲にありません";
    case FailureKind::NorthShiftBeyondLimit:
        // The limit is spelled out in this text and in the one for east, so a change to the
        // largest shift must be made in both by hand: 9999 steps of 10 cm are 999.9 m.
        return "北方向の移動量 " + FailureNumberText(failure.value)
            + " m (南は負) は補正できる範囲 ±999.9 m (10 cm 単位で ±9999) を超えています";
    case FailureKind::EastShiftBeyondLimit:
        return "東方向の移動量 " + FailureNumberText(failure.value)
            + " m (西は負) は補正できる範囲 ±999.9 m (10 cm 単位で ±9999) を超えています";
    }
    return {};
}

std::string OpenErrorText(std::string_view path, int error)
{
    return FailureText(FailureKind::OpenFile, path, error);
}

std::string CreateErrorText(std::string_view path, int error)
{
    return FailureText(FailureKind::CreateFile, path, error);
}

std::string NulByteErrorText(std::string_view path, std::string_view entry)
{
    return FailureText(
        Failure { .kind = FailureKind::NulByte, .path = std::string(path), .entry = std::string(entry) });
}

std::string NotRegularFileErrorText(std::string_view path)
{
    return FailureText(FailureKind::NotRegularFile, path);
}

std::string ArchiveErrorText(std::string_view path, std::string_view entry, ArchiveFault fault)
{
    // Designated initialisers must follow the order in which Failure declares its fields; those
    // left out keep their defaults.
    return FailureText(Failure {
        .kind = FailureKind::Archive, .path = std::string(path), .entry = std::string(entry), .archiveFault = fault });
}

void RaiseOpenError(std::string_view path, int error)
{
    throw CommandError(FailureKind::OpenFile, path, error);
}

void RaiseCreateError(std::string_view path, int error)
{
    throw CommandError(FailureKind::CreateFile, path, error);
}

// Must be called straight after the failing call, because any system call in between may replace
// the error number read here.
void RaiseWriteError()
{
    RaiseWriteError(LastSystemError());
}

void RaiseWriteError(int error)
{
    throw CommandError(FailureKind::Write, {}, error);
}

void RaiseOutOfMemory()
{
    throw CommandError(FailureKind::OutOfMemory);
}

std::string WithFullStop(std::string_view text)
{
    std::string result(text);
    if (text.empty())
        return result;
    // Where char is signed, the last byte of a Japanese text would be negative and compare below
    // '.', losing its stop; unsigned, the 0x93 that ends "ん" passes. A final "." or ")" is left
    // alone, while a letter or digit gets the stop.
    auto last = static_cast<unsigned char>(text.back());
    // A multi-byte character ends in a byte of 0x80 or more, so it always gets the stop.
    if (last > '.')
        result += '.';
    return result;
}

} // namespace orvella
