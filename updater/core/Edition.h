#pragma once
// What sets the two builds of the updater apart: TavrinSystemUpdate and its earlier build padflash
// run the same sequence and differ only in a few texts, in how strictly they read the versions and
// in how they start.
#include <string>

#include "DialogTemplate.h"

namespace kve::updater {

struct Edition {
    std::string programName;
    // Shown by ShowError when the switch to update mode fails.
    const char* updateModeFailed;
    // Format of the error for a failed firmware event (one unsigned argument).
    const char* firmwareFailedFormat;
    // True: a version query that fails yields no version and the versions are not shown.
    // False: the versions are taken from whatever the buffer holds after each query.
    bool checksVersionReads;
    // True: the library starts once the dialog is on screen (a start-up message posted to itself).
    // False: the dialog initialisation starts the library and looks for a controller itself.
    bool startsAfterShow;
    DialogTemplate dialog;

    static const Edition& TavrinSystemUpdate();
    static const Edition& Padflash();
};

// Version resource of the program.
inline constexpr const char* kFileVersion = "1.0.0.1";
inline constexpr const char* kCompanyName = "Korvane";
inline constexpr const char* kProductName = "TavrinSystemUpdate";

}  // namespace kve::updater
