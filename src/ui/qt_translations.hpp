// Qt's own texts in the windows (the buttons of the folder picker, the menus
// of its standard controls) in the language of the system's locale, from
// the translations installed with Qt.
#pragma once

#include <QLocale>
#include <memory>

class QTranslator;

namespace tovik::ui {

// Loads Qt's translations for `locale` and installs them in the running
// application; none when Qt has none for it (its texts stay English).
// Destroying the translator takes them out again.
std::unique_ptr<QTranslator> install_qt_translations(const QLocale& locale = QLocale::system());

}  // namespace tovik::ui
