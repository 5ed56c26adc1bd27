#pragma once
// Builds a dialog's controls from its template: the dialog font, the controls of each kind, their
// places in pixels from the dialog units, and the dialog's size.
#include <QPointer>
#include <QWidget>
#include <map>

#include "core/DialogBaseUnits.h"
#include "core/DialogTemplate.h"

class QDialog;

namespace kve::updater {

class TemplateLayout {
public:
    TemplateLayout(QDialog& dialog, const DialogTemplate& dialogTemplate);

    QWidget* Control(int id) const;
    template <typename T>
    T* ControlAs(int id) const {
        return qobject_cast<T*>(Control(id));
    }
    const DialogBaseUnits& Units() const { return units; }
    // The control's place in pixels, from its dialog units.
    QRect Place(const ControlTemplate& control) const;

private:
    static DialogBaseUnits MeasureUnits(const QFont& font, const QWidget& widget);
    QWidget* Create(QDialog& dialog, const ControlTemplate& control) const;

    DialogBaseUnits units;
    std::map<int, QPointer<QWidget>> controls;
};

}  // namespace kve::updater
