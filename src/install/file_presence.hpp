// Whether a file is there, where "absent" may only mean "no such file".
#pragma once

#include <filesystem>

#include "base/error.hpp"

namespace tovik {

// True when the path's metadata can be read, false when the system says there
// is no such file; any other failure (a denied folder, an I/O error) is the
// system's error, so an existing file is never taken for a missing one.
Result<bool> file_is_present(const std::filesystem::path& path);

// The same for the name itself: a symbolic link there counts, whether or not
// its target exists, and is not followed.
Result<bool> name_is_taken(const std::filesystem::path& path);

}  // namespace tovik
