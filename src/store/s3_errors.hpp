// Failures of the store client. Every failure has a kind with a fixed
// one-line description, and a diagnostic rendering with what is known about it
// (HTTP status, the service's error code and message, the transport's reason).
// Neither ever holds a credential, a signature or an Authorization header.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tovik {

enum class S3FailureKind {
    construction_failure,  // the request cannot be built
    timeout,               // no progress within the client's limits
    dispatch_failure,      // cannot be sent, or no answer came
    response_error,        // an answer came but cannot be read or understood
    service_error,         // the store answered with an error
    streaming_error,       // a streamed response body broke off
    io_error,              // a local request body cannot be set up or read
};

// How a streamed body broke off.
enum class S3StreamFault { none, connection_reset, connection_aborted, broken_pipe, timed_out, unexpected_eof, other };

// Tags on the Error form, searchable at any depth.
namespace tags {
inline constexpr std::string_view s3_construction_failure = "s3.construction_failure";
inline constexpr std::string_view s3_timeout = "s3.timeout";
inline constexpr std::string_view s3_dispatch_failure = "s3.dispatch_failure";
inline constexpr std::string_view s3_response_error = "s3.response_error";
inline constexpr std::string_view s3_service_error = "s3.service_error";
inline constexpr std::string_view s3_streaming_error = "s3.streaming_error";
inline constexpr std::string_view s3_io_error = "s3.io_error";
inline constexpr std::string_view s3_not_found = "s3.not_found";
inline constexpr std::string_view s3_no_such_bucket = "s3.no_such_bucket";
inline constexpr std::string_view s3_stream_connection_reset = "s3.stream.connection_reset";
inline constexpr std::string_view s3_stream_connection_aborted = "s3.stream.connection_aborted";
inline constexpr std::string_view s3_stream_broken_pipe = "s3.stream.broken_pipe";
inline constexpr std::string_view s3_stream_timed_out = "s3.stream.timed_out";
inline constexpr std::string_view s3_stream_unexpected_eof = "s3.stream.unexpected_eof";
}  // namespace tags

// Detail key of the Error form carrying the HTTP status.
inline constexpr std::string_view s3_http_status_detail = "http_status";

struct S3Error {
    S3FailureKind kind = S3FailureKind::dispatch_failure;
    int http_status = 0;  // 0 when no answer was received
    std::string code;     // the service's error code (NoSuchKey, AccessDenied, ...)
    std::string message;  // the service's error message
    std::string request_id;
    std::string cause;  // the transport's or parser's reason
    S3StreamFault stream_fault = S3StreamFault::none;
    bool cancelled = false;  // stopped by a cancellation token
    bool body_too_large = false;  // the answer's body is larger than the request allowed

    // "failed to construct request", "request has timed out", "dispatch failure",
    // "response error", "service error", "streaming error" or "IO error".
    std::string_view description() const;
    // The whole failure in one line, e.g.
    // ServiceError { status: 404, code: "NoSuchKey", message: "...", request_id: "..." }
    std::string diagnostic() const;
    // The description, one blank and the diagnostic rendering.
    std::string search_text() const;
    // The store said that the object is not there: status 404 with NoSuchKey,
    // NotFound or no code at all. A HEAD answer has no body, so a HEAD on a
    // missing bucket reads as a missing object too; every other request names it.
    bool is_not_found() const;
    // The store said that the bucket itself does not exist (404 NoSuchBucket):
    // a setting that is wrong, never an absent object.
    bool is_missing_bucket() const;
    // The failure as an error value: the description with the diagnostic as its
    // cause, tagged with its kind (and stream fault), the status as a detail.
    Error to_error() const;
};

template <class T = void>
using S3Result = std::expected<T, S3Error>;

S3Error make_s3_error(S3FailureKind kind, std::string cause);

}  // namespace tovik
