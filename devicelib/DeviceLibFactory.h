#pragma once
#include "Export.h"

class DeviceLib;

// Makes the DeviceLib singleton. The default returns the process-wide object, constructed on the
// first call and destroyed at process exit. A host may derive its own factory.
class KVE_EXPORT DeviceLibFactory {
public:
    DeviceLibFactory();
    DeviceLibFactory(const DeviceLibFactory& other);
    DeviceLibFactory& operator=(const DeviceLibFactory& other);
    virtual ~DeviceLibFactory();
    virtual DeviceLib* NewDeviceLib();
};
