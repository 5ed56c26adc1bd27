#pragma once
// The about box: the program's title and the package version.
#include <QDialog>

#include "TemplateLayout.h"

namespace kve::updater {

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
    QString VersionText() const;
    QString TitleText() const;

private:
    TemplateLayout layout;
};

}  // namespace kve::updater
