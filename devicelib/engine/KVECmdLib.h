#pragma once
// The engine command library: the one implementation of KVECmdLibBase. It is created by
// DeviceLib::Initialize and destroyed with DeviceLib.
//
// Its command operations reach the engine driver through the driver client, which this build does
// not have yet: until then every operation that needs the driver answers KVECMD_CALL_FAILED, and
// the binding listener is the base's (none).
#include "KVECmdLibBase.h"

class KVECmdLib : public KVECmdLibBase {
public:
    // The single library, created on first use. Not synchronised: DeviceLib::Initialize calls it.
    static KVECmdLib* Instance();
    // Destroys the single library, if any, and forgets it.
    static void Release();

    KVECMD_STATUS AddMacro(unsigned handle, const unsigned char* payload) override;
    KVECMD_STATUS ClearMacros(unsigned handle) override;
    KVECMD_STATUS AddKVECommand(unsigned handle, const unsigned char* payload) override;
    KVECMD_STATUS ClearKVECommands(unsigned handle) override;
    KVECMD_STATUS SetMouseAccelDecel(unsigned handle, const unsigned char* payload) override;
    KVECMD_STATUS SetMouseSmoothing(unsigned handle, unsigned first, unsigned second) override;
    KVECMD_STATUS SetCPIValues(unsigned handle, unsigned cpiWord) override;
    KVECMD_STATUS SetActiveCPI(unsigned handle, unsigned index) override;
    KVECMD_STATUS NotifyBindingListenerReady() override;
    KVECMD_STATUS ReservedCommand(unsigned a, unsigned b, unsigned c, unsigned d, unsigned e,
                                  unsigned f, unsigned g, unsigned h, unsigned i,
                                  unsigned j) override;
    KVECMD_STATUS DriverCommand(unsigned handle, unsigned command, const unsigned* values,
                                unsigned valueCount, const unsigned char* extra,
                                unsigned extraCount) override;
    KVECMD_STATUS RestoreDriverDefaults() override;

private:
    KVECmdLib();
    ~KVECmdLib() override;

    static KVECmdLib* _instance;
};
