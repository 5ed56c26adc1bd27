#pragma once
// The mouse family's library over the mouse's own device library, z5api, which is loaded by name at
// run time ("z5api": z5api.dll, libz5api.so) and stays loaded for the life of the process.
//
// Each operation opens the mouse by product id, makes one call and closes it again, under one lock:
// calls of host threads and of the sequencer's step thread never interleave inside one
// open-call-close. A function the loaded library lacks fails the operations that need it (with the
// operation's read or write failure status) and nothing of it is called; the others still work.
#include <cstdint>
#include <memory>
#include <mutex>

#include "Z5LibBase.h"

namespace kve::platform {
class Module;
}

class KVE_EXPORT Z5Lib : public Z5LibBase {
public:
    // The single library, created by the first call that finds the module; null while it is not
    // found (every call looks again). Thread-safe.
    static Z5Lib* Instance();
    // As Instance, but after a look that found nothing the next look comes only once
    // kLookAgainAfterMs have passed on the platform clock: chunks that arrive meanwhile do not
    // repeat the search. DeviceLib asks this for each mouse-family chunk while it has no library.
    static Z5Lib* InstanceForChunk();
    static constexpr uint32_t kLookAgainAfterMs = 1000;

    unsigned GetProfileID(uint16_t productId, unsigned char* profile) override;
    unsigned SetProfileID(uint16_t productId, unsigned char profile) override;
    unsigned SetDriverControl(uint16_t productId, unsigned char control) override;
    unsigned WriteProfile(uint16_t productId, unsigned char profile, PROFILE_T* record) override;
    unsigned ReadProfile(uint16_t productId, unsigned char profile, PROFILE_T* record) override;

private:
    explicit Z5Lib(std::unique_ptr<kve::platform::Module> module);
    ~Z5Lib() override;  // never runs: the library lives until the process ends

    // Looks for the module under the instance lock.
    static Z5Lib* LookLocked();
    // Open, `call` with the reference, close; `failure` when the call reports failure or when a
    // function it needs is missing.
    template <typename Call>
    unsigned OpenCallClose(uint16_t productId, bool present, unsigned failure, Call&& call);

    std::unique_ptr<kve::platform::Module> module;
    Z5_OPEN_DEVICE openDevice = nullptr;
    Z5_CLOSE_DEVICE closeDevice = nullptr;
    Z5_GET_CURRENT_PROFILE_ID getCurrentProfileId = nullptr;
    Z5_SET_CURRENT_PROFILE_ID setCurrentProfileId = nullptr;
    Z5_SET_DRIVER_CONTROL setDriverControl = nullptr;
    Z5_READ_PROFILE readProfile = nullptr;
    Z5_WRITE_PROFILE writeProfile = nullptr;
    // Resolved with the others; no operation calls them.
    void* unused[8] = {};
    std::mutex callLock;
};
