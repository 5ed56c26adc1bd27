#pragma once
// Support for the mouse-family tests: the stand-in z5api library installed on the bench over a
// virtual mouse, the mouse's interface known to the library, and profile chunks.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/sim/devices/Z5Mouse.h"
#include "support/BenchFixture.h"
#include "support/SequenceFixture.h"

namespace kvetest {

using z5api::Function;
using z5api::VirtualMouse;

class MouseTest : public BenchTest {
public:
    enum class Entry { Read, Write, SendCommand };

protected:
    // Installs the stand-in (without the named exports), plugs the mouse's interface, starts the
    // library and waits until it lists the mouse.
    void StartWithMouse(std::set<std::string> missingExports = {});
    // Starts the library with the mouse's interface plugged but without any z5api module.
    void StartWithoutModule();

    // What a stream answers through DeviceLib_Read, _Write or _SendCommand.
    static uint32_t Send(Entry entry, uint32_t handle, std::vector<uint8_t>& stream);

    // The functions the mouse saw called, in order.
    std::vector<Function> CalledFunctions() const;
    // The payload of a stream's first chunk.
    static std::vector<uint8_t> PayloadOf(const std::vector<uint8_t>& stream);
    // A profile record as bytes.
    static std::vector<uint8_t> Bytes(const PROFILE_T& record);

    std::shared_ptr<VirtualMouse> mouse;
    uint32_t handle = 0;
};

}  // namespace kvetest
