// Platform names: the platform the tool works for, the aliases of the known
// platforms, their executable suffixes, the per-platform export maps of a
// manifest and the versioned store prefixes. Nothing here fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "manifest/export_entry.hpp"

namespace tovik {

struct TovikConfig;

// The platform the tool works for when the environment names none.
inline constexpr std::string_view default_platform = "windows";

// Trimmed (Unicode White_Space) and lower-cased (full Unicode rules); the
// aliases "win", "win32", "win64" give "windows", "mac", "osx", "darwin" give
// "macos", "arm64", "aarch64" give "arm"; any other text passes through.
// Empty for an empty or blank text.
std::string normalize_platform(std::string_view text);

// TOVIK_PLATFORM, else OSTRAX_PLATFORM (each when set, valid UTF-8 and not
// blank after normalising), else "windows". Read afresh on every call.
std::string current_platform();

// ".exe" for windows, ".app" for macos, ".bin" for linux, ".arm" for arm
// (the text is normalised first); none for any other platform.
std::optional<std::string_view> platform_executable_extension(std::string_view platform);

// One export map of a manifest, chosen for a platform.
struct PlatformExports {
    const ExportsMap* exports = nullptr;  // never null; points into the manifest
    std::optional<std::string> platform_key;                      // absent when the plain `exports` was chosen
};

// With an empty `platform-exports`: the manifest's `exports`, no key. Otherwise
// the map under the key that equals the normalised platform exactly (keys are
// not normalised), or none; `exports` is then never a fallback.
std::optional<PlatformExports> select_platform_exports(const TovikConfig& manifest, std::string_view platform);

// "{base}/{version}/" or "{base}/{version}/{platform}/", texts unchanged.
std::string format_version_prefix(std::string_view base, std::string_view version,
                                  std::optional<std::string_view> platform = std::nullopt);

// True when an export's `file` may be a program: its last component has no
// extension, or one of exe, bin, arm, app (ASCII case ignored).
bool is_executable_candidate(std::string_view file);

// A warning when the map's executable candidates hold none with the
// platform's suffix; none when the platform has no suffix, when no entry is
// a candidate or when one matches.
std::optional<std::string> check_platform_executable_export(const ExportsMap& exports,
                                                            std::string_view platform);

}  // namespace tovik
