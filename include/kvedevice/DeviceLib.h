/*
 * KVEdevice public interface: the records that cross the library boundary and the exported
 * C functions. This header is C-compatible (C11 or later, or C++).
 *
 * Ownership: DeviceInfo lists returned by DeviceLib_GetDevices belong to the caller until they are
 * handed back, whole, to DeviceLib_FreeDevices. Records and events passed to callbacks belong to the
 * library and are valid only during the call.
 */
#ifndef KVEDEVICE_DEVICELIB_H
#define KVEDEVICE_DEVICELIB_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(KVEDEVICE_BUILDING)
#    define DEVICELIB_API __declspec(dllexport)
#  elif defined(KVEDEVICE_STATIC)
#    define DEVICELIB_API
#  else
#    define DEVICELIB_API __declspec(dllimport)
#  endif
#else
#  define DEVICELIB_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#  define DL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#  define DL_EXTERN_C extern "C"
typedef char16_t DL_WCHAR;
#else
#  define DL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#  define DL_EXTERN_C
typedef uint16_t DL_WCHAR; /* one UTF-16 code unit */
#endif

/* ---- Status values of DeviceLib itself (other values pass through from the protocol layers) --- */
#define DL_STATUS_OK 0x00000000u
#define DL_STATUS_NO_HID 0x01DEFF0Fu        /* HID layer not created (no Initialize yet) */
#define DL_STATUS_NO_Z5 0x4C0D2100u         /* mouse-family library not created */
#define DL_STATUS_NO_RQ4 0x0E4A0000u        /* headset library not created */
#define DL_STATUS_NO_KVE 0xBAD0E11Bu        /* engine command library not created */
#define DL_STATUS_NO_DEVICE 0x0DE90F9Du     /* no device has the given handle */
#define DL_STATUS_BAD_FILE 0x0BADF11Eu      /* a firmware operation failed on its image file */
#define DL_STATUS_FLASH_FAILED 0xF1A5FA11u  /* a firmware operation failed for another reason */
/* A chunk header or payload runs past the end of the buffer, or a chunk's payload is shorter than
 * its identifier needs (a pause: its u32; an engine firmware chunk: a whole KVFirmwareUpdateInfo
 * whose file name is terminated). The identifier is taken from the type word as the handler would
 * receive it: after Write clears or Read sets the read flag. The whole stream is checked before
 * anything is sent: nothing is sent and no type word is changed. */
#define DL_STATUS_BAD_CHUNK 0xBADC4A4Cu
/* A firmware write made from a firmware callback: refused, nothing is sent (see the callbacks). */
#define DL_STATUS_FIRMWARE_NESTED 0xF1A5AEE7u

/* ---- HID layer status values ------------------------------------------------------------------- */
#define HID_STATUS_OK 0x00000000u
#define HID_STATUS_BAD_LENGTH 0x0BAD512Eu   /* length differs from the interface's report length */
#define HID_STATUS_READ_FAILED 0xFEADFA11u
#define HID_STATUS_READ_TIMEOUT 0xFEAD7007u
#define HID_STATUS_WRITE_FAILED 0x3F17FA11u
#define HID_STATUS_BAD_HANDLE 0xDEADBEEFu   /* unknown handle, or type not valid for the direction */

/* ---- Chunk streams ------------------------------------------------------------------------------ */
#define DEVICELIB_READ_FLAG 0x80000000u

typedef enum DLLIB {
    DLLIB_HID = 0,
    DLLIB_Z5 = 1,
    DLLIB_RQ4 = 2,
    DLLIB_KVE = 3
} DLLIB;

typedef enum DLTID {
    DLTID_HIDIO = 0,
    DLTID_DEVICEINFO = 1,
    DLTID_Z5PROFILEID = 2,
    DLTID_Z5PROFILET = 3,
    DLTID_Z5FW = 4,
    DLTID_HIDFEATURE = 5,
    DLTID_HIDIONOW = 6,
    DLTID_CNXTFWFILENAME = 7,
    DLTID_DRIVERCMD = 8,
    DLTID_DRIVERLOGGING = 8,
    DLTID_CNXTCMD = 9,
    DLTID_HIDREADONLY = 10,
    DLTID_SLEEP = 11,
    DLTID_KVFWFILENAME = 12,
    DLTID_ADDMACRO = 13,
    DLTID_CLEARMACROS = 14,
    DLTID_SETMOUSEACCELDECEL = 15,
    DLTID_SETMOUSESMOOTHING = 16,
    DLTID_SETCPIVALUES = 17,
    DLTID_SETACTIVECPI = 18,
    DLTID_CLEARKVECOMMANDS = 19,
    DLTID_ADDKVECOMMAND = 20,
    DLTID_KVFWFILENAMELEGACY = 21,
    DLTID_RESTOREDRIVERDEFAULTS = 22,
    DLTID_MAX = 23
} DLTID;

/* Longest pause a DLTID_SLEEP chunk may ask for; longer ones are skipped without a pause. */
#define DEVICELIB_MAX_SLEEP_MS 60000u

/* ---- HID report types --------------------------------------------------------------------------- */
#ifdef __cplusplus
/* A fixed 32-bit type, so that any value a caller passes is representable (and refused). */
enum HID_REPORT_TYPE : uint32_t {
#else
typedef enum HID_REPORT_TYPE {
#endif
    HID_REPORT_IO = 0,        /* interrupt read / interrupt write */
    HID_REPORT_FEATURE = 1,   /* get / set feature report */
    HID_REPORT_IO_NOW = 2,    /* input report over the control pipe / interrupt write */
    HID_REPORT_READ_ONLY = 3  /* interrupt read / rejected */
#ifdef __cplusplus
};
#else
} HID_REPORT_TYPE;
#endif

/* ---- Public records ----------------------------------------------------------------------------- */

/* One HID interface (one top-level collection of one USB device). 292 bytes with 4-byte pointers. */
typedef struct DeviceInfo {
    DL_WCHAR name[128];             /* product string, NUL-terminated when shorter than 128 units */
    uint32_t handle;                /* library-assigned handle, numbered from 1 */
    uint32_t productId;
    uint32_t vendorId;
    uint32_t usage;
    uint32_t usagePage;
    uint32_t inputReportLength;     /* report id byte included */
    uint32_t outputReportLength;
    uint32_t featureReportLength;
    struct DeviceInfo* next;        /* next record of a list; null at the end */
} DeviceInfo;

DL_STATIC_ASSERT(offsetof(DeviceInfo, name) == 0, "DeviceInfo.name");
DL_STATIC_ASSERT(offsetof(DeviceInfo, handle) == 256, "DeviceInfo.handle");
DL_STATIC_ASSERT(offsetof(DeviceInfo, productId) == 260, "DeviceInfo.productId");
DL_STATIC_ASSERT(offsetof(DeviceInfo, vendorId) == 264, "DeviceInfo.vendorId");
DL_STATIC_ASSERT(offsetof(DeviceInfo, usage) == 268, "DeviceInfo.usage");
DL_STATIC_ASSERT(offsetof(DeviceInfo, usagePage) == 272, "DeviceInfo.usagePage");
DL_STATIC_ASSERT(offsetof(DeviceInfo, inputReportLength) == 276, "DeviceInfo.inputReportLength");
DL_STATIC_ASSERT(offsetof(DeviceInfo, outputReportLength) == 280, "DeviceInfo.outputReportLength");
DL_STATIC_ASSERT(offsetof(DeviceInfo, featureReportLength) == 284, "DeviceInfo.featureReportLength");
DL_STATIC_ASSERT(offsetof(DeviceInfo, next) == 288, "DeviceInfo.next");
DL_STATIC_ASSERT(sizeof(DeviceInfo) == 288 + (sizeof(void*) == 4 ? 4 : 8), "DeviceInfo size");

/* In-memory view of one chunk inside a caller's buffer. In the buffer a chunk is: u32 type word
 * (DLTID in bits 0-30, DEVICELIB_READ_FLAG in bit 31), u32 payload length, the payload, then 0 to 3
 * bytes of padding so that the next chunk starts at a multiple of 4 from the start of the stream. */
typedef struct DeviceChunk {
    uint32_t type;        /* the type word as found when the view was made */
    uint32_t* typeWord;   /* the type word inside the buffer */
    uint32_t length;      /* the payload length as found */
    uint32_t* lengthWord; /* the length word inside the buffer */
    uint8_t* data;        /* the payload: start + 8 */
    uint8_t* start;       /* the chunk's first byte */
} DeviceChunk;

#define DEVICECHUNK_HEADER_SIZE 8u

typedef enum DEVICELIB_FWSTATUS {
    DEVICELIB_FWSTATUS_STARTED = 0,
    DEVICELIB_FWSTATUS_PROGRESS = 1,
    DEVICELIB_FWSTATUS_SUCCEEDED = 2,
    DEVICELIB_FWSTATUS_FAILED = 3
} DEVICELIB_FWSTATUS;

/* Second argument of a firmware callback. */
typedef struct FirmwareEvent {
    uint32_t status; /* a DEVICELIB_FWSTATUS */
    uint32_t value;  /* percent for PROGRESS, the protocol's status for FAILED, else 0 */
} FirmwareEvent;
DL_STATIC_ASSERT(sizeof(FirmwareEvent) == 8, "FirmwareEvent size");

/* Second argument of an input callback: one key or mouse button transition. */
typedef struct DeviceEvent {
    uint8_t kind;     /* 0 mouse button, 2 keyboard key */
    uint8_t reserved; /* always 1 */
    uint16_t code;    /* HID keyboard usage, or mouse button 1 to 5 */
    uint32_t state;   /* 1 pressed, 0 released */
    uint32_t time;    /* millisecond tick count when the event was made */
} DeviceEvent;
DL_STATIC_ASSERT(offsetof(DeviceEvent, code) == 2, "DeviceEvent.code");
DL_STATIC_ASSERT(offsetof(DeviceEvent, state) == 4, "DeviceEvent.state");
DL_STATIC_ASSERT(offsetof(DeviceEvent, time) == 8, "DeviceEvent.time");
DL_STATIC_ASSERT(sizeof(DeviceEvent) == 12, "DeviceEvent size");

/* Second argument of a command-interface callback: one input report, report id first. */
typedef struct CommandInterfaceEvent {
    uint32_t length;
    uint8_t* data;
} CommandInterfaceEvent;
DL_STATIC_ASSERT(offsetof(CommandInterfaceEvent, data) == sizeof(void*), "CommandInterfaceEvent.data");
DL_STATIC_ASSERT(sizeof(CommandInterfaceEvent) == 2 * sizeof(void*), "CommandInterfaceEvent size");

/* Callback kinds of DeviceLib_SetCallback. */
typedef enum DLCB {
    DLCB_CONNECTION = 0, /* (device, u32*: 1 connected / 0 removed); reported at once for known devices */
    DLCB_FIRMWARE = 1,   /* (device being flashed, FirmwareEvent*) */
    DLCB_FIRMWARE2 = 2,  /* same slot as DLCB_FIRMWARE */
    DLCB_INPUT = 3,      /* (null, DeviceEvent*) */
    DLCB_CMDINTERFACE = 4, /* (device, CommandInterfaceEvent*) */
    DLCB_KVECOMMAND = 5  /* (null, int32_t*) */
} DLCB;

typedef void (*DeviceLibCallback)(DeviceInfo* device, void* event);
/* What a callback may call. Every callback may call the DeviceLib_* and Sequencer_* functions, with
 * one exception: a firmware callback (DLCB_FIRMWARE) runs inside a firmware operation, and a firmware
 * write from it (an engine firmware chunk) is refused with DL_STATUS_FIRMWARE_NESTED; other writes
 * are served. Connection callbacks run on the library's message thread (or on the registering thread
 * for the report of the known devices): while one runs, no further connection news is delivered to
 * that callback, so it should return promptly. Each connection callback hears of an interface's
 * arrival once and then of its removal at most once, in that order. */

/* ---- Engine firmware updates ------------------------------------------------------------------- */

/* Payload of a DLTID_KVFWFILENAME or DLTID_KVFWFILENAMELEGACY chunk. 264 bytes, no padding. */
typedef struct KVFirmwareUpdateInfo {
    uint32_t appProductId;    /* product id in normal operation (low 16 bits used) */
    uint32_t updateProductId; /* product id in update mode (low 16 bits used) */
    char fileName[256];       /* path of the firmware image, NUL-terminated, opened "rb" */
} KVFirmwareUpdateInfo;
DL_STATIC_ASSERT(offsetof(KVFirmwareUpdateInfo, appProductId) == 0, "KVFirmwareUpdateInfo.appProductId");
DL_STATIC_ASSERT(offsetof(KVFirmwareUpdateInfo, updateProductId) == 4,
                 "KVFirmwareUpdateInfo.updateProductId");
DL_STATIC_ASSERT(offsetof(KVFirmwareUpdateInfo, fileName) == 8, "KVFirmwareUpdateInfo.fileName");
DL_STATIC_ASSERT(sizeof(KVFirmwareUpdateInfo) == 264, "KVFirmwareUpdateInfo size");

/* Results of the engine command library; a firmware callback's FAILED event carries one of them. */
typedef uint32_t KVECMD_STATUS;
#define KVECMD_OK 0x00000000u
#define KVECMD_NOT_FOUND 0x09E9FA11u      /* image file cannot be opened; no device for the handle */
#define KVECMD_BAD_DATA 0x0BADDA7Au       /* update information refused or unusable; malformed data */
#define KVECMD_FLASH_FAILED 0xF1A5FA11u   /* the programming phase of an update failed */
#define KVECMD_CALL_FAILED 0xCA11FA11u    /* an exchange with the engine driver failed */
#define KVECMD_PREPARE_FAILED 0xDEADBEEFu /* switching the device into update mode failed */

/* ---- Mouse-family results (profile chunks, DLLIB_Z5) --------------------------------------------- */
#define Z5_STATUS_READ_FAILED 0x4C0D21FFu  /* the mouse library failed to read the profile number or a profile */
#define Z5_STATUS_WRITE_FAILED 0x4C0D213Fu /* it failed to set the profile number or driver control, or to write a profile */
#define Z5_STATUS_BAD_CHUNK 0x000BADC7u    /* not a profile-number or profile chunk (DLTID_Z5FW included) */

/* ---- Exported C functions (every result is a status; 0 is success) -----------------------------
 * Every function may be called from any host thread; none needs the caller to hold a lock. The
 * library's own threads (the message thread, the sequencer's step thread) call back into the host
 * as each callback kind says (DLCB above). A callback holds up the thread it runs on until it
 * returns; a firmware write from the firmware callback (which runs inside a firmware operation) is
 * refused with DL_STATUS_FIRMWARE_NESTED. */

/* Creates the protocol libraries, starts the HID layer's message thread and runs the first
 * enumeration (once per process: later calls find the same libraries and start nothing). Blocks
 * while the present interfaces are opened and identified. Calls no callback. Returns 0. */
DL_EXTERN_C DEVICELIB_API uint32_t DeviceLib_Initialize(void);

/* Stores a new list of copies of every interface the HID layer knows (null when there is none); the
 * caller hands it back whole to DeviceLib_FreeDevices. Does not block on devices. Before
 * DeviceLib_Initialize: stores null and returns DL_STATUS_NO_HID. Otherwise 0. */
DL_EXTERN_C DEVICELIB_API uint32_t DeviceLib_GetDevices(DeviceInfo** list);

/* Frees a list from DeviceLib_GetDevices record by record (null allowed). Returns 0. */
DL_EXTERN_C DEVICELIB_API uint32_t DeviceLib_FreeDevices(DeviceInfo* list);

/* Registers a callback of one kind (DLCB); null clears a slot. DLCB_CONNECTION reports every known
 * interface as connected at once, on the calling thread, before it returns; later arrivals and
 * removals come from the message thread, as do DLCB_INPUT and DLCB_CMDINTERFACE events.
 * DLCB_FIRMWARE/2 events come from the thread that runs the firmware operation (the one that called
 * Read, Write or SendCommand); DLCB_KVECOMMAND from the engine command listener. Statuses: 0;
 * DL_STATUS_NO_HID for a HID-layer kind before DeviceLib_Initialize; an unknown kind is reported as
 * a diagnostic and returns 0. */
DL_EXTERN_C DEVICELIB_API uint32_t DeviceLib_SetCallback(uint32_t kind, DeviceLibCallback callback);

/* Chunk streams (DeviceChunk above) to the interface with `handle`, each chunk handled by the
 * handler of `libType` (DLLIB), on the calling thread, in order:
 *   Read         sets the read flag of every type word just before its chunk is handled: handlers
 *                that read write the answer into the payload;
 *   Write        clears it;
 *   SendCommand  leaves the type words as they are.
 * The stream is checked whole first (DL_STATUS_BAD_CHUNK: nothing sent, nothing changed). The walk
 * stops at the first chunk whose handler returns a non-zero status and returns it; later chunks are
 * untouched. Blocking: each report transfer waits for the device (HID writes are tried up to 16 and
 * reads up to 5 times, 250 ms apart); a DLTID_SLEEP chunk pauses the caller (below
 * DEVICELIB_MAX_SLEEP_MS); a firmware chunk runs the whole update on the caller's thread (minutes),
 * one firmware operation at a time, calling the firmware callback with STARTED, PROGRESS and
 * SUCCEEDED or FAILED, after stopping the device's sequences. Statuses: 0; DL_STATUS_BAD_CHUNK;
 * DL_STATUS_NO_HID / NO_Z5 / NO_RQ4 / NO_KVE when the library type's library is missing;
 * DL_STATUS_NO_DEVICE, DL_STATUS_BAD_FILE, DL_STATUS_FLASH_FAILED, DL_STATUS_FIRMWARE_NESTED from
 * firmware chunks; HID_STATUS_*
 * from report transfers; a library type above 3 skips every chunk with a diagnostic and returns 0. */
DL_EXTERN_C DEVICELIB_API uint32_t DeviceLib_Read(uint32_t handle, uint32_t libType, uint8_t* buffer,
                                                  uint32_t length);
DL_EXTERN_C DEVICELIB_API uint32_t DeviceLib_Write(uint32_t handle, uint32_t libType, uint8_t* buffer,
                                                   uint32_t length);
DL_EXTERN_C DEVICELIB_API uint32_t DeviceLib_SendCommand(uint32_t handle, uint32_t libType,
                                                         uint8_t* buffer, uint32_t length);

#endif /* KVEDEVICE_DEVICELIB_H */
