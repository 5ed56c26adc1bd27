#pragma once
// Libraries loaded by name at run time ("z5api" is z5api.dll on Windows, libz5api.so on Linux).
#include <memory>
#include <string>

namespace kve::platform {

class Module {
public:
    virtual ~Module() = default;  // unloads
    // The address of an exported symbol; null when the module has none by that name.
    [[nodiscard]] virtual void* Symbol(const char* name) = 0;
};

// Null when the module cannot be loaded.
[[nodiscard]] std::unique_ptr<Module> LoadModule(const std::string& baseName);

}  // namespace kve::platform
