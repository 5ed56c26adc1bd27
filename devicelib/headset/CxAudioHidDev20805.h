#pragma once
// The conversation with a headset's CX20805 chip over its HID interface: 60-byte commands framed in
// 62-byte reports, written as output reports and answered through input reports fetched on request;
// the chip's serial memory through its transfer buffer; and the firmware upgrade from an SFS image.
// The object has no lock of its own: its owner serialises every call.
#include <atomic>
#include <cstdint>
#include <span>

#include "ICxAudioHidDevIO.h"
#include "ICxAudioHidDevSendCmd.h"
#include "ICxAudioHidDevSpimem.h"
#include "SfsRecords.h"

class HIDLibBase;
namespace kve {
struct FailureCause;
}

class CxAudioHidDev20805 : public ICxAudioHidDevIO, public ICxAudioHidDevSendCmd, public ICxAudioHidDevSpimem {
public:
    // Called after every block of an upgrade with the bytes done so far; a non-zero answer cancels.
    using ProgressCallback = int (*)(void* context, uint32_t bytesDone, CxUpgradeProgress* progress);

    static constexpr uint16_t kVendorId = 0x1038;
    static constexpr uint16_t kProductId = 0x1216;
    static constexpr uint32_t kMaxTries = 2000;
    static constexpr uint32_t kUnknownSize = 0xFFFFFFFF;

    // Finds the first headset the HID layer lists and probes its chip. `removed`, when given, is
    // raised by the owner once the headset has left: from then on every transfer fails at once.
    explicit CxAudioHidDev20805(const std::atomic<bool>* removed = nullptr);
    // The same over the given HID layer.
    CxAudioHidDev20805(HIDLibBase* hidLayer, const std::atomic<bool>* removed);
    CxAudioHidDev20805(const CxAudioHidDev20805&) = delete;
    CxAudioHidDev20805& operator=(const CxAudioHidDev20805&) = delete;
    // Releases the chip's transfer buffer.
    ~CxAudioHidDev20805() override;

    uint32_t SetOption(uint32_t option) override;
    uint32_t GetFirmwareVersion() override;
    uint32_t GetChipId() override;

    uint32_t Write(const uint8_t* data, uint32_t size) override;
    uint32_t Read(uint8_t* buffer, uint32_t size) override;
    uint32_t SendCommand(const CxCommand* command, CxCommand* response, int32_t* deviceError) override;

    uint32_t OpenBuffer(uint32_t* size, uint32_t step) override;
    uint32_t CloseBuffer() override;
    uint32_t ReadMemory(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t bufferSize,
                        void* progress) override;
    uint32_t WriteMemory(uint32_t address, uint32_t count, const uint8_t* data, uint32_t dataSize,
                         void* progress) override;
    uint32_t WriteBlock(uint32_t block, const uint8_t* data, uint32_t dataSize, void* progress) override;
    uint32_t EraseBlock(uint32_t block) override;
    uint32_t SetWriteProtect(uint32_t state) override;
    uint32_t GetMemorySize() override;
    // Writes the header magic at address 0 when neither header block carries it.
    uint32_t GetFlashInfo(SfsFlashInfo* info) override;

    // Reads block (block AND 0xFFFFFF) whole.
    uint32_t ReadBlock(uint32_t block, uint8_t* buffer, uint32_t bufferSize, void* progress);
    // Writes and/or verifies (SFS_UPGRADE_WRITE, SFS_UPGRADE_VERIFY) the image by its upgrade plan.
    // The progress record (may be null) receives the total and, after a verify, its summary; the
    // cause (may be null) receives the step that failed and why.
    uint32_t EepromPatch(uint32_t flags, std::span<const uint8_t> image, CxUpgradeProgress* progress,
                         kve::FailureCause* cause = nullptr);
    // Stores the callback, and the context when it is non-null; returns the previous callback.
    ProgressCallback SetProgressCallback(void* context, ProgressCallback callback);

    uint32_t HidHandle() const { return hidHandle; }
    uint32_t CachedMemorySize() const { return memorySize; }
    bool KnowsMemoryCommands() const { return probeFlag12; }
    // The largest memory the chip is known to carry, in bytes: no image can be larger.
    static uint32_t LargestMemorySize();

private:
    class Upgrade;  // one run of EepromPatch

    enum class Direction { Read, Write };
    uint32_t Transfer(Direction direction, uint32_t address, uint32_t count, uint8_t* into, const uint8_t* from,
                      uint32_t size);
    // The memory summary; the header magic is written to a blank memory only when mayWrite is set.
    uint32_t ReadFlashInfo(SfsFlashInfo* info, bool mayWrite);
    uint32_t EnsureBuffer();
    void FindMemorySize();
    // Sends a command of the control module with the given payload words after word 0.
    uint32_t Command(uint32_t id, std::initializer_list<uint32_t> words, CxCommand* response = nullptr,
                     int32_t* deviceError = nullptr);
    bool Removed() const { return removed != nullptr && removed->load(); }

    ProgressCallback progressCallback = nullptr;
    void* progressContext = nullptr;
    uint32_t hidHandle = 0;
    HIDLibBase* hidLayer = nullptr;
    uint32_t memorySize = kUnknownSize;
    uint32_t bufferSize = 0;
    bool bufferOpen = false;
    bool probeFlag12 = false;
    const std::atomic<bool>* removed;
};
