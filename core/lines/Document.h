// The steps every command of both programs shares: how a text read is
// refused when it ended at a NUL byte, how the exception that ended a
// command becomes the failure its user is told about, and the signals a
// program sets up before it reads or writes anything. The window and the
// command line differ only in how they show the failure: the error box words
// it as CommandError does, the command line in its user's language.
#pragma once

#include "base/CommandError.h"
#include "files/FileReading.h"
#include "files/SafeSave.h"
#include "platform/ConsoleSignals.h" // KeepStandardDescriptorsTaken, which every program calls first

#include <string>

namespace orvella {

/// Throws CommandError with the NUL text for `name` when the text read into
/// `bytes` ended at a NUL byte (UTF-16, or a device such as /dev/urandom):
/// what follows the NUL would be lost. A text in UTF-16 or UTF-32 is refused
/// alike, whatever its first NUL.
void RefuseTextEndingAtNul(const FileBytes &bytes, const std::string &name);

/// The failure the exception being handled stands for: a CommandError's
/// own, and running out of memory for std::bad_alloc and std::length_error
/// (a size beyond what a container can hold). Call it only inside a catch
/// handler; any other exception is thrown on, as no user text covers it.
Failure CaughtFailure();

/// Makes a write beyond the file-size limit or into a closed pipe fail as
/// an error the command reports instead of ending the program, and lets a
/// signal end a save only as a whole (see InstallSaveSignalHandlers). Call
/// once at start, before any thread is made.
void SetUpProgramSignals(SignalsOnceSaved onceSaved = SignalsOnceSaved::EndTheProgram);

} // namespace orvella
