#pragma once
// The mouse behind the stand-in z5api library: the product ids it answers to, its current profile,
// its profile store and driver-control byte, a failure switch per function, and a log of every call
// that tests read (which calls came, in which order, whether every opened reference was closed and
// whether two calls ever ran at the same time).
//
// One mouse serves a process: the stand-in's functions work on the mouse set with UseMouse (the
// bench installs its own), or on a default mouse made on first use.
#include <kvedevice/Z5Api.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace z5api {

// The library's functions, in the order of its header.
enum class Function : unsigned {
    OpenDevice,
    CloseDevice,
    GetCurrentProfileId,
    SetCurrentProfileId,
    SetDriverControl,
    ReadProfile,
    WriteProfile,
    GetFwVersion,
    GetProfileState,
    GetSqual,
    GetSqualAvg,
    SendBlRequest,
    SendBlStart,
    SendFwBlock,
    SendBlComplete,
};
constexpr size_t kFunctions = 15;

// The export name of a function ("Open_device").
const char* ExportName(Function function);

// One call as the mouse saw it.
struct Call {
    Function function = Function::OpenDevice;
    uint32_t device = 0;   // the reference it was given (Open_device: the one it returned)
    uint32_t value = 0;    // Open_device: the product id; profile number or byte it was given
    bool succeeded = false;

    bool operator==(const Call&) const = default;
};

// The mouse as tests and tools steer and inspect it. Any thread.
class Mouse {
public:
    virtual ~Mouse() = default;

    // ---- identity and faults ----
    virtual void SetProductIds(std::set<uint16_t> productIds) = 0;
    // While set, the function reports failure (Open_device: no device) and changes nothing.
    virtual void Fail(Function function, bool fail) = 0;
    // Each call yields this many times to other threads half-way, widening the moment in which a
    // second caller could come in.
    virtual void SetYieldsPerCall(unsigned yields) = 0;

    // ---- device state ----
    virtual uint8_t CurrentProfile() const = 0;
    virtual void SetCurrentProfile(uint8_t profile) = 0;
    virtual PROFILE_T Profile(uint8_t profile) const = 0;  // profile below Z5_PROFILE_COUNT
    virtual void SetProfile(uint8_t profile, const PROFILE_T& record) = 0;
    virtual uint8_t DriverControl() const = 0;

    // ---- what the mouse saw ----
    virtual std::vector<Call> Calls() const = 0;
    virtual void ClearCalls() = 0;
    // References opened and not closed yet.
    virtual unsigned OpenReferences() const = 0;
    // The most references that were open at one time, and the most calls that ran at one time.
    virtual unsigned MostOpenAtOnce() const = 0;
    virtual unsigned MostCallsAtOnce() const = 0;
    // Calls given a reference that was not open.
    virtual unsigned CallsOnStaleReferences() const = 0;
};

// The profile a fresh mouse holds under each number.
PROFILE_T FactoryProfile(uint8_t profile);

class VirtualMouse final : public Mouse {
public:
    static constexpr uint16_t kDefaultProductId = 0x1369;

    VirtualMouse();

    void SetProductIds(std::set<uint16_t> productIds) override;
    void Fail(Function function, bool fail) override;
    void SetYieldsPerCall(unsigned yields) override;
    uint8_t CurrentProfile() const override;
    void SetCurrentProfile(uint8_t profile) override;
    PROFILE_T Profile(uint8_t profile) const override;
    void SetProfile(uint8_t profile, const PROFILE_T& record) override;
    uint8_t DriverControl() const override;
    std::vector<Call> Calls() const override;
    void ClearCalls() override;
    unsigned OpenReferences() const override;
    unsigned MostOpenAtOnce() const override;
    unsigned MostCallsAtOnce() const override;
    unsigned CallsOnStaleReferences() const override;

    // ---- the library's functions, as the stand-in's exports forward them ----
    uint32_t OpenDevice(uint32_t productId);
    void CloseDevice(uint32_t device);
    bool GetCurrentProfileId(uint32_t device, uint8_t* profile);
    bool SetCurrentProfileId(uint32_t device, uint8_t profile);
    bool SetDriverControl(uint32_t device, uint8_t control);
    bool ReadProfile(uint32_t device, uint8_t profile, PROFILE_T* record);
    bool WriteProfile(uint32_t device, uint8_t profile, const PROFILE_T* record);
    // The functions this stand-in does not serve: logged, and answered with failure.
    bool Unserved(Function function, uint32_t device);

private:
    // Counts the call in and out, yields half-way when asked; false when it is to fail.
    class InCall;

    bool Failing(Function function) const;
    // Under the lock: is the reference open? Counts a stale one.
    bool OpenLocked(uint32_t device);
    void LogLocked(Function function, uint32_t device, uint32_t value, bool succeeded);

    mutable std::mutex lock;
    std::set<uint16_t> productIds{kDefaultProductId};
    std::atomic<uint32_t> failing{0};  // one bit per function
    std::atomic<unsigned> yields{0};
    uint8_t current = 0;
    PROFILE_T profiles[Z5_PROFILE_COUNT];
    uint8_t driverControl = 0;
    std::set<uint32_t> open;
    uint32_t nextReference = 0x5A000001;
    std::vector<Call> calls;
    unsigned mostOpen = 0;
    unsigned stale = 0;
    std::atomic<unsigned> running{0};
    std::atomic<unsigned> mostRunning{0};
};

// The mouse the stand-in's functions work on from now on (null: a default mouse, made again).
void UseMouse(std::shared_ptr<VirtualMouse> mouse);
std::shared_ptr<VirtualMouse> CurrentMouse();

// The stand-in's exports by name, as this build of it has them (a build can leave some out).
struct Export {
    const char* name;
    void* address;
};
std::vector<Export> Exports();

}  // namespace z5api

// Exported by the shared forms of the stand-in beside the library's functions: the mouse their
// functions work on, for tests that load the library and want to steer or inspect it.
extern "C" Z5API_EXPORT z5api::Mouse* Z5API_CALL Z5StandIn_Mouse();
