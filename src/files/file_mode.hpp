// Permission bits of installed files.
#pragma once

#include <filesystem>

#include "base/error.hpp"

namespace tovik {

// Lets everyone who may read the file also run it (r → x per class); a
// symbolic link is followed. The system's error on failure.
Result<void> add_execute_permission(const std::filesystem::path& path);

}  // namespace tovik
