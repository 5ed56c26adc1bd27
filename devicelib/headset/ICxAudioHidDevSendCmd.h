#pragma once
// One command and its response.
#include "CxCommand.h"
#include "ICxAudioBase.h"

class ICxAudioHidDevSendCmd : public ICxAudioBase {
public:
    // Sends the command and waits for the chip's reply to it. The response may be null or the
    // command's own memory; the device error receives the chip's negative error code (0 without
    // one). A CX_ERROR.
    virtual uint32_t SendCommand(const CxCommand* command, CxCommand* response, int32_t* deviceError) = 0;
};
