// The store client: S3 requests signed with Signature Version 4 (the payload's
// SHA-256 signed), path-style addressing under the configured endpoint, object
// keys percent-encoded per path segment and sent exactly as signed. One client
// holds one connection handle and is used from one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancellation.hpp"
#include "store/http_transport.hpp"
#include "store/s3_errors.hpp"
#include "store/s3_request_body.hpp"

namespace tovik {

struct S3ClientConfig {
    std::string endpoint;  // "http(s)://host[:port][/base]"
    std::string access_key;
    std::string secret_key;
    std::string region = "us-east-1";
    HttpTransportLimits limits{};
};

struct S3HeadObjectOutput {
    std::optional<std::int64_t> content_length;
    std::optional<std::string> etag;  // none when absent or empty ("", W/"")
    std::optional<std::string> content_type;
};

struct S3GetObjectRequest {
    std::string bucket;
    std::string key;
    std::optional<std::string> range;     // "bytes=a-b"
    std::optional<std::string> if_match;  // an ETag
    const CancellationToken* cancel = nullptr;
    // A larger object is refused before its body is read whole (`body_too_large`).
    std::optional<std::uint64_t> max_bytes;
};

struct S3GetObjectOutput {
    int status = 0;  // 200, or 206 for a range
    std::optional<std::int64_t> content_length;
    std::optional<std::string> etag;  // none when absent or empty ("", W/"")
    std::optional<std::string> content_range;
    std::uint64_t bytes_received = 0;
};

struct S3PutObjectRequest {
    std::string bucket;
    std::string key;
    S3RequestBody* body = nullptr;  // required
    std::optional<std::string> acl;  // canned ACL, e.g. "public-read"
    std::optional<std::string> content_type;
    std::optional<std::string> cache_control;
    // Conditions of the write: the object must still carry this ETag
    // (If-Match), or must still be absent (If-None-Match: *). A store that
    // refuses answers 412 (404 for If-Match on an object that has gone).
    std::optional<std::string> if_match;
    bool if_none_match_any = false;
};

struct S3ListObjectsPage {
    std::vector<std::string> keys;
    std::optional<bool> is_truncated;
    std::optional<std::string> next_continuation_token;
};

struct S3CompletedPart {
    int part_number = 0;
    std::string etag;
};

// A request of any AWS service signed with the client's credentials; used for
// what the store operations do not cover (test set-up, for instance).
struct S3SignedRequest {
    std::string method;
    std::string service = "s3";
    std::string path = "/";  // already encoded
    std::vector<std::pair<std::string, std::string>> query;
    std::vector<std::pair<std::string, std::string>> headers;
    S3RequestBody* body = nullptr;
};

// Answers the client reads whole into memory (all but the streamed GetObject
// and HEAD) are at most 16 MiB; a larger one fails with `body_too_large`.
class S3Client {
public:
    explicit S3Client(S3ClientConfig config);

    // `cancel`, when given, stops the request as soon as it is cancelled.
    S3Result<S3HeadObjectOutput> head_object(std::string_view bucket, std::string_view key,
                                             const CancellationToken* cancel = nullptr);
    // Streams the body into `sink` piece by piece.
    S3Result<S3GetObjectOutput> get_object(const S3GetObjectRequest& request, const HttpBodySink& sink);
    S3Result<void> put_object(const S3PutObjectRequest& request);
    S3Result<S3ListObjectsPage> list_objects_v2(std::string_view bucket, std::string_view prefix,
                                                const std::optional<std::string>& continuation_token);
    // The upload id, or nothing when the answer carries none.
    S3Result<std::optional<std::string>> create_multipart_upload(std::string_view bucket, std::string_view key,
                                                                 const std::optional<std::string>& content_type);
    // The part's ETag, or nothing when the answer carries none.
    S3Result<std::optional<std::string>> upload_part(std::string_view bucket, std::string_view key,
                                                     std::string_view upload_id, int part_number, std::string body);
    S3Result<void> complete_multipart_upload(std::string_view bucket, std::string_view key,
                                             std::string_view upload_id, const std::vector<S3CompletedPart>& parts);
    S3Result<void> abort_multipart_upload(std::string_view bucket, std::string_view key,
                                          std::string_view upload_id);

    // Sends any signed request; an answer outside 2xx is a service error.
    S3Result<HttpReply> send(const S3SignedRequest& request);

    const S3ClientConfig& config() const { return config_; }

private:
    struct Call {
        std::string method;
        std::string path;
        std::vector<std::pair<std::string, std::string>> query;
        std::vector<std::pair<std::string, std::string>> headers;
        S3RequestBody* body = nullptr;
        bool head = false;
        const HttpBodySink* sink = nullptr;
        const CancellationToken* cancel = nullptr;
        std::optional<std::uint64_t> max_body_bytes;
        std::string service = "s3";
    };
    S3Result<HttpReply> execute(const Call& call);

    S3ClientConfig config_;
    HttpTransport transport_;
};

// The path of an object, "/bucket/key", each segment percent-encoded.
std::string s3_object_path(std::string_view bucket, std::string_view key);

}  // namespace tovik
