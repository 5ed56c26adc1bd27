#pragma once
// The device library's singleton: holds the HID layer and the libraries the families registered
// (devicelib/Family.h), walks chunk streams and routes each chunk to the family of its library type.
#include <kvedevice/DeviceLib.h>

#include <functional>
#include <memory>
#include <string>

#include "Export.h"
#include "SharedPointer.h"

namespace kve {
enum class ReadFlag;
class ChunkCall;
// How a family keeps its library in DeviceLib's field of its own: the family specialises this in its
// folder for its library type (devicelib/Family.h, `publish`).
template <unsigned LibType>
struct FamilyField;
}  // namespace kve
class DeviceLibFactory;
class HIDLibBase;
class Z5LibBase;
class RQ4Lib;
class KVECmdLibBase;

class KVE_EXPORT DeviceLib {
public:
    DeviceLib();
    DeviceLib(const DeviceLib&) = delete;
    DeviceLib& operator=(const DeviceLib&) = delete;
    virtual ~DeviceLib();

    static DeviceLib* Instance();
    static void SetFactory(DeviceLibFactory* factory);
    // A new zero-filled copy of the record with name, the eight numbers and a null next.
    static DeviceInfo* CloneDeviceInfo(const DeviceInfo& source);

    unsigned Initialize();
    unsigned GetDevices(DeviceInfo*& list);
    unsigned FreeDevices(DeviceInfo* list);
    unsigned Read(unsigned handle, unsigned libType, unsigned char* buffer, unsigned length);
    unsigned Write(unsigned handle, unsigned libType, unsigned char* buffer, unsigned length);
    unsigned SendCommand(unsigned handle, unsigned libType, unsigned char* buffer, unsigned length);
    unsigned SetCallback(unsigned kind, DeviceLibCallback callback);

    static DeviceLib* _instance;
    static DeviceLibFactory* _factory;

protected:
    static void FirmwareCallback(unsigned value);
    DeviceInfo* FindDeviceByHandle(unsigned handle);
    std::u16string GetDLTIDString(unsigned typeWord);
    // The handlers of the four library types the library began with, kept for hosts that derive
    // from the class: each hands the chunk to the family table like the stream walk does.
    unsigned HandleHIDCmd(unsigned handle, DeviceChunk* chunk);
    unsigned HandleRQ4Cmd(unsigned handle, DeviceChunk* chunk);
    unsigned HandleZ5Cmd(unsigned handle, DeviceChunk* chunk);
    unsigned HandleKVECmd(unsigned handle, DeviceChunk* chunk);
    // Defined by the engine family (devicelib/engine), whose binding listener it reports.
    unsigned NotifyCommandBindingListenerInitialized();
    void NotifyFirmwareCallbackListener(DEVICELIB_FWSTATUS status, unsigned value);

    // The frame of every firmware operation: device lookup, its sequences stopped, started /
    // progress / succeeded or failed notifications. `operation` runs the protocol with the given
    // progress callback and returns the protocol's status; `map` turns a non-zero protocol status
    // into the result. Firmware operations are serialised.
    unsigned RunFirmwareFrame(unsigned handle,
                              const std::function<unsigned(void (*)(unsigned))>& operation,
                              const std::function<unsigned(unsigned)>& map);

    // Set by Initialize and SetCallback while other host threads may use them.
    // The fields of the class as hosts that derive from it know them; the families with a library
    // of their own set theirs (kve::FamilyField) when Initialize takes the library.
    kve::SharedPointer<HIDLibBase*> hid;
    kve::SharedPointer<Z5LibBase*> z5;
    kve::SharedPointer<RQ4Lib*> rq4;
    kve::SharedPointer<KVECmdLibBase*> kve;
    kve::SharedPointer<DeviceLibCallback> firmwareCallback;
    DeviceInfo* firmwareDevice = nullptr;

private:
    friend class kve::ChunkCall;
    template <unsigned>
    friend struct kve::FamilyField;
    // The library each family took in Initialize, by the family's place in the family table; what
    // the router reads.
    std::unique_ptr<kve::SharedPointer<void*>[]> libraries;
    // The library the family of `libType` took in Initialize; null before, or without that family.
    void* LibraryOf(unsigned libType) const;
    // One chunk to the family of its library type.
    unsigned Route(unsigned libType, unsigned handle, DeviceChunk* chunk);
    // The stream walk of SendCommand on a stream that passed the whole-stream check.
    unsigned SendChecked(unsigned handle, unsigned libType, unsigned char* buffer, unsigned length);
    // Write and Read: each chunk's read flag changed by `rule` just before it is sent on its own.
    unsigned WalkOneByOne(unsigned handle, unsigned libType, unsigned char* buffer, unsigned length,
                          kve::ReadFlag rule);
};

