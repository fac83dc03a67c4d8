// The failure texts of the store client and the strict UTF-8 diagnostics.
#include <gtest/gtest.h>

#include "store/s3_errors.hpp"
#include "base/utf8_check.hpp"

namespace tovik {
namespace {

S3Error service(int status, std::string code) {
    S3Error e;
    e.kind = S3FailureKind::service_error;
    e.http_status = status;
    e.code = std::move(code);
    return e;
}

TEST(S3Errors, OnlyA404WithAMissingObjectCodeIsNotFound) {
    EXPECT_TRUE(service(404, "NoSuchKey").is_not_found());
    EXPECT_TRUE(service(404, "NotFound").is_not_found());
    EXPECT_TRUE(service(404, "").is_not_found());
    // A missing bucket is a wrong setting, not an absent object.
    EXPECT_FALSE(service(404, "NoSuchBucket").is_not_found());
    EXPECT_TRUE(service(404, "NoSuchBucket").is_missing_bucket());
    EXPECT_TRUE(service(404, "NoSuchBucket").to_error().has_tag(tags::s3_no_such_bucket));
    EXPECT_FALSE(service(404, "NoSuchBucket").to_error().has_tag(tags::s3_not_found));
    EXPECT_FALSE(service(404, "NoSuchKey").is_missing_bucket());
    EXPECT_FALSE(service(404, "").is_missing_bucket());
    EXPECT_FALSE(service(404, "NoSuchUpload").is_not_found());
    EXPECT_FALSE(service(403, "NotFound").is_not_found());
    S3Error timeout = make_s3_error(S3FailureKind::timeout, "404 not found in 10 s");
    EXPECT_FALSE(timeout.is_not_found());
}

TEST(S3Errors, DescriptionsDiagnosticsAndTheErrorForm) {
    S3Error e = service(500, "InternalError");
    e.message = "say \"hi\"\n";
    e.request_id = "R1";
    EXPECT_EQ(e.search_text(),
              "service error ServiceError { status: 500, code: \"InternalError\", message: \"say \\\"hi\\\"\\x0a\", "
              "request_id: \"R1\" }");
    const Error as_error = e.to_error();
    EXPECT_EQ(as_error.outermost(), "service error");
    EXPECT_TRUE(as_error.has_tag(tags::s3_service_error));
    EXPECT_EQ(as_error.detail(s3_http_status_detail), 500);

    S3Error cut = make_s3_error(S3FailureKind::streaming_error, "transfer closed");
    cut.stream_fault = S3StreamFault::unexpected_eof;
    EXPECT_EQ(cut.description(), "streaming error");
    EXPECT_TRUE(cut.to_error().has_tag(tags::s3_stream_unexpected_eof));
    EXPECT_EQ(make_s3_error(S3FailureKind::io_error, "x").description(), "IO error");
    EXPECT_EQ(make_s3_error(S3FailureKind::construction_failure, "x").description(), "failed to construct request");
    EXPECT_EQ(make_s3_error(S3FailureKind::dispatch_failure, "x").description(), "dispatch failure");
    EXPECT_EQ(make_s3_error(S3FailureKind::response_error, "x").description(), "response error");
    EXPECT_EQ(make_s3_error(S3FailureKind::timeout, "x").diagnostic(), "TimeoutError { cause: \"x\" }");
}

TEST(Utf8Check, FirstBadSequenceIsDescribed) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"", std::nullopt},
        {"\xEF\xBB\xBF设计 ok", std::nullopt},
        {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"a\xE8\xAEz", "invalid utf-8 sequence of 2 bytes from index 1"},
        {"\xF0\x9F\x98z", "invalid utf-8 sequence of 3 bytes from index 0"},
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // a surrogate
        {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"a\xE8\xAE", "incomplete utf-8 byte sequence from index 1"},
        {"xy\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 2"},
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(utf8_error_description(bytes), expected) << bytes;
}

}  // namespace
}  // namespace tovik
