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
#include "manifest/package_type.hpp"

namespace tovik {

struct TovikConfig;

struct OtherPlatform {
    std::string platform;              // its key in `platform-exports`
    std::string manifest_key;          // "{prefix}/{version}/{platform}/tovik.json"
    std::optional<JsonValue> exports;  // its map there; none when that manifest does not exist
    ChecksumMap checksums;             // that manifest's "{platform}/{file}" entries of its exports
};

// The keys of the manifest's `platform-exports` other than `own`.
std::vector<std::string> other_platform_keys(const TovikConfig& manifest, std::string_view own);

// Reads the platform manifest of `version` of each platform of the package
// `name` (of `type`, stored under `prefix`) from the bucket, each read tried
// again on a passing failure as every read of the tool is. A missing one
// leaves its platform out. Any other failed read, a text that is no
// manifest, a manifest whose trimmed `name` or `version` is not the
// package's or the version, a manifest without a map for its platform, and a
// map that this run's own would not pass (empty, a target refused or shared
// by two exports as refused_export_targets says, a digest that is no SHA-256
// digest, a script of `init` that no export delivers; its exports placed
// with this run's `init`, which the manifests carrying the map give its
// platform) fail with "读取平台清单失败，已中止发布: {key}" over the cause. Of its
// `checksums` only the entries "{platform}/{file}" of its own exports are
// carried (a digest there that is no digest fails the same way); anything
// else the stored manifest holds is left behind.
Result<std::vector<OtherPlatform>> read_other_platforms(std::string_view prefix, std::string_view name,
                                                        std::string_view version, PackageType type,
                                                        const std::vector<std::string>& init,
                                                        const std::vector<std::string>& platforms,
                                                        std::string_view bucket);

// `document` whose `platform-exports` holds its own map under `own` (this
// run's platform) and the maps carried, and nothing else, with `checksums`
// set to this run's entries and those carried.
JsonValue with_other_platforms(JsonValue document, std::string_view own, const ChecksumMap& this_run,
                               const std::vector<OtherPlatform>& others);

// What a platform publish builds its latest and versioned manifests from,
// each time it builds one.
struct PlatformManifestSource {
    std::string_view prefix;              // "{folder}/{name}"
    std::string_view name;
    std::string_view version;
    PackageType type;
    const std::vector<std::string>& init;  // this run's `init`, which the manifests carry
    std::vector<std::string> others;      // the other platforms' keys
    std::string_view bucket;
    const JsonValue& document;            // this run's manifest
    std::string_view own;                 // this run's platform key
    const ChecksumMap& this_run;          // this run's checksum entries
};

// A manifest as stored, with the platforms it carries.
struct StoredPlatformManifest {
    JsonValue document;
    std::vector<OtherPlatform> others;
};

// Stores the latest or the versioned manifest (`key`) of a platform publish
// whose own platform manifest is already stored, so that two runs of one
// version for different platforms both land: reads whether `key` is there and
// its ETag, then the other platforms' manifests again (read_other_platforms),
// builds the manifest from them alone (with_other_platforms, nothing taken
// from the stored copy), measures it (check_published_size) and writes it
// under If-Match with that ETag (If-None-Match: * when absent; no condition
// when the store gave no ETag). When the store refuses the condition another
// run wrote it meanwhile: pause_before_reading_again and all of it again, up
// to max_conflicting_writes writes. Only the last write's upload lines are
// shown. Failures: "读取已有清单失败，已中止发布: {key}" over the read's,
// read_other_platforms', the size's, conflicting_writes_text, and
// `upload_failure` when the upload failed.
Result<StoredPlatformManifest> store_platform_manifest(const PlatformManifestSource& source, std::string_view key,
                                                       std::string_view upload_failure);

// "其他平台:\n" and one line per platform: "  {platform}: 沿用 {key}\n", or
// "  {platform}: 尚未发布 {version}（{key} 不存在），上传的清单不含该平台\n";
// empty without other platforms.
std::string other_platforms_text(const std::vector<OtherPlatform>& others, std::string_view version);

// One object per platform: `platform`, `manifest` (its key) and `carried`.
JsonValue other_platforms_json(const std::vector<OtherPlatform>& others);

}  // namespace tovik
