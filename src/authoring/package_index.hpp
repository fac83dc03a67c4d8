// The index of a package type in the store, "{folder}/packages.json": every
// package published under the type, keyed by its uuid, with its latest
// version. A publish reads it, records its package and uploads it whole. An
// index that exists but cannot be read is never replaced by a new one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "manifest/json_value.hpp"

namespace tovik {

// The package a publish records in the index.
struct IndexedPackage {
    std::string uuid;  // canonical form; the entry's key
    std::string name;
    std::string version;
    std::string type;  // the manifest's type text
};

// What recording a package changed in the index.
struct IndexEntryChange {
    std::string previous_version;  // "未找到" when none was listed
    // The name of the entry under the package's uuid when it was another
    // package's: a folder copied to make a new package keeps the uuid, and
    // the new package then takes the other's place.
    std::optional<std::string> other_name;
};

// Records the package in the index document (an object whose "packages" is an
// object or absent): drops every entry under its name or uuid or with its
// name, adds the new entry stamped `updated_at`, and sets the top-level
// "updated_at" to `document_time`. A document that is not an object, or whose
// "packages" is not one, fails: writing it back would claim a listing it does
// not hold.
Result<IndexEntryChange> record_package_in_index(JsonValue& document, const IndexedPackage& package,
                                                 std::string_view index_key, std::string_view updated_at,
                                                 std::string_view document_time);

// Reads the index from `bucket`, records the package and uploads the index
// again, printing its progress. A failed read is tried again as every read of
// the tool is (read_store_object_retried); what follows is decided on the
// last attempt's answer. A missing index (the store answers that the
// object does not exist, and the folder listing does not show it) starts a
// new one; so does `force` when the read failed and the folder cannot be listed.
// The write replaces only the index that was read (If-Match with its ETag, or
// If-None-Match: * for one known to be absent): when another publish wrote
// the index in between, the store refuses (412, or 404 for an index that has
// gone) and the index is read, edited and written again after a short random
// pause, up to 5 writes in all. A read that finds no index while the listing
// shows it (another publish has just created it) is read again the same way,
// and counts as one of those 5. Only the last write's decision lines are
// shown; when the uuid's entry was another package's, they end with "  警告:
// 索引中 uuid {uuid} 的条目原为包 {other}，现改为 {name}；若这是复制的包，请删除
// tovik.json 中的 uuid 后重新发布". A store that ignores the conditions is
// written as before. An index that would be larger than any client reads
// is not written (check_published_size).
Result<void> update_package_index(const IndexedPackage& package, std::string_view index_key, bool force,
                                  std::string_view bucket);

// The key up to and including its last "/", or "" when it has none.
std::string key_folder_prefix(std::string_view key);

}  // namespace tovik
