// A test program that links FileCallHooks.cpp replaces open() and
// fallocate() for every file its own code opens, so that a forked copy of it
// can make a file vanish the moment it is opened, stand for a file system
// without unnamed temporary files, or stop a save at an exact point for a
// signal to find it there, however busy the machine. Every call goes on to
// the system's own; while no flag is set nothing changes. Only a forked copy
// should set one, and no test that needs the real calls should share the
// program.
#pragma once

namespace orvella::test {

/// The file that vanishes the moment anything opens it, as if another
/// program removed it between an existence test and the read; null for none.
extern const char *vanishingFile;
/// Whether O_TMPFILE fails with EOPNOTSUPP, as on some network and older
/// file systems, so that a save needs a named temporary file.
extern bool noUnnamedFiles;
/// Whether the process stops itself (SIGSTOP) the moment a save creates its
/// new file: a signal then finds the save halfway.
extern bool stopAtNewFile;
/// Whether the process stops itself where an in-place rewrite reserves the
/// new length, the first thing it does once its backup is whole and named.
extern bool stopAtRewrite;

} // namespace orvella::test
