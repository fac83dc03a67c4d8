// The digests a publish records: in the local manifest's export entries, and
// as the `checksums` map of the manifests it uploads, merged with the maps of
// the manifests already in the store.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "manifest/file_checksum.hpp"
#include "manifest/json_value.hpp"

namespace tovik {

using ChecksumMap = std::map<std::string, FileChecksum>;

// Sets `sha256` on the export entries named by `digests` (export key -> digest)
// in `exports`, or in `platform-exports`[platform_key] when a key is given; a
// plain-text entry becomes {"file": text, "sha256": digest}. Gives whether the
// document changed. Errors: "tovik.json 不是 JSON 对象", "tovik.json 的
// platform-exports 不是对象", "tovik.json 的 exports 不是对象", "清单中缺少导出条目: {}",
// "不支持的导出条目格式: {}".
Result<bool> collect_export_checksums(JsonValue& document, const std::optional<std::string>& platform_key,
                                      const std::map<std::string, std::string>& digests);

// "{platform}/{file}" with a platform key, else the file, less its leading "./".
std::string checksum_key(const std::optional<std::string>& platform_key, std::string_view file);

// Adds the entries of a stored manifest's `checksums` whose keys `merged` does
// not hold yet; a document that is not an object, a `checksums` that is not
// one and entries that are not checksum records are passed over.
void add_stored_checksums(ChecksumMap& merged, const JsonValue& stored_manifest);

// For a publish without platform exports: drops the platform-prefixed entries
// ("{platform}/{file}") of the files this run published, left by earlier
// platform publishes. Entries of this run stay, whatever their key.
void drop_platform_copies_of(ChecksumMap& merged, const ChecksumMap& this_run);

// `document` with its `checksums` member set to the map (as checksum objects).
JsonValue with_checksums(JsonValue document, const ChecksumMap& checksums);

}  // namespace tovik
