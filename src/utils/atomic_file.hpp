// Whole-file writes that never leave a half-written file behind.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace tovik {

// Creates `dir` and every missing folder above it; the folders created here
// get `mode`. Existing folders are left as they are.
std::expected<void, std::error_code> create_directories_with_mode(const std::filesystem::path& dir,
                                                                  std::filesystem::perms mode);

// Replaces the file at `path` with `content`: the text goes to a temporary
// sibling, is flushed to disk and renamed over the file, so the file holds
// either its old or its new text. The new file gets `mode`, narrowed to the
// mode of the file it replaces. A symbolic link at `path` is followed and its
// target replaced.
std::expected<void, std::error_code> replace_file_atomically(const std::filesystem::path& path,
                                                             std::string_view content, std::filesystem::perms mode);

}  // namespace tovik
