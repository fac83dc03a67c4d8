// Transfers that stall end: a store object that trickles, a store that says
// nothing after connecting and an HTTP text that trickles each fail within
// the stall window (here made short), as a failed attempt that the retry
// schedule takes over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/console.hpp"
#include "fetch/http_fetch.hpp"
#include "fetch/remote_reads.hpp"
#include "net/transfer_stall.hpp"
#include "store/s3_client.hpp"
#include "store/scripted_store.hpp"
#include "support/scratch_dir.hpp"

namespace tovik {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Far within the time a stalled transfer took before: the low-speed limit
// let a trickle of a byte a second go on for ever, and HTTP reads ran into
// their 30 s limit.
constexpr auto kBound = 5s;

// Sends one byte every 20 ms (50 bytes a second) for up to 15 s.
bool trickle(const std::string& bytes, size_t offset, httplib::DataSink& sink) {
    const auto end = std::chrono::steady_clock::now() + 15s;
    for (size_t at = offset; at < bytes.size() && std::chrono::steady_clock::now() < end; ++at) {
        if (!sink.write(bytes.data() + at, 1)) return false;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class StalledTransfers : public testing::ScriptedStore {
protected:
    void SetUp() override {
        server().Get("/b/models/obj.bin", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_header("ETag", "\"v1\"");
            if (req.method == "HEAD" || gets_++ > 0) {
                res.set_content(content_, "application/octet-stream");
                return;
            }
            // The providers hold their own bytes: the server's threads may
            // still be sending after this fixture's members are gone (the
            // server stops only with the base fixture).
            res.set_content_provider(content_.size(), "application/octet-stream",
                                     [bytes = content_](size_t offset, size_t, httplib::DataSink& sink) {
                                         return trickle(bytes, offset, sink);
                                     });
        });
        server().Get("/page.txt", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [bytes = content_](size_t offset, httplib::DataSink& sink) {
                return trickle(bytes, offset, sink);
            });
        });
        start();
    }

    const std::string content_ = testing::pattern_bytes(64 * 1024, 3);
    std::atomic<int> gets_{0};
    testing::ScratchDir dir_;
    testing::ScopedEnv bucket_{"TOVIK_S3_BUCKET", "b"};
    ScopedTransferStallLimit stall_{{300ms, 1024}};
    ScopedConsoleCapture console_;
};

TEST_F(StalledTransfers, ATricklingStoreDownloadFailsItsAttemptAndTheRetryFinishesIt) {
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(download_location_to_file("models/obj.bin", dir_.path())) << console_.out() << console_.err();
    EXPECT_LT(std::chrono::steady_clock::now() - started, kBound);
    EXPECT_TRUE(testing::read_file(dir_ / "obj.bin") == content_);
    EXPECT_TRUE(console_.err().starts_with("  下载失败 (尝试 1/10): 读取 S3 数据流失败: ")) << console_.err();
    EXPECT_NE(console_.err().find("Transfer stalled: fewer than 1024 bytes moved in 300 ms"), std::string::npos);
    EXPECT_NE(console_.out().find("  等待 2 秒后重试...\n"), std::string::npos);
    EXPECT_EQ(sleeper_->pauses(), std::vector<std::chrono::milliseconds>{2s});
}

TEST_F(StalledTransfers, ATricklingHttpTextFailsWithinTheWindow) {
    const auto started = std::chrono::steady_clock::now();
    auto text = read_http_text(server_.endpoint() + "/page.txt", CancellationToken::none());
    EXPECT_LT(std::chrono::steady_clock::now() - started, kBound);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().chain(), "读取 HTTP 响应失败: Transfer stalled: fewer than 1024 bytes moved in 300 ms");
    EXPECT_TRUE(text.error().has_tag(tags::http_timeout));
}

TEST(SilentStore, ARequestThatGetsNoAnswerFailsAsATimeoutWithinTheWindow) {
    testing::SilentServer silent;
    ScopedTransferStallLimit stall({300ms, 1024});
    S3Client client({silent.endpoint(), testing::scripted_access_key, testing::scripted_secret_key, "us-east-1"});
    const auto started = std::chrono::steady_clock::now();
    auto head = client.head_object("b", "obj.bin");
    EXPECT_LT(std::chrono::steady_clock::now() - started, kBound);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().kind, S3FailureKind::timeout);
    EXPECT_EQ(head.error().cause, "Transfer stalled: fewer than 1024 bytes moved in 300 ms");
}

}  // namespace
}  // namespace tovik
