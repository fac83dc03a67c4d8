#include "update/self_update_swap.hpp"

#include <system_error>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "platform/delayed_replacement.hpp"
#include "platform/file_operations.hpp"
#include "platform/native_executable.hpp"

namespace tovik {

namespace {

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

Result<void> keep_old_program(const std::filesystem::path& program, const std::filesystem::path& old_copy) {
    auto& files = platform::file_operations();
    if (auto linked = files.hard_link(program, old_copy); linked) return {};
    return files.copy_file(program, old_copy);
}

}  // namespace

Result<void> set_program_mode(const std::filesystem::path& program) {
    std::error_code ec;
    std::filesystem::permissions(program, std::filesystem::perms(0755), std::filesystem::perm_options::replace, ec);
    if (ec) return fail(Error::from_error_code(ec).context(format_text("设置可执行权限失败: {}", program)));
    return {};
}

Result<void> make_downloaded_program_runnable(const std::filesystem::path& new_file) {
    if (auto native = platform::check_native_executable(new_file); !native) {
        remove_quietly(new_file);
        return fail(std::move(native.error()).context(format_text("下载的文件不是本机可执行程序: {}", new_file)));
    }
    return set_program_mode(new_file);
}

std::filesystem::path old_program_path(const std::filesystem::path& program) {
    auto old_copy = program;
    old_copy.replace_extension("exe.old");
    return old_copy;
}

Result<void> replace_running_exe(const std::filesystem::path& new_file, const std::filesystem::path& program) {
    if (auto runnable = make_downloaded_program_runnable(new_file); !runnable) return runnable;
    auto& files = platform::file_operations();
    // The new program is on the disk before it takes the program's name: after
    // a power cut the name holds one of the two programs whole.
    if (auto flushed = files.flush_file(new_file); !flushed) {
        remove_quietly(new_file);
        return fail(format_text("替换 tovik 失败: {}", flushed.error().outermost()));
    }

    const auto old_copy = old_program_path(program);
    remove_quietly(old_copy);
    if (auto kept = keep_old_program(program, old_copy); !kept) {
        if (auto started = platform::start_delayed_replacement(new_file, program); !started)
            return fail(std::move(started.error()).context(format_text("启动替换进程失败: {}", kept.error().outermost())));
        print_line(format_text("  当前进程退出后将自动替换: {}", program));
        return {};
    }

    if (auto swapped = files.rename(new_file, program); !swapped) {
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(program, ec)))
            remove_quietly(old_copy);
        else
            (void)files.rename(old_copy, program);
        return fail(format_text("替换 tovik 失败: {}", swapped.error().outermost()));
    }
    files.flush_folder(program.parent_path());
    remove_quietly(old_copy);
    return {};
}

}  // namespace tovik
