// The stand-in z5api library's functions: each one forwards to the process's virtual mouse. A build
// can leave chosen functions out (Z5API_WITHOUT_<export name>), as an older or damaged copy of the
// library would.
#include <kvedevice/Z5Api.h>

#include "VirtualMouse.h"

using z5api::CurrentMouse;
using z5api::Function;

extern "C" {

#ifndef Z5API_WITHOUT_Open_device
// Each export asks CurrentMouse() afresh on every call, so a mouse installed with UseMouse between
// two calls serves the next one, and references opened on the earlier mouse are not among the new
// mouse's open ones.
Z5API_EXPORT uint32_t Z5API_CALL Open_device(uint32_t productId) { return CurrentMouse()->OpenDevice(productId); }
#endif
#ifndef Z5API_WITHOUT_Close_device
Z5API_EXPORT void Z5API_CALL Close_device(uint32_t device) { CurrentMouse()->CloseDevice(device); }
#endif
#ifndef Z5API_WITHOUT_Get_current_profile_id
// The mouse's bool answer becomes the library's byte: true is 1 and false is 0.
Z5API_EXPORT uint8_t Z5API_CALL Get_current_profile_id(uint32_t device, uint8_t* profile) {
    return CurrentMouse()->GetCurrentProfileId(device, profile);
}
#endif
#ifndef Z5API_WITHOUT_Set_current_profile_id
Z5API_EXPORT uint8_t Z5API_CALL Set_current_profile_id(uint32_t device, uint8_t profile) {
    return CurrentMouse()->SetCurrentProfileId(device, profile);
}
#endif
#ifndef Z5API_WITHOUT_Set_driver_control
Z5API_EXPORT uint8_t Z5API_CALL Set_driver_control(uint32_t device, uint8_t control) {
    return CurrentMouse()->SetDriverControl(device, control);
}
#endif
#ifndef Z5API_WITHOUT_Read_profile
Z5API_EXPORT uint8_t Z5API_CALL Read_profile(uint32_t device, uint8_t profile, PROFILE_T* record) {
    return CurrentMouse()->ReadProfile(device, profile, record);
}
#endif
#ifndef Z5API_WITHOUT_Write_profile
Z5API_EXPORT uint8_t Z5API_CALL Write_profile(uint32_t device, uint8_t profile, const PROFILE_T* record) {
    return CurrentMouse()->WriteProfile(device, profile, record);
}
#endif

// Not served by the stand-in: logged and answered with failure.
Z5API_EXPORT uint8_t Z5API_CALL Get_fw_version(uint32_t device, uint16_t*) {
    // The output pointer is left unnamed and is never written, so whatever the caller put there
    // before the call stays there.
    return CurrentMouse()->Unserved(Function::GetFwVersion, device);
}
Z5API_EXPORT uint8_t Z5API_CALL Get_profile_state(uint32_t device, uint8_t*) {
    return CurrentMouse()->Unserved(Function::GetProfileState, device);
}
Z5API_EXPORT uint8_t Z5API_CALL Get_squal(uint32_t device, uint8_t*) {
    return CurrentMouse()->Unserved(Function::GetSqual, device);
}
Z5API_EXPORT uint8_t Z5API_CALL Get_squal_avg(uint32_t device, uint8_t*) {
    return CurrentMouse()->Unserved(Function::GetSqualAvg, device);
}
Z5API_EXPORT uint8_t Z5API_CALL Send_bl_request(uint32_t device) {
    return CurrentMouse()->Unserved(Function::SendBlRequest, device);
}
Z5API_EXPORT uint8_t Z5API_CALL Send_bl_start(uint32_t device) {
    return CurrentMouse()->Unserved(Function::SendBlStart, device);
}
// Only the reference reaches the mouse: the block's bytes and length are neither read nor logged.
Z5API_EXPORT uint8_t Z5API_CALL Send_fw_block(uint32_t device, const uint8_t*, uint32_t) {
    return CurrentMouse()->Unserved(Function::SendFwBlock, device);
}
Z5API_EXPORT uint8_t Z5API_CALL Send_bl_complete(uint32_t device) {
    return CurrentMouse()->Unserved(Function::SendBlComplete, device);
}

// The pointer does not own the mouse. It stays usable only while something keeps that mouse alive,
// and it keeps pointing at the same mouse after a later UseMouse.
Z5API_EXPORT z5api::Mouse* Z5API_CALL Z5StandIn_Mouse() { return CurrentMouse().get(); }

}  // extern "C"

namespace z5api {

// The table uses the same Z5API_WITHOUT_ guards as the definitions above, so it lists just the
// functions this build defines, in the enum's order. For example, a build with
// Z5API_WITHOUT_Read_profile gives 14 entries, with Write_profile right after Set_driver_control.
std::vector<Export> Exports() {
    std::vector<Export> table;
    // The lambda takes its address as auto because each export has its own function-pointer type.
    // Taking the name from ExportName keeps every entry's name tied to its Function value rather
    // than to a second spelled-out string.
    auto add = [&](Function function, auto address) {
        table.push_back(Export{ExportName(function), reinterpret_cast<void*>(address)});
    };
#ifndef Z5API_WITHOUT_Open_device
    add(Function::OpenDevice, &Open_device);
#endif
#ifndef Z5API_WITHOUT_Close_device
    add(Function::CloseDevice, &Close_device);
#endif
#ifndef Z5API_WITHOUT_Get_current_profile_id
    add(Function::GetCurrentProfileId, &Get_current_profile_id);
#endif
#ifndef Z5API_WITHOUT_Set_current_profile_id
    add(Function::SetCurrentProfileId, &Set_current_profile_id);
#endif
#ifndef Z5API_WITHOUT_Set_driver_control
    add(Function::SetDriverControl, &Set_driver_control);
#endif
#ifndef Z5API_WITHOUT_Read_profile
    add(Function::ReadProfile, &Read_profile);
#endif
#ifndef Z5API_WITHOUT_Write_profile
    add(Function::WriteProfile, &Write_profile);
#endif
    // These eight have no guard, so every build lists them, just as every build defines them.
    add(Function::GetFwVersion, &Get_fw_version);
    add(Function::GetProfileState, &Get_profile_state);
    add(Function::GetSqual, &Get_squal);
    add(Function::GetSqualAvg, &Get_squal_avg);
    add(Function::SendBlRequest, &Send_bl_request);
    add(Function::SendBlStart, &Send_bl_start);
    add(Function::SendFwBlock, &Send_fw_block);
    add(Function::SendBlComplete, &Send_bl_complete);
    return table;
}

}  // namespace z5api
