// The application install's log, install.log in the install directory.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tovik {

// An open log file, or none when it could not be created (then every write
// is skipped).
struct InstallLog {
    std::shared_ptr<std::FILE> file;
};

// Creates (or empties) the file, as create_regular_file does (a link at the
// name is replaced by a new file), and writes "==== Ostrax 安装日志 {} ====" with
// the whole seconds since the Unix epoch (0 before it).
InstallLog write_install_log_header(const std::filesystem::path& path);

// Writes the text and a line break; write errors are ignored.
void append_install_log_line(const InstallLog& log, std::string_view text);

// The most of a fetched document that the log keeps.
inline constexpr std::size_t install_log_document_bytes = 64 * 1024;

// A fetched document as the log shows it: whole when it fits in
// `install_log_document_bytes`, else its first bytes up to the last whole
// character within them and a line "（共 {} 字节，日志只记录前 65536 字节）".
std::string install_log_document(std::string_view text);

}  // namespace tovik
