#include "SaveLeftovers.h"

#include "SafeSave.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace orvella {

struct LeftoverSlot {
    enum State { kFree, kFilling, kActive };
    std::atomic<int> state { kFree };
    char path[PATH_MAX];
};

namespace {

LeftoverSlot leftoverSlots[4];
std::atomic<int> deferDepth { 0 };
std::atomic<int> deferredSignal { 0 };
constexpr int kTerminatingSignals[] = { SIGINT, SIGTERM, SIGHUP };

void RemoveLeftovers()
{
    for (LeftoverSlot &slot : leftoverSlots)
        if (slot.state.load() == LeftoverSlot::kActive)
            unlink(slot.path); // the program is ending: a name that will not go cannot be helped
}

[[noreturn]] void EndBySignal(int signal)
{
    struct sigaction action { };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr); // cannot fail for these signals
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal); // only if the signal somehow did not end the program
}

void OnTerminatingSignal(int signal)
{
    if (deferDepth.load() > 0) {
        deferredSignal.store(signal);
        // Still held back: the saving thread ends the program when the file
        // is whole. Otherwise the hold ended meanwhile and may have missed it.
        if (deferDepth.load() > 0)
            return;
    }
    RemoveLeftovers();
    EndBySignal(signal);
}

} // namespace

Leftover::Leftover(Leftover &&other) noexcept
    : path_(std::exchange(other.path_, std::string()))
    , slot_(std::exchange(other.slot_, nullptr))
{
}

void Leftover::Track(const std::string &path)
{
    Remove();
    path_ = path;
    if (path.size() >= PATH_MAX)
        return; // too long for a slot: only the normal failure paths remove it
    for (LeftoverSlot &slot : leftoverSlots) {
        int state = LeftoverSlot::kFree;
        if (!slot.state.compare_exchange_strong(state, LeftoverSlot::kFilling))
            continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.state.store(LeftoverSlot::kActive);
        slot_ = &slot;
        return;
    }
}

void Leftover::Remove()
{
    if (path_.empty())
        return;
    unlink(path_.c_str());
    Keep();
}

void Leftover::Keep()
{
    if (slot_)
        slot_->state.store(LeftoverSlot::kFree);
    slot_ = nullptr;
    path_.clear();
}

SignalsWait::SignalsWait()
{
    ++deferDepth;
}

SignalsWait::~SignalsWait()
{
    if (--deferDepth == 0)
        if (int signal = deferredSignal.exchange(0)) {
            RemoveLeftovers();
            EndBySignal(signal);
        }
}

void InstallSaveSignalHandlers()
{
    struct sigaction action { };
    action.sa_handler = OnTerminatingSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kTerminatingSignals)
        sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (int signal : kTerminatingSignals) {
        struct sigaction current;
        // An ignored signal (nohup) stays ignored; someone else's handler stays.
        if (sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO)
            || current.sa_handler != SIG_DFL)
            continue;
        if (sigaction(signal, &action, nullptr) != 0)
            continue; // cannot happen for these signals; the save then only loses its tidying up
    }
}

} // namespace orvella
