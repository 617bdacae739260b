/*
 * Draws menu items that carry a picture in two passes. The base style first paints a copy of the
 * item without icon or check mark, which leaves background, text and shortcut; then the picture
 * and its frame go on top in the left column. Separators and other kinds of item go to the base
 * style untouched.
 */
#include "menu_style.h"

#include <qdrawutil.h>

#include <QPainter>
#include <QStyleOptionMenuItem>

int MenuStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                         QStyleHintReturn* returnData) const {
    if (hint == SH_Menu_AllowActiveAndDisabled) return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void MenuStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element != CE_MenuItem || !item ||
        (item->menuItemType != QStyleOptionMenuItem::Normal &&
         item->menuItemType != QStyleOptionMenuItem::SubMenu)) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }

    // The copy keeps maxIconWidth and the rectangle, so the base style lays out the text from the
    // same figures as before. The original item is still needed below for its icon, state and
    // checked flag.
    QStyleOptionMenuItem plain(*item);
    plain.checkType = QStyleOptionMenuItem::NotCheckable;
    plain.checked = false;
    plain.icon = QIcon();
    QProxyStyle::drawControl(element, &plain, painter, widget);
    if (item->icon.isNull()) return;

    const bool enabled = item->state & State_Enabled;
    const bool selected = item->state & State_Selected;
    // With the item at x = 0 and maxIconWidth 16, the column is 20 wide, the cell covers x 4 to 23
    // and the picture 6 to 21, which leaves two pixels around it for the frame.
    const int column = qMax(item->maxIconWidth, 20);
    const QRect columnRect(item->rect.x() + 4, item->rect.y(), column, item->rect.height());
    QRect cell(0, 0, 20, 20);
    cell.moveCenter(columnRect.center());
    const QPixmap picture = item->icon.pixmap(
        QSize(16, 16), painter->device() ? painter->device()->devicePixelRatioF() : 1.0,
        enabled ? QIcon::Normal : QIcon::Disabled);
    QRect target(0, 0, 16, 16);
    target.moveCenter(cell.center());

    painter->save();
    if (item->checked) {
        painter->fillRect(cell.adjusted(1, 1, -1, -1), QBrush(Qt::white));
        painter->fillRect(cell.adjusted(1, 1, -1, -1),
                          QBrush(item->palette.color(QPalette::Button), Qt::Dense4Pattern));
        qDrawShadePanel(painter, cell, item->palette, true, 1);
        // One pixel right and down makes the picture look pressed in with its frame.
        target.translate(1, 1);
    } else if (selected && enabled) {
        qDrawShadePanel(painter, cell, item->palette, false, 1);
    }
    painter->drawPixmap(target, picture);
    painter->restore();
}
