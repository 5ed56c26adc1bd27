/*
 * Paints the controller picture with QPainter into a unit square scaled to the requested size. The
 * icon adds an arrow on top, and icons can be centred in a given rectangle.
 */
#include "ProductIcons.h"

#include <QPainter>
#include <QPainterPath>

namespace kve::updater {

namespace {

// A game controller in a square of side 1 (scaled by the painter).
void DrawController(QPainter& p, QColor body) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0.08, 0.30, 0.84, 0.34), 0.14, 0.14);
    shape.addEllipse(QRectF(0.04, 0.38, 0.30, 0.46));  // left grip
    shape.addEllipse(QRectF(0.66, 0.38, 0.30, 0.46));  // right grip
    // Winding fill plus simplified() merges the body and grips into one outline, so the pen draws
    // no seams where they overlap.
    shape.setFillRule(Qt::WindingFill);
    // Pen widths are in unit-square terms too: 0.025 at 32 pixels is 0.8 pixel.
    p.setPen(QPen(body.darker(170), 0.025));
    p.setBrush(body);
    p.drawPath(shape.simplified());

    // Direction pad.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 40, 48));
    // Two crossing bars centred on (0.25, 0.455) form the pad.
    p.drawRect(QRectF(0.17, 0.43, 0.16, 0.05));
    p.drawRect(QRectF(0.225, 0.375, 0.05, 0.16));
    // Four buttons.
    const QColor buttons[] = {QColor(230, 70, 60), QColor(70, 170, 80), QColor(60, 110, 220),
                              QColor(235, 190, 50)};
    // Top, left, right and bottom of a diamond around (0.76, 0.46).
    const QPointF centres[] = {{0.76, 0.40}, {0.70, 0.46}, {0.82, 0.46}, {0.76, 0.52}};
    for (int i = 0; i < 4; ++i) {
        p.setBrush(buttons[i]);
        p.drawEllipse(centres[i], 0.032, 0.032);
    }
}

void DrawUpdateArrow(QPainter& p) {
    QPainterPath arrow;
    arrow.moveTo(0.50, 0.00);
    arrow.lineTo(0.70, 0.20);
    arrow.lineTo(0.57, 0.20);
    arrow.lineTo(0.57, 0.34);
    arrow.lineTo(0.43, 0.34);
    arrow.lineTo(0.43, 0.20);
    arrow.lineTo(0.30, 0.20);
    arrow.closeSubpath();
    p.setPen(QPen(QColor(20, 90, 20), 0.02));
    p.setBrush(QColor(60, 190, 70));
    p.drawPath(arrow);
}

QPixmap Draw(int size, bool withArrow) {
    QPixmap pixmap(size, size);
    // The pixmap is filled with transparency first, so everything outside the drawn shapes stays
    // see-through.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size, size);
    DrawController(p, QColor(70, 74, 86));
    if (withArrow) DrawUpdateArrow(p);
    return pixmap;
}

}  // namespace

QPixmap ProductPicture(int size) { return Draw(size, false); }

QIcon DialogIcon() {
    QIcon icon;
    // Several sizes let QIcon pick the closest pixmap for each use.
    for (int size : {16, 24, 32, 48, 64}) icon.addPixmap(Draw(size, true));
    return icon;
}

void PaintIconCentred(QPainter& painter, const QRect& area, const QIcon& icon) {
    const int side = std::min({32, area.width(), area.height()});
    // The +1 puts an odd leftover pixel on the left or top: an area 41 wide with a side of 32
    // starts 5 pixels in.
    const QRect target(area.x() + (area.width() - side + 1) / 2,
                       area.y() + (area.height() - side + 1) / 2, side, side);
    icon.paint(&painter, target);
}

}  // namespace kve::updater
