#include "rules/ShiftSettings.h"

#include "base/CommandError.h"
#include "files/FileNames.h"
#include "files/FileReading.h"
#include "lines/LineBreaks.h"
#include "platform/Files.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace orvella {

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The 32-bit number of a line, or nullopt when the line breaks the rule.
std::optional<std::int32_t> ReadInt32(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    std::string_view rest = s.substr(i);

    bool hex = false;
    for (std::string_view prefix : { "0x", "0X", "$", "x", "X" }) {
        if (rest.starts_with(prefix)) {
            rest.remove_prefix(prefix.size());
            hex = true;
            break;
        }
    }
    if (rest.empty())
        return std::nullopt;

    std::uint64_t value = 0;
    for (char c : rest) {
        int d = hex ? HexValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (d < 0)
            return std::nullopt;
        value = value * (hex ? 16 : 10) + static_cast<unsigned>(d);
        if (value > 0xFFFFFFFFull)
            return std::nullopt; // leading zeros never get here, so they do not count
    }
    if (hex) {
        // The 32 bits as a two's-complement number, then negated in 32 bits.
        auto bits = static_cast<std::uint32_t>(value);
        if (negative)
            bits = 0u - bits;
        return static_cast<std::int32_t>(bits);
    }
    std::int64_t signedValue = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    if (signedValue < INT32_MIN || signedValue > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(signedValue);
}

} // namespace

ShiftAmount ReadShiftSetting(std::string_view line)
{
    std::int32_t value = ReadInt32(line).value_or(0);
    // The low 16 bits as a signed number: 65535 gives -1, 32768 gives -32768.
    return static_cast<ShiftAmount>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFFu));
}

ShiftAmount ClampShift(long value)
{
    if (value < kMinShift)
        return kMinShift;
    if (value > kMaxShift)
        return kMaxShift;
    return static_cast<ShiftAmount>(value);
}

std::optional<ShiftSettings> ShiftSettingsFromLines(const LineList &lines)
{
    if (lines.Count() < 2)
        return std::nullopt;
    return ShiftSettings { ReadShiftSetting(lines.Line(0)), ReadShiftSetting(lines.Line(1)) };
}

namespace {

// The first bytes of a settings file, as far as they are used.
struct SettingsText {
    std::string text; // up to the second line's break, a NUL or the file's end
    bool endsAtNul = false; // a NUL came before the second line's end
    bool cut = false; // kSettingsReadLimit bytes came before any of those
};

SettingsText ReadSettingsText(int fd, std::string_view name)
{
    SettingsText result;
    std::string &text = result.text;
    text.resize(kSettingsReadLimit);
    std::size_t size = 0;
    for (;;) {
        std::size_t read = ReadPiece(fd, text.data() + size, text.size() - size, name);
        const void *nul = std::memchr(text.data() + size, '\0', read);
        size = nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - text.data()) : size + read;
        // Where the second line's break is; a final CR is one already, as
        // an LF after it would only belong to the same break.
        std::size_t breaks = 0, secondBreak = 0;
        CutLines({ text.data(), size }, true, [&](std::size_t start, std::size_t length) {
            if (start + length < size && ++breaks == 2)
                secondBreak = start + length;
        });
        if (breaks >= 2) {
            text.resize(secondBreak + 1);
            return result;
        }
        if (nul || read == 0) {
            result.endsAtNul = nul != nullptr;
            text.resize(size);
            return result;
        }
        if (size == text.size()) {
            // Full: cut short, unless the text ends right here.
            char next;
            bool more = ReadPiece(fd, &next, 1, name) != 0;
            result.endsAtNul = more && next == '\0';
            result.cut = more && next != '\0';
            return result;
        }
    }
}

} // namespace

std::optional<ShiftSettings> LoadShiftSettings(
    const std::string &path, FileKinds kinds, std::optional<FailureKind> nulRefusal)
{
    SettingsText read;
    {
        Descriptor fd(OpenFileForReading(path, kinds));
        read = ReadSettingsText(fd.Get(), path);
    }
    if (read.endsAtNul && nulRefusal)
        throw CommandError(*nulRefusal, path);
    // Two lines that do not end within the limit are no settings a person
    // or a program wrote; they are not guessed at from their beginnings.
    if (read.cut)
        return std::nullopt;
    LineList lines;
    lines.LoadFromBytes(std::move(read.text));
    return ShiftSettingsFromLines(lines);
}

void SaveShiftSettings(const std::string &path, ShiftSettings settings)
{
    LineList lines;
    lines.Append(std::to_string(settings.north));
    lines.Append(std::to_string(settings.east));
    lines.SaveToFile(path);
}

std::string SettingsFolder(const std::string &exeDir, const std::string &homeDir)
{
    // A folder is the user's own only inside the home folder and in the
    // user's hands: /usr/bin belongs to the packages, root's included, and a
    // settings file left there would outlive the package. A home of "/"
    // (a service account's) holds every folder, so it proves nothing.
    const bool insideHome = homeDir != std::string(1, kPathDelimiter) && exeDir.starts_with(homeDir);
    return insideHome && IsOwnWritableFolder(exeDir) ? exeDir : homeDir;
}

} // namespace orvella
