// How a path is shown in messages: its bytes as UTF-8 text, every malformed
// sequence replaced by U+FFFD.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tovik {

std::string utf8_lossy(std::string_view bytes);
std::string display_path(const std::filesystem::path& path);

}  // namespace tovik
