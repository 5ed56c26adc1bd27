#pragma once
// The updater's pictures, drawn at run time: the product picture (a game controller) and the
// dialog's icon (the controller with an update arrow).
#include <QIcon>
#include <QPixmap>

class QPainter;
class QRect;

namespace kve::updater {

QPixmap ProductPicture(int size);
QIcon DialogIcon();

// Draws the icon centred in the rectangle at the system's icon size (32 pixels, less when the
// rectangle is smaller).
void PaintIconCentred(QPainter& painter, const QRect& area, const QIcon& icon);

}  // namespace kve::updater
