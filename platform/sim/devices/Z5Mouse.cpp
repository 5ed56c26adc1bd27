#include "Z5Mouse.h"

#include <map>

#include "platform/sim/Bench.h"

namespace kve::sim {

namespace {

class StandInModule : public platform::Module {
public:
    explicit StandInModule(const std::set<std::string>& missing) {
        for (const z5api::Export& entry : z5api::Exports())
            if (missing.count(entry.name) == 0) symbols[entry.name] = entry.address;
    }
    void* Symbol(const char* name) override {
        auto it = symbols.find(name);
        // A missing or unknown name gives nullptr, just as an absent export would.
        return it != symbols.end() ? it->second : nullptr;
    }

private:
    std::map<std::string, void*> symbols;
};

}  // namespace

std::shared_ptr<z5api::VirtualMouse> InstallZ5Mouse(std::shared_ptr<z5api::VirtualMouse> mouse,
                                                    std::set<std::string> missingExports) {
    if (!mouse) mouse = std::make_shared<z5api::VirtualMouse>();
    z5api::UseMouse(mouse);
    // The set is moved into the factory, so every later load leaves out the same names.
    Bench::Instance().InstallModule("z5api", [missing = std::move(missingExports)] {
        return std::make_unique<StandInModule>(missing);
    });
    return mouse;
}

}  // namespace kve::sim
