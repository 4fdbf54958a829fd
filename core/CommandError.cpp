#include "CommandError.h"

#include <cstring>

namespace orvella {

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

static std::string FileErrorText(std::string_view path, int error, std::string_view tail)
{
    std::string text = "ファイル \"";
    text += path;
    text += "\". ";
    text += SystemErrorText(error);
    text += tail;
    return text;
}

std::string OpenErrorText(std::string_view path, int error)
{
    return FileErrorText(path, error, " は開けません");
}

std::string CreateErrorText(std::string_view path, int error)
{
    return FileErrorText(path, error, " を作成できません");
}

namespace {

// "ファイル "path"", or for an entry of an archive "ファイル "path" の "entry"".
std::string Subject(std::string_view path, std::string_view entry)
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

} // namespace

std::string NulByteErrorText(std::string_view path, std::string_view entry)
{
    // Ends in a Japanese character like every other text, so the error box adds its full stop.
    return Subject(path, entry) + " は NUL バイトを含んでいます。UTF-16 などで書かれた KML は開けません";
}

std::string SettingsNulByteErrorText(std::string_view path)
{
    return Subject(path, {}) + " は NUL バイトを含んでいます。UTF-16 などで書かれた設定ファイルは読めません";
}

std::string NotRegularFileErrorText(std::string_view path)
{
    return Subject(path, {}) + " は通常のファイルではありません。デバイスや名前付きパイプなどは開けません";
}

std::string ArchiveErrorText(std::string_view path, std::string_view entry, ArchiveFault fault)
{
    std::string text = Subject(path, entry);
    switch (fault) {
    case ArchiveFault::Damaged:
        text += entry.empty() ? " は壊れているため ZIP アーカイブとして読めません" : " は壊れているため読めません";
        break;
    case ArchiveFault::Encrypted:
        text += " は暗号化されているため補正できません";
        break;
    case ArchiveFault::UnsupportedCompression:
        text += " は対応していない方式で圧縮されているため読めません";
        break;
    case ArchiveFault::TooLarge:
        text += " は大きすぎてメモリに読み込めません";
        break;
    case ArchiveFault::NoKml:
        text += " は ZIP アーカイブですが、KML のエントリ (.kml) がありません";
        break;
    }
    return text;
}

std::string NotWellFormedErrorText(std::string_view path, std::uint64_t line, std::uint64_t column)
{
    std::string text = "ファイル \"";
    text += path;
    text += "\" の ";
    text += std::to_string(line);
    text += " 行 ";
    text += std::to_string(column);
    text += " 列目が XML として正しくありません";
    return text;
}

void RaiseOpenError(std::string_view path, int error)
{
    throw CommandError(OpenErrorText(path, error));
}

void RaiseCreateError(std::string_view path, int error)
{
    throw CommandError(CreateErrorText(path, error));
}

void RaiseWriteError()
{
    throw CommandError(std::string(kWriteErrorText));
}

void RaiseOutOfMemory()
{
    throw CommandError(std::string(kOutOfMemoryText));
}

std::string WithFullStop(std::string_view text)
{
    std::string result(text);
    if (text.empty())
        return result;
    auto last = static_cast<unsigned char>(text.back());
    // A multi-byte character ends in a byte of 0x80 or more, so it always gets the stop.
    if (last > '.')
        result += '.';
    return result;
}

} // namespace orvella
