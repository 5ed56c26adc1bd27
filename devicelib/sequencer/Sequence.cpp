/*
 * Holds one sequence's copied blocks and its step position, and turns each step into one template
 * write. The first instruction byte is the stride and each following pair of bytes names a
 * template offset and a data offset. TakeStep rewrites the template from the data slice at
 * stepIndex * stride, withholds templates that would start a firmware operation, and counts passes
 * against the repeat count's low byte. Step adds the callback and the write; the Sequencer calls
 * TakeStep itself so that it can write without its lock.
 */
#include "Sequence.h"

#include "devicelib/ChunkTables.h"
#include "devicelib/ChunkWalk.h"
#include "devicelib/DeviceLib.h"
#include "devicelib/Diagnostics.h"

using kve::Diagnostics;

// Starts at 1; the default constructor takes no id and keeps 0.
std::atomic<unsigned> Sequence::_idSequence{1};

namespace {

constexpr const char* kSigStep = "void Sequence::Step()";
constexpr const char* kSigRewrite = "unsigned char* Sequence::RewriteTemplate(unsigned int)";
constexpr const char* kSigDumpBytes = "void Sequence::DumpBytes(const unsigned char*, unsigned int)";

// The repeat count's low byte; this value repeats forever.
constexpr unsigned kRepeatForever = 255;

std::vector<unsigned char> CopyBlock(const unsigned char* bytes, unsigned size) {
    // A null pointer gives an empty block whatever the size, so Derive then sees no stride or no
    // data.
    if (bytes == nullptr) return {};
    return std::vector<unsigned char>(bytes, bytes + size);
}

}  // namespace

Sequence::Sequence() = default;

Sequence::Sequence(const char* sequenceName, unsigned handle, unsigned libType, unsigned repeat,
                   const unsigned char* templateData, unsigned templateSize,
                   const unsigned char* instructionData, unsigned instructionsSize,
                   const unsigned char* dataBlock, unsigned dataSize)
    : id(_idSequence.fetch_add(1)),
      deviceHandle(handle),
      libraryType(libType),
      repeatCount(repeat),
      name(sequenceName != nullptr ? sequenceName : ""),
      templateBytes(CopyBlock(templateData, templateSize)),
      instructions(CopyBlock(instructionData, instructionsSize)),
      data(CopyBlock(dataBlock, dataSize)) {
    Derive();
}

// Derive inside CopyBlocks resets the copy to stopped, step 0 and no callback, whatever the
// source's state.
Sequence::Sequence(const Sequence& other) : id(_idSequence.fetch_add(1)) { CopyBlocks(other); }

Sequence& Sequence::operator=(const Sequence& other) {
    if (this != &other) CopyBlocks(other);
    return *this;
}

Sequence::~Sequence() = default;

void Sequence::CopyBlocks(const Sequence& other) {
    deviceHandle = other.deviceHandle;
    libraryType = other.libraryType;
    repeatCount = other.repeatCount;
    name = other.name;
    templateBytes = other.templateBytes;
    instructions = other.instructions;
    data = other.data;
    Derive();
}

// Stride and step count from the blocks; the sequence starts over, stopped, without a callback.
void Sequence::Derive() {
    // Example: instructions {4, 2, 0, 5, 1} give stride 4 and the pairs (2, 0) and (5, 1); with 12
    // data bytes stepCount is 3.
    stride = instructions.empty() ? 0 : instructions[0];
    // Without a whole step of data (stride 0, no instructions, or less data than one stride) a pass
    // is a single step: Step ends a pass once the index reaches the count, and 0 is reached at once.
    stepCount = stride == 0 ? 0 : static_cast<unsigned>(data.size() / stride);
    stepIndex = 0;
    passCount = 0;
    running = false;
    callback = nullptr;
}

unsigned Sequence::Id() { return id; }

void Sequence::Cleanup() {
    Stop();
    delete this;
}

bool Sequence::IsNamed(const char* other) { return other != nullptr && name == other; }

bool Sequence::IsNamedTheSameAs(Sequence* other) {
    // Sequences made with a null name both hold the empty name and so match each other.
    return other != nullptr && IsNamed(other->name.c_str());
}

bool Sequence::IsRunning() { return running; }

void Sequence::Start() {
    stepIndex = 0;
    passCount = 0;
    running = true;
}

void Sequence::Stop() { running = false; }

void Sequence::StopForDevice(unsigned handle) {
    if (handle == deviceHandle) Stop();
}

void Sequence::Resume() { running = true; }

void Sequence::SetCallback(SequencerCallback completion) { callback = completion; }

unsigned char* Sequence::RewriteTemplate(unsigned step) {
    // Computed in 64 bits so that a large step times the stride cannot wrap below the data size.
    const uint64_t base = uint64_t{step} * stride;
    const uint64_t dataSize = data.size();
    // Starts after the stride byte and takes whole pairs only. The template changes in place, so
    // bytes no pair names keep what earlier steps wrote. Example with stride 4 and pair (5, 1):
    // step 2 has base 8 and copies data[9] into template byte 5.
    for (size_t i = 1; i + 1 < instructions.size(); i += 2) {
        const unsigned t = instructions[i];
        const unsigned d = instructions[i + 1];
        if (t >= templateBytes.size()) {
            Diagnostics::Report(kSigRewrite,
                                "template offset out of range: %u > %zu at instruction offset %zu\n",
                                t, templateBytes.size(), i);
            return nullptr;
        }
        if (base >= dataSize) {
            Diagnostics::Report(kSigRewrite, "data offset base out of range: %llu > %llu\n",
                                static_cast<unsigned long long>(base),
                                static_cast<unsigned long long>(dataSize));
            return nullptr;
        }
        // The pair's own offset first, then where it lands from the base: both must lie in the
        // data block.
        const uint64_t offset = d >= dataSize ? d : base + d;
        if (offset >= dataSize) {
            Diagnostics::Report(kSigRewrite,
                                "data offset out of range: %llu > %llu at instruction offset %zu\n",
                                static_cast<unsigned long long>(offset),
                                static_cast<unsigned long long>(dataSize), i + 1);
            return nullptr;
        }
        templateBytes[t] = data[offset];
    }
    return templateBytes.data();
}

bool Sequence::CarriesFirmwareChunk() const {
    // Sent with Write: the handler sees each type word without its read flag.
    kve::ChunkWalk walk(templateBytes.data(), templateBytes.size(), kve::Overrun::Clamp);
    kve::ChunkSpan chunk;
    while (walk.Next(chunk)) {
        if (kve::StartsFirmwareOperation(libraryType,
                                         kve::ApplyReadFlag(chunk.type, kve::ReadFlag::Clear)))
            return true;
    }
    return false;
}

void Sequence::Step() {
    // The callback runs before the write, so a callback that looks at the sequence sees it already
    // advanced.
    if (!running) return;
    std::vector<unsigned char> bytes;
    bool passEnded = false;
    const bool send = TakeStep(bytes, passEnded);
    if (passEnded && callback != nullptr) callback(id);
    if (send)
        DeviceLib::Instance()->Write(deviceHandle, libraryType, bytes.data(),
                                     static_cast<unsigned>(bytes.size()));
}

bool Sequence::TakeStep(std::vector<unsigned char>& bytes, bool& passEnded) {
    Diagnostics::Report(kSigStep, "step: %u\n", stepIndex);
    // The firmware check follows the rewrite because the data can write a firmware chunk's type
    // into the template.
    unsigned char* rewritten = RewriteTemplate(stepIndex);
    if (rewritten != nullptr && CarriesFirmwareChunk()) {
        Diagnostics::Report(kSigStep, "firmware chunk in template: step not sent\n");
        rewritten = nullptr;
    }
    // The index moves on even when the step is withheld, so a bad slice is skipped, not retried.
    ++stepIndex;
    // With stepCount 0 the index 1 already ends the pass, so each step is a whole pass.
    passEnded = stepIndex >= stepCount;
    if (passEnded) {
        ++passCount;
        // Example: a repeat count of 2 restarts after the first pass (1 < 2) and stops after the
        // second; 0 stops after the first, since 1 < 0 fails; 255 never stops.
        const unsigned passes = repeatCount & 0xFF;
        if (passes == kRepeatForever || passCount < passes)
            stepIndex = 0;
        else
            Stop();
    }
    // A step that ends the last pass has stopped the sequence but is still sent.
    if (rewritten == nullptr) return false;
    bytes = templateBytes;
    return true;
}

void Sequence::DumpBytes(const unsigned char* bytes, unsigned size) {
    Diagnostics::Dump(kSigDumpBytes, bytes, bytes != nullptr ? size : 0, "%u bytes:\n", size);
}
