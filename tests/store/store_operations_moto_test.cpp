// The publishing side's store operations against a signature-checking store.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "store/store_reads.hpp"
#include "support/moto_store.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "base/clock.hpp"
#include "base/console.hpp"
#include "store/s3_client.hpp"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using testing::moto_client_config;
using testing::moto_store;
using testing::ScopedEnv;
using testing::ScratchDir;

// Points the settings at the moto store for each test, so the store operations, which take no
// client, reach it. Pauses between upload attempts go to a recording sleeper, where a test can
// read them.
class StoreOperations : public ::testing::Test {
protected:
    const testing::MotoStore& store() { return moto_store(); }
    testing::MotoStoreSettings settings_{moto_store()};
    // Must be declared before `scoped_sleeper_`, which is initialised from it.
    std::shared_ptr<RecordingSleeper> sleeper_ = std::make_shared<RecordingSleeper>();
    ScopedSleeper scoped_sleeper_{sleeper_};
};

// Headers of a HEAD answer, names in lower case.
HttpReply head_reply(const std::string& bucket, const std::string& key) {
    // Built from the moto store's own config instead of the effective settings, and sent as a raw
    // request, so the headers are checked apart from the store operations under test.
    S3Client client(moto_client_config(moto_store()));
    S3SignedRequest request;
    request.method = "HEAD";
    request.path = s3_object_path(bucket, key);
    auto reply = client.send(request);
    // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
    // After a failure the caller gets an empty reply.
    EXPECT_TRUE(reply) << (reply ? "" : reply.error().search_text());
    return reply ? *reply : HttpReply{};
}

// Stores one object for each kind of text, then reads them through each read function. Success,
// absence and failure must stay apart: an empty object is present with the text "", and a missing
// one is nullopt or an error, depending on the function.
TEST_F(StoreOperations, ReadsTellMissingFromPresentAndCheckTheText) {
    const std::string bucket = store().bucket;
    ScopedConsoleCapture console;
    ASSERT_TRUE(upload_bytes_with_retries("{\"a\": 1}", bucket, "app/with space/tovik.json"));
    ASSERT_TRUE(upload_bytes_with_retries("", bucket, "app/empty.txt"));
    ASSERT_TRUE(upload_bytes_with_retries("\xEF\xBB\xBFhi", bucket, "app/bom.txt"));
    // 0xFF can never occur in UTF-8; it stands after "ab", hence index 2 in the message expected
    // below.
    ASSERT_TRUE(upload_bytes_with_retries("ab\xFF", bucket, "app/bad.txt"));
    // 0xE8 opens a three-byte sequence and only two bytes are there, so the text ends inside a
    // character that began at index 1. That is reported as incomplete, not as invalid.
    ASSERT_TRUE(upload_bytes_with_retries("a\xE8\xAE", bucket, "app/cut.txt"));

    EXPECT_EQ(s3_object_exists(bucket, "app/with space/tovik.json"), true);
    EXPECT_EQ(s3_object_exists(bucket, "app/empty.txt"), true);
    EXPECT_EQ(s3_object_exists(bucket, "app/missing.json"), false);
    // A HEAD answer has no body: a missing bucket cannot be told from a missing key there.
    EXPECT_EQ(s3_object_exists("no-such-bucket", "app/tovik.json"), false);

    EXPECT_EQ(s3_download_text(bucket, "app/with space/tovik.json"), "{\"a\": 1}");
    EXPECT_EQ(s3_download_text(bucket, "app/empty.txt"), "");
    // The byte order mark is valid UTF-8 and is kept, not stripped.
    EXPECT_EQ(s3_download_text(bucket, "app/bom.txt"), "\xEF\xBB\xBFhi");
    EXPECT_EQ(s3_download_text(bucket, "app/bad.txt").error(),
              "UTF-8 转换失败: invalid utf-8 sequence of 1 bytes from index 2");
    EXPECT_EQ(s3_download_text(bucket, "app/cut.txt").error(),
              "UTF-8 转换失败: incomplete utf-8 byte sequence from index 1");
    EXPECT_EQ(s3_download_text(bucket, "app/missing.json").error(), "下载失败: service error");
    EXPECT_EQ(s3_download_text("no-such-bucket", "x").error(), "下载失败: service error");

    // value() unwraps the request's success; the optional inside it tells present from absent.
    EXPECT_EQ(s3_get_object_opt(bucket, "app/with space/tovik.json").value(), std::optional<std::string>("{\"a\": 1}"));
    EXPECT_EQ(s3_get_object_opt(bucket, "app/empty.txt").value(), std::optional<std::string>(""));
    EXPECT_EQ(s3_get_object_opt(bucket, "app/missing.json").value(), std::optional<std::string>());
    // A GET names the missing bucket: a wrong setting is a failure, not an absent object.
    auto no_bucket = s3_get_object_opt("no-such-bucket", "x");
    ASSERT_FALSE(no_bucket);
    EXPECT_NE(no_bucket.error().find("NoSuchBucket"), std::string::npos) << no_bucket.error();
    EXPECT_EQ(console.err(), "");
}

TEST_F(StoreOperations, UploadsCarryTheirHeadersAndTheListingFollowsEveryPage) {
    const std::string bucket = store().bucket;
    ScratchDir dir;
    testing::write_file(dir / "index.json", "{}");
    ScopedConsoleCapture console;
    ASSERT_TRUE(upload_file_with_retries(dir / "index.json", bucket, "webs/packages.json"));
    EXPECT_EQ(console.out(),
              "  文件大小: 2 bytes\n"
              "   上传: webs/packages.json (尝试 1/3)\n"
              "   文件上传成功: webs/packages.json\n");
    HttpReply json = head_reply(bucket, "webs/packages.json");
    EXPECT_EQ(json.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(json.header("cache-control"), "no-cache, max-age=60");
    // Caching headers depend on the key: this one gets none, while webs/packages.json above has to
    // be checked again after 60 seconds.
    ASSERT_TRUE(upload_bytes_with_retries("x", bucket, "large/abc/00000"));
    HttpReply chunk = head_reply(bucket, "large/abc/00000");
    EXPECT_EQ(chunk.header("cache-control"), std::nullopt);

    // The canned ACL lets everyone read.
    S3Client client(moto_client_config(store()));
    S3SignedRequest acl;
    acl.method = "GET";
    acl.path = s3_object_path(bucket, "webs/packages.json");
    // The ACL is a subresource named by a query parameter without a value, so it is asked for with
    // a raw request.
    acl.query = {{"acl", ""}};
    auto acl_reply = client.send(acl);
    ASSERT_TRUE(acl_reply) << acl_reply.error().search_text();
    EXPECT_NE(acl_reply->body.find("http://acs.amazonaws.com/groups/global/AllUsers"), std::string::npos);

    // More keys than one page holds, some below deeper levels. (The test store's
    // own signature check mis-encodes a "/" in a query value, so these prefixes
    // have none; the scripted-server tests send one.)
    const int count = 1005;
    // S3 returns at most 1,000 keys a page, so 1,005 need a second one. Even numbers give
    // "many/k10000", odd ones "many/deep/er/k10001"; starting at 10000 keeps every number five
    // digits long, so text order is also number order.
    for (int i = 0; i < count; ++i) {
        S3BytesBody body("");
        const std::string key = "many/" + std::string(i % 2 ? "deep/er/" : "") + "k" + std::to_string(10000 + i);
        ASSERT_TRUE(client.put_object({bucket, key, &body, std::nullopt, std::nullopt, std::nullopt}));
    }
    auto keys = s3_list_keys(bucket, "many");
    ASSERT_TRUE(keys) << keys.error();
    ASSERT_EQ(keys->size(), static_cast<size_t>(count));
    // S3 lists keys in byte order, so the result is sorted only if the pages were joined in the
    // order they came.
    EXPECT_TRUE(std::is_sorted(keys->begin(), keys->end()));
    // A prefix that matches nothing is an empty success; a missing bucket is a failure.
    EXPECT_EQ(s3_list_keys(bucket, "nothing-here"), std::vector<std::string>{});
    EXPECT_EQ(s3_list_keys("no-such-bucket", "app").error(), "ListObjectsV2 app 失败: service error");
}

TEST_F(StoreOperations, FileOverOneHundredMebibytesGoesUpInSevenParts) {
    const std::string bucket = store().bucket;
    ScratchDir dir;
    const auto path = dir / "big.bin";
    {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
        // Writing only the first and last four bytes leaves a hole that reads as zeros, so the
        // file has its full size, 100 MiB plus one byte, without that much being written.
        ASSERT_EQ(::pwrite(fd, "tail", 4, 104'857'601 - 4), 4);
        ::close(fd);
    }
    ScopedConsoleCapture console;
    ASSERT_TRUE(upload_file_with_retries(path, bucket, "design_soft/big.json"));
    EXPECT_EQ(console.out(),
              "  文件大小: 104857601 bytes\n"
              "   上传: design_soft/big.json (尝试 1/3)\n"
              "    分片 1/7 完成\n    分片 2/7 完成\n    分片 3/7 完成\n    分片 4/7 完成\n"
              "    分片 5/7 完成\n    分片 6/7 完成\n    分片 7/7 完成\n"
              "   文件上传成功: design_soft/big.json\n");
    HttpReply head = head_reply(bucket, "design_soft/big.json");
    EXPECT_EQ(head.header("content-length"), "104857601");
    EXPECT_EQ(head.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(head.header("cache-control"), std::nullopt);

    S3Client client(moto_client_config(store()));
    std::string tail;
    HttpBodySink sink = [&](std::string_view piece) { tail.append(piece); return true; };
    // Both ends of a byte range are inclusive, so this asks for five bytes: the last zero of the
    // hole and the four of "tail". It shows that the last part landed at the right offset.
    S3GetObjectRequest range{bucket, "design_soft/big.json", "bytes=104857596-104857600", std::nullopt, nullptr};
    auto got = client.get_object(range, sink);
    ASSERT_TRUE(got) << got.error().search_text();
    EXPECT_EQ(got->status, 206);
    // The length is given because the text starts with a NUL, where a plain C string would end.
    EXPECT_EQ(tail, std::string("\0tail", 5));
}

TEST_F(StoreOperations, WrongSecretFailsEveryOperationAndRetriesUploads) {
    const std::string bucket = store().bucket;
    // Replaces only the secret, so requests still reach the store but their signatures do not
    // match.
    ScopedEnv secret("TOVIK_S3_SECRET_KEY", "wrong-secret");
    auto exists = s3_object_exists(bucket, "app/tovik.json");
    ASSERT_FALSE(exists);
    EXPECT_TRUE(exists.error().starts_with("HEAD app/tovik.json 失败: service error ServiceError { status: 403"))
        << exists.error();
    auto opt = s3_get_object_opt(bucket, "app/tovik.json");
    ASSERT_FALSE(opt);
    // A GET answer has a body, so the store's own error code can be checked here; the HEAD above
    // is checked only up to its status.
    EXPECT_NE(opt.error().find("code: \"SignatureDoesNotMatch\""), std::string::npos) << opt.error();
    EXPECT_EQ(opt.error().find("wrong-secret"), std::string::npos);

    ScopedConsoleCapture console;
    EXPECT_FALSE(upload_bytes_with_retries("{}", bucket, "app/tovik.json"));
    EXPECT_EQ(console.out(),
              "   上传: app/tovik.json (尝试 1/3)\n  上传失败，1秒后重试...\n"
              "   上传: app/tovik.json (尝试 2/3)\n  上传失败，2秒后重试...\n"
              "   上传: app/tovik.json (尝试 3/3)\n");
    EXPECT_EQ(console.err(),
              "  S3上传失败: service error\n  S3上传失败: service error\n  S3上传失败: service error\n"
              "  文件上传失败: 已达到最大重试次数 (app/tovik.json)\n");
    // Three attempts have two pauses between them, one second and then two; nothing is waited for
    // after the last.
    EXPECT_EQ(sleeper_->pauses(), (std::vector<std::chrono::milliseconds>{1s, 2s}));
}

}  // namespace
}  // namespace tovik
