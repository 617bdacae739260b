#pragma once

#include <QProxyStyle>

// Menu items draw their picture at the left: a checked item shows it pressed in a sunken frame
// instead of a check mark, a highlighted one in a raised frame. Disabled items can be
// highlighted too, so that their hints reach the status bar.
class MenuStyle : public QProxyStyle {
    Q_OBJECT
public:
    MenuStyle() = default;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
};
