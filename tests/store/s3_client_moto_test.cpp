// The store client against a signature-checking store.
#include <gtest/gtest.h>

#include <string>

#include "support/moto_store.hpp"
#include "store/s3_client.hpp"

namespace tovik {
namespace {

using testing::moto_client_config;
using testing::moto_store;

std::string get_text(S3Client& client, const std::string& bucket, const std::string& key, S3Error* error = nullptr) {
    std::string body;
    HttpBodySink sink = [&](std::string_view piece) {
        body.append(piece);
        return true;
    };
    auto got = client.get_object({bucket, key, std::nullopt, std::nullopt, nullptr}, sink);
    if (!got) {
        if (error) *error = got.error();
        return "<failed: " + got.error().search_text() + ">";
    }
    return body;
}

TEST(S3ClientStore, EveryObjectRequestIsSignedRightForKeysThatNeedEncoding) {
    const auto& store = moto_store();
    S3Client client(moto_client_config(store));
    // The test store rebuilds the signed path from its own re-encoding of the
    // request path, which matches the protocol only for unreserved characters,
    // blanks and "/": keys with other characters are checked against the
    // signing vectors and on the wire by the scripted-server tests instead.
    const std::vector<std::string> keys = {
        "plain.txt", "with space/and more.json", "tilde~dash-under_dot.txt", "a//double/slash",
        "trailing/", "dots/../kept/./as/sent",
    };
    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        S3BytesBody body("content of " + key);
        auto put = client.put_object({store.bucket, key, &body, "public-read", "text/plain", std::nullopt});
        ASSERT_TRUE(put) << put.error().search_text();
        auto head = client.head_object(store.bucket, key);
        ASSERT_TRUE(head) << head.error().search_text();
        EXPECT_EQ(head->content_length, static_cast<std::int64_t>(("content of " + key).size()));
        EXPECT_EQ(get_text(client, store.bucket, key), "content of " + key);
    }
}

TEST(S3ClientStore, AbortEndsAnOpenUpload) {
    const auto& store = moto_store();
    S3Client client(moto_client_config(store));
    auto id = client.create_multipart_upload(store.bucket, "aborted/big.bin", std::nullopt);
    ASSERT_TRUE(id && *id) << (id ? "no upload id" : id.error().search_text());
    ASSERT_TRUE(client.upload_part(store.bucket, "aborted/big.bin", **id, 1, std::string(1024, 'x')));
    auto open_uploads = [&] {
        S3SignedRequest list;
        list.method = "GET";
        list.path = "/" + store.bucket;
        list.query = {{"uploads", ""}};
        auto reply = client.send(list);
        EXPECT_TRUE(reply) << reply.error().search_text();
        return reply ? reply->body : std::string();
    };
    EXPECT_NE(open_uploads().find(**id), std::string::npos);
    auto aborted = client.abort_multipart_upload(store.bucket, "aborted/big.bin", **id);
    ASSERT_TRUE(aborted) << aborted.error().search_text();
    EXPECT_EQ(open_uploads().find(**id), std::string::npos);
    EXPECT_FALSE(client.head_object(store.bucket, "aborted/big.bin"));
}

TEST(S3ClientStore, WrongSecretIsRefusedWithSignatureDoesNotMatch) {
    const auto& store = moto_store();
    auto config = moto_client_config(store);
    config.secret_key = "not-the-secret";
    S3Client client(config);
    S3Error error;
    get_text(client, store.bucket, "anything", &error);
    EXPECT_EQ(error.kind, S3FailureKind::service_error);
    EXPECT_EQ(error.http_status, 403);
    EXPECT_EQ(error.code, "SignatureDoesNotMatch");
    EXPECT_EQ(error.search_text().find("not-the-secret"), std::string::npos);
}

}  // namespace
}  // namespace tovik
