/*
 * Installs Qt's own "qtbase" texts for a locale and keeps the translator in a static pointer, so
 * that a later call can remove it first, even when the new load then fails.
 */
#include "translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

bool loadToolkitTranslations(const QLocale& locale) {
    static QPointer<QTranslator> installed;
    // Null on the first call, and again once the application has deleted its child translator.
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}
