// The text reads of documents refuse one larger than 16 MiB, with a length
// or without, before reading it whole: over HTTP, from the store, and the
// chunk-set info.
#include <gtest/gtest.h>

#include <map>

#include "base/clock.hpp"
#include "base/console.hpp"
#include "fetch/http_fetch.hpp"
#include "fetch/large_download.hpp"
#include "fetch/remote_reads.hpp"
#include "store/document_size.hpp"
#include "store/large_store_format.hpp"
#include "store/scripted_store.hpp"
#include "support/scripted_server.hpp"
#include "support/sized_document.hpp"

namespace tovik {
namespace {

constexpr std::uint64_t kLimit = max_document_bytes;

class DocumentSizeReads : public ::testing::Test {
protected:
    void SetUp() override {
        server_.server().Get("/doc/(.*)", [](const httplib::Request& req, httplib::Response& res) {
            testing::serve_sized_document(req.matches[1], res);
        });
        server_.start();
    }
    std::string address(const std::string& name) const { return server_.endpoint() + "/doc/" + name; }

    testing::ScriptedServer server_;
    std::shared_ptr<RecordingSleeper> sleeper_ = std::make_shared<RecordingSleeper>();
    ScopedSleeper scoped_sleeper_{sleeper_};
    ScopedConsoleCapture console_;
};

TEST_F(DocumentSizeReads, AnHttpDocumentLargerThanTheLimitIsRefused) {
    for (const char* name : {"sized-exact", "chunked-exact"}) {
        auto text = read_http_text(address(name), CancellationToken::none());
        ASSERT_TRUE(text) << name << ": " << text.error().chain();
        EXPECT_EQ(text->size(), kLimit);
    }
    for (const char* name : {"sized-over", "sized-huge", "chunked-over", "chunked-huge"}) {
        auto text = read_http_text(address(name), CancellationToken::none());
        ASSERT_FALSE(text) << name;
        EXPECT_EQ(text.error().chain(), address(name) + " 大小超过 16 MiB，拒绝读取");
    }
    // Through the read with its retries, as any failed attempt.
    auto read = read_location_text(address("sized-over"));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().chain(), "读取 " + address("sized-over") + " 失败: " + address("sized-over") +
                                        " 大小超过 16 MiB，拒绝读取");
}

class StoreDocumentSizeReads : public testing::ScriptedStore {
protected:
    void SetUp() override {
        server().Get("/b/(.*)", [](const httplib::Request& req, httplib::Response& res) {
            // The segment that names the document: the last one, or the digest of an info key.
            std::string key = req.matches[1];
            if (key.ends_with("/info")) key.resize(key.size() - 5);
            testing::serve_sized_document(key.substr(key.rfind('/') + 1), res);
        });
        start();
    }
    testing::ScopedEnv bucket_{"TOVIK_S3_BUCKET", "b"};
    ScopedConsoleCapture console_;
};

TEST_F(StoreDocumentSizeReads, AStoreDocumentOrChunkSetInfoLargerThanTheLimitIsRefused) {
    ASSERT_EQ(read_location_text("webs/x/sized-exact")->size(), kLimit);
    for (const std::string key : {"webs/x/sized-over", "webs/x/chunked-huge"}) {
        auto read = read_location_text(key);
        ASSERT_FALSE(read) << key;
        EXPECT_EQ(read.error().chain(), "读取 " + key + " 失败: " + key + " 大小超过 16 MiB，拒绝读取");
    }
    // The info of a chunk set.
    auto info = read_large_info("chunked-huge", CancellationToken::none());
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().chain(), large_info_key("chunked-huge") + " 大小超过 16 MiB，拒绝读取");
}

}  // namespace
}  // namespace tovik
