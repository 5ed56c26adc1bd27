// kvectl's own commands: list and watch.
#include <kvedevice/DeviceLib.h>
#include <kvedevice/UnopenedInterfaces.h>

#include <chrono>
#include <string>
#include <thread>

#include "Command.h"
#include "DeviceOutput.h"
#include "platform/TextConversion.h"

namespace kve::kvectl {

namespace {

// The upper bound of SECONDS, one day, which the help line of "watch" also states.
constexpr uint64_t kMaxWatchSeconds = 86400;

// Names, on standard error, each interface the library saw but could not open or identify, with
// the failed call and the system's error. When nothing could be listed because of them, says what
// usually lies behind it and fails.
int ReportUnopened(const Context& context, int listed) {
    const std::vector<kve::UnopenedInterface> unopened = kve::UnopenedInterfaces();
    for (const kve::UnopenedInterface& node : unopened)
        context.Message("cannot open " + kve::Utf8(node.path) + ": " + node.cause);
    // Unopened interfaces only fail the command when nothing at all was listed. With an interface
    // listed, or with nothing unopened, the messages stay warnings and the status is kExitOk. No
    // devices and no failures also gives kExitOk.
    if (unopened.empty() || listed > 0) return kExitOk;
    context.Message("no interface could be listed: the user needs read and write access to the maker's nodes, "
                    "which the udev rule 70-kvedevice.rules gives (see README, Troubleshooting)");
    return kExitFailed;
}

int List(Context& context, const std::vector<std::string>& arguments) {
    if (!arguments.empty()) return context.Usage("unexpected argument " + arguments[0]);
    if (!context.StartLibrary()) return kExitFailed;
    DeviceInfo* list = nullptr;
    if (const uint32_t status = DeviceLib_GetDevices(&list); status != 0)
        return context.Failed("listing the interfaces", status, DLLIB_HID, 0);
    std::vector<cli::Json> interfaces;
    int count = 0;
    // The count rises in the loop header, so every record is counted in both modes.
    for (DeviceInfo* device = list; device != nullptr; device = device->next, ++count) {
        // With --json the records are gathered and printed as one line {"interfaces": [...]}. Text
        // mode prints each record as it goes, then a total.
        if (context.json) interfaces.push_back(DeviceJson(*device));
        else PrintDeviceLine(context.out, "device", *device);
    }
    // Freed once every record has been printed or turned into JSON text, so nothing reads the list
    // afterwards.
    DeviceLib_FreeDevices(list);
    if (context.json) context.PrintJson(cli::Json::Object({{"interfaces", cli::Json::Array(interfaces)}}));
    else std::fprintf(context.out, "%d interface(s)\n", count);
    // The count tells ReportUnopened whether the failures left the listing empty.
    return ReportUnopened(context, count);
}

int Watch(Context& context, const std::vector<std::string>& arguments) {
    if (arguments.size() != 1) return context.Usage(arguments.empty() ? "how many seconds?" : "too many arguments");
    // Number has already printed the reason with the usage, so returning kExitUsage is enough.
    const auto seconds = context.Number(arguments[0], "SECONDS", 1, kMaxWatchSeconds);
    if (!seconds) return kExitUsage;
    if (!context.StartLibrary()) return kExitFailed;
    // Reports are printed from the library's threads while this thread sleeps. Registering first
    // reports the interfaces already known.
    connections::Start(context.out, context.json);
    std::this_thread::sleep_for(std::chrono::seconds(*seconds));
    // Stop only silences the printing; reports that arrive later are still counted.
    connections::Stop();
    return kExitOk;
}

}  // namespace

// Each KVECTL_COMMAND line adds its entry to the table before main runs. kJsonOption lets the
// command take --json.
KVECTL_COMMAND("list", "", "lists the maker's HID interfaces the library finds", List, kJsonOption);
KVECTL_COMMAND("watch", "SECONDS", "reports interfaces arriving and leaving for SECONDS (1 to 86400)", Watch, kJsonOption);

}  // namespace kve::kvectl
