// The per-user settings file config.toml: where it lives, reading and writing it.
#pragma once

#include <expected>
#include <filesystem>

#include "manifest/tovik_error.hpp"
#include "config/tool_config.hpp"

namespace tovik {

// `TOVIK_CONFIG` when set to UTF-8 text (even the empty text, unchanged);
// else tovik/config.toml in the user's configuration folder, or under the
// current directory when there is none. Reads the environment at every call.
std::filesystem::path tool_config_path();

// A path that cannot be looked at (missing file or folder) gives a record with
// every field absent. A file that cannot be read or parsed fails with code 3.
std::expected<ToolConfig, TovikError> load_tool_config(const std::filesystem::path& path);

// Writes the whole record, creating missing folders (owner-only). The file is
// readable and writable by its owner only and is replaced through a temporary
// sibling, so a failed save leaves the former file whole. Failures: code 1 from
// the file system, code 3 when the record cannot be written as TOML.
std::expected<void, TovikError> save_tool_config(const ToolConfig& config, const std::filesystem::path& path);

}  // namespace tovik
