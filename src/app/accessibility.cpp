#include "accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QWidget>

#include "panels.h"

namespace {

QAccessibleInterface* toolBarParts(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    if (className == QLatin1String("EtchedToolBar"))
        return new QAccessibleWidget(widget, QAccessible::ToolBar);
    // The separators are plain widgets that the strip draws as etched lines.
    if (className == QLatin1String("QWidget") &&
        qobject_cast<EtchedToolBar*>(widget->parentWidget()) &&
        widget->objectName().contains(QLatin1String("Sep")))
        return new QAccessibleWidget(widget, QAccessible::Separator);
    return nullptr;
}

// "曲番号(&N):" is read as the screen shows it: "曲番号(N):".
QString withoutMnemonic(QString text) {
    for (int i = 0; i < text.size(); ++i)
        if (text[i] == QLatin1Char('&')) text.remove(i, 1);  // "&&" keeps one "&"
    return text;
}

}  // namespace

void describeForScreenReaders(QWidget* window) {
    static const bool installed = [] {
        QAccessible::installFactory(toolBarParts);
        return true;
    }();
    (void)installed;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        QWidget* named = label->buddy();
        if (named && named->accessibleName().isEmpty())
            named->setAccessibleName(withoutMnemonic(label->text()));
    }
}
