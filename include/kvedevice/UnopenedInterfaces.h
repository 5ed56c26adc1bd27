/*
 * KVEdevice for host tools written in C++ and linked against the library (kvectl list): the
 * interfaces of the maker's devices that the library saw but could not open or identify, with the
 * cause. C++ only; the C interface is DeviceLib.h.
 */
#ifndef KVEDEVICE_UNOPENEDINTERFACES_H
#define KVEDEVICE_UNOPENEDINTERFACES_H

#include <kvedevice/DeviceLib.h>

#include <string>
#include <vector>

namespace kve {

/* An interface the HID layer saw but could not open or identify, and why ("open /dev/hidraw3:
 * Permission denied (error 13)"): the failed call and the system's error. Kept until the interface
 * is identified or leaves. */
struct UnopenedInterface {
    std::u16string path; /* canonical form */
    std::string cause;
};

/* Every such interface now, in path order; any thread. */
DEVICELIB_API std::vector<UnopenedInterface> UnopenedInterfaces();

}  // namespace kve

#endif /* KVEDEVICE_UNOPENEDINTERFACES_H */
