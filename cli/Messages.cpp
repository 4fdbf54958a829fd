/*
 * Words failures for the user and holds the formatter that the command line's texts are built
 * with. FailureMessage switches on a Failure's kind: it words the simpler kinds itself and hands
 * archive, document and out-of-range faults to helpers with switches of their own. Tr looks up the
 * whole format string before Format fills it in, so the English literal is the lookup key: after a
 * change to one word of it, a catalogue has no match until its entry changes too.
 */
#include "Messages.h"

#include <cstdarg>
#include <cstdio>

namespace orvella::cli {

std::string Format(const char *format, ...)
{
    // Measures first and writes second, so no buffer size has to be guessed. The first vsnprintf
    // uses up args, which is why a copy is taken beforehand for the second pass; each list needs
    // its own va_end.
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    // With a null buffer of size 0 this returns the length without the final NUL: "%s needs a
    // value" with "--north" gives 21. A negative result means a formatting error and, like 0, ends
    // in an empty string.
    int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    // The extra 1 makes room for the NUL that vsnprintf writes, which lands on the string's own
    // terminator. With size() alone the last character would be cut off.
    if (size > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

std::string FailureMessage(FailureKind kind, const std::string &path, int error)
{
    // Fields not named here, such as line, entry or limit, keep their defaults, so this overload
    // suits kinds whose text needs no more than a path and an error number.
    return FailureMessage(Failure { .kind = kind, .path = path, .error = error });
}

namespace {

std::string ArchiveFaultMessage(const char *file, const char *entry, ArchiveFault fault)
{
    switch (fault) {
    case ArchiveFault::Damaged:
        // An empty entry means that the archive as a whole is damaged. Only the first character is
        // tested, so entry must not be null.
        return *entry ? Format(Tr("file \"%s\", entry \"%s\": damaged, cannot be read"), file, entry)
                      : Format(Tr("file \"%s\" is damaged and cannot be read as a ZIP archive"), file);
    case ArchiveFault::Encrypted:
        return Format(Tr("file \"%s\", entry \"%s\": encrypted, cannot be corrected"), file, entry);
    case ArchiveFault::UnsupportedCompression:
        return Format(Tr("file \"%s\", entry \"%s\": compressed by a method that cannot be read"), file, entry);
    case ArchiveFault::TooLarge:
        return Format(Tr("file \"%s\", entry \"%s\": too large to read into memory"), file, entry);
    case ArchiveFault::NoKml:
        return Format(Tr("file \"%s\" is a ZIP archive without any KML document (.kml, .wpml)"), file);
    }
    return {};
}

// A document that cannot be read as KML.
std::string DocumentFaultMessage(const Failure &failure)
{
    const char *file = failure.path.c_str();
    const char *entry = failure.entry.c_str();
    switch (failure.kind) {
    case FailureKind::NulByte:
        if (*entry)
            return Format(Tr("file \"%s\", entry \"%s\" contains a NUL byte: KML written in UTF-16 or a similar "
                             "encoding cannot be read"),
                file, entry);
        return Format(
            Tr("file \"%s\" contains a NUL byte: KML written in UTF-16 or a similar encoding cannot be read"), file);
    case FailureKind::NotRegularFile:
        return Format(
            Tr("file \"%s\" is not a regular file: devices, named pipes and the like cannot be opened"), file);
    case FailureKind::NotWellFormed:
        // %llu reads an unsigned long long; without the casts an argument could have another size
        // than the format expects.
        return Format(Tr("file \"%s\": line %llu, column %llu is not well-formed XML"), file,
            static_cast<unsigned long long>(failure.line), static_cast<unsigned long long>(failure.column));
    case FailureKind::NotKml:
        return Format(Tr("file \"%s\" is not a KML document: its root element is <%s>"), file, failure.element.c_str());
    case FailureKind::ParserMemory:
        return Format(Tr("file \"%s\" needs more than %llu MiB to be read as XML: an attribute value or comment too "
                         "long, elements nested too deep or too many namespace declarations cannot be read"),
            file, static_cast<unsigned long long>(LimitInMiB(failure.limit)));
    // A kind that FailureMessage sends here without a case above would give an empty message, so a
    // new document fault needs its case in both switches.
    default:
        return {};
    }
}

// A position or shift beyond what the rules allow.
std::string OutOfRangeMessage(const Failure &failure)
{
    switch (failure.kind) {
    case FailureKind::LatitudeOutOfRange:
        return Format(Tr("latitude %s is not a number from -90 to 90"), FailureNumberText(failure.value).c_str());
    case FailureKind::LongitudeOutOfRange:
        return Format(Tr("longitude %s is not a number from -180 to 180"), FailureNumberText(failure.value).c_str());
    case FailureKind::NorthShiftBeyondLimit:
        // The limit is written out in the text, 9999 steps of 0.1 m making 999.9 m, so a change of
        // the limit has to reach this text and its translations as well.
        return Format(Tr("a shift of %s m north (south negative) is beyond the limit of 999.9 m either way (9999 steps "
                         "of 10 cm)"),
            FailureNumberText(failure.value).c_str());
    case FailureKind::EastShiftBeyondLimit:
        return Format(
            Tr("a shift of %s m east (west negative) is beyond the limit of 999.9 m either way (9999 steps of 10 cm)"),
            FailureNumberText(failure.value).c_str());
    default:
        return {};
    }
}

} // namespace

std::string FailureMessage(const Failure &failure)
{
    const char *file = failure.path.c_str();
    const char *entry = failure.entry.c_str();
    int error = failure.error;
    switch (failure.kind) {
    case FailureKind::OpenFile:
        return Format(Tr("cannot open file \"%s\": %s"), file, SystemErrorText(error).c_str());
    case FailureKind::CreateFile:
        return Format(Tr("cannot create file \"%s\": %s"), file, SystemErrorText(error).c_str());
    case FailureKind::Write: {
        // The window's text names no reason; here the system's follows, as
        // for a file that cannot be opened, which tells a full disk from a
        // closed pipe.
        std::string reason = error != 0 ? SystemErrorText(error) : std::string();
        // Without a reason the text stands alone rather than ending in a bare colon.
        if (reason.empty())
            return Tr("write error");
        return Format(Tr("write error: %s"), reason.c_str());
    }
    case FailureKind::OutOfMemory:
        return Tr("memory exhausted");
    case FailureKind::DivideByZero:
        return Tr("floating-point division by zero");
    case FailureKind::InvalidOperation:
        return Tr("invalid floating-point operation");
    case FailureKind::Overflow:
        return Tr("floating-point overflow");
    case FailureKind::NulByte:
    case FailureKind::NotRegularFile:
    case FailureKind::NotWellFormed:
    case FailureKind::NotKml:
    case FailureKind::ParserMemory:
        return DocumentFaultMessage(failure);
    case FailureKind::ShortSettingsFile:
        return Format(Tr("settings file \"%s\" needs two lines: the north shift and the east shift"), file);
    case FailureKind::SettingsNulByte:
        return Format(Tr("settings file \"%s\" contains a NUL byte: a settings file written in UTF-16 or a "
                         "similar encoding cannot be read"),
            file);
    case FailureKind::Archive:
        return ArchiveFaultMessage(file, entry, failure.archiveFault);
    case FailureKind::InputIsOutput:
        return Format(
            Tr("input file \"%s\" is also the output: the output would be written into it while it is read"), file);
    case FailureKind::InterruptedSave:
        return Format(Tr("cannot save file \"%s\": an interrupted save left its old content in \"%s\"; copy that "
                         "over the file to restore it, then remove it, or remove it if the file is as it should be"),
            file, failure.backup.c_str());
    case FailureKind::LatitudeOutOfRange:
    case FailureKind::LongitudeOutOfRange:
    case FailureKind::NorthShiftBeyondLimit:
    case FailureKind::EastShiftBeyondLimit:
        return OutOfRangeMessage(failure);
    }
    // Every case above returns, so only a value without a case gets here.
    return {};
}

} // namespace orvella::cli
