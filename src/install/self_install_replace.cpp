/*
 * Checks that the target may be replaced, hands the swap itself to `swap_program_file`, and turns
 * the step that failed into one of two messages.
 */
#include "install/self_install_replace.hpp"

#include <system_error>

#include "base/text_format.hpp"
#include "platform/file_operations.hpp"
#include "update/self_update_swap.hpp"

namespace tovik {

Result<void> check_replaceable_target(const std::filesystem::path& target) {
    std::error_code ec;
    // `symlink_status` looks at the link itself and `status` at what it leads to. A link to
    // nowhere therefore exists here but is no regular file, and is refused; a missing target skips
    // the refusal.
    if (std::filesystem::exists(std::filesystem::symlink_status(target, ec)) &&
        !std::filesystem::is_regular_file(std::filesystem::status(target, ec)))
        return fail(not_a_program_file_error(target));
    return check_old_copy_name(old_program_path(target));
}

Result<void> replace_installed_exe(const std::filesystem::path& new_file, const std::filesystem::path& target) {
    if (auto replaceable = check_replaceable_target(target); !replaceable) {
        (void)platform::file_operations().remove(new_file);
        return replaceable;
    }
    auto swapped = swap_program_file(new_file, target, old_program_path(target));
    if (swapped) return {};
    (void)platform::file_operations().remove(new_file);
    // The failed step picks the message before the error is moved out below.
    const auto context = swapped.error().step == SwapStep::keep_old
                             ? format_text("备份旧版本失败（文件可能正在运行，请关闭后重试）: {}", target)
                             : format_text("写入新版本失败: {}", target);
    return fail(std::move(swapped.error().error).context(context));
}

}  // namespace tovik
