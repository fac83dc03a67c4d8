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
// be using): 022 when the system does not say. The tool never changes its
// mask, so it is read once per run and kept.
mode_t file_creation_mask();

// Where the mask is read from (the process's status, by default), for tests;
// the next `file_creation_mask` reads it again from there. nullptr puts the
// default back. Returns the reader before.
using CreationMaskReader = mode_t (*)();
CreationMaskReader set_creation_mask_reader(CreationMaskReader reader);

}  // namespace tovik
