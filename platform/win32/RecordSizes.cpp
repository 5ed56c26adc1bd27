// Compile-time checks of every fixed record the library and this backend rely on. Hosts of the
// 32-bit library and the system lay these records out byte for byte; a change of any size breaks
// the 32-bit build here rather than a host at run time.
#include <kvedevice/DeviceLib.h>
#include <kvedevice/Z5Api.h>

#include <cstddef>
#include <type_traits>

#include "Win32Api.h"
#include "devicelib/engine/DriverRecords.h"
#include "devicelib/headset/CxCommand.h"
#include "devicelib/headset/SfsRecords.h"

namespace {

constexpr bool k32 = sizeof(void*) == 4;
constexpr size_t Size(size_t on32, size_t on64) { return k32 ? on32 : on64; }

// Records that cross the library boundary.
static_assert(sizeof(DeviceInfo) == Size(292, 296), "DeviceInfo");
static_assert(sizeof(DeviceEvent) == 12, "DeviceEvent");
static_assert(sizeof(CommandInterfaceEvent) == Size(8, 16), "CommandInterfaceEvent");
static_assert(sizeof(FirmwareEvent) == 8, "FirmwareEvent");
static_assert(sizeof(KVFirmwareUpdateInfo) == 264, "KVFirmwareUpdateInfo");

// System records as the backend fills them in or reads them.
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == Size(28, 32), "SP_DEVICE_INTERFACE_DATA");
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == Size(6, 8),
              "SP_DEVICE_INTERFACE_DETAIL_DATA_W (its cbSize)");
static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) == 4, "DevicePath");
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == 32, "DEV_BROADCAST_DEVICEINTERFACE_W");
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) == 28, "dbcc_name");
static_assert(sizeof(RAWINPUTDEVICE) == Size(12, 16), "RAWINPUTDEVICE");
static_assert(sizeof(RAWINPUTHEADER) == Size(16, 24), "RAWINPUTHEADER");
static_assert(offsetof(RAWHID, bRawData) == 8, "RAWHID");
static_assert(sizeof(RID_DEVICE_INFO) == 32, "RID_DEVICE_INFO");
static_assert(sizeof(RAWKEYBOARD) == 16, "RAWKEYBOARD");
static_assert(sizeof(RAWMOUSE) == 24, "RAWMOUSE");
static_assert(sizeof(HIDD_ATTRIBUTES) == 12, "HIDD_ATTRIBUTES");
static_assert(sizeof(HIDP_CAPS) == 64, "HIDP_CAPS");

// The engine driver's control codes: device type 0xC0DE, buffered, any access, the function
// number in bits 2 to 13.
static_assert(CTL_CODE(0xC0DEu, 0x00, METHOD_BUFFERED, FILE_ANY_ACCESS) == 0xC0DE0000u, "first code");
static_assert(CTL_CODE(0xC0DEu, 0x17, METHOD_BUFFERED, FILE_ANY_ACCESS) == 0xC0DE005Cu, "last code");

// The engine driver's buffers, as DeviceIoControl hands them to the driver.
static_assert(sizeof(DriverDeviceWord) == 4, "device word");
static_assert(sizeof(DriverBindingKey) == 16, "DriverBindingKey");
static_assert(sizeof(DriverMacroEvent) == 8, "DriverMacroEvent");
static_assert(sizeof(DriverMacroRecord) == 1044, "macro record");
static_assert(sizeof(DriverCurveRecord) == 56, "curve record");
static_assert(sizeof(DriverSmoothingRecord) == 20, "smoothing record");
static_assert(sizeof(DriverCpiValuesRecord) == 20, "CPI values record");
static_assert(sizeof(DriverActiveCpiRecord) == 20, "active CPI record");
static_assert(sizeof(DriverCommandBindingRecord) == 20, "command binding record");
static_assert(sizeof(DriverTriggeredCommands) == 44, "triggered commands");
static_assert(static_cast<uint32_t>(DriverCode::kRestoreDefaults) ==
                  CTL_CODE(0xC0DEu, 0x17, METHOD_BUFFERED, FILE_ANY_ACCESS),
              "control codes");
#if defined(__i386__) && !defined(__SSE2_MATH__)
#error "the i686 build must keep floating point in SSE2 registers (-msse2 -mfpmath=sse)"
#endif

// The headset family: the chip's message, the SFS header and the summaries, plan and progress record
// the upgrade passes between its steps. None holds a pointer: one size on both builds.
static_assert(sizeof(CxCommand) == 60, "CxCommand");
static_assert(sizeof(SfsPartitionHeader) == 64, "SfsPartitionHeader");
static_assert(sizeof(SfsFlashInfo) == 28, "SfsFlashInfo");
static_assert(sizeof(SfsFileInfo) == 228, "SfsFileInfo");
static_assert(offsetof(SfsFileInfo, storage) == 220, "SfsFileInfo storage");
static_assert(sizeof(SfsUpgradeInfo) == 192, "SfsUpgradeInfo");
static_assert(offsetof(SfsUpgradeInfo, totalBlocks) == 188, "SfsUpgradeInfo totalBlocks");
static_assert(sizeof(CxUpgradeProgress) == 20, "CxUpgradeProgress");

// The mouse family's library: the profile record KVEdevice hands it a pointer into, and the calling
// convention of the functions KVEdevice calls (the C convention, as that library exports them).
static_assert(sizeof(PROFILE_T) == 64 && alignof(PROFILE_T) == 1, "PROFILE_T");
static_assert(std::is_same_v<Z5_OPEN_DEVICE, uint32_t(__cdecl*)(uint32_t)>, "Open_device");
static_assert(std::is_same_v<Z5_CLOSE_DEVICE, void(__cdecl*)(uint32_t)>, "Close_device");
static_assert(std::is_same_v<Z5_GET_CURRENT_PROFILE_ID, uint8_t(__cdecl*)(uint32_t, uint8_t*)>,
              "Get_current_profile_id");
static_assert(std::is_same_v<Z5_SET_CURRENT_PROFILE_ID, uint8_t(__cdecl*)(uint32_t, uint8_t)>,
              "Set_current_profile_id");
static_assert(std::is_same_v<Z5_SET_DRIVER_CONTROL, uint8_t(__cdecl*)(uint32_t, uint8_t)>, "Set_driver_control");
static_assert(std::is_same_v<Z5_READ_PROFILE, uint8_t(__cdecl*)(uint32_t, uint8_t, PROFILE_T*)>, "Read_profile");
static_assert(std::is_same_v<Z5_WRITE_PROFILE, uint8_t(__cdecl*)(uint32_t, uint8_t, const PROFILE_T*)>,
              "Write_profile");
static_assert(std::is_same_v<decltype(&Read_profile), Z5_READ_PROFILE>, "Read_profile as declared");
static_assert(std::is_same_v<decltype(&Write_profile), Z5_WRITE_PROFILE>, "Write_profile as declared");

}  // namespace
