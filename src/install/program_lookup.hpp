// Looking up installed programs: the tool's own copy in an install directory
// and the application's default install directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tovik {

// The first of "tovik", "tovik.exe", "tovik.bin", "tovik.arm" and "tovik.app"
// in `dir` that is a regular file (links followed; a folder does not count).
std::optional<std::filesystem::path> find_tool_executable(const std::filesystem::path& dir);

// The local application-data folder joined with "Programs" and "Ostrax"; else
// the home folder joined with "ostrax"; else the relative "ostrax". Parts
// that are not valid UTF-8 are shown with U+FFFD.
std::string default_install_dir();

}  // namespace tovik
