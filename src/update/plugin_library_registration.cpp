/*
 * Guards and fills the shared `libary` folder for a design plugin in two separate steps.
 * refuse_hook_library_replacement only looks at the exports, the lock records and the folder;
 * register_plugin_libraries does the copying and does not repeat that check, so the refusal has to
 * come first. Neither keeps state between calls.
 */
#include "update/plugin_library_registration.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "files/file_copy.hpp"

namespace tovik {

namespace {

namespace fs = std::filesystem;

// Kept in lower case because it is compared with case-folded names.
constexpr std::string_view hook_library_file = "plugin_lib.dll";

// The link itself is looked at, not its target, so a dangling link still counts as present.
bool path_present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec)) && !ec;
}

}  // namespace

bool is_plugin_library_file(std::string_view file) {
    if (file.empty()) return false;
    const std::string lower = to_lower_ascii(file);
    for (const std::string_view suffix : {".dll", ".so", ".alib", ".dylib"})
        if (lower.ends_with(suffix)) return true;
    return false;
}

Result<void> refuse_hook_library_replacement(std::string_view plugin, const ExportsMap& exports,
                                             const std::vector<PackageLock>& records,
                                             const std::string& library_folder) {
    const auto is_hook = [](std::string_view file) { return fold_case_simple(file) == hook_library_file; };
    const bool owns_hook = std::any_of(records.begin(), records.end(), [&](const PackageLock& record) {
        // A loader entry has its file in second place; the size test keeps entry[1] in range for
        // shorter ones.
        return record.name == plugin && record.type == "design_plugins" &&
               std::any_of(record.loader.begin(), record.loader.end(),
                           [&](const auto& entry) { return entry.size() >= 2 && is_hook(entry[1]); });
    });
    for (const auto& [key, entry] : exports) {
        // The owner may replace the library, and another plugin may bring it while the name is not
        // taken.
        if (!is_hook(entry.file) || owns_hook || !path_present(fs::path(library_folder) / entry.file)) continue;
        return fail(format_text("插件 {} 不是 libary/{} 的所属包，不能覆盖它，已拒绝安装", plugin, entry.file));
    }
    return {};
}

Result<void> register_plugin_libraries(const ExportsMap& exports, const std::string& package_folder,
                                       const std::string& library_folder) {
    for (const auto& [key, entry] : exports) {
        if (!is_plugin_library_file(entry.file)) continue;
        const fs::path source = format_text("{}/{}", package_folder, entry.file);
        const std::string destination = format_text("{}/{}", library_folder, entry.file);
        std::error_code ec;
        if (!fs::exists(fs::status(source, ec)) || ec) continue;
        // A failure here ends the loop; libraries copied before it stay in the folder.
        if (auto copied = copy_file_replacing(source, destination); !copied)
            return fail(std::move(copied.error()).context(format_text("复制库文件失败: {} -> {}", source, destination)));
        print_line(format_text("  插件注册到 libary: {}", destination));
    }
    return {};
}

}  // namespace tovik
