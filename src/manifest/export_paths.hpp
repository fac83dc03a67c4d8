// Where an export's source file lies in a package directory.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tovik {

// `text` without every leading "./" (repeatedly: "././a" gives "a").
std::string strip_leading_dot_slash(std::string_view text);
// The last component of a path; "/" and "\" both separate components, and
// a trailing separator or "." is no component of its own ("a.txt/" and
// "a.txt/." end in "a.txt"). A path without separator comes back whole.
std::string_view final_path_component(std::string_view path);
// The package directory joined with the export key, less its leading "./" parts.
std::filesystem::path export_source_path(const std::filesystem::path& package_dir, std::string_view export_key);
// True when `path` names an existing regular file (links followed; a folder does not count).
bool is_existing_file(const std::filesystem::path& path);

}  // namespace tovik
