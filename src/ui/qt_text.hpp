// Texts between the tool's UTF-8 strings and Qt's.
#pragma once

#include <QString>
#include <filesystem>
#include <string>
#include <string_view>

namespace tovik::ui {

inline QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string utf8_of(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// A path as the windows show it: bytes that are not valid UTF-8 become the
// replacement character.
QString path_text(const std::filesystem::path& path);

}  // namespace tovik::ui
