/*
 * Finds out whether a folder is already listed in the user's Path and appends it when it is not.
 * The decision is pure text work on the value that was read; the environment record is opened
 * first and written only when the text changed. The normal form serves comparison alone and does
 * not reach the stored value.
 */
#include "install/user_path.hpp"

#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "files/path_display.hpp"
#include "platform/user_environment.hpp"

namespace tovik {

namespace {

std::string_view strip_leading(std::string_view text, char ch) {
    while (!text.empty() && text.front() == ch) text.remove_prefix(1);
    return text;
}

std::string_view strip_trailing(std::string_view text, std::string_view chars) {
    while (!text.empty() && chars.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string normalize_path_entry(std::string_view entry) {
    const auto trimmed = trim_unicode(entry);
    // The order matters: quotes come off before slashes, so "C:\Tools\" in quotes becomes
    // C:\Tools\, then C:\Tools, and last c:\tools. Slashes first would stop at the closing quote.
    auto text = strip_trailing(strip_leading(trimmed, '"'), "\"");
    text = strip_trailing(text, "\\/");
    return to_lower_ascii(text);
}

std::optional<std::string> add_dir_to_path_value(std::string_view value, const std::filesystem::path& dir) {
    const auto dir_text = display_path(dir);
    const auto key = normalize_path_entry(dir_text);
    for (std::size_t start = 0;;) {
        const auto end = value.find(';', start);
        // For the last entry `end` is npos, and `substr` cuts the oversized length down to the
        // rest of the value.
        if (normalize_path_entry(value.substr(start, end - start)) == key) return std::nullopt;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // With C:\B to add, "C:\A;;" becomes "C:\A;C:\B", and ";;" leaves nothing, so C:\B stands
    // alone.
    const auto base = strip_trailing(value, ";");
    if (is_blank(base)) return dir_text;
    return format_text("{};{}", base, dir_text);
}

Result<bool> register_user_path(const std::filesystem::path& dir) {
    const auto environment = platform::user_environment();
    if (const int status = environment->open(); status != 0)
        return fail(format_text("打开注册表 HKCU\\Environment 失败（错误码 {}）", status));

    auto current = environment->read_path();
    if (!current) return fail(std::move(current.error()).context("读取用户 PATH 失败，未做修改"));
    // A missing value is treated as an empty one, unlike a failed read, which has already returned
    // above.
    const auto updated = add_dir_to_path_value(current->value_or(""), dir);
    if (!updated) return false;

    if (const int status = environment->write_path(*updated); status != 0)
        return fail(format_text("写入用户 PATH 失败（错误码 {}）", status));
    // Sent only after a successful write, since an unchanged or unwritten value gives other
    // programs nothing to reread.
    environment->broadcast_change();
    return true;
}

}  // namespace tovik
