// kvectl-bench's commands: the bench demo.
#include <kvedevice/DeviceLib.h>

#include <chrono>
#include <string>
#include <thread>

#include "Command.h"
#include "DeviceOutput.h"
#include "platform/sim/Bench.h"
#include "platform/sim/Scenario.h"

namespace kve::kvectl {

namespace {

constexpr std::chrono::milliseconds kEventLimit{10000};

// Waits for the next connection report; says what was missing when none comes.
bool Expect(const Context& context, int& expected, const char* what) {
    if (connections::WaitFor(++expected, kEventLimit)) return true;
    context.Message(std::string("the library did not report ") + what + " within " +
                    std::to_string(kEventLimit.count() / 1000) + " s");
    return false;
}

int Demo(Context& context, const std::vector<std::string>& arguments) {
    if (!arguments.empty()) return context.Usage("unexpected argument " + arguments[0]);
    using kve::sim::Bench;
    Bench& bench = Bench::Instance();
    std::FILE* out = context.out;
    std::fprintf(out, "the bench has %zu virtual interface(s) plugged in\n", bench.Devices().size());
    if (!context.StartLibrary()) return kExitFailed;
    // The library hears of device changes through its message thread, which registers for them
    // after DeviceLib_Initialize has returned; a change made before that would never be heard.
    if (!bench.WaitForListener()) {
        context.Message("the library's message thread did not start listening for device changes");
        return kExitFailed;
    }
    std::fprintf(out, "registering for connection events (known interfaces are reported at once)\n");
    std::fflush(out);
    connections::Start(out);
    int expected = connections::Count();

    auto controller = bench.Find(kve::sim::ControllerIdentity().path);
    if (controller) {
        std::fprintf(out, "unplugging the controller\n");
        std::fflush(out);
        bench.Unplug(controller->Identity().path);
        if (!Expect(context, expected, "the controller's removal")) return kExitFailed;
        std::fprintf(out, "plugging it in again (it gets a new handle)\n");
        std::fflush(out);
        bench.Plug(std::make_shared<kve::sim::VirtualHid>(controller->Identity()));
        if (!Expect(context, expected, "the controller's arrival")) return kExitFailed;
    }
    std::fprintf(out, "plugging in another maker's keyboard (arrivals are not filtered by vendor)\n");
    std::fflush(out);
    auto keyboard = std::make_shared<kve::sim::VirtualHid>(kve::sim::ForeignKeyboardIdentity());
    bench.Plug(keyboard);
    if (!Expect(context, expected, "the keyboard's arrival")) return kExitFailed;
    std::fprintf(out, "unplugging it\n");
    std::fflush(out);
    bench.Unplug(keyboard->Identity().path);
    if (!Expect(context, expected, "the keyboard's removal")) return kExitFailed;
    connections::Stop();
    // The library takes an interface off its list after it has told its listeners.
    if (!bench.WaitForDelivery()) {
        context.Message("the library's message thread did not finish with the device changes");
        return kExitFailed;
    }
    std::fprintf(out, "the library now knows:\n");
    const Command* list = CommandTable::Instance().Find("list");
    return list->run(context, {});
}

}  // namespace

KVECTL_COMMAND("demo", "", "unplugs and plugs virtual devices and shows what the library reports", Demo);

}  // namespace kve::kvectl
