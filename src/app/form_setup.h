#pragma once

class QIcon;
class QWidget;

// What every window of the program shares: the Japanese form font ("ＭＳ Ｐゴシック", 12 px, with
// the fonts that stand in for it here) and the program icon.
void applyFormFont(QWidget& form);
QIcon programIcon();
