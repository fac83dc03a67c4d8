// The publishing side's blocking store operations: existence test, whole-object
// reads and key listing (here), uploads with retries (store_upload.hpp) and
// the multipart upload (multipart_upload.hpp). Each call builds its own client
// from the effective settings of the moment; the bucket is always the caller's.
// Failures come back as plain message texts; nothing here prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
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
// ever) meets them, while what the listing holds stays bounded: at most
// `max_keys` keys (a page without keys counts as one), none longer than
// `max_key_bytes` (the longest key a store accepts).
struct ListingLimits {
    std::uint64_t max_keys = 1'000'000;
    std::size_t max_key_bytes = 1024;
};

// Every key under the prefix, in the store's order, following continuation
// tokens. A token the listing was already given, or a listing past its
// limits, fails as an answer that cannot be understood:
// "ListObjectsV2 {prefix} 失败: response error".
std::expected<std::vector<std::string>, std::string> s3_list_keys(std::string_view bucket, std::string_view prefix,
                                                                 const ListingLimits& limits = {});

}  // namespace tovik
