#include "Scenario.h"

#include "Bench.h"
#include "devices/EngineController.h"

namespace kve::sim {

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
    HidIdentity id;
    id.vendorId = 0x1038;
    id.productId = 0x12AA;
    id.usage = 0x0001;
    id.usagePage = 0xFFC0;
    id.product = u"Tavrin Headset";
    id.path = Bench::MakePath(id.vendorId, id.productId, 3, 2);
    id.inputReportLength = 65;
    id.outputReportLength = 65;
    id.featureReportLength = 0;
    return id;
}

HidIdentity MouseIdentity() {
    HidIdentity id;
    id.vendorId = 0x1038;
    id.productId = 0x1369;
    id.usage = 0x0001;
    id.usagePage = 0xFFC0;
    id.product = u"Tavrin Mouse";
    id.path = Bench::MakePath(id.vendorId, id.productId, 1, 3);
    id.inputReportLength = 33;
    id.outputReportLength = 33;
    id.featureReportLength = 33;
    return id;
}

HidIdentity ForeignKeyboardIdentity() {
    HidIdentity id;
    id.vendorId = 0x046A;
    id.productId = 0x0011;
    id.usage = 0x0006;
    id.usagePage = 0x0001;
    id.product = u"Generic Keyboard";
    id.path = Bench::MakePath(id.vendorId, id.productId, 0, 4);
    id.inputReportLength = 9;
    id.outputReportLength = 2;
    id.featureReportLength = 0;
    return id;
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
    return plugged;
}

}  // namespace kve::sim
