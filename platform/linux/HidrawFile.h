#pragma once
// One top-level collection of a hidraw node, opened for report I/O.
//
// The library's report buffers start with the report id byte (0 when the device numbers no
// reports). hidraw keeps that convention for writes, feature reports and control-pipe input
// reports, but leaves the byte out of interrupt input from a device without report ids: reads put
// the 0 in front there. On a node with several top-level collections each opened collection reads
// only the input reports of its own collection, as each collection were an interface of its own.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ReportDescriptor.h"
#include "platform/HidFile.h"

namespace kve::platform::hidraw {

class HidrawFile : public HidFile {
public:
    // Null when the path names no openable node, or a further collection ("#n") that the node's
    // report descriptor does not have. The descriptor is read when first needed: where it cannot be
    // read, GetCaps() and reads fail.
    static std::unique_ptr<HidrawFile> Open(const std::u16string& path);
    ~HidrawFile() override;
    HidrawFile(const HidrawFile&) = delete;
    HidrawFile& operator=(const HidrawFile&) = delete;

    bool GetAttributes(HidAttributes& attributes) override;
    bool GetCaps(HidCaps& caps) override;
    bool GetProductString(char16_t* buffer, uint32_t bufferBytes) override;

    bool GetFeature(uint8_t* buffer, uint32_t length) override;
    bool SetFeature(const uint8_t* buffer, uint32_t length) override;
    bool GetInputReport(uint8_t* buffer, uint32_t length) override;

    StartedTransfer StartRead(uint8_t* buffer, uint32_t length) override;
    StartedTransfer StartWrite(const uint8_t* buffer, uint32_t length) override;
    void CancelIo() override;

    // One step of an interrupt transfer, without blocking.
    enum class Step { Done, Again, Failed };
    Step TryRead(uint8_t* buffer, uint32_t length);
    Step TryWrite(const uint8_t* buffer, uint32_t length);

    // What an interrupt read that put `n` bytes at the report's place in `buffer` (after the report
    // id byte on a node without report ids) gives collection `collection` of a node with this
    // descriptor: false when the report is another collection's or `n` is 0 (the read goes on);
    // else the buffer holds the report, report id first, and zeros after it.
    static bool TakeInputReport(const ReportDescriptor& descriptor, unsigned collection,
                                uint8_t* buffer, uint32_t length, size_t n);

    // Makes the descriptor that CancelIo() wakes waiting transfers with, when no transfer of this
    // file has waited before; false when it cannot be made (the transfer cannot wait then).
    bool PrepareToWait();

    int Descriptor() const { return fd; }
    int CancelDescriptor() const { return cancelFd.load(); }
    uint32_t CancelGeneration() const { return cancelGeneration.load(); }

private:
    HidrawFile(int fd, std::string devnode, unsigned collection);
    // The node's report descriptor, read on the first call; null when it cannot be read or has no
    // collection of this file's index.
    const ReportDescriptor* Layout();
    // A control-pipe request of the given hidraw kind; false when it failed.
    bool ControlRequest(unsigned long request, uint8_t* buffer, uint32_t length, bool fillsBuffer);

    int fd;
    std::atomic<int> cancelFd{-1};  // readable when CancelIo() was asked for; made when first needed
    std::atomic<uint32_t> cancelGeneration{0};
    std::string devnode;
    std::once_flag descriptorRead;
    std::optional<ReportDescriptor> descriptor;
    unsigned collection;
};

}  // namespace kve::platform::hidraw
