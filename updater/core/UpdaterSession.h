#pragma once
// What a dialog program runs on: the model, the clock, the library as the program is linked
// against it and the update sequence. Members are destroyed in reverse: the updater (which waits for
// running library callbacks) before the library and the model they report to.
#include "ControllerUpdater.h"
#include "DialogModel.h"
#include "ExportedDeviceLibrary.h"
#include "SystemClock.h"

namespace kve::updater {

struct UpdaterSession {
    explicit UpdaterSession(const Edition& edition) : updater(edition, model, clock, library) {}

    DialogModel model;
    SystemClock clock;
    ExportedDeviceLibrary library;
    ControllerUpdater updater;
};

}  // namespace kve::updater
