#include "Scenario.h"

#include "Bench.h"
#include "devices/EngineController.h"
#include "devices/Z5Mouse.h"

namespace kve::sim {

namespace {
HidIdentity Identity(uint16_t vendorId, uint16_t productId, uint16_t usage, uint16_t usagePage,
                     std::u16string product, unsigned interfaceNumber, unsigned instance,
                     uint16_t input, uint16_t output, uint16_t feature) {
    HidIdentity id;
    id.vendorId = vendorId;
    id.productId = productId;
    id.usage = usage;
    id.usagePage = usagePage;
    id.product = std::move(product);
    id.path = Bench::MakePath(vendorId, productId, interfaceNumber, instance);
    id.inputReportLength = input;
    id.outputReportLength = output;
    id.featureReportLength = feature;
    return id;
}
}  // namespace

EngineController::Config DefaultControllerConfig() {
    // Old controller firmware; the radio is current, so an update to 0x45 leaves nothing to do.
    EngineController::Config config;
    config.appProductId = 0x1414;
    config.updateProductId = 0x1414;
    config.product = u"Tavrin Wireless Controller";
    config.systemVersion = 0x44;
    config.radioText = "Radio 20140107";
    config.newSystemVersion = 0x45;
    config.newRadioText = config.radioText;
    return config;
}

HidIdentity ControllerIdentity() {
    return EngineController::Create(DefaultControllerConfig())->Identity();
}

HidIdentity HeadsetIdentity() {
    return Identity(0x1038, 0x12AA, 0x0001, 0xFFC0, u"Tavrin Headset", 3, 2, 65, 65, 0);
}

HidIdentity MouseIdentity() {
    return Identity(0x1038, 0x1369, 0x0001, 0xFFC0, u"Tavrin Mouse", 1, 3, 33, 33, 33);
}

HidIdentity ForeignKeyboardIdentity() {
    return Identity(0x046A, 0x0011, 0x0006, 0x0001, u"Generic Keyboard", 0, 4, 9, 2, 0);
}

std::vector<std::shared_ptr<VirtualHid>> PlugDefaultScenario() {
    std::vector<std::shared_ptr<VirtualHid>> plugged;
    auto controller = EngineController::Create(DefaultControllerConfig());
    Bench::Instance().Plug(controller);
    plugged.push_back(controller);
    for (const HidIdentity& id : {HeadsetIdentity(), MouseIdentity()}) {
        auto device = std::make_shared<VirtualHid>(id);
        Bench::Instance().Plug(device);
        plugged.push_back(device);
    }
    InstallZ5Mouse();  // the mouse's profiles, through the stand-in z5api library
    return plugged;
}

}  // namespace kve::sim
