#include "UpdaterApp.h"

#include <QApplication>

#include "UpdaterDialog.h"
#include "core/ExportedDeviceLibrary.h"
#include "core/SystemClock.h"

namespace kve::updater {

int RunUpdaterApp(int argc, char** argv, const Edition& edition) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(edition.programName));
    QApplication::setApplicationVersion(QString::fromUtf8(kFileVersion));
    QApplication::setOrganizationName(QString::fromUtf8(kCompanyName));

    // The model outlives the updater and the updater the dialog: the library's threads may still
    // report while the dialog goes away, and the updater waits for them when it goes.
    DialogModel model;
    SystemClock clock;
    ExportedDeviceLibrary library;
    ControllerUpdater updater(edition, model, clock, library);
    UpdaterDialog dialog(updater, model);
    dialog.exec();
    return 0;
}

}  // namespace kve::updater
