// Files that hold secrets in the clear: readable and writable by their owner
// only, and never left half written.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace tovik {

// Creates `dir` and every missing folder above it; the folders made here get
// mode 0700, existing folders are left as they are. Failures are the system's.
Result<void> create_private_directories(const std::filesystem::path& dir);

// Replaces the file at `path` with `content`: the text goes to a temporary
// sibling that is created owner-only, is flushed to disk and renamed over the
// file, so the file holds either its old or its new text. The file ends with
// mode 0600, or narrower when the file it replaces had a narrower mode. A
// symbolic link at `path` is followed and its target replaced, or created when
// it does not exist yet; the link stays. A device or a FIFO at `path` is
// refused at once ("不是普通文件: {path}"), never written into or waited on.
// Other failures are the system's.
Result<void> write_private_file(const std::filesystem::path& path, std::string_view content);

}  // namespace tovik
