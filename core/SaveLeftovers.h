// The names a save creates for a moment, and the signals that could strand
// them. A few names exist only while a save runs: a named temporary file
// where the file system has no unnamed ones, the instant between giving the
// unnamed file a name and renaming it, and the backup of a file rewritten in
// place. Each is listed in one of a few fixed slots (a signal handler may not
// allocate), so that SIGINT, SIGTERM and SIGHUP can remove them before they
// end the program. While the bytes of an existing file are being replaced in
// place, such a signal waits until the file is whole again.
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

/// Holds back SIGINT, SIGTERM and SIGHUP while it lives; one that came in
/// meanwhile ends the program as soon as the last holder is gone.
class SignalsWait {
public:
    SignalsWait();
    ~SignalsWait();
    SignalsWait(const SignalsWait &) = delete;
    SignalsWait &operator=(const SignalsWait &) = delete;
};

} // namespace orvella
