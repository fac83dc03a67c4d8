/*
 * Answers questions about stored objects and turns the client's errors into message texts. The two
 * HEAD functions report a missing object as a value, not an error; the readers share one
 * whole-body fetch and differ in how they sort its failures. The listing loops over pages,
 * carrying a continuation token from each answer into the next request, and checks its limits as
 * it goes.
 */
#include "store/store_reads.hpp"

#include <algorithm>
#include <cstdint>
#include <set>

#include "store/document_size.hpp"
#include "store/store_client.hpp"
#include "base/text_format.hpp"
#include "base/utf8_check.hpp"
#include "integrity/sha256.hpp"

namespace tovik {

namespace {

// The whole body of an object in memory, with its ETag.
S3Result<StoredObject> read_whole_object(S3Client& client, std::string_view bucket, std::string_view key) {
    // The sink appends to this local object by reference, so it must not be used after the call
    // returns. On failure the bytes gathered so far are dropped with it, and a caller never gets
    // part of a body.
    StoredObject object;
    HttpBodySink sink = [&object](std::string_view piece) {
        object.bytes.append(piece);
        return true;
    };
    S3GetObjectRequest request;
    request.bucket = std::string(bucket);
    request.key = std::string(key);
    // The sink accepts every piece, so this cap is what bounds the memory used; both callers test
    // for `body_too_large` before other failures.
    request.max_bytes = max_document_bytes;
    auto got = client.get_object(request, sink);
    if (!got) return std::unexpected(got.error());
    object.etag = std::move(got->etag);
    return object;
}

}  // namespace

std::expected<bool, std::string> s3_object_exists(std::string_view bucket, std::string_view key) {
    S3Client client = build_s3_client();
    auto head = client.head_object(bucket, key);
    if (head) return true;
    // Only a not-found answer means absent. Other failures stay errors, so that an unreachable
    // store is not taken for a missing object.
    if (head.error().is_not_found()) return false;
    return std::unexpected(format_text("HEAD {} 失败: {}", key, head.error().search_text()));
}

std::expected<ObjectPresence, std::string> s3_object_presence(std::string_view bucket, std::string_view key) {
    S3Client client = build_s3_client();
    auto head = client.head_object(bucket, key);
    if (head) return ObjectPresence{true, std::move(head->etag)};
    if (head.error().is_not_found()) return ObjectPresence{};
    return std::unexpected(format_text("HEAD {} 失败: {}", key, head.error().search_text()));
}

std::expected<std::string, std::string> s3_download_text(std::string_view bucket, std::string_view key) {
    S3Client client = build_s3_client();
    auto content = read_whole_object(client, bucket, key);
    if (!content) {
        const S3Error& e = content.error();
        if (e.body_too_large) return std::unexpected(document_too_large_error(key).outermost());
        if (e.kind == S3FailureKind::streaming_error) return std::unexpected(format_text("读取数据失败: {}", e.description()));
        return std::unexpected(format_text("下载失败: {}", e.description()));
    }
    // Checked on the joined body, not piece by piece, because a multi-byte character may be split
    // between two pieces.
    if (auto bad = utf8_error_description(content->bytes))
        return std::unexpected(format_text("UTF-8 转换失败: {}", *bad));
    // The explicit move is needed: a member reached through `content` would otherwise be copied on
    // return.
    return std::move(content->bytes);
}

std::expected<std::optional<std::string>, std::string> s3_get_object_opt(std::string_view bucket,
                                                                          std::string_view key) {
    // Errors pass through unchanged. An empty object comes back as an engaged optional holding "",
    // which callers must tell apart from the disengaged one for a missing object.
    auto object = s3_get_object_with_etag(bucket, key);
    if (!object) return std::unexpected(std::move(object.error()));
    if (!*object) return std::optional<std::string>{};
    return std::optional<std::string>(std::move((*object)->bytes));
}

std::expected<std::optional<StoredObject>, std::string> s3_get_object_with_etag(std::string_view bucket,
                                                                                std::string_view key) {
    S3Client client = build_s3_client();
    auto content = read_whole_object(client, bucket, key);
    if (content) return std::optional<StoredObject>(std::move(*content));
    const S3Error& e = content.error();
    if (e.body_too_large) return std::unexpected(document_too_large_error(key).outermost());
    // A body that broke off is never "absent".
    if (e.kind == S3FailureKind::streaming_error) return std::unexpected(format_text("读取 {} 失败: {}", key, e.description()));
    if (e.is_not_found()) return std::optional<StoredObject>{};
    return std::unexpected(format_text("GET {} 失败: {}", key, e.search_text()));
}

std::expected<std::vector<std::string>, std::string> s3_list_keys(std::string_view bucket, std::string_view prefix,
                                                                 const ListedKeyFilter& keep,
                                                                 const ListingLimits& limits) {
    // Passing a limit fails the whole listing: the keys gathered so far are discarded, so a
    // cut-off list cannot pass for a complete one.
    const auto refused = [&](std::string_view why) {
        return std::unexpected(format_text("ListObjectsV2 {} 失败: {}", prefix,
                                           make_s3_error(S3FailureKind::response_error, std::string(why)).description()));
    };
    S3Client client = build_s3_client();
    std::vector<std::string> keys;
    // Empty for the first request, which starts the listing at its beginning.
    std::optional<std::string> token;
    // Digests only: the tokens themselves may each be as long as the limit allows.
    std::set<Sha256Digest> tokens_seen;
    std::uint64_t pages = 0;
    std::uint64_t counted = 0;  // the keys listed, each page that listed none counted as one
    std::size_t kept_bytes = 0;
    for (;;) {
        // Counted before the request is made: with a limit of 3, the fourth page is refused
        // without being asked for.
        if (++pages > limits.max_pages) return refused("the listing goes on past its limit of pages");
        auto page = client.list_objects_v2(bucket, prefix, token);
        if (!page) return std::unexpected(format_text("ListObjectsV2 {} 失败: {}", prefix, page.error().description()));
        // Pages of 1000, 0 and 500 keys count as 1501. Keys that the filter drops count too, so a
        // strict filter does not lengthen the listing.
        counted += std::max<std::uint64_t>(page->keys.size(), 1);
        if (counted > limits.max_keys) return refused("the listing goes on past its limit of keys");
        for (auto& key : page->keys) {
            if (key.size() > limits.max_key_bytes) return refused("a key is longer than a store allows");
            // The filter sees a key only after its length has passed, and a dropped key adds
            // nothing to `kept_bytes`. An empty std::function tests false, hence the first half of
            // the condition.
            if (keep && !keep(key)) continue;
            kept_bytes += key.size();
            if (kept_bytes > limits.max_kept_bytes) return refused("the keys kept go past their limit of bytes");
            keys.push_back(std::move(key));
        }
        // A missing truncation flag counts as false and ends the listing.
        if (!page->is_truncated.value_or(false) || !page->next_continuation_token) break;
        token = std::move(page->next_continuation_token);
        // Measured before hashing, so an oversized token costs no digest.
        if (token->size() > limits.max_token_bytes) return refused("a continuation token is longer than allowed");
        // A store that hands out a token twice would keep the listing going forever.
        if (!tokens_seen.insert(sha256(*token)).second) return refused("the continuation token repeats");
    }
    return keys;
}

}  // namespace tovik
