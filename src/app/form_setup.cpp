#include "form_setup.h"

#include <QFont>
#include <QIcon>
#include <QWidget>

void applyFormFont(QWidget& form) {
    QFont font;
    // The family alone resolves to a Latin font: the stand-ins must be named.
    font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"),
                      QStringLiteral("Noto Sans CJK JP")});
    font.setPixelSize(12);
    form.setFont(font);
}

QIcon programIcon() {
    QIcon icon;
    icon.addFile(QStringLiteral(":/images/qvtplayer-16.png"));
    icon.addFile(QStringLiteral(":/images/qvtplayer-32.png"));
    return icon;
}
