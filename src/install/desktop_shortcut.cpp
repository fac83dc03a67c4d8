/*
 * Writes a desktop shortcut for an installed program in two stages. The first picks the desktop
 * folder, with the environment variable taking precedence over the platform's answer. The second
 * checks the name and the program, makes the folder if needed and hands absolute paths to the
 * platform's shortcut writer. The checks come before anything is created, so a blank name or a
 * missing program leaves the disk untouched.
 */
#include "install/desktop_shortcut.hpp"

#include <cstdlib>
#include <system_error>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/text_format.hpp"
#include "base/unicode_chars.hpp"
#include "base/unicode_text.hpp"
#include "files/path_display.hpp"
#include "install/file_presence.hpp"
#include "platform/known_folders.hpp"
#include "platform/shortcut_writer.hpp"

namespace tovik {

namespace {

std::string to_upper_unicode(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result the same on every machine; under a Turkish locale "i" would
    // become a dotted capital.
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

std::string shortcut_link_base_name(std::string_view trimmed_name) {
    std::string base;
    const auto chars = split_utf8_chars(trimmed_name);
    // Works on whole UTF-8 characters, since upper-casing a single byte would break a multi-byte
    // first character.
    for (std::size_t i = 0; i < chars.size(); ++i) base += i == 0 ? to_upper_unicode(chars[i]) : std::string(chars[i]);
    // Going byte by byte cannot hit part of a longer character, because all bytes of a multi-byte
    // UTF-8 sequence are above the ASCII range. "a/b:c" ends as "A-b-c".
    for (char& c : base) {
        if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) c = '-';
    }
    return base;
}

Result<std::filesystem::path> create_desktop_shortcut(std::string_view app_name, const std::filesystem::path& program) {
    std::filesystem::path desktop;
    if (const char* configured = std::getenv("TOVIK_DESKTOP_DIR"); configured != nullptr && *configured != '\0') {
        desktop = configured;
    } else if (auto known = platform::desktop_dir()) {
        desktop = *known;
    } else {
        return fail("无法获取桌面目录");
    }
    return make_desktop_shortcut(desktop, app_name, program);
}

Result<std::filesystem::path> make_desktop_shortcut(const std::filesystem::path& desktop, std::string_view app_name,
                                                    const std::filesystem::path& program) {
    const std::string name = trim_unicode(app_name);
    if (name.empty()) return fail("应用名为空，无法创建桌面快捷方式");
    const std::string base = shortcut_link_base_name(name);
    // A failed lookup, such as a denied folder, is reported like a missing program.
    if (auto present = file_is_present(program); !present || !*present)
        return fail(format_text("应用不存在，无法创建桌面快捷方式: {}", display_path(program)));

    std::error_code ec;
    // The shortcut is opened later from some other current directory, so a relative target would
    // not resolve.
    const std::filesystem::path target = std::filesystem::absolute(program, ec);
    if (ec) return fail(Error::from_error_code(ec).context(format_text("解析应用路径失败: {}", display_path(program))));
    std::filesystem::create_directories(desktop, ec);
    if (ec) return fail(Error::from_error_code(ec).context(format_text("创建桌面目录失败: {}", display_path(desktop))));

    const std::filesystem::path link = desktop / (base + ".lnk");
    const std::filesystem::path working_dir = target.has_parent_path() ? target.parent_path() : desktop;
    // The display name keeps the trimmed original while the file name uses the cleaned form: "a:b"
    // is shown as "a:b" in "A-b.lnk".
    return platform::write_shortcut(
        platform::ShortcutRequest{.link = link, .display_name = name, .target = target, .working_dir = working_dir});
}

}  // namespace tovik
