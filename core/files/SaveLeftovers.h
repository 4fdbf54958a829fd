// The names a save creates for a moment, and the signals that could strand
// them or leave a file half new. A few names exist only while a save runs: a
// named temporary file where the file system has no unnamed ones, the
// instant between giving the unnamed file a name and renaming it, and the
// backup of a file rewritten in place. Each is listed in one of a few fixed
// slots (a signal handler may not allocate), so that a signal that ends the
// program can remove them first.
//
// Once the new content is complete, the save finishes under a hold: a signal
// that comes then waits. Until the commit point (the rename, or the end of an
// in-place rewrite) it cancels the save: the save puts back what it changed
// and the program ends as the signal asks. From the commit point on nothing
// can fail, and the signal lets the save end as a success (see
// InstallSaveSignalHandlers for what the program does then).
#pragma once

#include <string>

namespace orvella {

struct LeftoverSlot;

/// A name that belongs to the save under way: removed when the save fails or
/// a signal ends the program, unless the save hands it on with Keep().
class Leftover {
public:
    Leftover() = default;
    ~Leftover() { Remove(); }
    Leftover(const Leftover &) = delete;
    Leftover &operator=(const Leftover &) = delete;
    Leftover(Leftover &&other) noexcept;

    /// Lists `path`, which the save has just created.
    void Track(const std::string &path);
    const std::string &Path() const { return path_; }
    bool Empty() const { return path_.empty(); }
    /// Takes the name away. Used on failure paths and for a backup that has
    /// served its purpose, where a name that will not go is only untidy.
    void Remove();
    /// The name now belongs to the result, or holds the only good copy.
    void Keep();

private:
    std::string path_;
    LeftoverSlot *slot_ = nullptr;
};

/// Holds back the signals that end the program while it lives. When the
/// last holder goes, a signal that came before the save committed ends the
/// program as it asks (after the listed names are removed); one that came
/// after ends it as a success, or waits for the end of the run.
class SignalsWait {
public:
    SignalsWait();
    ~SignalsWait();
    SignalsWait(const SignalsWait &) = delete;
    SignalsWait &operator=(const SignalsWait &) = delete;
};

/// True when a signal held back before the commit point asks the save under
/// way to stop: it puts back what it changed and lets its holds go.
bool SaveCancelled();

/// Ends the program as the signal that cancelled the save asks, once the
/// save has put back what it changed; the listed names go first.
[[noreturn]] void EndCancelledSave();

/// Called under a SignalsWait just before the step that puts the new content
/// in the target's place, and that cannot leave the target half changed (a
/// rename, the last flush of an in-place rewrite). False when a signal came
/// first: the save is cancelled and must not take that step.
bool CommitSave();

/// The step after CommitSave did not happen (a rename the file system
/// refused): the save is not committed, and a signal that came meanwhile now
/// cancels it.
void UndoCommit();

} // namespace orvella
