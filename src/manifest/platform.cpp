/*
 * Maps platform spellings to one canonical name and derives suffixes, store prefixes and program
 * checks from it. The table of known platforms drives both normalize_platform and the suffix
 * lookup, which normalises its argument first. current_platform sends environment values through
 * the same normalisation, so its result compares equal to canonical names.
 */
#include "manifest/platform.hpp"

#include <array>

#include "base/environment.hpp"
#include "manifest/export_paths.hpp"
#include "base/unicode_text.hpp"

namespace tovik {
namespace {

struct KnownPlatform {
    std::string_view name;
    std::string_view executable_suffix;
    std::array<std::string_view, 4> aliases;  // unused slots are empty
};

// Each canonical name is also its own alias, so normalising a canonical name gives it back
// unchanged.
const KnownPlatform known_platforms[] = {
    {"windows", ".exe", {"windows", "win", "win32", "win64"}},
    {"macos", ".app", {"macos", "mac", "osx", "darwin"}},
    {"linux", ".bin", {"linux"}},
    {"arm", ".arm", {"arm", "arm64", "aarch64"}},
};

// The normalised value of an environment variable, or empty when it is
// missing, not valid UTF-8 or blank.
std::string platform_from_environment(const char* variable) {
    const auto value = utf8_environment_value(variable);
    if (!value) return {};
    return normalize_platform(*value);
}

}  // namespace

std::string normalize_platform(std::string_view text) {
    std::string folded = to_lower_unicode(trim_unicode(text));
    for (const KnownPlatform& platform : known_platforms) {
        for (std::string_view alias : platform.aliases) {
            // Skipping empty slots matters: linux leaves three unused, so without the test a blank
            // text would come back as "linux" instead of empty.
            if (!alias.empty() && alias == folded) return std::string(platform.name);
        }
    }
    return folded;
}

std::string current_platform() {
    // The order sets the precedence. A blank or unusable first variable does not end the search;
    // the second is still tried before the default.
    for (const char* variable : {"TOVIK_PLATFORM", "OSTRAX_PLATFORM"}) {
        std::string platform = platform_from_environment(variable);
        if (!platform.empty()) return platform;
    }
    return std::string(default_platform);
}

std::optional<std::string_view> platform_executable_extension(std::string_view platform) {
    // "Darwin" becomes "macos" here and yields ".app". The returned view points at a string
    // literal, so it does not depend on the local name.
    const std::string name = normalize_platform(platform);
    for (const KnownPlatform& known : known_platforms) {
        if (known.name == name) return known.executable_suffix;
    }
    return std::nullopt;
}

std::string format_version_prefix(std::string_view base, std::string_view version,
                                  std::optional<std::string_view> platform) {
    std::string prefix;
    // The 3 covers the slashes: "core/x", "1.0" and "arm" need 6 + 3 + 3 + 3 = 15 characters for
    // "core/x/1.0/arm/". Without a platform one character stays spare.
    prefix.reserve(base.size() + version.size() + (platform ? platform->size() : 0) + 3);
    prefix.append(base).append("/").append(version).append("/");
    if (platform) prefix.append(*platform).append("/");
    return prefix;
}

bool is_executable_candidate(std::string_view file) {
    const std::string_view component = final_path_component(file);
    const std::size_t dot = component.rfind('.');
    // No dot, a leading dot only, and ".." have no extension: a bare program name.
    if (dot == std::string_view::npos || dot == 0 || component == "..") return true;
    // Only the text after the last dot counts: "tool.tar.BIN" gives "bin" and passes, while
    // "tool." gives an empty extension and does not.
    const std::string extension = to_lower_ascii(component.substr(dot + 1));
    return extension == "exe" || extension == "bin" || extension == "arm" || extension == "app";
}

}  // namespace tovik
