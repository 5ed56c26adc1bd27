#pragma once
// Raw message input and output with the headset chip over its HID interface.
#include "ICxAudioBase.h"

class ICxAudioHidDevIO : public ICxAudioBase {
public:
    // Sends size bytes as consecutive 60-byte messages; a CX_ERROR.
    virtual uint32_t Write(const uint8_t* data, uint32_t size) = 0;
    // Fetches one 60-byte response message; a CX_ERROR.
    virtual uint32_t Read(uint8_t* buffer, uint32_t size) = 0;
};
