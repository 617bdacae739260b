/*
 * Builds the two modal message boxes, which differ in icon, caption and text treatment and share
 * one routine that centres and runs them. The calls return once the user has closed the box.
 */
#include "message_boxes.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

namespace {

void execCentred(QMessageBox& box) {
    box.setWindowModality(Qt::ApplicationModal);
    // The box must have its final size before its frame is measured, or it would be centred by the
    // wrong size. Without a screen it stays where the toolkit puts it.
    box.adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = box.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        box.move(frame.topLeft());
    }
    box.exec();
}

}  // namespace

void showWarningBox(const QString& text) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("警告"), text, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("WarningBox"));
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    execCentred(box);
}

QString standardErrorText(const QString& message) {
    // Compares character codes: "Error 5" becomes "Error 5.", while "Done." and "Failed!" stay as
    // they are, since "!" sorts before ".". The empty test must come first, as back() needs a
    // character.
    if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + QLatin1Char('.');
    return message;
}

void showStandardErrorBox(const QString& message) {
    QMessageBox box(QMessageBox::Critical, kApplicationTitle, standardErrorText(message),
                    QMessageBox::Ok);
    box.setObjectName(QStringLiteral("StandardErrorBox"));
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    execCentred(box);
}
