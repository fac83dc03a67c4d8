#include "manifest/path_validation.hpp"

#include <optional>

#include "base/text_format.hpp"
#include "base/unicode_text.hpp"

namespace tovik {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A colon in a component names a drive ("C:") or a data stream ("file:name")
// on the system the packages are installed on: never a plain file.
constexpr std::string_view colon_reason = "包含盘符或数据流（:）";

bool has_colon(std::string_view text) { return text.find(':') != std::string_view::npos; }

// The reason a text cannot be used at all, before its structure is looked at.
std::optional<std::string_view> unusable_text(std::string_view text) {
    if (text.empty()) return "为空";
    if (!is_valid_utf8(text)) return "不是有效的 UTF-8";
    if (contains_control_character(text)) return "包含控制字符";
    return std::nullopt;
}

std::optional<std::string_view> plain_component_problem(std::string_view text) {
    if (auto reason = unusable_text(text)) return reason;
    if (text.find_first_of("/\\") != std::string_view::npos) return "包含路径分隔符";
    if (text == "." || text == "..") return "不能是 . 或 ..";
    if (has_colon(text)) return colon_reason;
    return std::nullopt;
}

Result<void> check_plain_component(std::string_view what, std::string_view text) {
    if (auto reason = plain_component_problem(text)) {
        return fail(format_text("{}不安全（{}）: {}", what, *reason, escape_control_characters(to_utf8_lossy(text))));
    }
    return {};
}

std::unexpected<Error> unsafe_path(std::string_view path, std::string_view reason) {
    return fail(format_text("路径不安全（{}）: {}", reason, escape_control_characters(to_utf8_lossy(path))));
}

}  // namespace

Result<void> validate_package_name(std::string_view name) { return check_plain_component("包名", name); }

Result<void> validate_library_name(std::string_view name) { return check_plain_component("库名", name); }

Result<void> validate_file_name(std::string_view name) { return check_plain_component("文件名", name); }

Result<void> require_plain_export_file_name(std::string_view file) {
    if (plain_component_problem(file)) return fail(format_text("不支持的导出路径（只允许文件名）: {}", file));
    return {};
}

Result<std::string> normalize_relative_path(std::string_view path) {
    if (auto reason = unusable_text(path)) return unsafe_path(path, *reason);
    if (is_separator(path.front())) return unsafe_path(path, "不是相对路径");

    std::string normalised;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !is_separator(path[end])) ++end;
        const std::string_view component = path.substr(start, end - start);
        if (component == "..") return unsafe_path(path, "包含 .. 组件");
        // Checked on every component, not on the raw text: dropped "." and
        // empty components must not bring a drive to the front ("./C:x").
        if (has_colon(component)) return unsafe_path(path, colon_reason);
        if (!component.empty() && component != ".") {
            if (!normalised.empty()) normalised += '/';
            normalised.append(component);
        }
        start = end + 1;
    }
    if (normalised.empty()) return unsafe_path(path, "为空");
    return normalised;
}

Result<void> validate_app_name(std::string_view name) {
    const std::string trimmed = trim_unicode(name);
    if (trimmed.empty()) return fail("应用名不能为空");
    if (trimmed.find('/') != std::string::npos || trimmed.find('\\') != std::string::npos ||
        trimmed.find("..") != std::string::npos) {
        return fail(format_text("非法应用名: {}", trimmed));
    }
    return {};
}

}  // namespace tovik
