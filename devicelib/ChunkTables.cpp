/*
 * Answers per-family questions about chunk type words by looking up the family of a library type:
 * whether a chunk starts a firmware operation and whether its payload passes the family's check.
 * It also gives the diagnostic name of an identifier.
 */
#include "ChunkTables.h"

#include <kvedevice/DeviceLib.h>

#include "Family.h"

namespace kve {

bool StartsFirmwareOperation(unsigned libType, uint32_t type) {
    const Family* family = FindFamily(libType);
    if (family == nullptr || family->firmware == nullptr) return false;
    // The read flag is stripped for the lookup; a flagged chunk counts only when its table entry
    // is served when read.
    const bool read = (type & DEVICELIB_READ_FLAG) != 0;
    const uint32_t id = type & ~DEVICELIB_READ_FLAG;
    for (const FirmwareChunkId& entry : family->firmware->chunks) {
        if (entry.id == id && (!read || entry.servedWhenRead)) return true;
    }
    return false;
}

bool ChunkPayloadFits(unsigned libType, uint32_t type, const unsigned char* payload,
                      uint32_t length) {
    const Family* family = FindFamily(libType);
    // An unknown library type or a family without a check lets every payload through.
    return family == nullptr || family->fits == nullptr || family->fits(type, payload, length);
}

const char* ChunkTypeName(uint32_t typeWord) {
    static const char* const names[] = {
        "DLTID_HIDIO",
        "DLTID_DEVICEINFO",
        "DLTID_Z5PROFILEID",
        "DLTID_Z5PROFILET",
        "DLTID_Z5FW",
        "DLTID_HIDFEATURE",
        "DLTID_HIDIONOW",
        "DLTID_CNXTFWFILENAME",
        "DLTID_DRIVERCMD or DLTID_DRIVERLOGGING",
        "DLTID_CNXTCMD",
        "DLTID_HIDREADONLY",
        "DLTID_SLEEP",
        "DLTID_KVFWFILENAME",
        "DLTID_ADDMACRO",
        "DLTID_CLEARMACROS",
        "DLTID_SETMOUSEACCELDECEL",
        "DLTID_SETMOUSESMOOTHING",
        "DLTID_SETCPIVALUES",
        "DLTID_SETACTIVECPI",
        "DLTID_CLEARKVECOMMANDS",
        "DLTID_ADDKVECOMMAND",
        "DLTID_KVFWFILENAMELEGACY",
        "DLTID_RESTOREDRIVERDEFAULTS",
        "DLTID_MAX",
    };
    // Entry i names type word i; a word with the read flag set falls past the end and is
    // untranslated.
    if (typeWord < sizeof names / sizeof names[0]) return names[typeWord];
    return "UNTRANSLATED TYPE";
}

}  // namespace kve
