/*
 * Rebuilds an export target component by component as a relative path, then puts the original text
 * to the manifest's path validator, of which only the verdict counts.
 */
#include "fetch/export_target.hpp"

#include "manifest/path_validation.hpp"
#include "base/text_format.hpp"

namespace tovik {

namespace {
bool is_separator(char c) { return c == '/' || c == '\\'; }
}  // namespace

Result<std::filesystem::path> sanitize_export_target_path(std::string_view target) {
    auto refused = [&] { return fail(format_text("不支持的导出目标路径（禁止绝对路径、盘符与 ..）: {}", target)); };
    if (!target.empty() && is_separator(target.front())) return refused();

    std::filesystem::path relative;
    std::size_t start = 0;
    // The bound includes the end of the text: an empty target still gets one pass, and "a/" ends
    // with an empty component at start 2, which is dropped, giving "a".
    while (start <= target.size()) {
        std::size_t end = start;
        while (end < target.size() && !is_separator(target[end])) ++end;
        const auto component = target.substr(start, end - start);
        if (component == "..") return refused();
        if (!component.empty() && component != ".") relative /= std::string(component);
        start = end + 1;
    }
    if (relative.empty()) return fail("导出目标文件名为空");
    // Drives, control characters and malformed text: the model's one gate for outside paths.
    if (!normalize_relative_path(target)) return refused();
    return relative;
}

}  // namespace tovik
