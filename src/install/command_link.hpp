// The installed program made reachable by name from a new shell: a symbolic
// link "tovik" in the user's program folder (~/.local/bin), which the login
// profile puts on PATH when the folder exists. No shell start-up file is
// touched.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace tovik {

struct CommandLink {
    std::filesystem::path link;     // ~/.local/bin/tovik
    std::filesystem::path program;  // the installed program, absolute
    bool in_place = false;          // the link leads to the installed program
    std::string problem;            // why it does not, when it does not
    bool operator==(const CommandLink&) const = default;
};

// Makes the user's program folder when it is missing and the link `tovik`
// there to `program` (made absolute). A link whose target is that path in
// another spelling is replaced in one step; anything else of that name (a
// file of the user's, a link to any other program, whatever its name) is
// left alone, and `problem` says so: "{} 已存在且不是指向 tovik 的链接，未创建
// 命令链接". A failure is a problem too: "创建命令链接失败: {}" over the
// system's error. None when there is no home folder.
std::optional<CommandLink> link_installed_program(const std::filesystem::path& program);

// Whether the folder is one of the absolute entries of this process's PATH.
bool folder_on_search_path(const std::filesystem::path& folder);

}  // namespace tovik
