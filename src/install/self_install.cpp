#include "install/self_install.hpp"

#include <sys/stat.h>

#include <array>
#include <system_error>

#include "base/text_format.hpp"
#include "base/tool_version.hpp"
#include "fetch/dead_run_leftovers.hpp"
#include "files/working_names.hpp"
#include "install/command_link.hpp"
#include "install/self_install_log.hpp"
#include "install/self_install_replace.hpp"
#include "install/self_install_sources.hpp"
#include "install/user_path.hpp"
#include "platform/known_folders.hpp"
#include "platform/message_box.hpp"
#include "platform/program_path.hpp"

namespace tovik {

namespace {

constexpr std::string_view setup_title = "tovik 安装";

std::filesystem::path default_target_dir() {
    if (auto data = platform::local_app_data_dir()) return *data / "Programs" / "tovik";
    return "tovik";
}

// Whether the running program is the file at `target`. Compared by file
// identity (device and inode), so that every spelling of one path and every
// link to the file agrees, and two names that differ only in letter case (two
// files here) do not. A program or target that cannot be examined is not the same.
bool running_program_is(const std::filesystem::path& target) {
    auto running = platform::locate_running_program();
    if (!running) return false;
    struct stat a{};
    struct stat b{};
    if (::stat(running->c_str(), &a) != 0 || ::stat(target.c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A staged build in place of the target. The staged file stays held until
// it has the target's name; on any failure it is dropped, and so removed.
Result<InstalledBuild> install_staged_build(Result<StagedBuild> staged, const std::filesystem::path& target) {
    if (!staged) return fail(std::move(staged.error()));
    if (auto replaced = replace_installed_exe(staged->file.path(), target); !replaced)
        return fail(std::move(replaced.error()));
    staged->file.release();
    return staged->build;
}

// The online build, or the running program's copy when a double-click user
// accepts it after the online step failed.
Result<InstalledBuild> install_online_build(const std::filesystem::path& working, const std::filesystem::path& target,
                                            const SetupLog& log, bool double_click) {
    auto online = fetch_online_tool_build(working, log);
    if (online) return install_staged_build(std::move(online), target);
    append_setup_log_line(log, format_text("在线安装失败: {:#}", online.error()));
    if (double_click &&
        platform::message_boxes().ask_yes_no(
            setup_title, format_text("在线安装失败：\n{:#}\n\n是否改为安装当前版本 v{}？", online.error(), tool_version)))
        return install_staged_build(copy_running_exe(working, log), target);
    return fail(std::move(online.error()).context("在线安装失败；可加 --offline 安装当前版本"));
}

Result<InstalledBuild> install_program_file(const SelfInstallOptions& options, const std::filesystem::path& working,
                                            const std::filesystem::path& target, const SetupLog& log) {
    if (running_program_is(target)) {
        append_setup_log_line(log, "当前运行的就是目标位置的 tovik，跳过文件替换");
        return InstalledBuild{tool_version, InstallSource::inplace};
    }
    // Something other than a program file at the target or at its old
    // copy's name (a user's folder) is refused before anything is moved or
    // downloaded.
    if (auto replaceable = check_replaceable_target(target); !replaceable) return fail(std::move(replaceable.error()));
    // What runs that died left here (a whole program each) and in the
    // temporary folder goes before this run makes its own.
    remove_abandoned_program_entries(target.parent_path(), std::array{installed_program_name});
    remove_abandoned_temp_entries();
    if (options.offline) return install_staged_build(copy_running_exe(working, log), target);
    return install_online_build(working, target, log, options.double_click);
}

// The Path gets the folder's absolute form: a relative entry would make every
// console look for programs in whatever folder it is in.
Result<bool> register_absolute_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(dir, ec);
    if (ec) return fail(Error::from_error_code(ec).context(format_text("无法确定安装目录的绝对路径: {}", dir)));
    return register_user_path(absolute.lexically_normal());
}

// Adds the folder to the user's Path; a failure is logged (and shown to a
// double-click user) and never fails the install.
bool register_target_dir(const SelfInstallOptions& options, const std::filesystem::path& dir, const SetupLog& log) {
    if (options.no_path) {
        append_setup_log_line(log, "按 --no-path 跳过 PATH 修改");
        return false;
    }
    auto registered = register_absolute_dir(dir);
    if (!registered) {
        append_setup_log_line(log, format_text("写入用户 PATH 失败: {:#}", registered.error()));
        if (options.double_click)
            show_setup_message(format_text("tovik 已安装到：\n{}\n\n但写入用户 PATH 失败：\n{:#}\n\n请手动把该目录加入 PATH。",
                                           dir, registered.error()));
        return false;
    }
    append_setup_log_line(log, *registered ? "已写入用户 PATH" : "用户 PATH 已包含安装目录，无需修改");
    return *registered;
}

// Makes the installed program reachable by name from a new shell (unless
// --no-path); the outcome is logged and never fails the install.
std::optional<CommandLink> link_target(const SelfInstallOptions& options, const std::filesystem::path& target,
                                       const SetupLog& log) {
    if (options.no_path) return std::nullopt;
    auto link = link_installed_program(target);
    if (!link)
        append_setup_log_line(log, "无法确定用户主目录，未创建命令链接");
    else if (link->in_place)
        append_setup_log_line(log, format_text("命令链接: {} -> {}", link->link, link->program));
    else
        append_setup_log_line(log, link->problem);
    return link;
}

}  // namespace

std::string_view install_source_name(InstallSource source) {
    switch (source) {
        case InstallSource::inplace: return "inplace";
        case InstallSource::bundled: return "bundled";
        case InstallSource::online: return "online";
    }
    return "online";
}

void show_setup_message(std::string_view text) {
    platform::message_boxes().show(setup_title, text, platform::MessageIcon::information);
}

Result<SelfInstallOutcome> self_install(const SelfInstallOptions& options) {
    const SetupLog log{setup_log_path()};
    std::error_code ignored;
    if (log.path.has_parent_path()) std::filesystem::create_directories(log.path.parent_path(), ignored);
    append_setup_log_line(log, "==== tovik setup 开始 ====");

    const auto dir = options.dir ? *options.dir : default_target_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(Error::from_error_code(ec).context(format_text("创建安装目录失败: {}", dir)));
    const auto target = dir / installed_program_name;
    append_setup_log_line(log, format_text("安装目录: {}", dir));

    // A failed run leaves no working file behind (a download may be large):
    // the staged build is removed as it is dropped.
    const auto working = dir / working_names::setup_download();
    auto build = install_program_file(options, working, target, log);
    if (!build) return fail(std::move(build.error()));

    const bool registered = register_target_dir(options, dir, log);
    auto command_link = link_target(options, target, log);
    // A new shell finds the program by its link alone: without one, the
    // folder is not on the path that matters.
    const bool path_updated = registered && command_link && command_link->in_place;
    append_setup_log_line(log, "==== tovik setup 完成 ====");
    return SelfInstallOutcome{build->version, target, log.path, build->source, path_updated, std::move(command_link)};
}

}  // namespace tovik
