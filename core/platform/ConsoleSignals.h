// The program asked to end from outside (on POSIX, SIGINT, SIGTERM, SIGHUP
// and every other signal another process or a limit sends; on Windows,
// Ctrl+C, Ctrl+Break and closing the console), and the standard streams a
// program may be started without.
#pragma once

namespace orvella {

/// What runs when the program is asked to end; `reason` is the signal or
/// the console event. It either ends the program with EndByTermination or
/// returns, and then the program goes on until it calls EndByTermination
/// itself. It runs as a signal handler (or on a thread of its own): it may
/// only touch atomics, call RemoveNameNow and end the program.
using TerminationHandler = void (*)(int reason);

/// Sends every request to end to `handler`. A request that is ignored or
/// handled elsewhere (nohup) is left alone. Call once at start, before any
/// thread is made.
void CatchTermination(TerminationHandler handler);

/// Ends the program as the request `reason` would have ended it.
[[noreturn]] void EndByTermination(int reason);

/// Removes the file name `path` (UTF-8); safe in a TerminationHandler.
void RemoveNameNow(const char *path);

/// Keeps the numbers of standard input, output and error taken when the
/// program was started without them: a file opened later would otherwise
/// get one of them, and what is meant for standard output would land in
/// it. The stand-in is /dev/null opened the other way round, so that a read
/// from a missing standard input and a write to a missing standard output
/// still fail as they would on a closed descriptor. Call first, before
/// anything is opened.
void KeepStandardDescriptorsTaken();

/// Makes a write beyond the file-size limit or into a closed pipe fail as an
/// error the command reports instead of ending the program.
void IgnoreFailedWriteSignals();

} // namespace orvella
