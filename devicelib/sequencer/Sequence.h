#pragma once
// One timed series of writes to one device: a template (a chunk stream) sent once per step, with
// selected template bytes overwritten from the next slice of a data block before each send.
#include <kvedevice/Sequencer.h>

#include <atomic>
#include <string>
#include <vector>

#include "devicelib/Export.h"

class KVE_EXPORT Sequence {
public:
    // An empty sequence, only to be assigned to: no storage, no id taken.
    Sequence();
    // Takes the next id and copies the name and the three blocks. A null pointer stands for an
    // empty string or block.
    Sequence(const char* name, unsigned handle, unsigned libType, unsigned repeatCount,
             const unsigned char* templateBytes, unsigned templateSize,
             const unsigned char* instructions, unsigned instructionsSize,
             const unsigned char* data, unsigned dataSize);
    // A copy has blocks of its own and an id of its own, and starts stopped.
    Sequence(const Sequence& other);
    // Copies the target, the name and the blocks, starts over stopped without a callback, and
    // keeps its own id.
    Sequence& operator=(const Sequence& other);
    virtual ~Sequence();

    virtual unsigned Id();
    // Stops the sequence and destroys it (it must have been made with new).
    virtual void Cleanup();
    virtual bool IsNamed(const char* name);
    virtual bool IsNamedTheSameAs(Sequence* other);
    virtual bool IsRunning();
    // From step 0 and pass 0.
    virtual void Start();
    virtual void Stop();
    virtual void StopForDevice(unsigned handle);
    // From where it stopped.
    virtual void Resume();
    // Sends one step when running.
    virtual void Step();
    // Rewrites the template for the step and returns it, or null (with a diagnostic) when a pair
    // names a byte outside the template or outside the data block.
    virtual unsigned char* RewriteTemplate(unsigned step);

    void SetCallback(SequencerCallback callback);
    SequencerCallback Callback() const { return callback; }
    unsigned DeviceHandle() const { return deviceHandle; }
    unsigned LibraryType() const { return libraryType; }
    // One step without its write: rewrites the template, moves on and ends the pass when due (true
    // in `passEnded`: the completion callback is due). Returns whether the template is to be sent;
    // it is then copied to `bytes`.
    bool TakeStep(std::vector<unsigned char>& bytes, bool& passEnded);
    // True when a chunk of the template, as it stands, would start a firmware operation under the
    // sequence's library type.
    bool CarriesFirmwareChunk() const;
    // "<size> bytes:\n" and the bytes, as a diagnostic.
    void DumpBytes(const unsigned char* bytes, unsigned size);

    // The next id to give; shared by all constructions.
    static std::atomic<unsigned> _idSequence;

private:
    void CopyBlocks(const Sequence& other);
    void Derive();

    unsigned id = 0;
    unsigned deviceHandle = 0;
    unsigned libraryType = 0;
    unsigned repeatCount = 0;
    std::string name;
    std::vector<unsigned char> templateBytes;
    std::vector<unsigned char> instructions;
    std::vector<unsigned char> data;
    unsigned stepIndex = 0;
    unsigned char passCount = 0;
    unsigned stepCount = 0;
    unsigned stride = 0;
    std::atomic<bool> running{false};
    SequencerCallback callback = nullptr;
};
