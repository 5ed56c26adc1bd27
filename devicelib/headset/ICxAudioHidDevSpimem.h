#pragma once
// The chip's serial memory, reached through a transfer buffer inside the chip. Memory is handled in
// 4096-byte blocks; every operation returns a CX_ERROR unless it says otherwise. Operations other
// than OpenBuffer and CloseBuffer need a chip that knows command 12 (else CX_ERR_NOT_SUPPORTED and
// nothing is sent).
#include "ICxAudioBase.h"
#include "SfsRecords.h"

class ICxAudioHidDevSpimem : public ICxAudioBase {
public:
    // Asks for a transfer buffer of *size bytes (null: 4096), shrinking by step (0: half the wanted
    // size) after each refusal. *size receives the granted size. CX_ERR_DEVICE when none is granted.
    virtual uint32_t OpenBuffer(uint32_t* size, uint32_t step) = 0;
    virtual uint32_t CloseBuffer() = 0;
    // Reads min(count, bufferSize) bytes from the address.
    virtual uint32_t ReadMemory(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t bufferSize,
                                void* progress) = 0;
    // Writes min(count, dataSize) bytes at the address.
    virtual uint32_t WriteMemory(uint32_t address, uint32_t count, const uint8_t* data, uint32_t dataSize,
                                 void* progress) = 0;
    // Erases the block, then writes min(4096, dataSize) bytes at its start.
    virtual uint32_t WriteBlock(uint32_t block, const uint8_t* data, uint32_t dataSize, void* progress) = 0;
    virtual uint32_t EraseBlock(uint32_t block) = 0;
    // 0 lifts write protection, 1 restores it.
    virtual uint32_t SetWriteProtect(uint32_t state) = 0;
    // The memory's size in bytes from its identification; 0xFFFFFFFF when unknown or on failure.
    virtual uint32_t GetMemorySize() = 0;
    // The memory's summary from the partition headers in blocks 0 and 1.
    virtual uint32_t GetFlashInfo(SfsFlashInfo* info) = 0;
};
