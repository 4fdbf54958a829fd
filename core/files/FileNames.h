// Small rules on file names. A name's folder ends at its last delimiter
// ("/", and on Windows "\\" too); its
// extension is the part from the last "." of its last component. None of
// these touches the file system except IsExistingFile.
#pragma once

#include <string>
#include <string_view>

namespace orvella {

/// The delimiter the program puts between a folder and a name; Windows takes it too.
inline constexpr char kPathDelimiter = '/';

/// The name with its extension replaced by `extension` (which includes the
/// "."), or with `extension` appended when the last component has no ".".
std::string ForceExtension(std::string_view name, std::string_view extension);
/// Everything up to and including the last delimiter; empty when there is none.
std::string DirectoryPart(std::string_view name);
/// The folder as a prefix of the names in it: with kPathDelimiter appended
/// unless it ends in a delimiter already (on Windows "\\" too).
std::string FolderPrefix(std::string folder);
/// Everything after the last delimiter; the whole name when there is none.
std::string NamePart(std::string_view name);
/// True when the name denotes an existing entry that is not a folder.
bool IsExistingFile(const std::string &name);

/// The title the program shows in its error boxes and taskbar entry: the
/// program file's name without its folder, cut before its first ".", with
/// every letter after the first in lower case ("/opt/ORVELLA.bin" gives "Orvella").
std::string ApplicationTitle(std::string_view programPath);

} // namespace orvella
