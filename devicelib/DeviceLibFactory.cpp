#include "DeviceLibFactory.h"

#include "DeviceLib.h"

DeviceLibFactory::DeviceLibFactory() = default;
DeviceLibFactory::DeviceLibFactory(const DeviceLibFactory&) = default;
DeviceLibFactory& DeviceLibFactory::operator=(const DeviceLibFactory&) = default;
DeviceLibFactory::~DeviceLibFactory() = default;

DeviceLib* DeviceLibFactory::NewDeviceLib() {
    static DeviceLib instance;
    return &instance;
}
