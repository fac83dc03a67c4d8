/*
 * Runs text reads and file downloads by location against a local scripted HTTP server and checks
 * what a caller sees: result, error chain, console lines, requests sent and pauses between
 * attempts. Waits go to a recording sleeper, so a schedule of many minutes is checked without
 * being spent. A text read makes three attempts on an error status, while a download makes up to
 * ten but stops early at failures that a repeat cannot change. Startup mode cuts this to one and
 * two; its flag stays set for the process, so those tests run in child processes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/refused_endpoint.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/scripted_server.hpp"
#include "support/tls_server.hpp"
#include "fetch/http_fetch.hpp"
#include "fetch/remote_reads.hpp"
#include "integrity/sha256.hpp"
#include "fetch/startup_mode.hpp"
#include "base/clock.hpp"
#include "base/console.hpp"
#include "config/s3_settings.hpp"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using testing::ScratchDir;
using testing::ScriptedServer;
using Pauses = std::vector<std::chrono::milliseconds>;

// Serves the scripted routes; counts the calls of each path.
class HttpLocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = server_.server();
        s.Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            if (res.status != 204) res.set_content("body of the status", "text/plain");
        });
        s.Get("/pkg.zip", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("zip-bytes", "application/zip");
        });
        s.Get("/gbk.txt", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("\xC4\xE3\xBA\xC3", "text/plain; charset=gbk");
        });
        s.Get("/bom.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("\xEF\xBB\xBF{\"a\":1}", "application/json");
        });
        // The counter belongs to the fixture, not to the path, so calls of different flaky paths
        // in one test add up. With /flaky/1/x.json the first call sees 0 < 1 and answers 503; the
        // second sees 1 < 1 as false and sends the body.
        s.Get("/flaky/(\\d+)/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
            // Fails with 503 the first N times.
            if (flaky_calls_++ < std::stoi(req.matches[1])) {
                res.status = 503;
                return;
            }
            res.set_content("finally", "text/plain");
        });
        s.Get("/chunked.bin", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
                if (offset == 0) sink.write("abc", 3);
                else sink.done();
                return true;
            });
        });
        s.Get("/empty.bin", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("", "application/octet-stream");
        });
        // The first request announces 8 bytes, sends 4 and then returns false, which drops the
        // connection in mid-body. The choice is captured by value because the provider runs again
        // for the same response at offset 4.
        s.Get("/cut-once.bin", [this](const httplib::Request&, httplib::Response& res) {
            const bool cut = cut_calls_++ == 0;
            res.set_content_provider(8, "application/octet-stream",
                                     [cut](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (cut && offset > 0) return false;
                                         sink.write(cut ? "0123" : "01234567", cut ? 4 : 8);
                                         return true;
                                     });
        });
        server_.start();
    }

    std::string url(const std::string& path) const { return server_.endpoint() + path; }
    Pauses pauses() const { return sleeper_->pauses(); }

    ScriptedServer server_;
    std::atomic<int> flaky_calls_{0};
    std::atomic<int> cut_calls_{0};
    std::shared_ptr<RecordingSleeper> sleeper_ = std::make_shared<RecordingSleeper>();
    // Built from sleeper_, so it has to stay declared after it: members are initialised in
    // declaration order.
    ScopedSleeper scoped_sleeper_{sleeper_};
    ScopedConsoleCapture console_;
    ScratchDir dir_;
};

// Takes the expected wording from the settings code itself. That call must fail for error() to be
// valid, so callers first put a NoCredentials in place to rule out a settings file too.
std::string credentials_hint() {
    testing::ScopedEnv access("TOVIK_S3_ACCESS_KEY", std::nullopt);
    return require_s3_credentials().error().chain();
}

// No credentials anywhere: no variables and a settings file that does not exist.
struct NoCredentials {
    ScratchDir dir;
    // Uses dir, so dir must come first in the struct. Pointing at a file that is not there keeps a
    // settings file of the machine from supplying keys.
    testing::ScopedEnv config{"TOVIK_CONFIG", (dir.path() / "none.toml").string()};
    testing::ScopedEnv access{"TOVIK_S3_ACCESS_KEY", std::nullopt};
    testing::ScopedEnv secret{"TOVIK_S3_SECRET_KEY", std::nullopt};
};

// Each status, even 404, gets three attempts with pauses of 1 s and 2 s; the last failure is
// returned, not announced as a retry. Three cases of three attempts make the nine requests counted
// at the end.
TEST_F(HttpLocationTest, TextReadFailuresAreRetriedThreeTimes) {
    struct Case {
        std::string path;
        std::string failure;
    };
    const Case cases[] = {
        {"/status/404", "HTTP 错误状态码: 404 Not Found"},
        {"/status/599", "HTTP 错误状态码: 599 <unknown status code>"},
        {"/status/302", "HTTP 错误状态码: 302 Found"},
    };
    for (const auto& c : cases) {
        console_.clear();
        // The sleeper keeps the pauses of the earlier cases, so only those recorded after this
        // point are compared.
        const auto before = pauses().size();
        auto r = read_location_text(url(c.path));
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().chain(), "读取 " + url(c.path) + " 失败: " + c.failure);
        EXPECT_EQ(console_.out(), "  读取失败 (尝试 1/3): " + c.failure + "，稍后重试...\n" +
                                      "  读取失败 (尝试 2/3): " + c.failure + "，稍后重试...\n");
        EXPECT_EQ(console_.err(), "");
        const auto all = pauses();
        EXPECT_EQ(Pauses(all.begin() + static_cast<long>(before), all.end()), (Pauses{1s, 2s}));
    }
    EXPECT_EQ(server_.requests().size(), 9u);
}

// 299 is the top of the success range, and a 204 yields an empty text rather than an error. The
// GBK bytes arrive as UTF-8 by way of the charset parameter, and the byte order mark of the JSON
// is removed.
TEST_F(HttpLocationTest, TextReadSucceedsOnSuccessStatusesAndDecodes) {
    EXPECT_EQ(read_location_text(url("/status/299")).value(), "body of the status");
    EXPECT_EQ(read_location_text(url("/status/204")).value(), "");
    EXPECT_EQ(read_location_text(url("/gbk.txt")).value(), "你好");
    EXPECT_EQ(read_location_text(url("/bom.json")).value(), "{\"a\":1}");
    EXPECT_EQ(console_.out(), "");
    EXPECT_TRUE(pauses().empty());
}

TEST_F(HttpLocationTest, TextReadSecondAttemptSucceeds) {
    EXPECT_EQ(read_location_text(url("/flaky/1/x.json")).value(), "finally");
    EXPECT_EQ(console_.out(), "  读取失败 (尝试 1/3): HTTP 错误状态码: 503 Service Unavailable，稍后重试...\n");
    EXPECT_EQ(pauses(), (Pauses{1s}));
}

// The request loses everything from the question mark on. The outer part of the error still quotes
// the location as given, the inner part the address that was requested.
TEST_F(HttpLocationTest, TextReadDropsTheQuery) {
    EXPECT_EQ(read_location_text(url("/pkg.zip?sig=abc&x=1")).value(), "zip-bytes");
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(server_.requests()[0].target, "/pkg.zip");

    const auto refused = testing::refused_endpoint();
    auto r = read_location_text(refused + "/a.json?x=1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "读取 " + refused + "/a.json?x=1 失败: HTTP 请求失败: " + refused + "/a.json");
}

// A capital letter or a leading space is enough to miss the store prefixes, so these go to the
// HTTP reader unchanged. They are retried like other text reads: two locations with two pauses
// each give 4.
TEST_F(HttpLocationTest, LocationsThatAreNeitherKeysNorAddresses) {
    for (const char* location : {"App/tovik.json", " app/x.json"}) {
        auto r = read_location_text(location);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().chain(), std::string("读取 ") + location + " 失败: HTTP 请求失败: " + location);
    }
    EXPECT_EQ(pauses().size(), 4u);
}

// Missing credentials end both calls at once: the text read returns the hint in its error, the
// download prints only the final line, with none for an attempt.
TEST_F(HttpLocationTest, StoreKeyWithoutCredentialsFailsAtOnce) {
    // Must stand before the hint is taken and stay alive to the end, so that both calls below see
    // the same empty configuration.
    NoCredentials none;
    const auto hint = credentials_hint();
    auto r = read_location_text("app/ostrax/tovik.json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "读取 app/ostrax/tovik.json 失败: S3 对象读取失败（" + hint + "）");

    EXPECT_FALSE(download_location_to_file("core/tovik/tovik.exe", dir_.path()));
    EXPECT_EQ(console_.err(), "  下载最终失败: S3 下载失败: core/tovik/tovik.exe（" + hint + "）\n");
    EXPECT_EQ(console_.out(), "");
    EXPECT_TRUE(pauses().empty());

    // The same configuration reads addresses.
    EXPECT_EQ(read_location_text(url("/pkg.zip")).value(), "zip-bytes");
}

TEST_F(HttpLocationTest, DownloadWritesTheFileWithProgress) {
    const auto location = url("/pkg.zip?sig=1");
    const auto target = dir_.path() / "a" / "b";
    ASSERT_TRUE(download_location_to_file(location, target));
    EXPECT_EQ(testing::read_file(target / "pkg.zip"), "zip-bytes");
    EXPECT_FALSE(std::filesystem::exists(target / "pkg.part"));
    EXPECT_EQ(console_.out(), "  从 HTTP 下载: " + location + "\n\r  下载进度: 100.0%\n  下载完成: " +
                                  (target / "pkg.zip").string() + "\n");
    EXPECT_EQ(console_.err(), "");
    EXPECT_EQ(server_.requests().at(0).target, "/pkg.zip");
}

TEST_F(HttpLocationTest, DownloadTakesTheDigestOfWhatItWrites) {
    ContentDigest written;
    ASSERT_TRUE(download_location_to_file(url("/pkg.zip"), dir_.path(), CancellationToken::none(),
                                          DownloadDurability::durable, std::nullopt, &written));
    EXPECT_EQ(written, (ContentDigest{9, sha256_hex("zip-bytes")}));
}

// None of these is tried twice. A chunked answer has no length and is treated like a length of 0,
// and the refusal comes before a working file is opened, which is why the folder is still empty.
TEST_F(HttpLocationTest, DownloadStopsAtFailuresThatARetryCannotCure) {
    struct Case {
        std::string path;
        std::string failure;
    };
    const Case cases[] = {
        {"/status/404", "HTTP 错误状态码: 404 Not Found"},
        {"/chunked.bin", "HTTP 响应 Content-Length 为 0"},
        {"/empty.bin", "HTTP 响应 Content-Length 为 0"},
    };
    for (const auto& c : cases) {
        console_.clear();
        EXPECT_FALSE(download_location_to_file(url(c.path), dir_.path())) << c.path;
        EXPECT_EQ(console_.err(), "  下载失败 (尝试 1/10): " + c.failure + "\n  下载最终失败: " + c.failure + "\n");
    }
    EXPECT_TRUE(pauses().empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));  // no working file was created
}

// Attempt k is followed by a pause of 2^k seconds: nine pauses from 2 s to 512 s, 1022 s in all,
// and none after the tenth failure. The route fails 100 calls, far more than are made.
TEST_F(HttpLocationTest, DownloadRetriesServerErrorsWithDoublingPauses) {
    EXPECT_FALSE(download_location_to_file(url("/flaky/100/f.bin"), dir_.path()));
    const std::string failure = "HTTP 错误状态码: 503 Service Unavailable";
    std::string err, waits;
    for (int k = 1; k <= 10; ++k) err += "  下载失败 (尝试 " + std::to_string(k) + "/10): " + failure + "\n";
    err += "  下载最终失败: " + failure + "\n";
    EXPECT_EQ(console_.err(), err);
    EXPECT_EQ(pauses(), (Pauses{2s, 4s, 8s, 16s, 32s, 64s, 128s, 256s, 512s}));
    for (int k = 1; k <= 9; ++k)
        EXPECT_NE(console_.out().find("  等待 " + std::to_string(1 << k) + " 秒后重试...\n"), std::string::npos);
    EXPECT_EQ(server_.requests().size(), 10u);
}

TEST_F(HttpLocationTest, DownloadSucceedsAfterAServerError) {
    EXPECT_TRUE(download_location_to_file(url("/flaky/1/f.bin"), dir_.path()));
    EXPECT_EQ(testing::read_file(dir_.path() / "f.bin"), "finally");
    EXPECT_EQ(console_.err(), "  下载失败 (尝试 1/10): HTTP 错误状态码: 503 Service Unavailable\n");
    EXPECT_NE(console_.out().find("  等待 2 秒后重试...\n  从 HTTP 下载: "), std::string::npos);
    EXPECT_EQ(pauses(), (Pauses{2s}));
}

// An HTTP download starts over instead of resuming. Neither the stale text, which is longer than
// the object, nor the 0123 of the cut attempt may remain, so the file has to equal the 8 bytes
// exactly.
TEST_F(HttpLocationTest, BodyCutMidStreamIsRetriedIntoAFreshWorkingFile) {
    testing::write_file(dir_.path() / "cut-once.part", "stale content of an earlier run");
    EXPECT_TRUE(download_location_to_file(url("/cut-once.bin"), dir_.path()));
    EXPECT_EQ(testing::read_file(dir_.path() / "cut-once.bin"), "01234567");
    EXPECT_TRUE(console_.err().starts_with("  下载失败 (尝试 1/10): 下载数据块失败: ")) << console_.err();
    EXPECT_EQ(pauses(), (Pauses{2s}));
}

// The startup-mode flag cannot be cleared: each case runs in a child process.
class StartupModeTest : public HttpLocationTest {
protected:
    // The threadsafe style starts the test binary afresh for the child, which runs this SetUp
    // itself and so has its own server. A plain fork would copy only the calling thread and leave
    // the server without its threads.
    void SetUp() override {
        previous_style_ = GTEST_FLAG_GET(death_test_style);
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        HttpLocationTest::SetUp();
    }
    void TearDown() override {
        HttpLocationTest::TearDown();
        GTEST_FLAG_SET(death_test_style, previous_style_);
    }
    std::string previous_style_;
};

// The child checks everything itself and reports through its exit code, since its console capture,
// pauses and request log are not visible to the parent.
TEST_F(StartupModeTest, TextReadMakesOneAttempt) {
    EXPECT_EXIT(
        {
            enter_startup_mode();
            auto r = read_location_text(url("/status/500"));
            const bool ok = !r && r.error().chain() == "读取 " + url("/status/500") +
                                                           " 失败: HTTP 错误状态码: 500 Internal Server Error" &&
                            console_.out().empty() && pauses().empty() && server_.requests().size() == 1;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(StartupModeTest, DownloadMakesTwoAttempts) {
    EXPECT_EXIT(
        {
            enter_startup_mode();
            const bool done = download_location_to_file(url("/flaky/100/f.bin"), dir_.path());
            const std::string failure = "HTTP 错误状态码: 503 Service Unavailable";
            const bool ok = !done &&
                            console_.err() == "  下载失败 (尝试 1/2): " + failure + "\n  下载失败 (尝试 2/2): " +
                                                  failure + "\n  下载最终失败: " + failure + "\n" &&
                            pauses() == Pauses{2s} && server_.requests().size() == 2;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tovik

namespace tovik {
namespace {

// The token is cancelled before either call, so neither sends a request. The download prints
// nothing, not even its final failure line, and the read tags its error so callers can tell it
// from a real failure.
TEST_F(HttpLocationTest, CancellationEndsTheLoopsQuietly) {
    CancellationToken token;
    token.cancel();
    EXPECT_FALSE(download_location_to_file(url("/flaky/100/f.bin"), dir_.path(), token));
    auto r = read_location_text(url("/pkg.zip"), token);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().has_tag(tags::cancelled));
    EXPECT_EQ(console_.err(), "");
    EXPECT_TRUE(pauses().empty());
    EXPECT_TRUE(server_.requests().empty());
}

// A certificate that fails verification ends the download after the first attempt. The second half
// trusts the same server's certificate and succeeds, which shows that verification alone caused
// the failure.
TEST(HttpLocationTlsTest, DownloadFromAServerThatFailsVerificationIsNotRetried) {
    testing::SelfSignedTlsServer tls("HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecret");
    auto sleeper = std::make_shared<RecordingSleeper>();
    ScopedSleeper scoped_sleeper(sleeper);
    ScopedConsoleCapture console;
    ScratchDir dir;

    EXPECT_FALSE(download_location_to_file(tls.url("/tool.bin"), dir.path()));
    const auto err = console.err();
    EXPECT_TRUE(err.starts_with("  下载失败 (尝试 1/10): HTTP 请求失败: ")) << err;
    EXPECT_EQ(err.find("(尝试 2/10)"), std::string::npos) << err;
    EXPECT_NE(err.find("  下载最终失败: HTTP 请求失败: "), std::string::npos) << err;
    EXPECT_TRUE(sleeper->pauses().empty());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "tool.bin"));

    // The same server with its certificate as the trust anchor.
    ASSERT_TRUE(download_http_file(tls.url("/tool.bin"), dir.path(), CancellationToken::none(),
                                   DownloadDurability::durable, {.trust_anchor_pem = tls.certificate_pem()}));
    EXPECT_EQ(testing::read_file(dir.path() / "tool.bin"), "secret");
}

TEST(HttpLocationCancelTest, CancellingAStalledReadStopsIt) {
    testing::SilentServer silent;
    CancellationToken token;
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        token.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    auto r = read_location_text(silent.endpoint() + "/x.json", token);
    // Joined before the assertions: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the process.
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().has_tag(tags::cancelled));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace tovik
