#include "files/SaveLeftovers.h"

#include "files/SafeSave.h"
#include "platform/ConsoleSignals.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace orvella {

struct LeftoverSlot {
    enum State { kFree, kFilling, kActive };
    // Room for the longest name either system takes (in UTF-8, a Windows
    // name of 32767 UTF-16 units can be three times as long in bytes).
    static constexpr std::size_t kPathRoom = 4096;
    std::atomic<int> state { kFree };
    char path[kPathRoom];
};

namespace {

LeftoverSlot leftoverSlots[4];
std::atomic<int> holdDepth { 0 };

// What the holds have seen, in one word so that a signal and the commit
// point can never both believe they came first: 0, a signal held before the
// commit point, kCommitted, or kCommitted with a signal held after it.
// Signals and console events are all below kCommitted.
constexpr int kCommitted = 1 << 16;
std::atomic<int> heldState { 0 };
std::atomic<bool> holdToTheEnd { false };

void RemoveLeftovers()
{
    for (LeftoverSlot &slot : leftoverSlots)
        if (slot.state.load() == LeftoverSlot::kActive)
            RemoveNameNow(slot.path); // the program is ending: a name that will not go cannot be helped
}

[[noreturn]] void EndBy(int signal)
{
    RemoveLeftovers();
    EndByTermination(signal);
}

// Answers what the holds saw once the last of them is gone.
void Answer(int held)
{
    if (held == 0 || held == kCommitted)
        return;
    if (held & kCommitted)
        std::_Exit(0); // the save it came in is done, and nothing can fail it now
    EndBy(held);
}

void OnTerminatingSignal(int signal)
{
    if (holdDepth.load() > 0) {
        int seen = 0;
        if (!heldState.compare_exchange_strong(seen, signal) && seen == kCommitted)
            heldState.compare_exchange_strong(seen, kCommitted | signal);
        // Still held back: the saving thread answers it. Otherwise the hold
        // ended meanwhile and may have missed it; whoever takes it answers it.
        if (holdDepth.load() > 0)
            return;
        Answer(heldState.exchange(0));
        return;
    }
    EndBy(signal);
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
    if (path.size() >= LeftoverSlot::kPathRoom)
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
    RemoveNameNow(path_.c_str());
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
    ++holdDepth;
}

SignalsWait::~SignalsWait()
{
    if (--holdDepth == 0)
        Answer(heldState.exchange(0));
}

bool SaveCancelled()
{
    int held = heldState.load();
    return held != 0 && (held & kCommitted) == 0;
}

void EndCancelledSave()
{
    EndBy(heldState.load() & ~kCommitted);
}

bool CommitSave()
{
    int none = 0;
    if (!heldState.compare_exchange_strong(none, kCommitted))
        return false;
    if (holdToTheEnd.load())
        ++holdDepth; // never let go: the run ends as it would have without the signal
    return true;
}

void UndoCommit()
{
    if (holdToTheEnd.load())
        --holdDepth; // the hold of the commit; the save's own hold is still there
    int held = heldState.load();
    while (!heldState.compare_exchange_weak(held, held & ~kCommitted)) { }
}

void InstallSaveSignalHandlers(SignalsOnceSaved onceSaved)
{
    holdToTheEnd.store(onceSaved == SignalsOnceSaved::WaitForTheRunsEnd);
    CatchTermination(OnTerminatingSignal);
}

} // namespace orvella
