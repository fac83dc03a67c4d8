/*
 * Loads Qt's catalogue for a locale and hands it over only once the application has accepted it.
 */
#include "ui/qt_translations.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace tovik::ui {

std::unique_ptr<QTranslator> install_qt_translations(const QLocale& locale) {
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(locale, QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        return nullptr;
    }
    // The application keeps a plain pointer, so the caller's unique_ptr decides how long the texts
    // last.
    if (!QCoreApplication::installTranslator(translator.get())) return nullptr;
    return translator;
}

}  // namespace tovik::ui
