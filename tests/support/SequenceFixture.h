#pragma once
// Support for the sequence and sequencer tests: one-chunk templates, devices with short output
// reports known to the library, and a record of completion callbacks.
#include <kvedevice/Sequencer.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/BenchFixture.h"
#include "support/Chunks.h"

namespace kvetest {

struct Completion {
    uint32_t id;
    std::thread::id thread;
    size_t writesSeen;  // output reports the watched device had received when the callback ran
};

// Completion callbacks, recorded from any thread.
class Completions {
public:
    static void Record(uint32_t id) {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back({id, std::this_thread::get_id(), watched ? watched->OutputReports().size() : 0});
    }
    static std::vector<Completion> Take() {
        std::lock_guard<std::mutex> hold(lock);
        return std::exchange(calls, {});
    }
    static void Watch(std::shared_ptr<VirtualHid> device) {
        std::lock_guard<std::mutex> hold(lock);
        watched = std::move(device);
    }

private:
    static inline std::mutex lock;
    static inline std::vector<Completion> calls;
    static inline std::shared_ptr<VirtualHid> watched;
};

class SequenceBenchTest : public BenchTest {
protected:
    void TearDown() override {
        Completions::Take();
        Completions::Watch(nullptr);
        BenchTest::TearDown();
    }

    // Plugs an interface with `outputLength`-byte output reports; call Handles() after the last.
    std::shared_ptr<VirtualHid> PlugDevice(unsigned instance, uint16_t outputLength = 4) {
        return Plug(MakeIdentity(0x1038, static_cast<uint16_t>(0x1500 + instance), instance, 1,
                                 0xFFC0, 4, outputLength, 4));
    }
    // Initialises the library and returns the handles of the plugged interfaces, in plug order.
    std::vector<uint32_t> Handles() {
        DeviceLib_Initialize();
        DeviceInfo* list = nullptr;
        DeviceLib_GetDevices(&list);
        std::vector<uint32_t> handles;
        for (DeviceInfo* d = list; d != nullptr; d = d->next) handles.push_back(d->handle);
        DeviceLib_FreeDevices(list);
        known = handles;
        return handles;
    }
    // The first payload byte of every output report the device received.
    static std::vector<uint8_t> FirstBytes(const VirtualHid& device) {
        std::vector<uint8_t> firsts;
        for (const Report& report : device.OutputReports()) firsts.push_back(report.at(0));
        return firsts;
    }

    std::vector<uint32_t> known;  // the handles Handles() returned last
};

}  // namespace kvetest
