/*
 * Carries a publish out against the store in a fixed order: check the manifest, settle its uuid,
 * look at the other platforms, upload the exports, note their digests, upload the manifests and
 * last update the index. The first error ends the run and nothing is rolled back, so the order
 * decides what a broken run leaves behind: manifests go up only after every export did, and the
 * index follows only after the manifests. With a platform key the manifests are built together
 * with those of the other platforms; without one they are merged with the stored checksums. The
 * local tovik.json may be rewritten twice on the way, for a missing uuid and for new digests.
 */
#include "authoring/publish_flow.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "authoring/package_index.hpp"
#include "authoring/plugin_manifest.hpp"
#include "authoring/publish_checksums.hpp"
#include "authoring/published_documents.hpp"
#include "authoring/publish_platforms.hpp"
#include "authoring/publish_rules.hpp"
#include "authoring/publish_upload.hpp"
#include "base/console.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"
#include "base/uuid.hpp"
#include "config/s3_settings.hpp"
#include "files/path_display.hpp"
#include "files/text_file.hpp"
#include "integrity/checksum.hpp"
#include "manifest/export_paths.hpp"
#include "manifest/package_type.hpp"
#include "manifest/path_validation.hpp"
#include "manifest/platform.hpp"
#include "manifest/tovik_config.hpp"
#include "store/store_reads.hpp"
#include "store/store_upload.hpp"

namespace tovik {

namespace {

namespace fs = std::filesystem;

void print(std::string_view text) { console().write_out(text); }

// What step one establishes about the package.
struct CheckedManifest {
    // Its own `name` may still carry blanks; store keys are built from the trimmed `name` below.
    TovikConfig manifest;
    // The text as read, kept for settle_uuid, which edits it as JSON.
    std::string text;
    std::string name;
    std::string version;
    std::string type;
    // Views a literal in the static table of publish_store_folder, so it stays valid however long
    // this record lives.
    std::string_view folder;
};

// Called twice in one publish, before the uuid is settled and again after it.
Result<std::string> read_manifest_file(const fs::path& path) {
    auto text = read_utf8_file(path);
    if (!text) return fail(std::move(text.error()).context(format_text("读取文件失败: {}", display_path(path))));
    return text;
}

Result<CheckedManifest> read_and_check_manifest(const fs::path& path) {
    print("读取配置文件...\n");
    auto text = read_manifest_file(path);
    if (!text) return fail(std::move(text.error()));
    auto manifest = parse_manifest_json(*text);
    if (!manifest) return fail(std::move(manifest.error()).context("解析 tovik.json 失败"));

    CheckedManifest checked{std::move(*manifest), std::move(*text), {}, {}, {}, {}};
    checked.name = trim_unicode(checked.manifest.name);
    // Tested after trimming, so a name of blanks alone is refused as empty too.
    if (checked.name.empty()) return fail("tovik.json 的 name 不能为空");
    if (auto name = validate_package_name(checked.name); !name) return fail(std::move(name.error()));
    // Exactly a version, as written: a copy with blanks around it would be stored under the trimmed key.
    if (auto version = check_publishable_version(checked.manifest.version); !version)
        return fail(std::move(version.error()));
    checked.version = checked.manifest.version;
    checked.type = checked.manifest.type.value_or("");
    const auto folder = publish_store_folder(checked.type);
    if (!folder)
        return fail(format_text("不支持的包类型 '{}'，应为 app / core / sys / web / design_plugins / design_soft / model",
                                checked.type));
    checked.folder = *folder;
    return checked;
}

// `what` is the start of the error text: "写回 uuid 到" gives "写回 uuid 到 <path> 失败".
Result<void> write_manifest_document(const fs::path& path, const JsonValue& document, std::string_view what) {
    if (auto written = write_file_replacing_unfollowed(path, value_to_pretty_json(document)); !written)
        return fail(std::move(written.error()).context(format_text("{} {} 失败", what, display_path(path))));
    return {};
}

// The package uuid in canonical form; a missing or blank one is generated and written back.
Result<std::string> settle_uuid(const fs::path& path, std::string_view text) {
    // Works on the JSON document and not on the parsed config, so that members the config does not
    // know survive being written back.
    auto document = parse_json_value(text);
    if (!document) return fail(std::move(document.error()).context("解析 tovik.json 失败"));
    if (document->is_object()) {
        const auto member = document->find("uuid");
        // A uuid that is no string, or is blank, counts as missing and is replaced by a new one.
        // Text that is there but malformed is an error instead, so a mistyped uuid does not
        // silently become a new identity.
        if (member != document->end() && member->is_string() && !is_blank(member->get_ref<const std::string&>())) {
            const std::string given = trim_unicode(member->get_ref<const std::string&>());
            auto uuid = parse_uuid_text(given);
            if (!uuid) return fail(format_text("tovik.json 的 uuid 非法: {}", given));
            // Only the returned value is canonical; the file keeps the spelling it has.
            return std::move(*uuid);
        }
    }
    if (!document->is_object()) return fail("tovik.json 不是 JSON 对象");
    auto uuid = new_uuid_v4();
    if (!uuid) return fail(std::move(uuid.error()));
    (*document)["uuid"] = *uuid;
    // Written before anything is uploaded, so a run that fails later and is repeated finds the
    // same uuid again.
    if (auto written = write_manifest_document(path, *document, "写回 uuid 到"); !written)
        return fail(std::move(written.error()));
    print(format_text("  tovik.json 缺少 uuid，已生成并写回: {}\n", *uuid));
    return std::move(*uuid);
}

// What the export uploads give to the later steps.
struct UploadedExports {
    std::map<std::string, std::string> digests;  // export key -> digest
    ChecksumMap checksums;                       // checksum key -> record
};

// The first reading of a file: the plan's, else a fresh one.
Result<ChunkedChecksum> first_reading(const ExportSource& source, const FirstReadings& first_readings) {
    // The path is normalised just as run_publish_command normalised it when it filled the map;
    // otherwise a known file would be read a second time.
    if (const auto known = first_readings.find(source.path.lexically_normal()); known != first_readings.end())
        return known->second;
    return read_export_content(source);
}

// Missing files are counted and the loop goes on, so one run lists them all; any other error ends
// it at once. A result is given only when every export went up, so the digests never cover just a
// part of them. Content uploaded before a failure stays in the store.
Result<UploadedExports> upload_exports(const ExportsMap& exports, const std::optional<std::string>& platform_key,
                                       const fs::path& base_folder, std::string_view bucket,
                                       const FirstReadings& first_readings) {
    UploadedExports uploaded;
    if (exports.empty()) {
        print("没有导出文件，跳过文件上传\n");
        return uploaded;
    }
    print("上传导出文件...\n");
    std::size_t succeeded = 0;
    std::size_t failed = 0;
    for (const auto& [key, entry] : exports) {
        // The export key is the file's local path under the base folder; `entry.file` only names
        // it in the checksum map.
        auto source = resolve_export_source(base_folder, key);
        if (!source) return fail(std::move(source.error()));
        const fs::path& local = source->path;
        std::error_code ec;
        // The form with an error code does not throw, and it follows links, so a link to nothing
        // counts as a missing file.
        const fs::file_status status = fs::status(local, ec);
        if (ec || !fs::exists(status)) {
            console().write_err(format_text("  本地文件不存在: {}\n", display_path(local)));
            ++failed;
            continue;
        }
        const auto unreadable = [&](Error cause) {
            return fail(std::move(cause).context(format_text("计算校验失败: {}", display_path(local))));
        };
        auto reading = first_reading(*source, first_readings);
        if (!reading) return unreadable(std::move(reading.error()));
        // The chunks are read again from the file the path check found, not from wherever the path leads by then.
        auto file = open_export_source(*source);
        if (!file) return unreadable(std::move(file.error()));
        const FileChecksum& checksum = reading->checksum;
        print(format_text("   校验: SHA-256 {}\n", checksum.sha256));
        print(format_text("   上传: {} -> large/{}/<序号>\n", display_path(local), checksum.sha256));
        if (auto stored = upload_file_content(local, std::move(*file), *reading, bucket); !stored)
            return fail(std::move(stored.error()));
        ++succeeded;
        // One file is noted under two keys. With platform "linux-x64", export key "build/a.so" and
        // file "./a.so", the digest goes under "build/a.so" for the local manifest and the record
        // under "linux-x64/a.so" for the uploaded ones.
        uploaded.digests[key] = checksum.sha256;
        uploaded.checksums[checksum_key(platform_key, entry.file)] = checksum;
    }
    print(format_text("\n上传完成: 成功 {} 个，失败 {} 个\n", succeeded, failed));
    if (failed > 0) return fail(format_text("有 {} 个导出文件上传失败，已中止发布", failed));
    return uploaded;
}

// For a publish without platform exports: this run's entries, then those of
// the stored latest and versioned manifests.
ChecksumMap merge_with_stored(const ChecksumMap& this_run, std::string_view bucket,
                              std::initializer_list<std::string_view> stored_keys) {
    // Starts from this run's records, and add_stored_checksums does not replace a key already
    // held. So this run wins over the stored manifests, and an earlier key in `stored_keys` wins
    // over a later one.
    ChecksumMap merged = this_run;
    for (std::string_view key : stored_keys) {
        auto stored = s3_get_object_opt(bucket, key);
        // A failed read does not stop the publish: it is printed, and the new manifest goes up
        // without the entries of that stored one.
        if (!stored) {
            print(format_text("  读取已有清单失败，跳过 checksum 合并: {}\n", stored.error()));
            continue;
        }
        // No such object, as at a first publish, is normal and needs no message.
        if (!*stored) continue;
        if (auto document = parse_json_value(**stored)) add_stored_checksums(merged, *document);
    }
    // Has to follow the merge, since the platform copies to be dropped come in with the stored
    // manifests.
    drop_platform_copies_of(merged, this_run);
    return merged;
}

Result<void> upload_manifest_text(std::string_view text, std::string_view bucket, std::string_view key,
                                  std::string_view failure) {
    if (!upload_bytes_with_retries(text, bucket, key)) return fail(std::string(failure));
    return {};
}

// The message of `failure` with one more line after it.
Error with_line(const Error& failure, std::string_view line) {
    return Error(format_text("{:#}\n{}", failure, line));
}

// The manifest keys of one publish; `platform` is empty without a platform key.
struct PublishedKeys {
    std::string latest;
    std::string versioned;
    std::string platform;
};

// Shared by both ways of publishing, so the same failed step reads the same with or without a
// platform key.
constexpr std::string_view latest_upload_failure = "tovik.json 上传失败，已中止发布";
constexpr std::string_view versioned_upload_failure = "版本化 tovik.json 上传失败，已中止发布";

void print_latest_stored(const JsonValue& latest) {
    // The value is const, so operator[] cannot create the member; `checksums` must be there, if
    // only as an empty object.
    print(format_text("  tovik.json 上传成功（{} 个文件校验）\n", latest["checksums"].size()));
}

// Without platform exports: this run's entries merged with the stored
// manifests', the latest and then the versioned manifest, one text measured
// before either goes up.
Result<void> upload_manifests(const JsonValue& document, const ChecksumMap& this_run, std::string_view bucket,
                              const PublishedKeys& keys) {
    const JsonValue latest =
        with_checksums(document, merge_with_stored(this_run, bucket, {keys.latest, keys.versioned}));
    const std::string text = value_to_pretty_json(latest);
    if (auto sized = check_published_size(text, keys.latest); !sized) return sized;
    // The latest manifest goes first. If the versioned one then fails, the latest already shows
    // this run, and publishing again writes both.
    if (auto sent = upload_manifest_text(text, bucket, keys.latest, latest_upload_failure); !sent) return sent;
    print_latest_stored(latest);
    if (auto sent = upload_manifest_text(text, bucket, keys.versioned, versioned_upload_failure); !sent) return sent;
    print(format_text("  版本化清单: {}\n", keys.versioned));
    return {};
}

// A platform publish: its own platform manifest first, then the latest and
// the versioned manifest, each built again from the other platforms'
// manifests as they are when it is written (store_platform_manifest), so
// that a run of another platform of the version at the same time is never
// lost from them. Every manifest is measured before the first goes up, as
// built from the first reading of the other platforms (`others`); a failure
// once one is stored says which are.
Result<void> upload_platform_manifests(const PlatformManifestSource& source, const std::vector<OtherPlatform>& others,
                                       const PublishedKeys& keys) {
    // The platform's own manifest names its build alone.
    const std::string platform_text =
        value_to_pretty_json(with_other_platforms(source.document, source.own, source.this_run, {}));
    // Only measured, not sent: store_platform_manifest builds the text that goes up.
    const std::string first_text =
        value_to_pretty_json(with_other_platforms(source.document, source.own, source.this_run, others));
    if (auto sized = check_published_size(platform_text, keys.platform); !sized) return sized;
    for (const std::string* key : {&keys.latest, &keys.versioned})
        if (auto sized = check_published_size(first_text, *key); !sized) return sized;

    if (auto sent = upload_manifest_text(platform_text, source.bucket, keys.platform,
                                         "平台版本化 tovik.json 上传失败，已中止发布");
        !sent)
        return sent;
    print(format_text("  平台清单: {}\n", keys.platform));
    // Grows with each stored manifest, so a failure at the versioned one names the platform
    // manifest and the latest as already uploaded.
    std::vector<std::string> stored = {keys.platform};
    const std::string first_others = other_platforms_text(others, source.version);
    // The pairs hold the addresses of the keys, which is how the loop below tells the latest
    // manifest from the versioned one.
    for (const auto& [key, failure] : {std::pair{&keys.latest, latest_upload_failure},
                                       std::pair{&keys.versioned, versioned_upload_failure}}) {
        auto manifest = store_platform_manifest(source, *key, failure);
        if (!manifest)
            return fail(with_line(manifest.error(), format_text("已上传的清单: {}；请重新发布 {} {}", join_texts(stored, "、"),
                                                                source.name, source.version)));
        stored.push_back(*key);
        // What the manifest carries, when the other platforms changed since the first reading.
        if (const std::string now = other_platforms_text(manifest->others, source.version); now != first_others)
            print(now);
        if (key == &keys.latest) print_latest_stored(manifest->document);
        else print(format_text("  版本化清单: {}\n", *key));
    }
    return {};
}

}  // namespace

// Matches the exact text, so "App" gives nothing. The folder can differ from the type: "sys" is
// stored under "system" and "web" under "webs", while "plugin", "plugins" and "design_plugins"
// share one folder.
std::optional<std::string_view> publish_store_folder(std::string_view type_text) {
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"app", "app"},       {"core", "core"},       {"sys", "system"},
        {"web", "webs"},      {"model", "models"},    {"plugin", "design_plugins"},
        {"plugins", "design_plugins"}, {"design_plugins", "design_plugins"}, {"design_soft", "design_soft"},
    };
    for (const auto& [text, folder] : table)
        if (text == type_text) return folder;
    return std::nullopt;
}

// Changes to the order of the steps here change what a broken run leaves in the store and in the
// local file.
Result<void> publish_package(const fs::path& manifest_path, bool force, bool manifest_only, bool skip_check,
                             std::string_view platform, const FirstReadings& first_readings) {
    auto checked = read_and_check_manifest(manifest_path);
    if (!checked) return fail(std::move(checked.error()));
    auto uuid = settle_uuid(manifest_path, checked->text);
    if (!uuid) return fail(std::move(uuid.error()));

    // Read again because settle_uuid may just have written a uuid. The digests are later written
    // back from this document, and one parsed from the earlier text would drop that uuid.
    auto reread = read_manifest_file(manifest_path);
    if (!reread) return fail(std::move(reread.error()));
    auto parsed = parse_json_value(*reread);
    if (!parsed) return fail(std::move(parsed.error()).context("解析 tovik.json 失败"));
    JsonValue document = std::move(*parsed);
    if (!document.is_object()) return fail("tovik.json 不是 JSON 对象");

    const TovikConfig& manifest = checked->manifest;
    const bool only_manifest =
        manifest_only || (checked->type == "app" && manifest.exports.empty() && manifest.platform_exports.empty());
    fs::path base_folder = manifest_path.parent_path();
    if (base_folder.empty()) base_folder = ".";
    if (checked->type == "design_plugins" && !skip_check) {
        // Runs on the document just read, after the uuid was settled, so the rules see the file as
        // it now stands.
        if (auto valid = validate_design_plugin(base_folder, document, platform); !valid)
            return fail(valid.error().message);
    }
    // Both stay empty when only the manifest is published. upload_exports then has nothing to
    // send, and the manifests take the way without a platform key.
    ExportsMap exports;
    std::optional<std::string> platform_key;
    if (!only_manifest) {
        const auto selected = select_platform_exports(manifest, platform);
        if (!selected) return fail(format_text("当前平台 '{}' 未在 platform-exports 中配置", platform));
        exports = *selected->exports;
        platform_key = selected->platform_key;
    }

    print(format_text("  名称: {}\n  UUID: {}\n  版本: {}\n  类型: {}\n  平台: {}\n  导出文件数: {}\n", checked->name, *uuid,
                      checked->version, checked->type, platform, exports.size()));
    if (only_manifest) print("  模式: 仅清单（不上传产物）\n");
    print("\n");

    const std::string prefix = format_text("{}/{}", checked->folder, checked->name);
    const std::string index_key = format_text("{}/packages.json", checked->folder);
    print(format_text("远程路径前缀: {}\npackages.json: {}\n\n", prefix, index_key));
    // Used below only with a platform key, to form the key of the platform's own manifest.
    const std::string version_prefix = format_version_prefix(prefix, checked->version, platform_key);
    const std::string bucket = effective_s3_bucket();

    // What the manifests carry of the other platforms is settled before anything goes to the store.
    std::vector<OtherPlatform> others;
    if (platform_key) {
        auto read = read_other_platforms(prefix, checked->name, checked->version, *parse_package_type(checked->type),
                                         manifest.init, other_platform_keys(manifest, *platform_key), bucket);
        if (!read) return fail(std::move(read.error()));
        others = std::move(*read);
        if (!others.empty()) print(other_platforms_text(others, checked->version) + "\n");
    }

    auto uploaded = upload_exports(exports, platform_key, base_folder, bucket, first_readings);
    if (!uploaded) return fail(std::move(uploaded.error()));

    // Skipped when nothing was uploaded; otherwise collect_export_checksums would add an empty
    // `exports` object to a manifest that has none.
    if (!uploaded->digests.empty()) {
        auto changed = collect_export_checksums(document, platform_key, uploaded->digests);
        if (!changed) return fail(std::move(changed.error()));
        if (*changed) {
            // Comes before the manifests go up. If their upload fails, the local file already
            // holds the digests, and the next run with the same files finds them equal and does
            // not write again.
            if (auto written = write_manifest_document(manifest_path, document, "写回 SHA-256 到"); !written)
                return written;
            print("  tovik.json 已更新导出文件 SHA-256\n");
        }
    }

    print("上传 tovik.json...\n");
    // For a web package "shop" of version 1.2.0 the keys are "webs/shop/tovik.json" and
    // "webs/shop/1.2.0/tovik.json".
    const std::string latest_key = format_text("{}/tovik.json", prefix);
    const std::string versioned_key = format_text("{}/{}/tovik.json", prefix, checked->version);
    const PublishedKeys keys{latest_key, versioned_key, platform_key ? version_prefix + "tovik.json" : std::string()};
    // Both ways send the document that now carries the digests. The platform source is filled by
    // position, so its values must keep the order of its members.
    const auto stored = platform_key ? upload_platform_manifests(
                                           PlatformManifestSource{prefix, checked->name, checked->version,
                                                                  *parse_package_type(checked->type), manifest.init,
                                                                  other_platform_keys(manifest, *platform_key), bucket,
                                                                  document, *platform_key, uploaded->checksums},
                                           others, keys)
                                     : upload_manifests(document, uploaded->checksums, bucket, keys);
    if (!stored) return fail(std::move(stored.error()));

    print("\n更新 packages.json...\n");
    // The index gets the trimmed name and the canonical uuid, not the spellings of the local file.
    const IndexedPackage package{*uuid, checked->name, checked->version, checked->type};
    // Whatever stops the index, the manifests already name the version.
    if (auto indexed = update_package_index(package, index_key, force, bucket); !indexed)
        return fail(with_line(indexed.error(), format_text("清单已上传，索引未更新: 请重新发布 {} {}", checked->name,
                                                           checked->version)));
    print("\n");
    return {};
}

}  // namespace tovik
