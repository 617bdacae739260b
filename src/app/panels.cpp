/*
 * Paints the window's bevels and etched lines with Qt's shade functions and the widget's own
 * palette, so they follow its colours.
 */
#include "panels.h"

#include <qdrawutil.h>

#include <QPainter>

void BevelPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect outer = rect();
    qDrawShadeRect(&painter, outer, palette(), true, 1);
    // One pixel further in, so the raised line sits directly inside the sunken one.
    qDrawShadeRect(&painter, outer.adjusted(1, 1, -1, -1), palette(), false, 1);
}

void EtchedToolBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int w = width(), h = height();
    qDrawShadeLine(&painter, 0, 0, w - 1, 0, palette(), true, 1, 0);
    qDrawShadeLine(&painter, 0, 0, 0, h - 1, palette(), true, 1, 0);
    qDrawShadeLine(&painter, w - 2, 0, w - 2, h - 1, palette(), true, 1, 0);
    for (QObject* child : children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        // Children that are not widgets, such as a layout, are skipped too. The match is
        // case-sensitive.
        if (!widget || !widget->objectName().contains("Sep")) continue;
        const QRect r = widget->geometry();
        const int x = r.center().x();
        // The line runs down the middle of the separator and stops one pixel short at both ends.
        qDrawShadeLine(&painter, x, r.top() + 1, x, r.bottom() - 1, palette(), true, 1, 0);
    }
}
