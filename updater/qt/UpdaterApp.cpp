#include "UpdaterApp.h"

#include <kvedevice/Version.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "UpdaterDialog.h"
#include "core/UpdaterSession.h"

namespace kve::updater {

namespace {

const char* g_programName = "";

void NoDisplay(const char* detail) {
    std::fprintf(stderr,
                 "%s: there is no display to show the dialog on (%s).\n"
                 "Start it from a desktop session, or use TavrinSystemUpdate-text in a terminal.\n",
                 g_programName, detail);
    std::fflush(stderr);
}

// Qt ends the program on a fatal error, as when no platform plugin can start (no display to
// connect to): the program says why and ends with its own status instead.
void OnQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    if (type == QtFatalMsg) {
        NoDisplay("the window system did not start");
        std::_Exit(kAppExitNoDisplay);
    }
}

// On X11 and Wayland desktops the session says where its display is; without one (and without a
// platform chosen otherwise) there is nothing to connect to.
bool DisplayAvailable() {
#if defined(__linux__)
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
#else
    return true;
#endif
}

}  // namespace

int ClosedExitStatus(DialogPhase phase) { return phase == DialogPhase::Error ? kAppExitError : kAppExitDone; }

int RunUpdaterApp(int argc, char** argv, const Edition& edition) {
    g_programName = edition.programName.c_str();
    const QString name = QString::fromStdString(edition.programName);
    const QString version = QString::fromUtf8(kFileVersion) + " (KVEdevice " KVEDEVICE_VERSION_STRING ")";
    {
        // The command line first, without a window system: --help and --version work anywhere.
        QCoreApplication parsing(argc, argv);
        QCoreApplication::setApplicationName(name);
        QCoreApplication::setApplicationVersion(version);
        QCommandLineParser parser;
        parser.setApplicationDescription(
            "Brings the Tavrin controller's firmware up to date. The firmware image\n"
            "TavrinSTM8_v045_1554E4h.bin is read from the current directory.\n\n"
            "Exit status: 0 closed when done, 1 closed in the error state,\n"
            "2 bad command line, 3 no display.");
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        const QCommandLineOption help = parser.addHelpOption();
        const QCommandLineOption showVersion = parser.addVersionOption();
        parser.addOption(QCommandLineOption("platform", "The Qt platform plugin to use (Qt's own option).", "name"));
        if (!parser.parse(QCoreApplication::arguments())) {
            std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", g_programName,
                         parser.errorText().toLocal8Bit().constData(), g_programName);
            return kAppExitUsage;
        }
        if (parser.isSet(help)) {
            std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
            return kAppExitDone;
        }
        if (parser.isSet(showVersion)) {
            std::printf("%s %s\n", g_programName, version.toLocal8Bit().constData());
            return kAppExitDone;
        }
        if (!parser.positionalArguments().isEmpty()) {
            std::fprintf(stderr, "%s: unexpected argument %s\nTry '%s --help'.\n", g_programName,
                         parser.positionalArguments().first().toLocal8Bit().constData(), g_programName);
            return kAppExitUsage;
        }
        if (!parser.isSet("platform") && !DisplayAvailable()) {
            NoDisplay("neither DISPLAY nor WAYLAND_DISPLAY is set");
            return kAppExitNoDisplay;
        }
    }

    const QtMessageHandler previous = qInstallMessageHandler(OnQtMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    QApplication::setApplicationName(name);
    QApplication::setApplicationVersion(QString::fromUtf8(kFileVersion));
    QApplication::setOrganizationName(QString::fromUtf8(kCompanyName));

    // The session outlives the dialog: the library's threads may still report while the dialog
    // goes away, and the updater waits for them when it goes.
    UpdaterSession session(edition);
    UpdaterDialog dialog(session.updater, session.model);
    dialog.exec();
    return ClosedExitStatus(session.model.State().phase);
}

}  // namespace kve::updater
