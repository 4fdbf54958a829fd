// The shift settings file: two lines, the north shift and the east
// shift in 10-centimetre steps, each a bare decimal number followed by CR LF
// ("-125\r\n40\r\n"). Reading is lenient in the way hand-written files need:
// blanks before the number, a sign, hexadecimal with "$", "x" or "0x"; a line
// that is not such a number reads as 0, and lines after the second are ignored:
// they are not even read, and neither is anything beyond the first 4 KiB, so
// that a huge file or an endless pipe costs neither memory nor time.
#pragma once

#include "base/CommandError.h"
#include "lines/LineList.h"
#include "rules/ShiftCoordinates.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvella {

/// One line of a settings file as a 16-bit number: the 32-bit value of the
/// line reduced to its low 16 bits, or 0 when the line is not a number.
ShiftAmount ReadShiftSetting(std::string_view line);

/// A value held within the shift range -9999 to 9999.
ShiftAmount ClampShift(long value);

struct ShiftSettings {
    ShiftAmount north = 0; ///< towards north, negative to the south
    ShiftAmount east = 0; ///< towards east, negative to the west
};

/// The amounts of a settings file's lines; nullopt when there are fewer than two.
std::optional<ShiftSettings> ShiftSettingsFromLines(const LineList &lines);

/// A settings file is read no further than this: far more than two lines of
/// numbers take, however many blanks and zeros a hand-written file puts
/// before them.
inline constexpr std::size_t kSettingsReadLimit = 4096;

/// Reads a settings file by the line list's rules (its text ends at its
/// first NUL) up to the end of its second line; nullopt when fewer than two
/// lines end within its first kSettingsReadLimit bytes. With `nulRefusal`, a
/// NUL byte before the second line's end throws CommandError of that kind
/// instead of ending the text. Throws CommandError when the file cannot be
/// read or is not of the accepted kind.
std::optional<ShiftSettings> LoadShiftSettings(
    const std::string &path, FileKinds kinds = FileKinds::Any, std::optional<FailureKind> nulRefusal = std::nullopt);

/// Writes the two amounts as a settings file, safely (see SaveFileSafely).
void SaveShiftSettings(const std::string &path, ShiftSettings settings);

/// The folder the settings dialogs start in: `exeDir` when it is a folder of
/// the user's own, inside `homeDir`, owned by the user, who may create files
/// there (a program built or unpacked in the home folder); otherwise
/// `homeDir`. An installed program's folder, /usr/bin, is never one, for
/// root neither. Both names end in the path delimiter.
std::string SettingsFolder(const std::string &exeDir, const std::string &homeDir);

} // namespace orvella
