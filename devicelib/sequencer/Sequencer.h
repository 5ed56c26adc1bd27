#pragma once
// The one holder of the sequences: up to ten, stepped in the order they were added by one step
// thread every 100 ms, created, started, stopped, resumed and deleted by id from host threads.
#include <kvedevice/Sequencer.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "devicelib/Export.h"

class Sequence;

namespace kve::platform {
class ClockWait;
}

class KVE_EXPORT Sequencer {
public:
    static constexpr int kMaxSequences = SEQUENCER_MAX_SEQUENCES;
    static constexpr unsigned kStepPeriodMs = SEQUENCER_STEP_PERIOD_MS;

    static Sequencer* Instance();

    Sequencer(const Sequencer&) = delete;
    Sequencer& operator=(const Sequencer&) = delete;
    // Ends the step thread and destroys the sequences left.
    ~Sequencer();

    // Starts the step thread, once per process: SEQ_OK, also when it runs already;
    // SEQ_ERR_NO_THREAD when it could not be started.
    unsigned Initialize();
    // The new sequence's id, or SEQ_ERR_FULL or SEQ_ERR_FIRMWARE (the sequence is discarded).
    unsigned NewSequence(const char* name, unsigned handle, unsigned libType, unsigned repeatCount,
                         const unsigned char* templateBytes, unsigned templateSize,
                         const unsigned char* instructions, unsigned instructionsSize,
                         const unsigned char* data, unsigned dataSize);
    // Adds (or replaces the sequence of the same name) and starts it. Takes ownership on SEQ_OK
    // only; SEQ_ERR_FULL or SEQ_ERR_FIRMWARE leave the sequence to the caller.
    unsigned AddSequence(Sequence* sequence);
    unsigned DeleteSequence(unsigned id);
    unsigned StartSequence(unsigned id);
    unsigned StopSequence(unsigned id);
    unsigned ResumeSequence(unsigned id);
    // Stops the device's sequences; a step of one of them whose write is under way ends at its next
    // pause, and the call returns once that write has ended (from the step thread itself, at once).
    unsigned StopDevice(unsigned handle);
    int SequenceCount();
    unsigned SetCallback(SequencerCallback callback);
    // Steps every sequence once, in order, on the calling thread (which sleeps through the pauses
    // of the writes).
    void Step();

private:
    class WritePause;
    // The step under way: its completion callback and its write run without the mutex, so host
    // calls never wait behind them; stopping the sequence cancels what is left of the step.
    struct StepInFlight {
        bool active = false;
        bool writing = false;
        uint64_t serial = 0;
        unsigned id = 0;
        unsigned handle = 0;
        std::thread::id thread;
        std::atomic<bool> cancelled{false};
        WritePause* pause = nullptr;  // while the write runs
    };

    Sequencer();

    void StepLoop();
    // Steps every sequence once; true when one is running afterwards. Takes the mutex.
    bool StepEntries(bool onStepThread);
    // Ends what is left of the step under way when it belongs to that sequence. Under the mutex.
    void CancelStepOf(unsigned id);
    void CancelStep();
    // Starts (from the beginning) or resumes a stopped sequence and wakes the step thread.
    unsigned Run(unsigned id, bool fromTheStart);
    int FindSequenceNamedTheSameAs(Sequence* sequence);
    int FindSequenceWithId(unsigned id);

    Sequence* sequences[kMaxSequences] = {};
    int count = 0;
    SequencerCallback callback = nullptr;
    std::thread thread;
    std::atomic<bool> loop{false};
    std::mutex mutex;
    // Serialises Initialize and the end of the thread.
    std::mutex threadLock;
    // The step thread waits here between steps, and without a time limit while nothing runs.
    std::unique_ptr<kve::platform::ClockWait> pause;
    // One pass of steps at a time (the step thread's, or a host's Step).
    std::mutex stepLock;
    StepInFlight inFlight;
    std::condition_variable stepEnded;
};
