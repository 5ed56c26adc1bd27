/*
 * Returns the HID library singleton's list of interfaces it could not open.
 */
#include <kvedevice/UnopenedInterfaces.h>

#include "HIDLib.h"

namespace kve {

std::vector<UnopenedInterface> UnopenedInterfaces() { return HIDLib::Instance()->UnopenedInterfaces(); }

}  // namespace kve
