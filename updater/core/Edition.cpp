/*
 * Each edition is a function-local static built on first use, so every call returns the same
 * object and the reference the updater keeps stays valid for the rest of the program.
 */
#include "Edition.h"

#include "UpdaterTexts.h"

namespace kve::updater {

const Edition& Edition::TavrinSystemUpdate() {
    static const Edition edition{"TavrinSystemUpdate", texts::kUpdateModeFailed,
                                 texts::kFirmwareFailedFormat, true, true,
                                 DialogTemplate::MainDialog(false)};
    return edition;
}

const Edition& Edition::Padflash() {
    static const Edition edition{"padflash", texts::kBootloaderFailed, texts::kFlashFailedFormat,
                                 false, false, DialogTemplate::MainDialog(true)};
    return edition;
}

}  // namespace kve::updater
