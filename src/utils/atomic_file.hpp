// Whole-file replacement: the content goes to a temporary file in the same
// directory, which is then renamed over the target, so that an interruption
// never leaves a partly written document.
#pragma once

#include <filesystem>
#include <string_view>

#include "utils/error.hpp"

namespace tovik {

// Writes `content` as the whole new content of `path` (created when missing).
// A failure is the system's error; the target is then left as it was.
Result<void> write_file_replacing(const std::filesystem::path& path, std::string_view content);

}  // namespace tovik
