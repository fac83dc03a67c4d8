#include "authoring/package_index.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "authoring/published_documents.hpp"
#include "base/clock.hpp"
#include "base/console.hpp"
#include "base/text_format.hpp"
#include "base/utc_timestamp.hpp"
#include "base/utf8_check.hpp"
#include "fetch/remote_reads.hpp"
#include "store/store_reads.hpp"
#include "store/store_upload.hpp"

namespace tovik {

namespace {

constexpr std::string_view version_not_found = "未找到";

std::string now_rfc3339() { return format_rfc3339_utc(clock().now()); }

// The version an entry holds: the entry itself when it is a text, else its "version" text.
std::optional<std::string> entry_version(const JsonValue& entry) {
    if (entry.is_string()) return entry.get<std::string>();
    if (entry.is_object()) {
        const auto it = entry.find("version");
        if (it != entry.end() && it->is_string()) return it->get<std::string>();
    }
    return std::nullopt;
}

bool entry_has_name(const JsonValue& entry, std::string_view name) {
    if (!entry.is_object()) return false;
    const auto it = entry.find("name");
    return it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == name;
}

std::string previous_version(const JsonValue& packages, const IndexedPackage& package) {
    for (const std::string& key : {package.uuid, package.name}) {
        const auto it = packages.find(key);
        if (it != packages.end()) {
            if (auto version = entry_version(*it)) return *version;
        }
    }
    for (const auto& [key, entry] : packages.items()) {
        if (!entry_has_name(entry, package.name)) continue;
        const auto it = entry.find("version");
        if (it != entry.end() && it->is_string()) return it->get<std::string>();
        break;
    }
    return std::string(version_not_found);
}

// The name of the entry under the package's uuid when it names another package.
std::optional<std::string> other_name_under_uuid(const JsonValue& packages, const IndexedPackage& package) {
    const auto it = packages.find(package.uuid);
    if (it == packages.end() || !it->is_object()) return std::nullopt;
    const auto name = it->find("name");
    if (name == it->end() || !name->is_string() || name->get_ref<const std::string&>() == package.name)
        return std::nullopt;
    return name->get<std::string>();
}

JsonValue new_index_document() {
    return JsonValue{{"packages", JsonValue::object()}, {"updated_at", now_rfc3339()}};
}

std::string index_exists_unread(std::string_view index_key, std::string_view read_error) {
    return format_text("读取远程 {} 失败（对象存在）: {}。为避免覆盖现有包索引，发布已中止。", index_key, read_error);
}

// The index as read for one write: the document, the condition under which
// it may replace what is stored, and the line that says a new index was
// started (shown only with the write that stands). Or, when the store
// answered that the index does not exist while the listing shows it (another
// publish created it in between), that read's error: the index is read again.
struct IndexReading {
    JsonValue document;
    WriteCondition condition;
    std::string decision;
    std::optional<std::string> created_meanwhile;
};

// The index as read, or the decision to start a new one.
Result<IndexReading> read_index_document(std::string_view index_key, bool force, std::string_view bucket) {
    std::string read_error;
    bool absent = false;
    // A passing failure (a throttled or failing store) is read again; a missing index is an answer.
    auto read = read_store_object_retried(bucket, index_key);
    if (read && *read) {
        if (auto bad = utf8_error_description((*read)->bytes)) {
            read_error = format_text("UTF-8 转换失败: {}", *bad);
        } else {
            auto document = parse_json_value((*read)->bytes);
            if (!document)
                return fail(std::move(document.error()).context(format_text("解析远程 {} 失败，发布已中止", index_key)));
            // Without an ETag the write cannot be made conditional: it goes as an ordinary one.
            return IndexReading{std::move(*document), WriteCondition{(*read)->etag, false}, ""};
        }
    } else if (read) {
        absent = true;
        read_error = "对象不存在 (404 NoSuchKey)";
    } else {
        read_error = read.error();
    }

    // The listing decides what the read cannot: whether the index is there.
    const std::string folder = key_folder_prefix(index_key);
    bool seen = false;
    auto listing = s3_list_keys(bucket, folder, [&](std::string_view key) {
        seen = seen || key == index_key;
        return false;
    });
    const bool listed = listing && seen;
    if (listed) {
        // Not there when read, there when listed: another publish has just created it.
        if (absent) return IndexReading{JsonValue(), WriteCondition{}, "", std::move(read_error)};
        return fail(index_exists_unread(index_key, read_error));
    }
    if (!absent && !listing && !force)
        return fail(format_text("读取远程 {} 失败，且无法列出 {}: {}（原读取错误: {}）。若凭证缺少读取/列举权限，请配置 "
                                "s3.access_key / s3.secret_key；或使用 --force 创建新索引（可能覆盖其它包条目）。发布已中止。",
                                index_key, folder, listing.error(), read_error));
    // Known to be absent, the index must still be absent when it is written;
    // --force over an index that cannot be listed replaces whatever is there.
    const bool known_absent = absent || listing.has_value();
    return IndexReading{new_index_document(), WriteCondition{std::nullopt, known_absent},
                        force ? "  无法读取远程索引，已按 --force 创建新的 packages.json\n"
                              : "  远程 packages.json 不存在，创建新的\n"};
}

}  // namespace

std::string key_folder_prefix(std::string_view key) {
    const auto slash = key.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(key.substr(0, slash + 1));
}

Result<IndexEntryChange> record_package_in_index(JsonValue& document, const IndexedPackage& package,
                                                 std::string_view index_key, std::string_view updated_at,
                                                 std::string_view document_time) {
    if (!document.is_object()) return fail(format_text("远程 {} 不是 JSON 对象，发布已中止", index_key));
    if (!document.contains("packages")) document["packages"] = JsonValue::object();
    JsonValue& packages = document["packages"];
    if (!packages.is_object()) return fail(format_text("远程 {} 的 packages 不是对象，发布已中止", index_key));

    IndexEntryChange change{previous_version(packages, package), other_name_under_uuid(packages, package)};
    std::vector<std::string> stale;
    for (const auto& [key, entry] : packages.items())
        if (key == package.name || key == package.uuid || entry_has_name(entry, package.name)) stale.push_back(key);
    for (const std::string& key : stale) packages.erase(key);
    packages[package.uuid] = JsonValue{{"name", package.name},
                                       {"type", package.type},
                                       {"updated_at", std::string(updated_at)},
                                       {"version", package.version}};
    document["updated_at"] = std::string(document_time);
    return change;
}

Result<void> update_package_index(const IndexedPackage& package, std::string_view index_key, bool force,
                                  std::string_view bucket) {
    console().write_out(format_text("  从 S3 获取 packages.json: {}/{}\n", bucket, index_key));
    for (int attempt = 1;; ++attempt) {
        auto reading = read_index_document(index_key, force, bucket);
        if (!reading) return fail(std::move(reading.error()));
        const bool last = attempt == max_conflicting_writes;
        if (reading->created_meanwhile) {
            if (last) return fail(index_exists_unread(index_key, *reading->created_meanwhile));
            pause_before_reading_again(index_key, attempt);
            continue;
        }

        const std::string entry_time = now_rfc3339();
        auto change = record_package_in_index(reading->document, package, index_key, entry_time, now_rfc3339());
        if (!change) return fail(std::move(change.error()));
        std::string decision = reading->decision + format_text("  包 {} ({}) 版本已更新: {} -> {}\n", package.name,
                                                               package.uuid, change->previous_version, package.version);
        if (change->other_name)
            decision += format_text("  警告: 索引中 uuid {} 的条目原为包 {}，现改为 {}；若这是复制的包，请删除 tovik.json "
                                    "中的 uuid 后重新发布\n",
                                    package.uuid, *change->other_name, package.name);

        // The lines of a write that another writer's overtook are dropped:
        // what is shown is the decision that stands.
        const std::string text = value_to_pretty_json(reading->document);
        if (auto sized = check_published_size(text, index_key); !sized) return sized;
        DeferredConsole upload_lines;
        const ConditionalUpload written = upload_bytes_if(text, bucket, index_key, reading->condition, upload_lines);
        if (written == ConditionalUpload::conflict && !last) {
            pause_before_reading_again(index_key, attempt);
            continue;
        }
        console().write_out(decision);
        upload_lines.replay(console());
        if (written == ConditionalUpload::conflict) return fail(conflicting_writes_text(index_key));
        if (written == ConditionalUpload::failed) return fail(format_text("{} 上传失败", index_key));
        console().write_out("  packages.json 更新成功\n");
        return {};
    }
}

}  // namespace tovik
