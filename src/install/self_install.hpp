// The tool installing itself: the program file into the user's program folder
// (or a chosen folder), that folder onto the user's Path record and a link to
// the program into the folder a new shell searches, every step recorded in
// the setup log. Shared by the `setup` command and the
// double-click start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "install/command_link.hpp"

namespace tovik {

// The installed program's file name on this machine.
inline constexpr std::string_view installed_program_name = "tovik";

struct SelfInstallOptions {
    bool offline = false;                       // the running program's own copy, no network
    std::optional<std::filesystem::path> dir;  // absent: the default folder
    bool no_path = false;                       // leave the user's Path alone
    bool json = false;                          // carried for the caller, not read by the install
    bool double_click = false;                  // questions and warnings as message boxes
};

// Where the installed program came from.
enum class InstallSource { inplace, bundled, online };

// "inplace", "bundled" or "online".
std::string_view install_source_name(InstallSource source);

struct SelfInstallOutcome {
    std::string version;
    std::filesystem::path exe_path;
    std::filesystem::path log_path;
    InstallSource source = InstallSource::inplace;
    bool path_updated = false;
    // The link that lets a new shell find the program by name; none with
    // --no-path or without a home folder.
    std::optional<CommandLink> command_link;
};

// Installs the tool. Prints nothing itself (the store operations of an online
// install print their own lines); a failure comes back as an error chain,
// outermost first. A failing Path registration never fails the install.
Result<SelfInstallOutcome> self_install(const SelfInstallOptions& options);

// An information box titled "tovik 安装".
void show_setup_message(std::string_view text);

}  // namespace tovik
