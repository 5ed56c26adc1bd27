#include "Scenario.h"

#include "Bench.h"
#include "devices/EngineController.h"
#include "devices/Cx20805Headset.h"
#include "devices/SfsImage.h"
#include "devices/Z5Mouse.h"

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

SfsImageSpec HeadsetFirmwareSpec(bool current) {
    SfsImageSpec spec;
    spec.format = SfsImageSpec::Format::TwoPartitions;
    spec.version = current ? 0x00030200 : 0x00030100;
    spec.fItems = 12;
    spec.fItemBlocks = 2;
    spec.seed = current ? 2 : 1;
    return spec;
}

Cx20805Headset::Config DefaultHeadsetConfig() {
    // The old firmware, laid out as a whole SFS in the memory: partition 0 active. It is made when
    // the memory is first used: a host that never talks to the headset does not pay for it.
    Cx20805Headset::Config config;
    config.makeContents = [] {
        SfsImageSpec old = HeadsetFirmwareSpec(false);
        old.whole = true;
        return MakeSfsImage(old).bytes;
    };
    return config;
}

HidIdentity HeadsetIdentity() { return Cx20805Headset::IdentityFor(DefaultHeadsetConfig()); }

HidIdentity MouseIdentity() {
    return MakeIdentity(0x1038, 0x1369, 3, 0x0001, 0xFFC0, 33, 33, 33, u"Tavrin Mouse", 1);
}

HidIdentity ForeignKeyboardIdentity() {
    return MakeIdentity(0x046A, 0x0011, 4, 0x0006, 0x0001, 9, 2, 0, u"Generic Keyboard");
}

std::shared_ptr<VirtualEngineDriver> DefaultEngineDriver() {
    static const std::shared_ptr<VirtualEngineDriver> driver = VirtualEngineDriver::Create();
    return driver;
}

std::vector<std::shared_ptr<VirtualHid>> PlugDefaultScenario() {
    DefaultEngineDriver()->Install();
    std::vector<std::shared_ptr<VirtualHid>> plugged;
    auto controller = EngineController::Create(DefaultControllerConfig());
    Bench::Instance().Plug(controller);
    plugged.push_back(controller);
    auto headset = Cx20805Headset::Create(DefaultHeadsetConfig());
    Bench::Instance().Plug(headset);
    plugged.push_back(headset);
    auto mouse = std::make_shared<VirtualHid>(MouseIdentity());
    Bench::Instance().Plug(mouse);
    plugged.push_back(mouse);
    InstallZ5Mouse();  // the mouse's profiles, through the stand-in z5api library
    return plugged;
}

}  // namespace kve::sim
