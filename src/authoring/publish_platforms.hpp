// What a platform publish of a version puts into the latest and versioned
// manifests of the package's other platforms: each exactly as the platform
// manifest that a run of that same version for that platform stored, so that
// no platform is ever offered another version's build. A platform that
// version was not yet published for is left out of them. A platform manifest
// names its own platform's build alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/publish_checksums.hpp"
#include "base/error.hpp"
#include "manifest/json_value.hpp"

namespace tovik {

struct TovikConfig;

struct OtherPlatform {
    std::string platform;              // its key in `platform-exports`
    std::string manifest_key;          // "{prefix}/{version}/{platform}/tovik.json"
    std::optional<JsonValue> exports;  // its map there; none when that manifest does not exist
    ChecksumMap checksums;             // that manifest's "{platform}/…" entries
};

// The keys of the manifest's `platform-exports` other than `own`.
std::vector<std::string> other_platform_keys(const TovikConfig& manifest, std::string_view own);

// Reads the platform manifest of `version` of each platform of the package
// `name` (stored under `prefix`) from the bucket. A missing one leaves its
// platform out. Any other failed read, a text that is no manifest, a manifest
// whose trimmed `name` or `version` is not the package's or the version, and
// a manifest without a map for its platform fail with
// "读取平台清单失败，已中止发布: {key}" over the cause.
Result<std::vector<OtherPlatform>> read_other_platforms(std::string_view prefix, std::string_view name,
                                                        std::string_view version,
                                                        const std::vector<std::string>& platforms,
                                                        std::string_view bucket);

// `document` whose `platform-exports` holds its own map under `own` (this
// run's platform) and the maps carried, and nothing else, with `checksums`
// set to this run's entries and those carried.
JsonValue with_other_platforms(JsonValue document, std::string_view own, const ChecksumMap& this_run,
                               const std::vector<OtherPlatform>& others);

// "其他平台:\n" and one line per platform: "  {platform}: 沿用 {key}\n", or
// "  {platform}: 尚未发布 {version}（{key} 不存在），上传的清单不含该平台\n";
// empty without other platforms.
std::string other_platforms_text(const std::vector<OtherPlatform>& others, std::string_view version);

// One object per platform: `platform`, `manifest` (its key) and `carried`.
JsonValue other_platforms_json(const std::vector<OtherPlatform>& others);

}  // namespace tovik
