#include "UpdaterApp.h"

#include <QApplication>

#include "UpdaterDialog.h"
#include "core/UpdaterSession.h"

namespace kve::updater {

int RunUpdaterApp(int argc, char** argv, const Edition& edition) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(edition.programName));
    QApplication::setApplicationVersion(QString::fromUtf8(kFileVersion));
    QApplication::setOrganizationName(QString::fromUtf8(kCompanyName));

    // The session outlives the dialog: the library's threads may still report while the dialog
    // goes away, and the updater waits for them when it goes.
    UpdaterSession session(edition);
    UpdaterDialog dialog(session.updater, session.model);
    dialog.exec();
    return 0;
}

}  // namespace kve::updater
