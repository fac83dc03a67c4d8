/*
 * Renders an S3Error as text and turns it into a tagged Error. Switch tables map the failure kind
 * and the stream fault to fixed strings, and diagnostic() joins them with the fields that are set
 * into one line. to_error() combines that line with description(), the tags and the two 404
 * predicates. Nothing is cached: each call reads the struct as it stands, so status, code and
 * flags must be filled in before rendering or converting.
 */
#include "store/s3_errors.hpp"

#include <cstdio>

namespace tovik {

namespace {

std::string_view kind_name(S3FailureKind kind) {
    switch (kind) {
        case S3FailureKind::construction_failure: return "ConstructionFailure";
        case S3FailureKind::timeout: return "TimeoutError";
        case S3FailureKind::dispatch_failure: return "DispatchFailure";
        case S3FailureKind::response_error: return "ResponseError";
        case S3FailureKind::service_error: return "ServiceError";
        case S3FailureKind::streaming_error: return "StreamingError";
        case S3FailureKind::io_error: return "IoError";
    }
    // Each listed kind returns above, so only a value outside them gets here. Leaving out a
    // default lets a compiler that warns about incomplete switches point out a kind added later.
    return "Unknown";
}

std::string_view kind_tag(S3FailureKind kind) {
    switch (kind) {
        case S3FailureKind::construction_failure: return tags::s3_construction_failure;
        case S3FailureKind::timeout: return tags::s3_timeout;
        case S3FailureKind::dispatch_failure: return tags::s3_dispatch_failure;
        case S3FailureKind::response_error: return tags::s3_response_error;
        case S3FailureKind::service_error: return tags::s3_service_error;
        case S3FailureKind::streaming_error: return tags::s3_streaming_error;
        case S3FailureKind::io_error: return tags::s3_io_error;
    }
    return "s3.unknown";
}

std::string_view fault_name(S3StreamFault fault) {
    switch (fault) {
        case S3StreamFault::none: return "";
        case S3StreamFault::connection_reset: return "connection reset";
        case S3StreamFault::connection_aborted: return "connection aborted";
        case S3StreamFault::broken_pipe: return "broken pipe";
        case S3StreamFault::timed_out: return "timed out";
        case S3StreamFault::unexpected_eof: return "unexpected end of file";
        case S3StreamFault::other: return "other";
    }
    return "";
}

// The empty result for `none` and `other` is a signal to to_error() to add no fault tag. Because
// of the default, a new fault also goes untagged until it gets a case here.
std::string_view fault_tag(S3StreamFault fault) {
    switch (fault) {
        case S3StreamFault::connection_reset: return tags::s3_stream_connection_reset;
        case S3StreamFault::connection_aborted: return tags::s3_stream_connection_aborted;
        case S3StreamFault::broken_pipe: return tags::s3_stream_broken_pipe;
        case S3StreamFault::timed_out: return tags::s3_stream_timed_out;
        case S3StreamFault::unexpected_eof: return tags::s3_stream_unexpected_eof;
        default: return {};
    }
}

// A quoted value with backslashes, quotes and control characters escaped.
std::string escaped_quoted(std::string_view text) {
    std::string out = "\"";
    // The bytes must be unsigned: as a signed char, a UTF-8 byte such as 0xC3 would be negative,
    // pass the `c < 0x20` test and be escaped. As it is, bytes from 0x80 up go through unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c == 0x7f) {
            // An escape takes four characters and the terminator, so it fits: a newline becomes
            // \x0a.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace

std::string_view S3Error::description() const {
    switch (kind) {
        case S3FailureKind::construction_failure: return "failed to construct request";
        case S3FailureKind::timeout: return "request has timed out";
        case S3FailureKind::dispatch_failure: return "dispatch failure";
        case S3FailureKind::response_error: return "response error";
        case S3FailureKind::service_error: return "service error";
        case S3FailureKind::streaming_error: return "streaming error";
        case S3FailureKind::io_error: return "IO error";
    }
    return "unknown error";
}

std::string S3Error::diagnostic() const {
    std::string fields;
    auto add = [&](std::string_view name, const std::string& value) {
        // The first field brings the blank after the opening brace, later ones a comma. With no
        // field set, the closing brace follows at once, as in `TimeoutError {}`.
        fields += fields.empty() ? " " : ", ";
        fields += name;
        fields += ": ";
        fields += value;
    };
    if (http_status != 0) add("status", std::to_string(http_status));
    if (!code.empty()) add("code", escaped_quoted(code));
    if (!message.empty()) add("message", escaped_quoted(message));
    if (!request_id.empty()) add("request_id", escaped_quoted(request_id));
    if (stream_fault != S3StreamFault::none) add("fault", escaped_quoted(fault_name(stream_fault)));
    if (cancelled) add("cancelled", "true");
    if (!cause.empty()) add("cause", escaped_quoted(cause));
    return std::string(kind_name(kind)) + " {" + fields + (fields.empty() ? "}" : " }");
}

// Holds both spellings of the kind, so a search for "service error" and one for "ServiceError"
// each match.
std::string S3Error::search_text() const { return std::string(description()) + " " + diagnostic(); }

// A 404 with any other code, such as NoSuchUpload, gives false, so it is not mistaken for an
// absent object. No error satisfies both this and is_missing_bucket(), as the codes they accept
// differ.
bool S3Error::is_not_found() const {
    return kind == S3FailureKind::service_error && http_status == 404 &&
           (code.empty() || code == "NoSuchKey" || code == "NotFound");
}

bool S3Error::is_missing_bucket() const {
    return kind == S3FailureKind::service_error && http_status == 404 && code == "NoSuchBucket";
}

Error S3Error::to_error() const {
    Error e(diagnostic());
    e.context(std::string(description()));
    e.tag(kind_tag(kind));
    // Faults without a tag of their own still show up through the kind tag and, for `other`, in
    // the diagnostic text.
    if (auto t = fault_tag(stream_fault); !t.empty()) e.tag(t);
    if (is_not_found()) e.tag(tags::s3_not_found);
    if (is_missing_bucket()) e.tag(tags::s3_no_such_bucket);
    if (cancelled) e.tag(tags::cancelled);
    if (http_status != 0) e.set_detail(s3_http_status_detail, http_status);
    return e;
}

// Sets just the kind and the cause. Status stays 0, the fault `none` and the flags false until the
// caller changes them.
S3Error make_s3_error(S3FailureKind kind, std::string cause) {
    S3Error e;
    e.kind = kind;
    e.cause = std::move(cause);
    return e;
}

}  // namespace tovik
