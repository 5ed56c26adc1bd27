// Linked into the shared bench library only: a host that loads the bench build of KVEdevice finds
// the default scenario's devices present, as it would find real devices on a real system.
#include "Scenario.h"

namespace {
struct PlugOnLoad {
    PlugOnLoad() { kve::sim::PlugDefaultScenario(); }
} plugOnLoad;
}  // namespace
