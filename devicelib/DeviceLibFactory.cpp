/*
 * Builds the default DeviceLib: one object made on the first NewDeviceLib call, then returned
 * every time, and deleted at process exit through ReleasedAtExit.
 */
#include "DeviceLibFactory.h"

#include "DeviceLib.h"
#include "devicelib/ReleasedAtExit.h"

DeviceLibFactory::DeviceLibFactory() = default;
DeviceLibFactory::DeviceLibFactory(const DeviceLibFactory&) = default;
DeviceLibFactory& DeviceLibFactory::operator=(const DeviceLibFactory&) = default;
DeviceLibFactory::~DeviceLibFactory() = default;

DeviceLib* DeviceLibFactory::NewDeviceLib() {
    // C++ initialises a function-local static once, even when threads call this at the same time.
    static DeviceLib* const instance = new DeviceLib();
    static const kve::ReleasedAtExit release([] { delete instance; });
    return instance;
}
