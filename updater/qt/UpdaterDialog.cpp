/*
 * Shows the dialog model in the widgets that TemplateLayout built from the edition's dialog
 * template, and passes the button presses to ControllerUpdater. The model's observer only queues
 * Refresh, so the widgets change on the dialog's own thread whichever thread changed the model.
 * The library's start-up and the update's tasks run through BackgroundTasks. The destructor
 * unhooks the observer and then waits for those tasks. done and closeEvent both refuse to end the
 * dialog while the updater reports an update running.
 */
#include "UpdaterDialog.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>

#include "AboutDialog.h"
#include "ProductIcons.h"
#include "core/UpdaterTexts.h"

namespace kve::updater {

UpdaterDialog::UpdaterDialog(ControllerUpdater& updater_, DialogModel& model_, QWidget* parent)
    : QDialog(parent),
      updater(updater_),
      model(model_),
      layout(*this, updater_.GetEdition().dialog),
      icon(DialogIcon()) {
    // Model changes arrive from any thread; the view follows on its own.
    model.SetObserver([this](const DialogState&) {
        // The observer can be called on a library thread, so Refresh is queued to this object's
        // thread. Several changes can queue several calls, and each one reads the model's latest
        // state.
        QMetaObject::invokeMethod(this, &UpdaterDialog::Refresh, Qt::QueuedConnection);
    });

    // The title font: 12 points at the screen's resolution, bold, the default face.
    QFont titleFont;
    titleFont.setPixelSize(DialogBaseUnits::TitleFontPixels(logicalDpiY()));
    titleFont.setWeight(QFont::Bold);
    Title()->setFont(titleFont);

    // The product picture is square and fits its place: it is sized to the shorter side of the
    // rectangle the template gives.
    const QRect picture = Layout().Place(updater.GetEdition().dialog.Control(kProductIconId));
    layout.ControlAs<QLabel>(kProductIconId)
        ->setPixmap(ProductPicture(std::min(picture.width(), picture.height())));
    setWindowIcon(icon);

    connect(ActionButton(), &QPushButton::clicked, this, &UpdaterDialog::OnActionButton);
    connect(AboutButton(), &QPushButton::clicked, this, &UpdaterDialog::OnAboutButton);

    // The dialog is initialised before the first Refresh, so the first view already shows the
    // model's initial texts.
    updater.InitDialog();
    Refresh();
    // The library starts once the dialog is on screen.
    if (updater.GetEdition().startsAfterShow)
        QMetaObject::invokeMethod(this, &UpdaterDialog::OnStartup, Qt::QueuedConnection);
}

UpdaterDialog::~UpdaterDialog() {
    // The observer is removed first so that no new refresh is queued. Waiting then lets the
    // background work, which refers to this dialog's updater and tasks, end before the members go.
    model.SetObserver(nullptr);
    tasks.Wait();
}

QLabel* UpdaterDialog::Title() const { return layout.ControlAs<QLabel>(kTitleId); }
QLabel* UpdaterDialog::Status() const { return layout.ControlAs<QLabel>(kStatusId); }
QLabel* UpdaterDialog::Activity() const { return layout.ControlAs<QLabel>(kActivityId); }
QPushButton* UpdaterDialog::ActionButton() const {
    return layout.ControlAs<QPushButton>(kActionButtonId);
}
QPushButton* UpdaterDialog::AboutButton() const {
    return layout.ControlAs<QPushButton>(kAboutButtonId);
}
QProgressBar* UpdaterDialog::Progress() const { return layout.ControlAs<QProgressBar>(kProgressId); }

void UpdaterDialog::Refresh() {
    // Any widget change off the dialog's thread ends the program at once rather than risking a
    // change to Qt objects from another thread.
    if (QThread::currentThread() != thread()) qFatal("the updater's view changed off its thread");
    const DialogState state = model.State();
    Status()->setText(QString::fromStdString(state.status));
    Activity()->setText(QString::fromStdString(state.activity));
    ActionButton()->setText(QString::fromStdString(state.buttonText));
    ActionButton()->setEnabled(state.buttonEnabled);
    Progress()->setValue(state.progress);
    emit Refreshed();
}

void UpdaterDialog::OnStartup() {
    tasks.Run([this] { updater.Startup(); });
}

void UpdaterDialog::OnActionButton() {
    const ButtonOutcome outcome = updater.OnUpdateButton(
        [this](std::function<void()> task) { tasks.Run(std::move(task)); });
    if (outcome == ButtonOutcome::CloseDialog) {
        // This goes through the done override below, which still refuses while an update runs.
        done(0);
    } else if (outcome == ButtonOutcome::NoController) {
        QMessageBox::critical(this, QString::fromUtf8(texts::kNoControllerCaption),
                              QString::fromUtf8(texts::kNoControllerMessage));
    }
}

void UpdaterDialog::OnAboutButton() {
    AboutDialog about(this);
    about.exec();
}

// Left empty so that Enter or a default button, which lead to accept, never close the dialog.
void UpdaterDialog::accept() {}

void UpdaterDialog::done(int result) {
    if (updater.UpdateRunning()) return;
    QDialog::done(result);
}

void UpdaterDialog::closeEvent(QCloseEvent* event) {
    if (updater.UpdateRunning()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void UpdaterDialog::paintEvent(QPaintEvent* event) {
    // When minimized, only the icon is painted, centred in the window's rectangle.
    if (isMinimized()) {
        QPainter painter(this);
        PaintIconCentred(painter, rect(), icon);
        return;
    }
    QDialog::paintEvent(event);
}

}  // namespace kve::updater
