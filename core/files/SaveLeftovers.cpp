#include "files/SaveLeftovers.h"

#include "files/SafeSave.h"
#include "platform/ConsoleSignals.h"
#include "platform/Processors.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

// A save lists at most its scratch file and, while it finishes, a backup or
// a placeholder; the saves of a batch run at once, one a worker, and only
// one of them finishes at a time.
LeftoverSlot leftoverSlots[kMostWorkers + 4];
std::atomic<int> holdDepth { 0 };
// The saves of a batch write their new content at once, but finish one at a
// time: the state below answers a signal for one save finishing, and the
// commit of one must not be taken for the commit of another.
std::recursive_mutex finishingOne;

// What the holds have seen, in one word so that a signal and the commit
// point can never both believe they came first: 0, a signal held before the
// commit point, kCommitted, or kCommitted with a signal held after it.
// Signals and console events are all below kCommitted.
constexpr int kCommitted = 1 << 16;
std::atomic<int> heldState { 0 };
std::atomic<SignalsOnceSaved> onceSaved { SignalsOnceSaved::EndTheProgram };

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
    if (!(held & kCommitted))
        EndBy(held);
    // The save it came in is done, and nothing can fail it now.
    if (onceSaved.load() == SignalsOnceSaved::EndAsTheSignalAsks)
        EndBy(held & ~kCommitted);
    std::_Exit(0);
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
    finishingOne.lock();
    ++holdDepth;
}

SignalsWait::~SignalsWait()
{
    if (--holdDepth == 0)
        Answer(heldState.exchange(0));
    finishingOne.unlock();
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
    if (onceSaved.load() == SignalsOnceSaved::WaitForTheRunsEnd)
        ++holdDepth; // never let go: the run ends as it would have without the signal
    return true;
}

void UndoCommit()
{
    if (onceSaved.load() == SignalsOnceSaved::WaitForTheRunsEnd)
        --holdDepth; // the hold of the commit; the save's own hold is still there
    int held = heldState.load();
    while (!heldState.compare_exchange_weak(held, held & ~kCommitted)) { }
}

void InstallSaveSignalHandlers(SignalsOnceSaved whenSaved)
{
    SetSignalsOnceSaved(whenSaved);
    CatchTermination(OnTerminatingSignal);
}

void SetSignalsOnceSaved(SignalsOnceSaved whenSaved)
{
    onceSaved.store(whenSaved);
}

} // namespace orvella
