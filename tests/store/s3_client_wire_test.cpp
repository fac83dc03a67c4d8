// What goes on the wire is exactly what was signed: the server side recomputes
// each request's signature from the raw request target and headers it got.
#include <gtest/gtest.h>

#include <map>

#include "store/scripted_store.hpp"
#include "store/sigv4_test_support.hpp"
#include "store/s3_sigv4.hpp"
#include "integrity/sha256.hpp"

namespace tovik {
namespace {

using testing::RecordedRequest;

using testing::text_between;

// The signature a checking server computes for the request it received.
std::string expected_signature(const RecordedRequest& r) {
    return testing::expected_signature(r, {testing::scripted_access_key, testing::scripted_secret_key}, "us-east-1");
}

class S3ClientWire : public testing::ScriptedStore {
protected:
    void SetUp() override {
        auto ok = [](const httplib::Request& req, httplib::Response& res) {
            if (req.has_param("uploads")) {
                res.set_content("<InitiateMultipartUploadResult><UploadId>id+/=1</UploadId></InitiateMultipartUploadResult>", "application/xml");
            } else if (req.has_param("list-type")) {
                res.set_content("<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>", "application/xml");
            } else if (req.method == "GET") {
                res.set_content("body", "text/plain");
            } else if (req.method == "DELETE") {
                res.status = 204;
            } else {
                res.set_header("ETag", "\"e\"");
            }
        };
        server().Get(".*", ok);
        server().Put(".*", ok);
        server().Post(".*", ok);
        server().Delete(".*", ok);
        start();
    }
};

TEST_F(S3ClientWire, EveryRequestArrivesAsSignedForKeysThatNeedEncoding) {
    S3Client client = this->client();
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"设计插件/ü +=~%.json", "/bkt/%E8%AE%BE%E8%AE%A1%E6%8F%92%E4%BB%B6/%C3%BC%20%2B%3D~%25.json"},
        {"dots/../kept/./as-is", "/bkt/dots/../kept/./as-is"},
        {"sub-delims!*'();:@&$,?#[]", "/bkt/sub-delims%21%2A%27%28%29%3B%3A%40%26%24%2C%3F%23%5B%5D"},
        {"//leading", "/bkt///leading"},
    };
    HttpBodySink ignore = [](std::string_view) { return true; };
    for (const auto& [key, target] : keys) {
        SCOPED_TRACE(key);
        S3BytesBody body("payload of " + key);
        ASSERT_TRUE(client.put_object({"bkt", key, &body, "public-read", "application/json; charset=utf-8",
                                       "no-cache, max-age=60"}));
        ASSERT_TRUE(client.head_object("bkt", key));
        ASSERT_TRUE(client.get_object({"bkt", key, "bytes=0-3", "\"etag\"", nullptr}, ignore));
        auto id = client.create_multipart_upload("bkt", key, "text/plain; charset=utf-8");
        ASSERT_TRUE(id && *id);
        ASSERT_TRUE(client.upload_part("bkt", key, **id, 1, "part"));
        ASSERT_TRUE(client.complete_multipart_upload("bkt", key, **id, {{1, "\"e\""}}));
        ASSERT_TRUE(client.abort_multipart_upload("bkt", key, **id));
        ASSERT_TRUE(client.list_objects_v2("bkt", key, "token/+= 1"));
        const auto sent = requests();
        for (size_t i = sent.size() - 8; i < sent.size(); ++i) {
            const auto& r = sent[i];
            SCOPED_TRACE(r.method + " " + r.target);
            if (i + 1 < sent.size()) {
                EXPECT_TRUE(r.target.starts_with(target)) << r.target;
            }
            EXPECT_EQ(r.header("Host"), "127.0.0.1:" + std::to_string(server_.port()));
            EXPECT_EQ(r.header("x-amz-content-sha256"), sha256_hex(r.body));
            EXPECT_EQ(testing::received_signature(r), expected_signature(r));
        }
    }
    // Range, condition and object headers are among the signed ones.
    const auto sent = requests();
    const std::string signed_get = text_between(sent[2].header("Authorization"), "SignedHeaders=", ",");
    EXPECT_EQ(signed_get, "host;if-match;range;x-amz-content-sha256;x-amz-date");
    const std::string signed_put = text_between(sent[0].header("Authorization"), "SignedHeaders=", ",");
    EXPECT_EQ(signed_put, "cache-control;content-type;host;x-amz-acl;x-amz-content-sha256;x-amz-date");
}

// A body that may be sent but never hashed: a second hashing pass fails the request.
class UnhashableBody final : public S3RequestBody {
public:
    explicit UnhashableBody(std::string data) : bytes_(std::move(data)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    S3Result<std::string> payload_sha256() override {
        return std::unexpected(make_s3_error(S3FailureKind::io_error, "hashed a second time"));
    }
    S3Result<void> rewind() override { return bytes_.rewind(); }
    S3Result<std::size_t> read(char* buf, std::size_t n) override { return bytes_.read(buf, n); }

private:
    S3BytesBody bytes_;
};

// A digest computed while the body was written is signed as it is; the body
// is read once, while it is sent.
TEST_F(S3ClientWire, DeclaredDigestIsSignedWithoutHashingTheBodyAgain) {
    S3Client client = this->client();
    const std::string content = "chunk bytes";
    UnhashableBody body(content);
    body.declare_sha256(sha256_hex(content));
    auto put = client.put_object({"bkt", "large/d/00000", &body, "public-read", std::nullopt, std::nullopt});
    ASSERT_TRUE(put) << put.error().search_text();

    UnhashableBody undeclared(content);
    auto refused = client.put_object({"bkt", "large/d/00001", &undeclared, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_FALSE(refused);

    const auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, content);
    EXPECT_EQ(sent[0].header("x-amz-content-sha256"), sha256_hex(content));
    EXPECT_EQ(testing::received_signature(sent[0]), expected_signature(sent[0]));
}

// "/bkt/" would address the bucket itself (a PUT there creates a bucket, a GET
// lists it) and "//k" the service's root: such requests are never sent.
TEST_F(S3ClientWire, AnEmptyBucketOrKeyIsNotSent) {
    const std::string refused = "failed to construct request";
    auto outcome = [](const auto& result) {
        return result ? std::string("sent") : std::string(result.error().description());
    };
    S3Client client = this->client();
    HttpBodySink ignore = [](std::string_view) { return true; };
    for (const auto& [bucket, key] : std::vector<std::pair<std::string, std::string>>{{"bkt", ""}, {"", "k"}}) {
        SCOPED_TRACE("bucket \"" + bucket + "\" key \"" + key + "\"");
        S3BytesBody body("x");
        EXPECT_EQ(outcome(client.head_object(bucket, key)), refused);
        EXPECT_EQ(outcome(client.get_object({bucket, key, std::nullopt, std::nullopt, nullptr}, ignore)), refused);
        EXPECT_EQ(outcome(client.put_object({bucket, key, &body, "public-read", std::nullopt, std::nullopt})), refused);
        EXPECT_EQ(outcome(client.create_multipart_upload(bucket, key, std::nullopt)), refused);
        EXPECT_EQ(outcome(client.upload_part(bucket, key, "id", 1, "part")), refused);
        EXPECT_EQ(outcome(client.complete_multipart_upload(bucket, key, "id", {{1, "\"e\""}})), refused);
        EXPECT_EQ(outcome(client.abort_multipart_upload(bucket, key, "id")), refused);
    }
    EXPECT_EQ(outcome(client.list_objects_v2("", "app/", std::nullopt)), refused);
    EXPECT_TRUE(requests().empty());
}

TEST(S3ClientEndpoint, HostHeaderAndAddressFollowTheEndpoint) {
    testing::ScriptedServer server;
    server.server().Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
    server.start();
    HttpBodySink ignore = [](std::string_view) { return true; };
    for (const std::string& endpoint : {server.endpoint(), server.endpoint() + "/", server.endpoint() + "/base/"}) {
        std::optional<S3Client> held;
        held.emplace(S3ClientConfig{endpoint, "a", "b", "us-east-1", {}});
        S3Client client = std::move(*held);  // a client can be handed on
        ASSERT_TRUE(client.get_object({"bkt", "k", std::nullopt, std::nullopt, nullptr}, ignore)) << endpoint;
    }
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].target, "/bkt/k");
    EXPECT_EQ(sent[1].target, "/bkt/k");
    EXPECT_EQ(sent[2].target, "/base/bkt/k");
    EXPECT_EQ(sent[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_NE(sent[0].header("Authorization").find("/us-east-1/s3/aws4_request"), std::string::npos);

    for (const char* bad : {"", "127.0.0.1:9000", "ftp://h", "http://", "http://h:99999", "http://u:p@h"}) {
        S3Client client({bad, "a", "b", "us-east-1", {}});
        auto got = client.head_object("bkt", "k");
        ASSERT_FALSE(got) << bad;
        EXPECT_EQ(got.error().description(), "failed to construct request") << bad;
    }
}

}  // namespace
}  // namespace tovik
