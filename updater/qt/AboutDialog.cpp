#include "AboutDialog.h"

#include <QLabel>

#include "core/UpdaterTexts.h"

namespace kve::updater {

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent), layout(*this, DialogTemplate::AboutBox()) {
    // The version line of the template is a placeholder; the box shows the package version.
    layout.ControlAs<QLabel>(kAboutVersionId)->setText(QString::fromUtf8(texts::kAboutVersion));
}

QString AboutDialog::VersionText() const { return layout.ControlAs<QLabel>(kAboutVersionId)->text(); }

QString AboutDialog::TitleText() const { return layout.ControlAs<QLabel>(kAboutTitleId)->text(); }

}  // namespace kve::updater
