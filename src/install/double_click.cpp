/*
 * Decides whether the program was started from the file manager and, if so, runs the self-install
 * with message boxes in place of console output. The decision rests on the argument count, the
 * console and the parent process's name, and each doubtful answer counts as an ordinary
 * command-line start. The process snapshot and the console come in as parameters, with short
 * overloads that supply the system's own.
 */
#include "install/double_click.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "base/text_format.hpp"
#include "install/self_install.hpp"
#include "install/self_install_log.hpp"
#include "platform/message_box.hpp"

namespace tovik {

namespace {
bool equals_ignoring_ascii_case(const std::string& a, const std::string& b) {
    // The parameters are unsigned char because tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}
}  // namespace

bool is_double_click_launch(int argc, const platform::ProcessSnapshot& snapshot, const platform::ConsoleProbe& console) {
    // The cheap tests run first, so a start with arguments never takes a process snapshot.
    if (argc != 1) return false;
    if (!console.stdout_console_mode_readable()) return false;
    auto processes = snapshot.take();
    if (!processes) return false;
    const auto self = snapshot.current_pid();
    auto me = std::find_if(processes->begin(), processes->end(), [&](const auto& p) { return p.pid == self; });
    if (me == processes->end()) return false;
    // Both lookups use the same snapshot. A parent that had already ended when it was taken is not
    // listed, and the answer is then false.
    auto parent = std::find_if(processes->begin(), processes->end(),
                               [&](const auto& p) { return p.pid == me->parent_pid; });
    if (parent == processes->end()) return false;
    return equals_ignoring_ascii_case(parent->exe_name, "explorer.exe");
}

bool is_double_click_launch(int argc) {
    return is_double_click_launch(argc, platform::system_process_snapshot(), platform::system_console());
}

std::int32_t double_click_setup(const platform::ConsoleProbe& console) {
    // The console goes before the install starts, so from here on the result is told through
    // message boxes.
    console.detach();
    auto outcome = self_install(SelfInstallOptions{.double_click = true});
    if (outcome) {
        show_setup_message(format_text(
            "tovik v{} 已安装到：\n{}\n\n请打开新的命令提示符（cmd）运行：\ntovik --version\n\n安装日志：{}",
            outcome->version, outcome->exe_path, outcome->log_path));
        return 0;
    }
    // A failed install returns no outcome to take the log path from, so it is asked for
    // separately.
    platform::message_boxes().show("tovik 安装失败",
                                   format_text("安装失败：\n{:#}\n\n安装日志：{}", outcome.error(), setup_log_path()),
                                   platform::MessageIcon::error);
    return 1;
}

std::int32_t run_double_click_setup() { return double_click_setup(platform::system_console()); }

}  // namespace tovik
