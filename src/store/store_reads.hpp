// The publishing side's blocking store operations: existence test, whole-object
// reads and key listing (here), uploads with retries (store_upload.hpp) and
// the multipart upload (multipart_upload.hpp). Each call builds its own client
// from the effective settings of the moment; the bucket is always the caller's.
// Failures come back as plain message texts; nothing here prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/multipart_upload.hpp"
#include "store/store_upload.hpp"

namespace tovik {

// True when the object exists, false when the store answered 404 (no such
// key or bucket), otherwise "HEAD {key} 失败: {description} {diagnostic}".
std::expected<bool, std::string> s3_object_exists(std::string_view bucket, std::string_view key);

// Whether an object is there, and the ETag its HEAD answer gave it (none
// when it gave none): what a write that must find the object unchanged (or
// still absent) names. Failures read as s3_object_exists's.
struct ObjectPresence {
    bool exists = false;
    std::optional<std::string> etag;
};
std::expected<ObjectPresence, std::string> s3_object_presence(std::string_view bucket, std::string_view key);

// The whole object as UTF-8 text; a missing object is a failure too.
std::expected<std::string, std::string> s3_download_text(std::string_view bucket, std::string_view key);

// The whole object's bytes, or nothing when the store answered 404.
std::expected<std::optional<std::string>, std::string> s3_get_object_opt(std::string_view bucket,
                                                                          std::string_view key);

// An object as read, with the ETag the store gave it (for a write that must
// find it unchanged); none when the answer carried no ETag.
struct StoredObject {
    std::string bytes;
    std::optional<std::string> etag;
};

// As s3_get_object_opt, keeping the object's ETag.
std::expected<std::optional<StoredObject>, std::string> s3_get_object_with_etag(std::string_view bucket,
                                                                                std::string_view key);

// How far a listing is followed. Far above any real store folder, so that
// only a store that never ends its listing (new continuation tokens for
// ever) meets them, while both its time and what it holds stay bounded: at
// most `max_pages` requests, at most `max_keys` keys listed (a page without
// keys counts as one), none longer than `max_key_bytes` (the longest key a
// store accepts), at most `max_kept_bytes` of keys kept, and no continuation
// token longer than `max_token_bytes`. A store's full pages of 1,000 keys
// reach the key limit in 1,000 requests.
struct ListingLimits {
    std::uint64_t max_keys = 1'000'000;
    std::uint64_t max_pages = 10'000;
    std::size_t max_key_bytes = 1024;
    std::size_t max_kept_bytes = std::size_t{64} << 20;
    std::size_t max_token_bytes = std::size_t{16} << 10;
};

// Says for each listed key whether the listing keeps it; it may also note
// what it saw. An empty filter keeps every key.
using ListedKeyFilter = std::function<bool(std::string_view key)>;

// The keys under the prefix that `keep` keeps, in the store's order,
// following continuation tokens. A token the listing was already given, or a
// listing past its limits, fails as an answer that cannot be understood:
// "ListObjectsV2 {prefix} 失败: response error".
std::expected<std::vector<std::string>, std::string> s3_list_keys(std::string_view bucket, std::string_view prefix,
                                                                 const ListedKeyFilter& keep = {},
                                                                 const ListingLimits& limits = {});

}  // namespace tovik
