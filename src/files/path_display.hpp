// How a path is shown in messages: its bytes as UTF-8 text, every malformed
// sequence replaced by U+FFFD.
#pragma once

#include <filesystem>
#include <string>

namespace tovik {

std::string display_path(const std::filesystem::path& path);

}  // namespace tovik
