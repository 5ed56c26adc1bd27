#include "support/MouseFixture.h"

#include <cstring>

#include "platform/sim/Scenario.h"

namespace kvetest {

void MouseTest::StartWithMouse(std::set<std::string> missingExports) {
    mouse = kve::sim::InstallZ5Mouse(nullptr, std::move(missingExports));
    StartWithoutModule();
}

void MouseTest::StartWithoutModule() {
    Plug(kve::sim::MouseIdentity());
    ASSERT_EQ(DeviceLib_Initialize(), 0u);
    // Polls because nothing announces the listing. If several entries match, the last one listed
    // wins.
    ASSERT_TRUE(Eventually([&] {
        DeviceInfo* list = nullptr;
        DeviceLib_GetDevices(&list);
        for (DeviceInfo* d = list; d != nullptr; d = d->next)
            if (d->productId == kve::sim::MouseIdentity().productId) handle = d->handle;
        DeviceLib_FreeDevices(list);
        return handle != 0;
    }));
}

uint32_t MouseTest::Send(Entry entry, uint32_t deviceHandle, std::vector<uint8_t>& stream) {
    const auto size = static_cast<uint32_t>(stream.size());
    switch (entry) {
        case Entry::Read: return DeviceLib_Read(deviceHandle, DLLIB_Z5, stream.data(), size);
        case Entry::Write: return DeviceLib_Write(deviceHandle, DLLIB_Z5, stream.data(), size);
        case Entry::SendCommand: break;
    }
    return DeviceLib_SendCommand(deviceHandle, DLLIB_Z5, stream.data(), size);
}

std::vector<Function> MouseTest::CalledFunctions() const {
    std::vector<Function> functions;
    // Keeps only each call's function, in the order Calls returns them.
    for (const z5api::Call& call : mouse->Calls()) functions.push_back(call.function);
    return functions;
}

std::vector<uint8_t> MouseTest::PayloadOf(const std::vector<uint8_t>& stream) {
    uint32_t length;
    std::memcpy(&length, stream.data() + 4, 4);
    // Reads the first chunk's length word at offset 4 and returns that many bytes from offset 8,
    // leaving out the padding.
    return {stream.begin() + 8, stream.begin() + 8 + length};
}

std::vector<uint8_t> MouseTest::Bytes(const PROFILE_T& record) {
    std::vector<uint8_t> bytes(sizeof record);
    // Copies the record's object representation, including any padding bytes it has.
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

}  // namespace kvetest
