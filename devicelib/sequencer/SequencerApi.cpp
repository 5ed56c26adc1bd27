// The exported sequencer functions: each forwards to the Sequencer singleton.
#include <kvedevice/Sequencer.h>

#include "Sequencer.h"

extern "C" {

// Both steps always run, in this order, even when storing the callback fails; the result is a
// single status code.
uint32_t Sequencer_Initialize(SequencerCallback callback) {
    Sequencer* sequencer = Sequencer::Instance();
    // The callback first: sequences added before may end a pass at the thread's first step.
    const unsigned stored = sequencer->SetCallback(callback);
    const unsigned started = sequencer->Initialize();
    // A failed start takes precedence; otherwise the status from storing the callback is returned,
    // so a SetCallback failure still reaches the caller.
    return started != SEQ_OK ? started : stored;
}

uint32_t Sequencer_NewSequence(const char* name, uint32_t handle, uint32_t libType,
                               uint32_t repeatCount, const uint8_t* templateBytes,
                               uint32_t templateSize, const uint8_t* instructions,
                               uint32_t instructionsSize, const uint8_t* data, uint32_t dataSize) {
    // Every argument passes through unchanged; the pointer and size pairs are not checked here.
    return Sequencer::Instance()->NewSequence(name, handle, libType, repeatCount, templateBytes,
                                              templateSize, instructions, instructionsSize, data,
                                              dataSize);
}

uint32_t Sequencer_StartSequence(uint32_t id) { return Sequencer::Instance()->StartSequence(id); }

uint32_t Sequencer_StopSequence(uint32_t id) { return Sequencer::Instance()->StopSequence(id); }

uint32_t Sequencer_ResumeSequence(uint32_t id) { return Sequencer::Instance()->ResumeSequence(id); }

uint32_t Sequencer_DeleteSequence(uint32_t id) { return Sequencer::Instance()->DeleteSequence(id); }

// Unlike the calls above, which take a sequence id, this one takes a device handle, the same kind
// NewSequence receives.
uint32_t Sequencer_StopDevice(uint32_t handle) { return Sequencer::Instance()->StopDevice(handle); }

}  // extern "C"
