// The Qt dialog: each state as the user sees it (and as a PNG in the build tree), the layout from
// the dialog resource, the buttons, the about box and the message box, changes from the library's
// threads, and an update whose firmware write runs while the window stays live.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>

#include "UpdaterBench.h"
#include "core/UpdaterTexts.h"
#include "qt/AboutDialog.h"
#include "qt/ProductIcons.h"
#include "qt/UpdaterDialog.h"
#include "platform/sim/Scenario.h"
#include "platform/sim/devices/EngineController.h"

namespace kvetest {
namespace {

using namespace kve::updater;
namespace t = kve::updater::texts;

// A version word with system version 0x44 in the high byte, which the dialog shows as 44.0.0.
constexpr uint16_t kOldSystem = 0x4412;

// Processes the UI thread's events until the condition holds (real time).
bool PumpUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    // Measured on the steady clock, not the bench's virtual time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Each round processes events for at most 5 ms, then sleeps 1 ms so the loop does not
        // spin.
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void SaveScreen(QWidget& widget, const QString& name) {
    // Creates the screens directory first. A failed save counts as a test failure tagged with the
    // screen's name.
    QDir().mkpath(QStringLiteral(KVE_UPDATER_SCREENS_DIR));
    EXPECT_TRUE(widget.grab().save(QStringLiteral(KVE_UPDATER_SCREENS_DIR "/") + name + ".png"))
        << name.toStdString();
}

// While it lives, runs `inspect` on the next modal window that opens, then closes that window.
class NextModal {
public:
    explicit NextModal(std::function<void(QWidget&)> inspect_) : inspect(std::move(inspect_)) {
        // Polls every 5 ms, so the check runs inside the event loop of a modal window opened by a
        // blocking click.
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr) return;
            // Stops before inspecting, so only the first modal window that opens is handled.
            timer.stop();
            this->inspect(*modal);
            // Closing the window ends its modal loop, so the click that opened it returns.
            modal->close();
        });
        timer.start(5);
    }

private:
    std::function<void(QWidget&)> inspect;
    QTimer timer;
};

class UpdaterDialogTest : public UpdaterBenchTest {
protected:
    void TearDown() override {
        // The dialog goes first because it holds a reference to the updater, which the base
        // tear-down resets.
        dialog.reset();
        UpdaterBenchTest::TearDown();
    }

    void Open(const Edition& edition = Edition::TavrinSystemUpdate()) {
        updater.emplace(edition, model, clock, library);
        dialog = std::make_unique<UpdaterDialog>(*updater, model);
        dialog->show();
    }
    // What the view shows now.
    ShownState ViewShows() const {
        return {dialog->Status()->text().toStdString(), dialog->Activity()->text().toStdString(),
                dialog->ActionButton()->text().toStdString(), dialog->ActionButton()->isEnabled(),
                dialog->Progress()->value()};
    }
    // The view has caught up with the model, the button's enabled state included (a click on a
    // button the view has not enabled yet does nothing), and the model's state satisfies the
    // condition.
    bool Shows(const std::function<bool(const DialogState&)>& condition) {
        const bool shown = PumpUntil([&] {
            const DialogState state = model.State();
            // Comparing the whole ShownState also covers the button's enabled flag, so a later
            // click reaches an enabled button.
            return condition(state) && ViewShows() == ShownOf(state);
        });
        if (!shown) {
            const DialogState state = model.State();
            // On a timeout, the failure shows the model's phase and both sides, so the differing
            // field is visible.
            ADD_FAILURE() << "the model (phase " << static_cast<int>(state.phase) << "): " << ShownOf(state)
                          << "; the view: " << ViewShows();
        }
        return shown;
    }

    std::unique_ptr<UpdaterDialog> dialog;
};

TEST_F(UpdaterDialogTest, EachStateAsTheUserSeesIt) {
    Open();
    // Waits for the bench to report at least one attached loop before driving any state.
    ASSERT_TRUE(PumpUntil([] { return Bench::Instance().AttachedLoops() > 0; }));
    struct ViewCase {
        const char* name;
        std::function<void()> drive;
        std::string status;
        const char* activity;
        const char* button;
        bool enabled;
        int progress;
    };
    const std::string versionsOld =
        "Tavrin controller connected.\n\nController System Version: 44.0.0\n"
        "Bluetooth Radio System Version: 0.100.133504B";
    const std::string versionsCurrent =
        "Tavrin controller connected.\n\nController System Version: 45.0.0\n"
        "Bluetooth Radio System Version: 0.100.133504B";
    // The first 20 characters, "An error occurred:" and two newlines, are the prefix ShowError
    // adds. The row passes only the rest, via substr(20).
    const std::string error =
        "An error occurred:\n\nThe update failed.  Restart the update to try again.  Error Code : "
        "badf11e";
    // The rows run in order on one dialog, each changing the state the previous row left.
    const ViewCase cases[] = {
        {"waiting", [] {}, t::kWaiting, "", "Start Update", false, 0},
        {"versions", [&] { updater->ShowVersions(kOldSystem, "BT 20140107"); }, versionsOld, "",
         "Start Update", true, 0},
        {"installing",
         [&] {
             model.ShowInstalling();
             model.SetActivity(t::kUpdatingSystem);
             model.SetProgress(40);
         },
         t::kInstalling, t::kUpdatingSystem, "Start Update", false, 40},
        {"complete",
         [&] {
             model.SetProgress(0);
             model.SetActivity("");
             model.ShowComplete();
         },
         t::kComplete, "", "Close", true, 0},
        {"error", [&] { model.ShowError(error.substr(20)); }, error, "", "Close", true, 0},
        {"up-to-date", [&] { updater->ShowVersions(0x4500, "BT 20140107"); }, versionsCurrent,
         "No update necessary.", "Close", true, 0},
    };
    for (const ViewCase& c : cases) {
        c.drive();
        // The condition is always true: this waits only until the view matches the model.
        ASSERT_TRUE(Shows([](const DialogState&) { return true; })) << c.name;
        EXPECT_EQ(dialog->Status()->text().toStdString(), c.status) << c.name;
        EXPECT_EQ(dialog->Activity()->text().toStdString(), c.activity) << c.name;
        EXPECT_EQ(dialog->ActionButton()->text().toStdString(), c.button) << c.name;
        EXPECT_EQ(dialog->ActionButton()->isEnabled(), c.enabled) << c.name;
        EXPECT_EQ(dialog->Progress()->value(), c.progress) << c.name;
        EXPECT_EQ(dialog->Title()->text(), "Tavrin System Update");
        EXPECT_EQ(dialog->windowTitle(), "Korvane");
        SaveScreen(*dialog, QString("TavrinSystemUpdate-") + c.name);
    }
}

TEST_F(UpdaterDialogTest, LaidOutFromTheDialogResource) {
    Open();
    const DialogTemplate& resource = Edition::TavrinSystemUpdate().dialog;
    const DialogBaseUnits& units = dialog->Layout().Units();
    EXPECT_GT(units.X(), 0);
    EXPECT_GT(units.Y(), 0);
    for (const ControlTemplate& control : resource.controls) {
        QWidget* widget = dialog->Layout().Control(control.id);
        ASSERT_NE(widget, nullptr) << control.id;
        EXPECT_EQ(widget->geometry(), dialog->Layout().Place(control)) << control.id;
        EXPECT_EQ(widget->geometry().x(), units.ToPixelsX(control.x)) << control.id;
        // QRect's bottom() is the last pixel row, so bottom() + 1 is the control's lower edge.
        EXPECT_EQ(widget->geometry().bottom() + 1, units.ToPixelsY(control.y + control.height));
    }
    // A fixed size for the modal frame.
    EXPECT_EQ(dialog->size(), QSize(units.ToPixelsX(275), units.ToPixelsY(159)));
    // Equal minimum and maximum sizes make the window fixed-size; the earlier build's test expects
    // them to differ.
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
    // The title in its bold 12-point font; the progress bar from 0 to 100.
    EXPECT_TRUE(dialog->Title()->font().bold());
    EXPECT_EQ(dialog->Title()->font().pixelSize(),
              DialogBaseUnits::TitleFontPixels(dialog->logicalDpiY()));
    EXPECT_EQ(dialog->Progress()->minimum(), 0);
    EXPECT_EQ(dialog->Progress()->maximum(), 100);
    EXPECT_TRUE(dialog->ActionButton()->isDefault());
    EXPECT_FALSE(dialog->windowIcon().isNull());
}

TEST_F(UpdaterDialogTest, EarlierBuildsDialogIsResizableWithItsProgressBarLower) {
    Open(Edition::Padflash());
    const DialogBaseUnits& units = dialog->Layout().Units();
    EXPECT_EQ(dialog->size(), QSize(units.ToPixelsX(275), units.ToPixelsY(160)));
    EXPECT_NE(dialog->minimumSize(), dialog->maximumSize());
    EXPECT_EQ(dialog->Progress()->y(), units.ToPixelsY(143));
    ASSERT_TRUE(Shows([](const DialogState& s) { return s.phase == DialogPhase::Waiting; }));
    EXPECT_EQ(dialog->Status()->text().toStdString(), t::kWaiting);
    SaveScreen(*dialog, "padflash-waiting");
}

TEST_F(UpdaterDialogTest, NeitherTheOkCommandNorEnterOnADisabledButtonCloses) {
    Open();
    ASSERT_TRUE(Shows([](const DialogState& s) { return s.phase == DialogPhase::Waiting; }));
    // The OK command is ignored while waiting, and so is Enter, which would press the disabled
    // default button.
    dialog->accept();
    EXPECT_TRUE(dialog->isVisible());
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(dialog.get(), &enter);
    EXPECT_TRUE(dialog->isVisible());

    // In the role "Close" the action button ends the dialog with 0.
    model.ShowComplete();
    ASSERT_TRUE(Shows([](const DialogState& s) { return s.phase == DialogPhase::Complete; }));
    // In the Complete state the OK command is still ignored; only the action button closes.
    dialog->accept();
    EXPECT_TRUE(dialog->isVisible());
    // The result is set to 42 first, so reading 0 afterwards shows the click itself set it.
    dialog->setResult(42);
    dialog->ActionButton()->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), 0);
}

TEST_F(UpdaterDialogTest, AboutBoxShowsThePackageVersion) {
    Open();
    QString caption, title, version;
    NextModal inspection([&](QWidget& modal) {
        auto* about = qobject_cast<AboutDialog*>(&modal);
        ASSERT_NE(about, nullptr);
        caption = about->windowTitle();
        title = about->TitleText();
        version = about->VersionText();
        SaveScreen(modal, "TavrinSystemUpdate-about");
    });
    // The click blocks in the about box's modal loop; the values are captured inside the
    // inspection before NextModal closes it.
    dialog->AboutButton()->click();  // modal until the inspection closes it
    EXPECT_EQ(caption, "Korvane");
    EXPECT_EQ(title, "Tavrin System Update");
    EXPECT_EQ(version, "Package Version : v0.45.20140107");
}

TEST_F(UpdaterDialogTest, StartUpdateWithoutControllerShowsTheMessageBox) {
    Open();
    // Enables the action button while no controller is plugged, so the click hits the
    // missing-device path.
    updater->ShowVersions(kOldSystem, "BT 20140107");
    ASSERT_TRUE(Shows([](const DialogState& s) { return s.buttonEnabled; }));
    const uint64_t before = model.State().revision;
    QString text, caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    NextModal inspection([&](QWidget& modal) {
        auto* box = qobject_cast<QMessageBox*>(&modal);
        ASSERT_NE(box, nullptr);
        text = box->text();
        caption = box->windowTitle();
        icon = box->icon();
    });
    dialog->ActionButton()->click();
    EXPECT_EQ(text, "Make sure device is connected and you picked a firmware file");
    EXPECT_EQ(caption, "Error");
    EXPECT_EQ(icon, QMessageBox::Critical);
    // The revision is unchanged, so the failed start changed nothing in the model.
    EXPECT_EQ(model.State().revision, before);
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(UpdaterDialogTest, ChangesFromOtherThreadsReachTheViewOnItsThread) {
    Open();
    ASSERT_TRUE(Shows([](const DialogState& s) { return s.phase == DialogPhase::Waiting; }));
    std::thread libraryThread([&] { model.SetActivity("from the library's thread"); });
    libraryThread.join();
    // Queued: nothing of the view changed on the other thread.
    EXPECT_EQ(dialog->Activity()->text(), "");
    ASSERT_TRUE(PumpUntil([&] { return dialog->Activity()->text() == "from the library's thread"; }));
}

TEST_F(UpdaterDialogTest, FirmwareWriteRunsWhileTheWindowStaysLive) {
    // Plugged before Open, so the dialog finds the controller and reaches VersionsShown.
    PlugController(kOldSystem, "BT 20140107");
    // The stand-in write waits, after each percentage, until the view has shown it: it can only
    // finish if the UI thread keeps running during the write.
    std::mutex lock;
    std::condition_variable shown;
    int shownProgress = 0;
    bool go = false;  // the test has looked at the dialog while the write runs
    std::thread::id writer;
    library.SetEngineWrite([&](uint32_t, uint8_t*, uint32_t) -> uint32_t {
        writer = std::this_thread::get_id();
        library.Emit(DEVICELIB_FWSTATUS_STARTED, 0);
        {
            std::unique_lock<std::mutex> hold(lock);
            // Holds the write until the test has checked the installing state. A 5-second timeout
            // returns a non-zero status, so the test fails instead of hanging.
            if (!shown.wait_for(hold, std::chrono::seconds(5), [&] { return go; })) return 0xF1A5FA11;
        }
        // Ten steps from 10 to 100. Each step waits until the Refreshed handler has seen at least
        // that value, which needs the UI thread to process events during the write.
        for (int percent = 10; percent <= 100; percent += 10) {
            library.Emit(DEVICELIB_FWSTATUS_PROGRESS, static_cast<uint32_t>(percent));
            std::unique_lock<std::mutex> hold(lock);
            if (!shown.wait_for(hold, std::chrono::seconds(5), [&] { return shownProgress >= percent; }))
                return 0xF1A5FA11;
        }
        library.Emit(DEVICELIB_FWSTATUS_SUCCEEDED, 0);
        return 0;
    });
    Open();
    ASSERT_TRUE(Shows([](const DialogState& s) {
        return s.phase == DialogPhase::VersionsShown && s.buttonEnabled;
    }));
    std::vector<int> bar;
    // Runs on each view refresh: it records each new bar value once and wakes the waiting write
    // with the highest value shown so far.
    QObject::connect(dialog.get(), &UpdaterDialog::Refreshed, [&] {
        const int value = dialog->Progress()->value();
        if (bar.empty() || bar.back() != value) bar.push_back(value);
        {
            std::lock_guard<std::mutex> hold(lock);
            shownProgress = std::max(shownProgress, value);
        }
        shown.notify_all();
    });

    dialog->ActionButton()->click();
    ASSERT_TRUE(Shows([](const DialogState& s) { return s.phase == DialogPhase::Installing; }));
    // No closing in the middle of the update, by the close command or by Escape.
    EXPECT_FALSE(dialog->close());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(dialog.get(), &escape);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->ActionButton()->isEnabled());
    {
        std::lock_guard<std::mutex> hold(lock);
        // Set only after the checks above, so the write cannot finish before the installing state
        // was inspected.
        go = true;
    }
    shown.notify_all();

    ASSERT_TRUE(Shows([](const DialogState& s) { return s.phase == DialogPhase::Complete; }));
    dialog->WaitForBackgroundWork();
    // The write ran on another thread, not the UI thread.
    EXPECT_NE(writer, std::this_thread::get_id());
    // Exactly one recorded call, read or write, of the DLLIB_KVE type.
    EXPECT_EQ(library.CallsOfType(DLLIB_KVE).size(), 1u);
    // The bar starts at 0, rises in tens as the write reports progress, and drops back to 0 when
    // the update completes.
    EXPECT_EQ(bar, (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 0}));
    EXPECT_EQ(dialog->ActionButton()->text(), "Close");
    dialog->ActionButton()->click();
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(UpdaterDialogTest, UpdatesTheBenchControllerThroughTheLibrary) {
    // Everything below runs in a temporary working directory, which holds the image file and is
    // removed at the end of the test.
    ScratchDirectory scratch;
    const std::vector<uint8_t> image = WriteControllerImage();
    // The default configuration, whose image size WriteControllerImage matched.
    auto controller = kve::sim::EngineController::Create(kve::sim::DefaultControllerConfig());
    bench.Plug(controller);
    Open();
    ASSERT_TRUE(Shows([](const DialogState& s) {
        return s.phase == DialogPhase::VersionsShown && s.buttonEnabled;
    }));
    dialog->ActionButton()->click();
    ASSERT_TRUE(Shows([](const DialogState& s) { return s.phase == DialogPhase::Complete; }));
    dialog->WaitForBackgroundWork();
    // The view shows the latest state whenever it gets to it; the steps of the bar are seen
    // by the test above.
    const auto config = kve::sim::DefaultControllerConfig();
    // The controller's memory from the start address holds exactly the bytes of the written image.
    EXPECT_EQ(controller->Memory(config.startAddress, config.imageSize), image);
    EXPECT_EQ(dialog->Progress()->value(), 0);
    EXPECT_EQ(dialog->Status()->text().toStdString(), t::kComplete);

    // After the power cycle, the dialog reads the new versions and shows that no update is needed.
    controller->PowerCycle();
    ASSERT_TRUE(Shows([](const DialogState& s) { return s.phase == DialogPhase::UpToDate; }));
    EXPECT_EQ(dialog->Activity()->text(), "No update necessary.");
    EXPECT_EQ(dialog->ActionButton()->text(), "Close");
}

TEST_F(UpdaterDialogTest, MinimisedTheDialogPaintsItsIconCentred) {
    QImage image(100, 80, QImage::Format_ARGB32);
    image.fill(Qt::white);
    const QIcon icon = DialogIcon();
    {
        QPainter painter(&image);
        PaintIconCentred(painter, image.rect(), icon);
    }
    const QImage alone = icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    // The 32-pixel icon sits at (34, 24); everything outside it stays white.
    EXPECT_EQ(image.pixel(34 + 16, 24 + 16) != qRgb(255, 255, 255),
              qAlpha(alone.pixel(16, 16)) != 0);
    // Just left of the icon, at x 33, and just past its lower-right corner, at 34 + 32 = 66 and 24
    // + 32 = 56.
    EXPECT_EQ(image.pixel(33, 24), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(66, 56), qRgb(255, 255, 255));

    Open();
    ASSERT_TRUE(Shows([](const DialogState& s) { return s.phase == DialogPhase::Waiting; }));
    const QImage normal = dialog->grab().toImage();
    dialog->showMinimized();
    ASSERT_TRUE(PumpUntil([&] { return dialog->isMinimized(); }));
    const QImage minimised = dialog->grab().toImage();
    SaveScreen(*dialog, "TavrinSystemUpdate-minimised");
    const QPoint centre = dialog->rect().center();
    // The minimised window paints its centre differently from the normal one.
    EXPECT_NE(minimised.pixel(centre), normal.pixel(centre));
}

}  // namespace
}  // namespace kvetest
