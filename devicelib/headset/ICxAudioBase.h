#pragma once
// The operations every interface of the headset chip's device object starts with.
#include <cstdint>

class ICxAudioBase {
public:
    virtual ~ICxAudioBase() = default;
    // Sets an option of the device object; the CX20805 object has none and answers 0.
    virtual uint32_t SetOption(uint32_t option) = 0;
    // The chip's firmware version as the object knows it; 0xFFFFFFFF when it does not.
    virtual uint32_t GetFirmwareVersion() = 0;
    // The chip's identifier as the object knows it; 0xFFFFFFFF when it does not.
    virtual uint32_t GetChipId() = 0;
};
