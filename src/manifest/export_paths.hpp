// Where an export's source file lies in a package directory. An export key
// names a file inside the package; a key that would name anything outside it
// (absolute, a drive or stream prefix, a ".." component) is refused before
// the path is ever used.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tovik {

// `text` without every leading "./" (repeatedly: "././a" gives "a").
std::string strip_leading_dot_slash(std::string_view text);
// The last component of a path; "/" and "\" both separate components, and
// a trailing separator or "." is no component of its own ("a.txt/" and
// "a.txt/." end in "a.txt"). A path without separator comes back whole.
std::string_view final_path_component(std::string_view path);

// The package directory joined with the export key. The key passes the path
// gate first (both "/" and "\" separate, "." and empty components are
// dropped); a key the gate refuses fails with
// "导出路径不在包目录内: {key}" and the gate's reason as its cause.
Result<std::filesystem::path> export_source_path(const std::filesystem::path& package_dir, std::string_view export_key);

// True when `path` names an existing regular file (links followed; a folder does not count).
bool is_existing_file(const std::filesystem::path& path);

}  // namespace tovik
