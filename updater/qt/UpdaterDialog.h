#pragma once
// The updater's main dialog: title, product picture, "?" button, the framed status text, the
// action button, the activity line and the progress bar, laid out from the dialog resource. It
// shows the dialog model and changes the view only on its own thread: the model's changes, which
// come from the library's threads too, reach it as queued calls. The library's start-up and the
// firmware write run on background threads, so the window keeps painting and the progress bar
// moves; while an update runs the dialog does not close and a second update does not start.
#include <QDialog>
#include <QIcon>

#include "core/BackgroundTasks.h"
#include "TemplateLayout.h"
#include "core/ControllerUpdater.h"
#include "core/DialogModel.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace kve::updater {

class UpdaterDialog : public QDialog {
    Q_OBJECT
public:
    UpdaterDialog(ControllerUpdater& updater, DialogModel& model, QWidget* parent = nullptr);
    ~UpdaterDialog() override;

    QLabel* Title() const;
    QLabel* Status() const;
    QLabel* Activity() const;
    QPushButton* ActionButton() const;
    QPushButton* AboutButton() const;
    QProgressBar* Progress() const;
    const TemplateLayout& Layout() const { return layout; }

    // Waits until the background work started so far has ended.
    void WaitForBackgroundWork() { tasks.Wait(); }

    // The OK command: it never closes this dialog.
    void accept() override;
    // Ends the dialog, except while an update runs.
    void done(int result) override;

signals:
    // The view shows a new state of the model.
    void Refreshed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void OnStartup();
    void OnActionButton();
    void OnAboutButton();
    void Refresh();

private:
    ControllerUpdater& updater;
    DialogModel& model;
    TemplateLayout layout;
    QIcon icon;
    BackgroundTasks tasks;
};

}  // namespace kve::updater
