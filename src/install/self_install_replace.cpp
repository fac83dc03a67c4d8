#include "install/self_install_replace.hpp"

#include <system_error>

#include "base/text_format.hpp"
#include "platform/file_operations.hpp"

namespace tovik {

Result<void> check_replaceable_target(const std::filesystem::path& target) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(target, ec))) return {};
    if (std::filesystem::is_regular_file(std::filesystem::status(target, ec))) return {};
    return fail(format_text("{} 已存在且不是普通文件，未做任何改动；请移走或改名后重试", target));
}

Result<void> replace_installed_exe(const std::filesystem::path& new_file, const std::filesystem::path& target) {
    if (auto replaceable = check_replaceable_target(target); !replaceable) return replaceable;
    auto& files = platform::file_operations();
    const auto old_copy = target.parent_path() / "tovik.exe.old";

    // The new program is on the disk before it takes the name: after a power
    // cut the name holds one of the two programs whole.
    if (auto flushed = files.flush_file(new_file); !flushed) {
        (void)files.remove(new_file);
        return fail(std::move(flushed.error()).context(format_text("写入新版本失败: {}", target)));
    }

    std::error_code ec;
    const bool target_existed = std::filesystem::exists(std::filesystem::status(target, ec));
    // Without a program at the name (a run cut off between its two renames),
    // an old copy left there is the only whole program: it stays until the
    // new one has taken the name.
    if (target_existed) {
        (void)files.remove(old_copy);
        if (auto moved = files.rename(target, old_copy); !moved)
            return fail(std::move(moved.error())
                            .context(format_text("备份旧版本失败（文件可能正在运行，请关闭后重试）: {}", target)));
    }

    if (auto placed = files.rename(new_file, target); !placed) {
        (void)files.remove(new_file);
        if (target_existed) (void)files.rename(old_copy, target);
        return fail(std::move(placed.error()).context(format_text("写入新版本失败: {}", target)));
    }
    files.flush_folder(target.parent_path());
    (void)files.remove(old_copy);
    return {};
}

}  // namespace tovik
