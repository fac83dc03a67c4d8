// Reading a whole file as UTF-8 text.
#pragma once

#include <filesystem>
#include <string>

#include "utils/error.hpp"

namespace tovik {

// The file's content; fails with the system's error text, or when the content
// is not valid UTF-8.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace tovik
