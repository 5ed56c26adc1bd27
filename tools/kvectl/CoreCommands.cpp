// kvectl's own commands: list and watch.
#include <kvedevice/DeviceLib.h>

#include <chrono>
#include <string>
#include <thread>

#include "Command.h"
#include "DeviceOutput.h"
#include "devicelib/hid/HIDLib.h"
#include "platform/TextConversion.h"

namespace kve::kvectl {

namespace {

constexpr uint64_t kMaxWatchSeconds = 86400;

// Names, on standard error, each interface the library saw but could not open or identify, with
// the failed call and the system's error. When nothing could be listed because of them, says what
// usually lies behind it and fails.
int ReportUnopened(const Context& context, int listed) {
    const std::vector<HIDLib::UnopenedInterface> unopened = HIDLib::Instance()->UnopenedInterfaces();
    for (const HIDLib::UnopenedInterface& node : unopened)
        context.Message("cannot open " + kve::Utf8(node.path) + ": " + node.cause);
    if (unopened.empty() || listed > 0) return kExitOk;
    context.Message("no interface could be listed: the user needs read and write access to the maker's nodes, "
                    "which the udev rule 70-kvedevice.rules gives (see README, Troubleshooting)");
    return kExitFailed;
}

int List(Context& context, const std::vector<std::string>& arguments) {
    bool json = false;
    for (const std::string& argument : arguments) {
        if (argument == "--json") json = true;
        else return context.Usage("unexpected argument " + argument);
    }
    if (!context.StartLibrary()) return kExitFailed;
    DeviceInfo* list = nullptr;
    if (DeviceLib_GetDevices(&list) != 0) {
        context.Message("the device library could not list its interfaces");
        return kExitFailed;
    }
    int count = 0;
    if (json) std::fputs("{\"interfaces\": [", context.out);
    for (DeviceInfo* device = list; device != nullptr; device = device->next, ++count) {
        if (json) std::fprintf(context.out, "%s\n  %s", count > 0 ? "," : "", DeviceJson(*device).c_str());
        else PrintDeviceLine(context.out, "device", *device);
    }
    DeviceLib_FreeDevices(list);
    if (json) std::fputs(count > 0 ? "\n]}\n" : "]}\n", context.out);
    else std::fprintf(context.out, "%d interface(s)\n", count);
    return ReportUnopened(context, count);
}

int Watch(Context& context, const std::vector<std::string>& arguments) {
    if (arguments.size() != 1) return context.Usage(arguments.empty() ? "how many seconds?" : "too many arguments");
    const auto seconds = context.Number(arguments[0], "SECONDS", 1, kMaxWatchSeconds);
    if (!seconds) return kExitUsage;
    if (!context.StartLibrary()) return kExitFailed;
    connections::Start(context.out);
    std::this_thread::sleep_for(std::chrono::seconds(*seconds));
    connections::Stop();
    return kExitOk;
}

}  // namespace

KVECTL_COMMAND("list", "[--json]", "lists the maker's HID interfaces the library finds", List);
KVECTL_COMMAND("watch", "SECONDS", "reports interfaces arriving and leaving for 1 to 86400 s", Watch);

}  // namespace kve::kvectl
