#include "KVECmdLib.h"

KVECmdLib* KVECmdLib::_instance = nullptr;

KVECmdLib* KVECmdLib::Instance() {
    if (_instance == nullptr) _instance = new KVECmdLib();
    return _instance;
}

void KVECmdLib::Release() {
    delete _instance;
    _instance = nullptr;
}

KVECmdLib::KVECmdLib() = default;

KVECmdLib::~KVECmdLib() = default;

// No driver client: nothing can reach the engine driver.
KVECMD_STATUS KVECmdLib::AddMacro(unsigned, const unsigned char*) { return KVECMD_CALL_FAILED; }

KVECMD_STATUS KVECmdLib::ClearMacros(unsigned) { return KVECMD_CALL_FAILED; }

KVECMD_STATUS KVECmdLib::AddKVECommand(unsigned, const unsigned char*) {
    return KVECMD_CALL_FAILED;
}

KVECMD_STATUS KVECmdLib::ClearKVECommands(unsigned) { return KVECMD_CALL_FAILED; }

KVECMD_STATUS KVECmdLib::SetMouseAccelDecel(unsigned, const unsigned char*) {
    return KVECMD_CALL_FAILED;
}

KVECMD_STATUS KVECmdLib::SetMouseSmoothing(unsigned, unsigned, unsigned) {
    return KVECMD_CALL_FAILED;
}

KVECMD_STATUS KVECmdLib::SetCPIValues(unsigned, unsigned) { return KVECMD_CALL_FAILED; }

KVECMD_STATUS KVECmdLib::SetActiveCPI(unsigned, unsigned) { return KVECMD_CALL_FAILED; }

KVECMD_STATUS KVECmdLib::NotifyBindingListenerReady() { return KVECMD_CALL_FAILED; }

KVECMD_STATUS KVECmdLib::ReservedCommand(unsigned, unsigned, unsigned, unsigned, unsigned,
                                         unsigned, unsigned, unsigned, unsigned, unsigned) {
    return KVECMD_CALL_FAILED;
}

KVECMD_STATUS KVECmdLib::DriverCommand(unsigned, unsigned, const unsigned*, unsigned,
                                       const unsigned char*, unsigned) {
    return KVECMD_CALL_FAILED;
}

KVECMD_STATUS KVECmdLib::RestoreDriverDefaults() { return KVECMD_CALL_FAILED; }
