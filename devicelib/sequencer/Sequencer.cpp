/*
 * Owns up to kMaxSequences heap-made sequences in an array kept in the order they were added, and
 * steps them from one thread or from a host's Step. Host calls change the array under `mutex`; a
 * pass holds stepLock throughout and `mutex` around each TakeStep, but releases it for the
 * completion callback and the DeviceLib write, recording the step in inFlight so that stopping,
 * deleting or replacing its sequence, or StopDevice, can cancel the rest. One ClockWait paces the
 * step thread, is woken when a sequence starts, and carries the pauses of the step thread's
 * writes.
 */
#include "Sequencer.h"

#include "Sequence.h"
#include "devicelib/DeviceLib.h"
#include "devicelib/Diagnostics.h"
#include "devicelib/StreamPause.h"
#include "devicelib/hid/HIDLib.h"
#include "platform/Clock.h"
#include "platform/ClockWait.h"
#include "platform/Thread.h"
#include "devicelib/ReleasedAtExit.h"

using kve::Diagnostics;

namespace {

constexpr const char* kSigInitialize = "unsigned int Sequencer::Initialize()";
constexpr const char* kSigStepLoop = "void Sequencer::StepLoop()";
constexpr const char* kSigNewSequence =
    "unsigned int Sequencer::NewSequence(const char*, unsigned int, unsigned int, unsigned int, "
    "const unsigned char*, unsigned int, const unsigned char*, unsigned int, const unsigned char*, "
    "unsigned int)";
constexpr const char* kSigAddSequence = "unsigned int Sequencer::AddSequence(Sequence*)";
constexpr const char* kSigFindSameName = "int Sequencer::FindSequenceNamedTheSameAs(Sequence*)";
constexpr const char* kSigStartSequence = "unsigned int Sequencer::StartSequence(unsigned int)";

}  // namespace

// The pause chunks of the step thread's writes: they wait on the thread's clock wait, and end the
// write once its step is cancelled.
class Sequencer::WritePause : public kve::StreamPause {
public:
    WritePause(const std::atomic<bool>& cancelledFlag, kve::platform::ClockWait& stepThreadWait)
        : cancelled(cancelledFlag), wait(stepThreadWait) {}

    bool Pause(uint32_t ms) override {
        // Woken early without a cancel, the loop waits again toward the same deadline; at the
        // deadline it reports whether the step is still uncancelled.
        const uint32_t deadline = kve::platform::TickCount() + ms;
        // Other wakes (a sequence started) do not end a pause; a cancelled step does.
        while (!cancelled) {
            if (wait.WaitUntil(deadline)) return !cancelled;
        }
        return false;
    }
    void Wake() { wait.Wake(); }

private:
    const std::atomic<bool>& cancelled;
    kve::platform::ClockWait& wait;
};

Sequencer* Sequencer::Instance() {
    static Sequencer* const instance = new Sequencer();
    static const kve::ReleasedAtExit release([] { delete instance; });
    return instance;
}

Sequencer::Sequencer() : pause(kve::platform::CreateClockWait()) {
    // The step thread writes through DeviceLib and the HID layer. Both are made before this object,
    // so they are destroyed after it: its destructor has ended the step thread by then.
    DeviceLib::Instance();
    HIDLib::Instance();
}

Sequencer::~Sequencer() {
    {
        std::lock_guard<std::mutex> hold(threadLock);
        // StepLoop checks this after each pass and around each wait, and the wake below ends a
        // wait without time limit.
        loop = false;
    }
    {
        std::lock_guard<std::mutex> hold(mutex);
        // Cancels a write under way so the join below does not wait for its pauses to run out.
        if (inFlight.active) CancelStep();
    }
    pause->Wake();
    if (thread.joinable()) {
        // A host may end the process from a completion callback, on the step thread itself.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
    // After the join no pass of the step thread is left to use them.
    for (int i = 0; i < count; ++i) sequences[i]->Cleanup();
    count = 0;
}

unsigned Sequencer::Initialize() {
    Diagnostics::Report(kSigInitialize, "initializing\n");
    std::lock_guard<std::mutex> hold(threadLock);
    if (thread.joinable()) return SEQ_OK;  // one step thread per process
    // Set before the thread starts, since StepLoop ends at once while it is false.
    loop = true;
    if (!kve::platform::StartThread(thread, [this] { StepLoop(); })) {
        loop = false;
        return SEQ_ERR_NO_THREAD;
    }
    Diagnostics::Report(kSigInitialize, "  started step thread\n");
    return SEQ_OK;
}

void Sequencer::StepLoop() {
    Diagnostics::Report(kSigStepLoop, "starting step_loop thread\n");
    while (loop) {
        const bool busy = StepEntries(true);
        if (!loop) break;
        if (busy) {
            // The pause follows the step: wakes meanwhile (a sequence started) do not cut it short.
            const uint32_t deadline = kve::platform::TickCount() + kStepPeriodMs;
            while (loop && !pause->WaitUntil(deadline)) {
            }
        } else {
            // Nothing runs: block until a sequence starts or the thread is to end.
            pause->Wait();
        }
    }
}

void Sequencer::Step() { StepEntries(false); }

bool Sequencer::StepEntries(bool onStepThread) {
    std::lock_guard<std::mutex> onePass(stepLock);
    std::unique_lock<std::mutex> hold(mutex);
    std::vector<unsigned> ids;
    // Ids, not indices, because the mutex is released during each callback and write, and
    // DeleteSequence may shift the array or AddSequence replace an entry meanwhile.
    for (int i = 0; i < count; ++i) ids.push_back(sequences[i]->Id());
    // Entries added, deleted or stopped while a step runs are seen by the steps after it.
    for (const unsigned stepId : ids) {
        const int index = FindSequenceWithId(stepId);
        if (index < 0 || !sequences[index]->IsRunning()) continue;
        Sequence* sequence = sequences[index];
        std::vector<unsigned char> bytes;
        bool passEnded = false;
        const bool send = sequence->TakeStep(bytes, passEnded);
        // Callback, handle and library type are copied now: once the mutex is released the
        // sequence may be deleted, and the write works from these copies and the local bytes.
        const SequencerCallback completion = passEnded ? sequence->Callback() : nullptr;
        const unsigned handle = sequence->DeviceHandle();
        const unsigned libType = sequence->LibraryType();
        inFlight.active = true;
        inFlight.writing = false;
        // The serial tells a StopDevice waiter its own step from a later one.
        ++inFlight.serial;
        inFlight.id = stepId;
        inFlight.handle = handle;
        inFlight.thread = std::this_thread::get_id();
        inFlight.cancelled = false;
        // The callback runs without the mutex, so it can call into the Sequencer; a stop or delete
        // of this sequence it makes sets cancelled and withholds the write below.
        hold.unlock();
        if (completion != nullptr) completion(stepId);
        hold.lock();
        if (send && !inFlight.cancelled) {
            // A host that steps itself sleeps through its pauses.
            WritePause writePause(inFlight.cancelled, *pause);
            // Recorded only on the step thread, so CancelStep wakes a pause only there; a host's
            // Step writes without this pause.
            if (onStepThread) inFlight.pause = &writePause;
            inFlight.writing = true;
            hold.unlock();
            if (onStepThread) kve::SetThreadStreamPause(&writePause);
            DeviceLib::Instance()->Write(handle, libType, bytes.data(),
                                         static_cast<unsigned>(bytes.size()));
            kve::SetThreadStreamPause(nullptr);
            hold.lock();
            // Cleared under the mutex before writePause goes out of scope, so CancelStep never
            // wakes a destroyed object.
            inFlight.pause = nullptr;
        }
        inFlight.active = false;
        inFlight.writing = false;
        // Wakes StopDevice callers waiting for this step to end.
        stepEnded.notify_all();
    }
    bool busy = false;
    // Read under the mutex after the pass; a sequence stopped by its last step counts as idle, so
    // the step thread blocks until the next start.
    for (int i = 0; i < count; ++i) busy = busy || sequences[i]->IsRunning();
    return busy;
}

void Sequencer::CancelStepOf(unsigned id) {
    if (inFlight.active && inFlight.id == id) CancelStep();
}

void Sequencer::CancelStep() {
    inFlight.cancelled = true;
    if (inFlight.pause != nullptr) inFlight.pause->Wake();
}

unsigned Sequencer::NewSequence(const char* name, unsigned handle, unsigned libType,
                                unsigned repeatCount, const unsigned char* templateBytes,
                                unsigned templateSize, const unsigned char* instructions,
                                unsigned instructionsSize, const unsigned char* data,
                                unsigned dataSize) {
    Diagnostics::Report(kSigNewSequence, "C++ Sequencer::NewSequence\n");
    auto* sequence = new Sequence(name, handle, libType, repeatCount, templateBytes, templateSize,
                                  instructions, instructionsSize, data, dataSize);
    const unsigned id = sequence->Id();  // once added, another thread may delete it
    const unsigned result = AddSequence(sequence);
    if (result == SEQ_OK) return id;
    // Not added, so still the caller's: deleted here, and the error code returned in place of an
    // id.
    delete sequence;
    return result;
}

unsigned Sequencer::AddSequence(Sequence* sequence) {
    Diagnostics::Report(kSigAddSequence, "C++ Sequencer::AddSequence\n");
    // Checked before taking the mutex, so a refused sequence never enters the array and no step of
    // it is sent.
    if (sequence->CarriesFirmwareChunk()) return SEQ_ERR_FIRMWARE;
    {
        std::lock_guard<std::mutex> hold(mutex);
        // A same-named entry is replaced in place, keeping its position in the stepping order,
        // even when the array is full; re-adding the same pointer does not destroy it.
        const int index = FindSequenceNamedTheSameAs(sequence);
        if (index >= 0) {
            Diagnostics::Report(kSigAddSequence, "  replacing sequence\n");
            if (sequences[index] != sequence) {
                // Cancelled first, so a write of the old sequence under way ends at its next
                // pause.
                CancelStepOf(sequences[index]->Id());
                sequences[index]->Cleanup();
            }
            sequences[index] = sequence;
        } else {
            if (count >= kMaxSequences) return SEQ_ERR_FULL;
            Diagnostics::Report(kSigAddSequence, "  adding sequence\n");
            sequences[count++] = sequence;
        }
        // Start resets step and pass, and the Sequencer's callback replaces whatever the sequence
        // had.
        sequence->SetCallback(callback);
        sequence->Start();
    }
    // Woken outside the mutex; the step thread may be blocked without time limit while nothing
    // ran.
    pause->Wake();
    return SEQ_OK;
}

unsigned Sequencer::DeleteSequence(unsigned id) {
    std::lock_guard<std::mutex> hold(mutex);
    const int index = FindSequenceWithId(id);
    if (index < 0) return SEQ_ERR_NOT_FOUND;
    CancelStepOf(id);
    sequences[index]->Cleanup();
    for (int i = index; i + 1 < count; ++i) sequences[i] = sequences[i + 1];
    sequences[--count] = nullptr;
    return SEQ_OK;
}

unsigned Sequencer::StartSequence(unsigned id) {
    Diagnostics::Report(kSigStartSequence, "C++ Sequencer::StartSequence\n");
    return Run(id, true);
}

unsigned Sequencer::ResumeSequence(unsigned id) { return Run(id, false); }

unsigned Sequencer::Run(unsigned id, bool fromTheStart) {
    {
        std::lock_guard<std::mutex> hold(mutex);
        const int index = FindSequenceWithId(id);
        if (index < 0) return SEQ_ERR_NOT_FOUND;
        Sequence* sequence = sequences[index];
        if (sequence->IsRunning()) return SEQ_ERR_RUNNING;
        if (fromTheStart)
            sequence->Start();
        else
            sequence->Resume();
    }
    pause->Wake();
    return SEQ_OK;
}

unsigned Sequencer::StopSequence(unsigned id) {
    std::lock_guard<std::mutex> hold(mutex);
    const int index = FindSequenceWithId(id);
    if (index < 0) return SEQ_ERR_NOT_FOUND;
    if (!sequences[index]->IsRunning()) return SEQ_ERR_NOT_RUNNING;
    sequences[index]->Stop();
    CancelStepOf(id);
    return SEQ_OK;
}

unsigned Sequencer::StopDevice(unsigned handle) {
    std::unique_lock<std::mutex> hold(mutex);
    if (count == 0) return SEQ_ERR_EMPTY;
    for (int i = 0; i < count; ++i) sequences[i]->StopForDevice(handle);
    if (inFlight.active && inFlight.handle == handle) {
        CancelStep();
        // Once this returns nothing more reaches the device from its sequences (a firmware update
        // follows): a write under way ends at its next pause and is waited for.
        if (inFlight.thread != std::this_thread::get_id()) {
            const uint64_t serial = inFlight.serial;
            // The wait releases the mutex. Example: the step is still in its callback (writing
            // false): the wait ends at once, and the cancel flag withholds the write when the step
            // retakes the mutex. A later step, seen by a new serial, also ends it.
            stepEnded.wait(hold, [&] {
                return !inFlight.active || !inFlight.writing || inFlight.serial != serial;
            });
        }
    }
    return SEQ_OK;
}

int Sequencer::SequenceCount() {
    std::lock_guard<std::mutex> hold(mutex);
    return count;
}

unsigned Sequencer::SetCallback(SequencerCallback completion) {
    std::lock_guard<std::mutex> hold(mutex);
    // Kept even with no sequences, so AddSequence hands it to those added later.
    callback = completion;
    if (count == 0) return SEQ_ERR_EMPTY;
    for (int i = 0; i < count; ++i) sequences[i]->SetCallback(completion);
    return SEQ_OK;
}

int Sequencer::FindSequenceNamedTheSameAs(Sequence* sequence) {
    // The first match wins; AddSequence keeps names unique within the array.
    for (int i = 0; i < count; ++i) {
        Diagnostics::Report(kSigFindSameName, "C++ Sequencer: comparing sequence %d\n", i);
        if (sequences[i]->IsNamedTheSameAs(sequence)) {
            Diagnostics::Report(kSigFindSameName, "C++ Sequencer: found match %d\n", i);
            return i;
        }
    }
    return -1;
}

int Sequencer::FindSequenceWithId(unsigned id) {
    for (int i = 0; i < count; ++i)
        if (sequences[i]->Id() == id) return i;
    return -1;
}
