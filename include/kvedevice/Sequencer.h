/*
 * KVEdevice sequencer interface: timed command sequences played on the library's step thread.
 * C-compatible (C11 or later, or C++).
 */
#ifndef KVEDEVICE_SEQUENCER_H
#define KVEDEVICE_SEQUENCER_H

#include "DeviceLib.h"

/* Stops every running sequence of the device with this handle. */
DL_EXTERN_C DEVICELIB_API uint32_t Sequencer_StopDevice(uint32_t handle);

#endif /* KVEDEVICE_SEQUENCER_H */
