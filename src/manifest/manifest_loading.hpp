// The rules every usable manifest meets, and loading a manifest file with
// them. Every failure is a TovikError with code 3.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "manifest/tovik_config.hpp"
#include "manifest/tovik_error.hpp"

namespace tovik {

// In order, stopping at the first failure: `name`, `version` and `type` not
// blank; unless `manifest_only` is set or the type is "app", at least one of
// `exports` and `platform-exports` has members; every `test-dependency` key
// names a dependency kind.
std::expected<void, TovikError> validate_manifest(const TovikConfig& manifest, bool manifest_only);

// Reads the file as UTF-8 ("读取 {} 失败: {}"), parses it ("解析 {} 失败: {}")
// and validates it; the manifest comes back exactly as parsed.
std::expected<TovikConfig, TovikError> load_manifest_checked(const std::filesystem::path& path, bool manifest_only);

// The file's text as UTF-8 ("读取 {} 失败: {}").
std::expected<std::string, TovikError> read_manifest_text(const std::filesystem::path& path);

// Parses and validates as load_manifest_checked, for text already read from `path`.
std::expected<TovikConfig, TovikError> parse_manifest_checked(const std::filesystem::path& path, std::string_view text,
                                                              bool manifest_only);

}  // namespace tovik
