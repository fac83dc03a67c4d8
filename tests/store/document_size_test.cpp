// Documents read whole from the store are at most 16 MiB: a larger one is
// refused by its Content-Length before its body is read, and one without a
// length is cut off as soon as it grows past the limit.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>

#include "store/document_size.hpp"
#include "store/s3_client.hpp"
#include "store/scripted_store.hpp"
#include "store/store_reads.hpp"
#include "support/sized_document.hpp"

namespace tovik {
namespace {

constexpr std::uint64_t kLimit = max_document_bytes;

class StoreDocumentSize : public testing::ScriptedStore {
protected:
    void SetUp() override {
        // The object's name gives its size and whether it is sent with a length.
        server().Get("/b/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
            testing::serve_sized_document(req.matches[1], res, &sent_);
        });
        start();
    }

    S3Result<S3GetObjectOutput> get(const std::string& key) {
        S3Client store = client();
        received_ = 0;
        HttpBodySink sink = [this](std::string_view piece) {
            received_ += piece.size();
            return true;
        };
        S3GetObjectRequest request{"b", key};
        request.max_bytes = kLimit;
        return store.get_object(request, sink);
    }

    std::atomic<std::uint64_t> sent_{0};
    std::uint64_t received_ = 0;
};

TEST_F(StoreDocumentSize, ADocumentOfTheLimitIsReadAndALargerOneRefusedBeforeItIsReadWhole) {
    for (const char* key : {"sized-exact", "chunked-exact"}) {
        auto whole = get(key);
        ASSERT_TRUE(whole) << key << ": " << whole.error().search_text();
        EXPECT_EQ(received_, kLimit) << key;
    }
    // By its length: nothing of the body is handed on.
    auto sized = get("sized-huge");
    ASSERT_FALSE(sized);
    EXPECT_TRUE(sized.error().body_too_large);
    EXPECT_EQ(received_, 0u);
    // Without one: no more than the limit.
    for (const char* key : {"chunked-over", "chunked-huge"}) {
        sent_ = 0;
        auto chunked = get(key);
        ASSERT_FALSE(chunked) << key;
        EXPECT_TRUE(chunked.error().body_too_large) << key;
        EXPECT_LE(received_, kLimit) << key;
    }
    EXPECT_LT(sent_.load(), 2 * kLimit);
}

// An error answer's body is kept only in part, for its code and message; the
// rest is not waited for, however long the store goes on sending it.
TEST(StoreErrorAnswer, AnEndlessErrorBodyEndsTheExchangeOnceWhatIsKeptIsFull) {
    // Declared before the server, so that it outlives the server's threads.
    std::atomic<std::uint64_t> sent{0};
    testing::ScriptedServer server;
    server.server().Get("/b/(.*)", [&sent](const httplib::Request&, httplib::Response& res) {
        res.status = 503;
        res.set_chunked_content_provider("application/xml", [&sent](size_t offset, httplib::DataSink& sink) {
            static const std::string filler = testing::error_xml("SlowDown", std::string(64 * 1024, 'x'), "r1");
            if (offset >= 64 * max_document_bytes || !sink.write(filler.data(), filler.size())) return false;
            sent += filler.size();
            return true;
        });
    });
    server.start();
    S3Client store({server.endpoint(), testing::scripted_access_key, testing::scripted_secret_key, "us-east-1"});
    HttpBodySink sink = [](std::string_view) { return true; };
    for (std::optional<std::uint64_t> limit : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{kLimit}}) {
        sent = 0;
        S3GetObjectRequest request{"b", "doc.json"};
        request.max_bytes = limit;
        auto got = store.get_object(request, sink);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, S3FailureKind::service_error);
        EXPECT_EQ(got.error().http_status, 503);
        EXPECT_LT(sent.load(), 8u << 20);
    }
}

// The answers the client reads whole for itself (a listing page) are held
// to the same limit: a page without end is refused as it passes it.
TEST_F(StoreDocumentSize, AListingPageWithoutEndIsRefusedAsItPassesTheLimit) {
    auto answer = [this](const httplib::Request& req, httplib::Response& res) {
        if (!req.has_param("list-type")) return httplib::Server::HandlerResponse::Unhandled;
        testing::serve_sized_document("chunked-huge", res, &sent_);
        return httplib::Server::HandlerResponse::Handled;
    };
    server().set_pre_routing_handler(answer);
    S3Client store = client();
    auto page = store.list_objects_v2("b", "webs/", std::nullopt);
    ASSERT_FALSE(page);
    EXPECT_TRUE(page.error().body_too_large);
    EXPECT_LT(sent_.load(), 2 * kLimit);
}

TEST_F(StoreDocumentSize, ThePublishingReadsRefuseALargerDocumentByName) {
    for (const char* key : {"sized-over", "chunked-huge"}) {
        EXPECT_EQ(s3_download_text("b", key), std::unexpected(std::string(key) + " 大小超过 16 MiB，拒绝读取"));
        EXPECT_EQ(s3_get_object_opt("b", key), std::unexpected(std::string(key) + " 大小超过 16 MiB，拒绝读取"));
    }
    EXPECT_EQ(s3_download_text("b", "sized-exact")->size(), kLimit);
}

}  // namespace
}  // namespace tovik
