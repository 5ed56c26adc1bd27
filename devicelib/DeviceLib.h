#pragma once
// The device library's singleton: holds the protocol libraries, walks chunk streams and routes each
// chunk to the handler of its library type.
#include <kvedevice/DeviceLib.h>

#include <functional>
#include <string>

#include "Export.h"
#include "SharedPointer.h"

namespace kve {
enum class ReadFlag;
}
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
    unsigned HandleHIDCmd(unsigned handle, DeviceChunk* chunk);
    unsigned HandleRQ4Cmd(unsigned handle, DeviceChunk* chunk);
    unsigned HandleZ5Cmd(unsigned handle, DeviceChunk* chunk);
    unsigned HandleKVECmd(unsigned handle, DeviceChunk* chunk);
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
    kve::SharedPointer<HIDLibBase*> hid;
    kve::SharedPointer<Z5LibBase*> z5;
    kve::SharedPointer<RQ4Lib*> rq4;
    kve::SharedPointer<KVECmdLibBase*> kve;
    kve::SharedPointer<DeviceLibCallback> firmwareCallback;
    DeviceInfo* firmwareDevice = nullptr;

private:
    // A firmware chunk of the engine handler, run in the firmware frame.
    unsigned HandleKVEFirmwareChunk(unsigned handle, DeviceChunk* chunk);
    // A firmware chunk of the headset handler (flash, or verify when read), run in the firmware frame.
    unsigned HandleRQ4FirmwareChunk(unsigned handle, DeviceChunk* chunk);
    // The stream walk of SendCommand on a stream that passed the whole-stream check.
    unsigned SendChecked(unsigned handle, unsigned libType, unsigned char* buffer, unsigned length);
    // Write and Read: each chunk's read flag changed by `rule` just before it is sent on its own.
    unsigned WalkOneByOne(unsigned handle, unsigned libType, unsigned char* buffer, unsigned length,
                          kve::ReadFlag rule);
};

