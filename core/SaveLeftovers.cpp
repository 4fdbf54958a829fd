#include "SaveLeftovers.h"

#include "SafeSave.h"
#include "platform/ConsoleSignals.h"

#include <atomic>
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
std::atomic<int> deferDepth { 0 };
std::atomic<int> deferredSignal { 0 };

void RemoveLeftovers()
{
    for (LeftoverSlot &slot : leftoverSlots)
        if (slot.state.load() == LeftoverSlot::kActive)
            RemoveNameNow(slot.path); // the program is ending: a name that will not go cannot be helped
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
    EndByTermination(signal);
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
    ++deferDepth;
}

SignalsWait::~SignalsWait()
{
    if (--deferDepth == 0)
        if (int signal = deferredSignal.exchange(0)) {
            RemoveLeftovers();
            EndByTermination(signal);
        }
}

void InstallSaveSignalHandlers()
{
    CatchTermination(OnTerminatingSignal);
}

} // namespace orvella
