/*
 * The mouse family's device library (z5api) as KVEdevice calls it: the functions the device
 * library resolves by name at run time and the profile record they exchange.
 *
 * The library itself belongs to the mouse's maker and ships with the mouse's software. This header
 * is ours: it states what KVEdevice relies on, a library loaded under that name must provide it,
 * and the stand-in in z5api/ (a library of the same name over a virtual mouse, for the bench and
 * the tests) implements it. Hosts build the payloads of mouse-family profile chunks from its
 * PROFILE_T. C-compatible.
 *
 * Calling convention: every function uses the C convention (cdecl), spelled out so that the 32-bit
 * build cannot drift; platform/win32/RecordSizes.cpp checks it, with the record's size, on i686.
 * Results are 8-bit booleans (non-zero on success) except Open_device, whose result is a device
 * reference (0: no device for that product id), and Close_device, which has none.
 */
#ifndef KVE_Z5API_H
#define KVE_Z5API_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  define Z5API_CALL __cdecl
#  if defined(Z5API_BUILDING)
#    define Z5API_EXPORT __declspec(dllexport)
#  else
#    define Z5API_EXPORT
#  endif
#else
#  define Z5API_CALL
#  if defined(Z5API_BUILDING)
#    define Z5API_EXPORT __attribute__((visibility("default")))
#  else
#    define Z5API_EXPORT
#  endif
#endif

#ifdef __cplusplus
#  define Z5API_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#  define Z5API_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Profiles the mouse keeps: numbers 0 to Z5_PROFILE_COUNT - 1. */
#define Z5_PROFILE_COUNT 5
#define Z5_CPI_STEPS 5
#define Z5_BUTTONS 8
#define Z5_PROFILE_NAME_BYTES 12

/* One profile of the mouse, 64 bytes, every field made of bytes (no alignment, no padding): the
 * device library hands the library a pointer into a chunk's payload at any offset. Multi-byte
 * numbers are little-endian. Byte 0 is the profile's own number. */
typedef struct PROFILE_T {
    uint8_t number;                          /* 0: the profile's number */
    uint8_t cpiStepCount;                    /* 1: steps in use, 1 to Z5_CPI_STEPS */
    uint8_t activeCpiStep;                   /* 2: the step in use, below cpiStepCount */
    uint8_t pollingInterval;                 /* 3: report interval in ms (1, 2, 4 or 8) */
    uint8_t cpi[Z5_CPI_STEPS][2];            /* 4: counts per inch of each step, u16 */
    uint8_t liftOffDistance;                 /* 14: in tenths of a millimetre */
    uint8_t ledEffect;                       /* 15: 0 steady, 1 breathing, 2 off */
    uint8_t ledColor[3];                     /* 16: red, green, blue */
    uint8_t reserved;                        /* 19: 0 */
    uint8_t buttons[Z5_BUTTONS][4];          /* 20: kind and three bytes of data per button */
    uint8_t name[Z5_PROFILE_NAME_BYTES];     /* 52: UTF-8, NUL-padded */
} PROFILE_T;

#define Z5_PROFILE_SIZE 64u
Z5API_STATIC_ASSERT(sizeof(PROFILE_T) == Z5_PROFILE_SIZE, "PROFILE_T size");
Z5API_STATIC_ASSERT(offsetof(PROFILE_T, cpi) == 4, "PROFILE_T.cpi");
Z5API_STATIC_ASSERT(offsetof(PROFILE_T, buttons) == 20, "PROFILE_T.buttons");
Z5API_STATIC_ASSERT(offsetof(PROFILE_T, name) == 52, "PROFILE_T.name");

/* ---- The functions KVEdevice calls ------------------------------------------------------------- */
/* Opens the mouse with this USB product id (passed as 32 bits); 0 when there is none. */
Z5API_EXPORT uint32_t Z5API_CALL Open_device(uint32_t productId);
Z5API_EXPORT void Z5API_CALL Close_device(uint32_t device);
Z5API_EXPORT uint8_t Z5API_CALL Get_current_profile_id(uint32_t device, uint8_t* profile);
Z5API_EXPORT uint8_t Z5API_CALL Set_current_profile_id(uint32_t device, uint8_t profile);
Z5API_EXPORT uint8_t Z5API_CALL Set_driver_control(uint32_t device, uint8_t control);
Z5API_EXPORT uint8_t Z5API_CALL Read_profile(uint32_t device, uint8_t profile, PROFILE_T* record);
Z5API_EXPORT uint8_t Z5API_CALL Write_profile(uint32_t device, uint8_t profile, const PROFILE_T* record);

/* ---- Resolved when the library is loaded, never called by KVEdevice ------------------------------ */
Z5API_EXPORT uint8_t Z5API_CALL Get_fw_version(uint32_t device, uint16_t* version);
Z5API_EXPORT uint8_t Z5API_CALL Get_profile_state(uint32_t device, uint8_t* state);
Z5API_EXPORT uint8_t Z5API_CALL Get_squal(uint32_t device, uint8_t* quality);
Z5API_EXPORT uint8_t Z5API_CALL Get_squal_avg(uint32_t device, uint8_t* quality);
Z5API_EXPORT uint8_t Z5API_CALL Send_bl_request(uint32_t device);
Z5API_EXPORT uint8_t Z5API_CALL Send_bl_start(uint32_t device);
Z5API_EXPORT uint8_t Z5API_CALL Send_fw_block(uint32_t device, const uint8_t* block, uint32_t length);
Z5API_EXPORT uint8_t Z5API_CALL Send_bl_complete(uint32_t device);

/* ---- The types KVEdevice calls them through ------------------------------------------------------ */
typedef uint32_t(Z5API_CALL* Z5_OPEN_DEVICE)(uint32_t productId);
typedef void(Z5API_CALL* Z5_CLOSE_DEVICE)(uint32_t device);
typedef uint8_t(Z5API_CALL* Z5_GET_CURRENT_PROFILE_ID)(uint32_t device, uint8_t* profile);
typedef uint8_t(Z5API_CALL* Z5_SET_CURRENT_PROFILE_ID)(uint32_t device, uint8_t profile);
typedef uint8_t(Z5API_CALL* Z5_SET_DRIVER_CONTROL)(uint32_t device, uint8_t control);
typedef uint8_t(Z5API_CALL* Z5_READ_PROFILE)(uint32_t device, uint8_t profile, PROFILE_T* record);
typedef uint8_t(Z5API_CALL* Z5_WRITE_PROFILE)(uint32_t device, uint8_t profile, const PROFILE_T* record);

#ifdef __cplusplus
}
#endif

#endif /* KVE_Z5API_H */
