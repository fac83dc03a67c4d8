/*
 * Lets a publish of one platform's build keep the package's other platforms in the manifests it
 * uploads. Their stored manifests are read back, held to this run's name, version and export
 * rules, and reduced to an export map and checksum entries, which are merged into the run's own
 * document. Writing is optimistic: the target's state is taken first, the platforms are read after
 * it, and the upload is conditional on that state, so a conflict repeats the whole round. The
 * remaining functions report which platforms were carried.
 */
#include "authoring/publish_platforms.hpp"

#include <utility>

#include "authoring/published_documents.hpp"
#include "authoring/publish_rules.hpp"
#include "base/console.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "fetch/large_download.hpp"
#include "fetch/remote_reads.hpp"
#include "integrity/checksum.hpp"
#include "manifest/tovik_config.hpp"
#include "store/store_upload.hpp"

namespace tovik {

namespace {

// "SHA-256 摘要无效（应为 64 位十六进制）: {}", as install refuses such a digest.
Result<void> check_digest(std::string_view digest) {
    if (!is_sha256_hex(digest)) return fail(format_text("SHA-256 摘要无效（应为 64 位十六进制）: {}", digest));
    return {};
}

// The rules this run's own map meets, held to a map another run stored:
// not empty, every target one that install can take and no two of them one
// place, every script of `init` delivered by an export, and every digest a
// digest.
Result<void> check_carried_map(std::string_view name, const std::vector<std::string>& init, const ExportsMap& exports,
                              std::string_view platform, PackageType type) {
    if (exports.empty()) return fail(format_text("平台 {} 的导出为空", platform));
    // The final `true` marks the map as a platform's own, the same fact the plan derives from its
    // selection's platform key.
    const auto refused = refused_export_targets(type, name, exports, init, true);
    if (!refused.empty()) return fail(format_text("导出 {}: {}", refused.begin()->first, refused.begin()->second));
    for (const InitScriptDelivery& delivery : init_script_deliveries(init, exports))
        if (!delivery.export_entry) return fail(undelivered_init_script_text(delivery));
    for (const auto& [key, entry] : exports) {
        // A digest is optional in an export: a missing one is accepted, a malformed one refuses
        // the whole map.
        if (!entry.sha256) continue;
        if (auto digest = check_digest(*entry.sha256); !digest) return fail(std::move(digest.error()).context(format_text("导出 {}", key)));
    }
    return {};
}

// The platform's map and the checksum entries "{platform}/{file}" of its
// exports, from the text of its platform manifest, which must be this
// package's of this version and hold a map that this run's would pass. The
// map is placed with this run's `init`: the manifests that carry it give
// its platform's installs this run's list, not the one stored beside it.
Result<void> take_platform_entries(OtherPlatform& other, std::string_view text, std::string_view name,
                                   std::string_view version, PackageType type, const std::vector<std::string>& init) {
    // Both forms of the text are needed: the checks run on the typed manifest, while the map
    // carried onward is copied from the raw document as it was stored.
    auto document = parse_json_value(text);
    if (!document) return fail(std::move(document.error()));
    auto manifest = manifest_from_value(*document);
    if (!manifest) return fail(std::move(manifest.error()));
    // Only the stored text is trimmed, so a stored " demo " matches "demo", but `name` itself has
    // to arrive without surrounding blanks.
    if (const std::string stored = trim_unicode(manifest->name); stored != name)
        return fail(format_text("平台清单的 name 为 {}，与包名 {} 不一致", stored, name));
    if (const std::string stored = trim_unicode(manifest->version); stored != version)
        return fail(format_text("平台清单的 version 为 {}，与发布版本 {} 不一致", stored, version));
    const auto maps = document->find("platform-exports");
    const auto map = manifest->platform_exports.find(other.platform);
    // The iterator is compared with the end before it is read, so this order has to stay. Passing
    // the test also guarantees that the lookup filling `other.exports` below finds an existing
    // key.
    if (maps == document->end() || !maps->is_object() || !maps->contains(other.platform) ||
        map == manifest->platform_exports.end())
        return fail(format_text("清单中没有平台 {} 的导出", other.platform));
    if (auto checked = check_carried_map(name, init, map->second, other.platform, type); !checked) return checked;

    // Only the entries of its own exports: anything else the manifest holds stays behind.
    const auto checksums = document->find("checksums");
    for (const auto& [key, entry] : map->second) {
        // A manifest without a checksums object is still carried, just with no checksum entries.
        if (checksums == document->end() || !checksums->is_object()) break;
        // For platform "linux" and file "a.bin" the entry looked up is "linux/a.bin".
        const std::string checksum = checksum_key(other.platform, entry.file);
        const auto stored = checksums->find(checksum);
        if (stored == checksums->end()) continue;
        auto record = file_checksum_from_value(*stored);
        // A record that cannot be parsed is left out, whereas one that parses but holds a
        // malformed digest fails the platform.
        if (!record) continue;
        if (auto digest = check_digest(record->sha256); !digest)
            return fail(std::move(digest.error()).context(format_text("checksums {}", checksum)));
        other.checksums.emplace(checksum, std::move(*record));
    }
    // Set last, so a failed check leaves it empty. Having a value here is what marks the platform
    // as carried for the merge and for both reports.
    other.exports = (*maps)[other.platform];
    return {};
}

}  // namespace

// Returns the keys in the manifest's map order; the list is empty when `own` is the only platform.
std::vector<std::string> other_platform_keys(const TovikConfig& manifest, std::string_view own) {
    std::vector<std::string> keys;
    for (const auto& [key, exports] : manifest.platform_exports)
        if (key != own) keys.push_back(key);
    return keys;
}

// With prefix "app/demo", version "1.2.0" and platform "linux" the key read is
// "app/demo/1.2.0/linux/tovik.json". A single platform that cannot be read or fails its checks
// ends the whole call, so a partial list is never returned.
Result<std::vector<OtherPlatform>> read_other_platforms(std::string_view prefix, std::string_view name,
                                                        std::string_view version, PackageType type,
                                                        const std::vector<std::string>& init,
                                                        const std::vector<std::string>& platforms,
                                                        std::string_view bucket) {
    std::vector<OtherPlatform> others;
    for (const std::string& platform : platforms) {
        OtherPlatform other{platform, format_text("{}/{}/{}/tovik.json", prefix, version, platform), std::nullopt, {}};
        // Captures `other` by reference for its key, so it may only be called before `other` is
        // moved into the list.
        const auto unusable = [&](Error cause) {
            return fail(std::move(cause).context(format_text("读取平台清单失败，已中止发布: {}", other.manifest_key)));
        };
        auto stored = read_store_object_retried(bucket, other.manifest_key);
        if (!stored) return unusable(Error(std::move(stored.error())));
        // An absent object is no error: the platform stays in the list without exports, which the
        // reports show as not yet published.
        if (*stored) {
            if (auto taken = take_platform_entries(other, (*stored)->bytes, name, version, type, init); !taken)
                return unusable(std::move(taken.error()));
        }
        others.push_back(std::move(other));
    }
    return others;
}

// Rebuilds the platform maps from nothing, so a platform that the document lists but the store
// does not hold drops out. If the document lists linux, mac and win, `own` is linux and only mac
// is stored, the result holds linux and mac.
JsonValue with_other_platforms(JsonValue document, std::string_view own, const ChecksumMap& this_run,
                               const std::vector<OtherPlatform>& others) {
    JsonValue maps = JsonValue::object();
    if (const auto current = document.find("platform-exports"); current != document.end() && current->is_object()) {
        if (const auto map = current->find(own); map != current->end()) maps[std::string(own)] = std::move(*map);
    }
    ChecksumMap checksums = this_run;
    for (const OtherPlatform& other : others) {
        if (!other.exports) continue;
        maps[other.platform] = *other.exports;
        // insert keeps a key that is already present, so this run's checksum wins over a carried
        // one.
        checksums.insert(other.checksums.begin(), other.checksums.end());
    }
    document["platform-exports"] = std::move(maps);
    return with_checksums(std::move(document), checksums);
}

// Each round repeats the state check, the reads, the merge and the size check, because a conflict
// means that the target changed after its state was taken. The loop ends by returning: on success,
// on a failure, or on the conflict that uses up the last attempt.
Result<StoredPlatformManifest> store_platform_manifest(const PlatformManifestSource& source, std::string_view key,
                                                       std::string_view upload_failure) {
    for (int attempt = 1;; ++attempt) {
        // The ETag first: a platform stored after it is read makes the write below a conflict.
        auto presence = object_presence_retried(source.bucket, key);
        if (!presence)
            return fail(Error(std::move(presence.error())).context(format_text("读取已有清单失败，已中止发布: {}", key)));
        // An existing object may be replaced only while its ETag is unchanged; a missing one may
        // be created only while it is still missing.
        const WriteCondition condition =
            presence->exists ? WriteCondition{presence->etag, false} : WriteCondition{std::nullopt, true};
        auto others = read_other_platforms(source.prefix, source.name, source.version, source.type, source.init,
                                           source.others, source.bucket);
        if (!others) return fail(std::move(others.error()));
        // `source.document` is copied anew each round, so a retry does not build on the maps
        // merged in the round before.
        JsonValue document = with_other_platforms(source.document, source.own, source.this_run, *others);
        const std::string text = value_to_pretty_json(document);
        // Measured in every round, since the platforms just read may have made the text larger
        // than last time.
        if (auto sized = check_published_size(text, key); !sized) return fail(std::move(sized.error()));

        // The lines of a write that another run's overtook are dropped.
        DeferredConsole upload_lines;
        const ConditionalUpload written = upload_bytes_if(text, source.bucket, key, condition, upload_lines);
        // If the limit were 3, conflicts on attempts 1 and 2 would go round again and the one on
        // attempt 3 would be reported below.
        if (written == ConditionalUpload::conflict && attempt < max_conflicting_writes) {
            pause_before_reading_again(key, attempt);
            continue;
        }
        // Comes before the outcome is tested, so the lines of a failed final attempt are printed
        // too.
        upload_lines.replay(console());
        if (written == ConditionalUpload::conflict) return fail(conflicting_writes_text(key));
        if (written == ConditionalUpload::failed) return fail(std::string(upload_failure));
        // Hands back the document and platforms of the write that succeeded, not those of an
        // overtaken round.
        return StoredPlatformManifest{std::move(document), std::move(*others)};
    }
}

// With no other platforms the text is empty, without even the heading.
std::string other_platforms_text(const std::vector<OtherPlatform>& others, std::string_view version) {
    if (others.empty()) return {};
    std::string text = "其他平台:\n";
    for (const OtherPlatform& other : others) {
        text += other.exports ? format_text("  {}: 沿用 {}\n", other.platform, other.manifest_key)
                              : format_text("  {}: 尚未发布 {}（{} 不存在），上传的清单不含该平台\n", other.platform,
                                            version, other.manifest_key);
    }
    return text;
}

// Platforms that were not carried are listed too, with `carried` false; no platforms give an empty
// array.
JsonValue other_platforms_json(const std::vector<OtherPlatform>& others) {
    JsonValue list = JsonValue::array();
    for (const OtherPlatform& other : others)
        list.push_back(JsonValue{{"carried", other.exports.has_value()},
                                 {"manifest", other.manifest_key},
                                 {"platform", other.platform}});
    return list;
}

}  // namespace tovik
