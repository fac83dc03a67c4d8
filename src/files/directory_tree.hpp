// Creating a folder together with every missing folder above it.
#pragma once

#include <filesystem>

#include "base/error.hpp"

namespace tovik {

// Creates `dir` and its missing ancestors (mode 0777 less the umask). A folder
// that exists already is success. Otherwise a failure is the system's error of
// the call that failed: a regular file at `dir` is "File exists" (the folder
// cannot be made there), a regular file above it "Not a directory". An empty
// path is success.
Result<void> create_directory_tree(const std::filesystem::path& dir);

}  // namespace tovik
