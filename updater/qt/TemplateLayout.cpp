/*
 * Turns a DialogTemplate into Qt widgets on a dialog. The base units are measured from the
 * template's font, each control is created, placed in pixels and stored by identifier, and the
 * dialog is sized from the template's width and height.
 */
#include "TemplateLayout.h"

#include <QDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace kve::updater {

TemplateLayout::TemplateLayout(QDialog& dialog, const DialogTemplate& t)
    : units(MeasureUnits(QFont(QString::fromStdString(t.fontFace), t.pointSize), dialog)) {
    // Uses the same font that was measured, so text fits the geometry worked out in units.
    dialog.setFont(QFont(QString::fromStdString(t.fontFace), t.pointSize));
    dialog.setWindowTitle(QString::fromStdString(t.caption));
    for (const ControlTemplate& control : t.controls) {
        QWidget* widget = Create(dialog, control);
        widget->setGeometry(Place(control));
        // The widgets are children of the dialog, which deletes them; a repeated identifier
        // overwrites the earlier entry.
        controls[control.id] = widget;
    }
    // For example, a width of 275 with a horizontal base of 6 gives 1650 / 4 = 412.5, rounded to
    // 413 pixels.
    const QSize client(units.ToPixelsX(t.width), units.ToPixelsY(t.height));
    if (t.sizingBorder) {
        dialog.resize(client);
    } else {
        // Without a sizing border the size is fixed, as for a modal frame.
        dialog.setFixedSize(client);
    }
}

DialogBaseUnits TemplateLayout::MeasureUnits(const QFont& font, const QWidget& widget) {
    const QFontMetrics metrics(font, &widget);
    const int alphabet =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return DialogBaseUnits::FromFont(alphabet, metrics.height());
}

QRect TemplateLayout::Place(const ControlTemplate& c) const {
    const PixelRect r = units.ToPixels(c.x, c.y, c.width, c.height);
    return QRect(r.x, r.y, r.width, r.height);
}

QWidget* TemplateLayout::Control(int id) const {
    const auto it = controls.find(id);
    // Returns nullptr for an unknown identifier.
    return it == controls.end() ? nullptr : it->second.data();
}

QWidget* TemplateLayout::Create(QDialog& dialog, const ControlTemplate& c) const {
    const QString text = QString::fromStdString(c.text);
    switch (c.kind) {
        case ControlKind::StaticText: {
            auto* label = new QLabel(text, &dialog);
            // Plain text, so status strings are never read as rich-text markup.
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            return label;
        }
        case ControlKind::Icon:
            return new QLabel(&dialog);
        case ControlKind::PushButton:
        case ControlKind::DefaultPushButton: {
            auto* button = new QPushButton(text, &dialog);
            button->setDefault(c.kind == ControlKind::DefaultPushButton);
            return button;
        }
        case ControlKind::BlackFrame: {
            auto* frame = new QFrame(&dialog);
            // A plain one-pixel box drawn in the palette's WindowText colour, which is set to
            // black below.
            frame->setFrameStyle(QFrame::Box | QFrame::Plain);
            frame->setLineWidth(1);
            QPalette palette = frame->palette();
            palette.setColor(QPalette::WindowText, Qt::black);
            frame->setPalette(palette);
            return frame;
        }
        case ControlKind::ProgressBar: {
            auto* bar = new QProgressBar(&dialog);
            // The 0 to 100 range matches the positions that SetProgress clamps to.
            bar->setRange(0, 100);
            bar->setValue(0);
            bar->setTextVisible(false);
            return bar;
        }
    }
    return nullptr;
}

}  // namespace kve::updater
