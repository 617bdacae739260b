#pragma once

#include <QString>

// The application's title: the caption of the standard error box.
inline const QString kApplicationTitle = QStringLiteral("QVT Player for Windows");

// A modal warning centred on the screen, caption "警告", one OK button that Enter and Esc press.
void showWarningBox(const QString& text);

// How an error that ends a command is shown: caption = application title, stop icon, one OK.
// A message whose last character sorts after "." gets a "." appended.
void showStandardErrorBox(const QString& message);
QString standardErrorText(const QString& message);
