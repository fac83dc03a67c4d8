// Whole text files: reading one as UTF-8, and replacing one through a temporary
// file in the same directory that is renamed over the target, so that an
// interruption never leaves a partly written document.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "utils/error.hpp"

namespace tovik {

// The whole content of `path`; fails with the system's error, or with
// "stream did not contain valid UTF-8" when the content is not UTF-8.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

// Writes `content` as the whole new content of `path` (created when missing;
// an existing file keeps its permissions; a symbolic link keeps leading to
// the file, whose content is replaced). A failure is the system's error and
// leaves the target as it was.
Result<void> write_file_replacing(const std::filesystem::path& path, std::string_view content);

}  // namespace tovik
