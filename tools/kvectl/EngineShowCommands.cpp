// kvectl engine-show (Linux): what the user's engine daemon holds for a device — its macros,
// command bindings, curves, smoothing, CPI steps and active CPI index — as text or JSON. The
// daemon is asked directly over its socket (the library has no such request).
//
// Curves, smoothing and CPI steps are stored and reported but not applied to pointer motion.
#include <kvedevice/DeviceLib.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "Command.h"
#include "daemon/kvengined/DriverStore.h"
#include "daemon/kvengined/SettingsQuery.h"

namespace kve::kvectl {

namespace {

using engined::DriverSettings;
using engined::DriverStep;
using engined::DriverTrigger;

// The text output ends with this note; the JSON output carries the same fact as "appliedToMotion":
// false instead.
constexpr const char* kNotApplied =
    "curves, smoothing and CPI steps are stored and reported but not applied to pointer motion";

// A trigger in the words the engine commands take (button:N, key:USAGE, wheel:up, ":up" releases).
std::string TriggerText(const DriverTrigger& t) {
    // Kind 1 is the wheel, where value 1 means up and any other value means down. Kind 2 is a key,
    // and every other kind falls through to a button. Both add ":up" only when value is 0, so kind
    // 2, code 4, value 0 gives "key:4:up".
    if (t.kind == 1) return t.value == 1 ? "wheel:up" : "wheel:down";
    const std::string release = t.value == 0 ? ":up" : "";
    if (t.kind == 2) return "key:" + std::to_string(t.code) + release;
    return "button:" + std::to_string(t.code) + release;
}

// A macro step as the driver plays it.
std::string StepText(const DriverStep& step) {
    // snprintf truncates at 64 bytes, which is more than any of the four formats below needs.
    char text[64];
    switch (step.type) {
        case 0: std::snprintf(text, sizeof text, "buttons 0x%04X", step.low); break;
        case 1:
            // A wheel step keeps its signed amount in high, and the int16_t cast makes a high of
            // 0xFFFF print as -1 rather than 65535.
            std::snprintf(text, sizeof text, "wheel %d", static_cast<int16_t>(step.high));
            break;
        case 2:
            // A scan step holds the scan code in low and flags in high. Bit 1 adds the "E0 "
            // prefix and bit 0 marks a release, so low 0x1D with high 3 prints "scan E0 1D up".
            std::snprintf(text, sizeof text, "scan %s%02X %s", (step.high & 2) ? "E0 " : "",
                          step.low, (step.high & 1) ? "up" : "down");
            break;
        // Any other type shows only its raw value, so a step of an unknown type still appears.
        default: std::snprintf(text, sizeof text, "value %u", step.value); break;
    }
    return text;
}

// Gives the raw numeric fields rather than TriggerText's words, so JSON readers get the kind codes
// themselves.
cli::Json TriggerJson(const DriverTrigger& t) {
    return cli::Json::Object(
        {{"kind", t.kind}, {"usagePage", t.usagePage}, {"code", t.code}, {"value", t.value}});
}

void PrintText(std::FILE* out, const DeviceInfo& device, const DriverSettings& s) {
    std::fprintf(out, "device %u: %04X:%04X\n", device.handle, device.vendorId, device.productId);
    std::fprintf(out, "macros: %zu\n", s.macros.size());
    for (const auto& macro : s.macros) {
        std::fprintf(out, "  %s ->", TriggerText(macro.trigger).c_str());
        for (const DriverStep& step : macro.steps)
            std::fprintf(out, " [%s]", StepText(step).c_str());
        // A macro with no steps still ends its line, with "(no events)", so its trigger never
        // stands alone.
        std::fprintf(out, "%s\n", macro.steps.empty() ? " (no events)" : "");
    }
    std::fprintf(out, "bindings: %zu\n", s.bindings.size());
    for (const auto& binding : s.bindings)
        std::fprintf(out, "  %s -> command %u\n", TriggerText(binding.trigger).c_str(),
                     binding.commandId);
    // Both optional curves go through one loop by pointer. Each prints "not set", or its state,
    // factor and every point in order.
    const std::pair<const char*, const std::optional<engined::DriverCurve>*> curves[] = {
        {"acceleration", &s.acceleration}, {"deceleration", &s.deceleration}};
    for (const auto& [name, curve] : curves) {
        if (!curve->has_value()) {
            std::fprintf(out, "%s: not set\n", name);
            continue;
        }
        std::fprintf(out, "%s: %s, factor %u, points", name,
                     (*curve)->enabled ? "enabled" : "disabled", (*curve)->factor);
        for (uint32_t point : (*curve)->points) std::fprintf(out, " %u", point);
        std::fprintf(out, "\n");
    }
    if (s.smoothing)
        std::fprintf(out, "smoothing: %s, %u, %u\n", s.smoothing->enabled ? "enabled" : "disabled",
                     s.smoothing->first, s.smoothing->second);
    else
        std::fprintf(out, "smoothing: not set\n");
    if (s.cpi)
        std::fprintf(out, "CPI steps: %u, %u\n", s.cpi->first, s.cpi->second);
    else
        std::fprintf(out, "CPI steps: not set\n");
    // The text output treats an active CPI of 0 as not set, while the JSON output passes the 0
    // through unchanged.
    if (s.activeCpi != 0)
        std::fprintf(out, "active CPI: %u\n", s.activeCpi);
    else
        std::fprintf(out, "active CPI: not set\n");
    std::fprintf(out, "note: %s\n", kNotApplied);
}

// An absent curve becomes JSON null rather than an object, so a reader can tell an unset curve
// from a disabled one.
cli::Json CurveJson(const std::optional<engined::DriverCurve>& curve) {
    if (!curve) return cli::Json::Null();
    std::vector<cli::Json> points;
    for (uint32_t point : curve->points) points.emplace_back(point);
    return cli::Json::Object(
        {{"enabled", curve->enabled}, {"factor", curve->factor}, {"points", cli::Json::Array(points)}});
}

cli::Json SettingsJson(const DeviceInfo& device, const DriverSettings& s) {
    std::vector<cli::Json> macros;
    for (const auto& macro : s.macros) {
        std::vector<cli::Json> events;
        for (const DriverStep& step : macro.steps)
            events.push_back(cli::Json::Object({{"type", step.type},
                                                {"low", step.low},
                                                {"high", step.high},
                                                {"value", step.value}}));
        macros.push_back(
            cli::Json::Object({{"trigger", TriggerJson(macro.trigger)}, {"events", cli::Json::Array(events)}}));
    }
    std::vector<cli::Json> bindings;
    for (const auto& binding : s.bindings)
        bindings.push_back(
            cli::Json::Object({{"trigger", TriggerJson(binding.trigger)}, {"id", binding.commandId}}));
    const cli::Json smoothing =
        s.smoothing ? cli::Json::Object({{"enabled", s.smoothing->enabled},
                                         {"first", s.smoothing->first},
                                         {"second", s.smoothing->second}})
                    : cli::Json::Null();
    // The pair's first value is labelled "high" and its second "low", in the same order the text
    // output prints them unlabelled.
    const cli::Json cpi =
        s.cpi ? cli::Json::Object({{"high", s.cpi->first}, {"low", s.cpi->second}}) : cli::Json::Null();
    return cli::Json::Object({{"handle", device.handle},
                              {"vendorId", device.vendorId},
                              {"productId", device.productId},
                              {"macros", cli::Json::Array(macros)},
                              {"bindings", cli::Json::Array(bindings)},
                              {"acceleration", CurveJson(s.acceleration)},
                              {"deceleration", CurveJson(s.deceleration)},
                              {"smoothing", smoothing},
                              {"cpi", cpi},
                              {"activeCpi", s.activeCpi},
                              {"appliedToMotion", false}});
}

// Takes exactly one handle, finds it among the library's listed devices, asks the daemon by that
// device's IDs, then prints as text or JSON.
int Show(Context& context, const std::vector<std::string>& arguments) {
    if (arguments.size() != 1) return context.Usage("one HANDLE");
    // The range starts at 1, so a handle of 0 is a usage error.
    const auto handle = context.Number(arguments[0], "HANDLE", 1, 0xFFFFFFFF);
    if (!handle) return kExitUsage;
    if (!context.StartLibrary()) return kExitFailed;

    DeviceInfo* list = nullptr;
    DeviceLib_GetDevices(&list);
    DeviceInfo device{};
    bool found = false;
    // The matching entry is copied out, because the list is freed before the device is used. The
    // loop stops at the first match.
    for (DeviceInfo* d = list; d != nullptr && !found; d = d->next) {
        if (d->handle == *handle) {
            device = *d;
            found = true;
        }
    }
    DeviceLib_FreeDevices(list);
    // An unlisted handle is reported as DL_STATUS_NO_DEVICE from the engine library, with the
    // handle, so the failure message can name the missing interface.
    if (!found) return context.Failed("reading what the daemon holds", DL_STATUS_NO_DEVICE, DLLIB_KVE, *handle);

    DriverSettings settings;
    std::string path;
    // Only the vendor and product IDs, narrowed to 16 bits, reach the query, not the handle.
    switch (engined::QueryDeviceSettings(static_cast<uint16_t>(device.vendorId),
                                         static_cast<uint16_t>(device.productId), settings, path)) {
        case engined::SettingsQueryResult::Answered: break;
        case engined::SettingsQueryResult::NoDaemon:
            // The path is the place the query tried to reach, when it reports one. An empty path
            // leaves the parenthesis out.
            context.Message("the engine daemon is not running" +
                            (path.empty() ? std::string() : " (no answer at " + path + ")"));
            return kExitFailed;
        case engined::SettingsQueryResult::NoAnswer:
            context.Message("the engine daemon did not say what it holds for the device");
            return kExitFailed;
    }
    if (context.json)
        context.PrintJson(SettingsJson(device, settings));
    else
        PrintText(context.out, device, settings);
    return kExitOk;
}

}  // namespace

KVECTL_COMMAND("engine-show", "HANDLE",
               "shows what the engine daemon holds for a device (curves, smoothing, CPI: not "
               "applied to motion)",
               Show, kJsonOption);

}  // namespace kve::kvectl
