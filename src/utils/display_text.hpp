// Texts for display that may hold bytes which are not UTF-8 (paths, mostly).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tovik {

// `text` with every malformed UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// The path as UTF-8 text for messages and output.
std::string display_path(const std::filesystem::path& path);

}  // namespace tovik
