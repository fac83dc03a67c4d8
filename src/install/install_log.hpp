// The application install's log, install.log in the install directory.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

namespace tovik {

// An open log file, or none when it could not be created (then every write
// is skipped).
struct InstallLog {
    std::shared_ptr<std::FILE> file;
};

// Creates (or empties) the file and writes "==== Ostrax 安装日志 {} ====" with
// the whole seconds since the Unix epoch (0 before it).
InstallLog write_install_log_header(const std::filesystem::path& path);

// Writes the text and a line break; write errors are ignored.
void append_install_log_line(const InstallLog& log, std::string_view text);

}  // namespace tovik
