// Permission bits of installed files, and the process's file creation mask.
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "base/error.hpp"

namespace tovik {

// Lets everyone who may read the file also run it (r → x per class); a
// symbolic link is followed. The system's error on failure.
Result<void> add_execute_permission(const std::filesystem::path& path);

// The permission bits that the process's file creation mask (umask) takes
// from a new file, read without changing the mask (which other threads may
// be using): 022 when the system does not say.
mode_t file_creation_mask();

}  // namespace tovik
