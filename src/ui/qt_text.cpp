/*
 * Turns a native path into window text by way of lossy UTF-8.
 */
#include "ui/qt_text.hpp"

#include "base/unicode_text.hpp"

namespace tovik::ui {

QString path_text(const std::filesystem::path& path) { return qtext(to_utf8_lossy(path.native())); }

}  // namespace tovik::ui
