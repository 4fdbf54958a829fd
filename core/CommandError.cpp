#include "CommandError.h"

#include <cstring>

namespace orvella {

CommandError::CommandError(FailureKind kind, std::string_view path, int error)
    : std::runtime_error(FailureText(kind, path, error))
    , kind_(kind)
    , path_(path)
    , error_(error)
{
}

std::string SystemErrorText(int error)
{
    char buffer[256];
    // The GNU strerror_r returns a pointer that may or may not be the buffer.
    const char *text = strerror_r(error, buffer, sizeof buffer);
    std::string result = text ? text : "";
    while (!result.empty()) {
        char last = result.back();
        if (last != ' ' && last != '\t' && last != '\r' && last != '\n' && last != '.')
            break;
        result.pop_back();
    }
    return result;
}

// `tail` brings its own leading blank and ends the sentence that the system's reason begins.
static std::string FileErrorText(std::string_view path, int error, std::string_view tail)
{
    std::string text = "ファイル \"";
    text += path;
    text += "\". ";
    text += SystemErrorText(error);
    text += tail;
    return text;
}

std::string FailureText(FailureKind kind, std::string_view path, int error)
{
    switch (kind) {
    case FailureKind::OpenFile:
        return FileErrorText(path, error, " は開けません");
    case FailureKind::CreateFile:
        return FileErrorText(path, error, " を作成できません");
    case FailureKind::Write:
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
        return "ファイル \"" + std::string(path)
            + "\" は NUL バイトを含んでいます。UTF-16 などで書かれた KML は開けません";
    case FailureKind::ShortSettingsFile:
        return "設定ファイル \"" + std::string(path) + "\" には緯度方向と経度方向の 2 行が必要です";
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

std::string NulByteErrorText(std::string_view path)
{
    return FailureText(FailureKind::NulByte, path);
}

// Declared [[noreturn]] like the other Raise functions, so a caller needs no return value after
// the call; each must therefore leave by throwing.
void RaiseOpenError(std::string_view path, int error)
{
    throw CommandError(FailureKind::OpenFile, path, error);
}

void RaiseCreateError(std::string_view path, int error)
{
    throw CommandError(FailureKind::CreateFile, path, error);
}

void RaiseWriteError()
{
    throw CommandError(FailureKind::Write);
}

void RaiseOutOfMemory()
{
    throw CommandError(FailureKind::OutOfMemory);
}

std::string WithFullStop(std::string_view text)
{
    std::string result(text);
    // back() on an empty view is undefined, so this test has to come before it.
    if (text.empty())
        return result;
    // Where char is signed, a UTF-8 trailing byte would be negative and compare below '.'. As
    // unsigned, the last byte of "ん" is 0x93 and gets the stop, as 'n' does, while ')' (0x29) and
    // '.' (0x2E) do not.
    auto last = static_cast<unsigned char>(text.back());
    // A multi-byte character ends in a byte of 0x80 or more, so it always gets the stop.
    if (last > '.')
        result += '.';
    return result;
}

} // namespace orvella
