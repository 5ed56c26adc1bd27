// Exported sequencer functions.
#include <kvedevice/Sequencer.h>

extern "C" uint32_t Sequencer_StopDevice(uint32_t) {
    // No sequence can run yet: there is nothing to stop.
    return 0;
}
