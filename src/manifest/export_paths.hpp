// Where an export's source file lies in a package directory. An export key
// names a file inside the package; a key that would name anything outside it
// (absolute, a drive or stream prefix, a ".." component) is refused before
// the path is ever used.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "files/file_identity.hpp"
#include "files/posix_file.hpp"

namespace tovik {

// `text` without every leading "./" (repeatedly: "././a" gives "a").
std::string strip_leading_dot_slash(std::string_view text);
// The last component of a path; "/" and "\" both separate components, and
// a trailing separator or "." is no component of its own ("a.txt/" and
// "a.txt/." end in "a.txt"). A path without separator comes back whole.
std::string_view final_path_component(std::string_view path);

// The package directory joined with the export key. The key passes the path
// gate first (both "/" and "\" separate, "." and empty components are
// dropped), then the joined path, with every link on its way resolved, must
// still lie in the package directory (links that stay inside are fine; only
// metadata is read). A key refused either way fails with
// "导出路径不在包目录内: {key}" and the reason as its cause ("符号链接指向包目录之外:
// {resolved path}" for a link leading out).
Result<std::filesystem::path> export_source_path(const std::filesystem::path& package_dir, std::string_view export_key);

// An export's source as that check found it: the path in the package, where
// it really lies and, when something is there, which file that is.
struct ExportSource {
    std::filesystem::path path;      // the package directory joined with the key
    std::filesystem::path resolved;  // every link on the way resolved
    std::optional<FileKey> file;     // what `resolved` led to when it was resolved
};

// As export_source_path, keeping what the check found.
Result<ExportSource> resolve_export_source(const std::filesystem::path& package_dir, std::string_view export_key);

// Opens the export's source for reading, only as the regular file the check
// found (links inside the package stay allowed, since it was resolved; what
// has been put in its place since is refused, and nothing waits for a FIFO or
// a device). Errors name the path in the package: "打开文件失败: {}" over the
// reason (missing, a link, "不是普通文件", "文件在检查后被替换"), or for a
// folder "读取文件失败: {}" over EISDIR.
Result<UniqueFd> open_export_source(const ExportSource& source);

// True when `path` names an existing regular file (links followed; a folder does not count).
bool is_existing_file(const std::filesystem::path& path);

}  // namespace tovik
