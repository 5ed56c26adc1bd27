// kvectl's own commands: list and watch.
#include <kvedevice/DeviceLib.h>

#include <chrono>
#include <string>
#include <thread>

#include "Command.h"
#include "DeviceOutput.h"

namespace kve::kvectl {

namespace {

constexpr uint64_t kMaxWatchSeconds = 86400;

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
    return kExitOk;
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
