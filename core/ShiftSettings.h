// The shift settings file: two lines, the north shift and the east
// shift in 10-centimetre steps, each a bare decimal number followed by CR LF
// ("-125\r\n40\r\n"). Reading is lenient in the way hand-written files need:
// blanks before the number, a sign, hexadecimal with "$", "x" or "0x"; a line
// that is not such a number reads as 0, and lines after the second are ignored.
#pragma once

#include "LineList.h"
#include "ShiftCoordinates.h"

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

/// Reads a settings file by the line list's rules (its text ends at its
/// first NUL); nullopt when it holds fewer than two lines. Throws
/// CommandError when it cannot be read or is not of the accepted kind.
std::optional<ShiftSettings> LoadShiftSettings(const std::string &path, FileKinds kinds = FileKinds::Any);

/// Writes the two amounts as a settings file, safely (see SaveFileSafely).
void SaveShiftSettings(const std::string &path, ShiftSettings settings);

/// The folder the settings dialogs start in: `exeDir` when it is a folder of
/// the user's own, inside `homeDir`, owned by the user, who may create files
/// there (a program built or unpacked in the home folder); otherwise
/// `homeDir`. An installed program's folder, /usr/bin, is never one, for
/// root neither. Both names end in the path delimiter.
std::string SettingsFolder(const std::string &exeDir, const std::string &homeDir);

} // namespace orvella
