#pragma once

#include <QLocale>

// Qt's own texts (the file dialogs, their questions, the standard buttons) in the language of
// `locale`, as the system's own dialogs speak it; the window's own texts are written in one
// language and stay as they are. Replaces what an earlier call installed. Returns false, leaving
// Qt's English, when Qt has no translation for that language.
bool loadToolkitTranslations(const QLocale& locale = QLocale());
