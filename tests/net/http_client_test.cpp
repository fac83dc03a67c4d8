/*
 * Drives HttpClient through real requests and checks what reaches the handler and how failures are
 * classified. A transfer hands its head and then its body bytes to a Collected, while a failed
 * result carries a stage (request, handler or body) and an error whose tags narrow down the cause.
 * The fixture's tests share a set of scripted routes, registered before the server starts. The
 * later tests bring their own endpoint for refused, stalled and TLS connections.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/refused_endpoint.hpp"
#include "support/scripted_server.hpp"
#include "support/tls_server.hpp"
#include "net/http_client.hpp"

namespace tovik {
namespace {

using testing::ScriptedServer;
using testing::SilentServer;
using namespace std::chrono_literals;

// Records what the client delivers. The heads counter shows whether a redirect's own head leaked
// through, since head itself keeps just the latest one; body is appended to because the bytes may
// come in several pieces.
struct Collected : HttpResponseHandler {
    int heads = 0;
    HttpResponseHead head;
    std::string body;
    Result<void> on_head(const HttpResponseHead& h) override {
        ++heads;
        head = h;
        return {};
    }
    Result<void> on_body(std::string_view bytes) override {
        body.append(bytes);
        return {};
    }
};

HttpClient client(HttpClientOptions options = {}) { return HttpClient::create(options).value(); }

// GoogleTest builds a new fixture for each test, so the server's request log starts empty and a
// test can check an exact count of its own requests.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = server_.server();
        s.Get("/text", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello", "text/plain; charset=gbk");
        });
        s.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
            // The provider is called again with the bytes sent so far: offsets 0 and 3 each write
            // "abc", and offset 6 ends the stream, giving "abcabc". No total size is declared.
            res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
                if (offset < 6) sink.write("abc", 3);
                else sink.done();
                return true;
            });
        });
        s.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "/text");
            // The redirect has a body of its own, so a client that passed it on would show up in
            // the collected text.
            res.set_content("redirect body", "text/plain");
        });
        s.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
            res.status = 301;
            res.set_header("Location", "ftp://127.0.0.1/file");
        });
        s.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "/loop");
        });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        s.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
            // Declares 1000 bytes but sends 10. The second call has offset 10 and returns false,
            // so the connection ends with 990 bytes still owed.
            res.set_content_provider(1000, "application/octet-stream",
                                     [](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset > 0) return false;  // drop the connection
                                         sink.write("0123456789", 10);
                                         return true;
                                     });
        });
        server_.start();
    }
    std::string url(const std::string& path) const { return server_.endpoint() + path; }
    ScriptedServer server_;
};

TEST_F(HttpClientTest, DeliversHeadAndBody) {
    Collected c;
    ASSERT_TRUE(client().get(url("/text"), c));
    EXPECT_EQ(c.heads, 1);
    EXPECT_EQ(c.head.status, 200);
    EXPECT_EQ(c.head.content_length, 5u);
    EXPECT_EQ(c.head.content_type, "text/plain; charset=gbk");
    EXPECT_EQ(c.body, "hello");
}

TEST_F(HttpClientTest, ChunkedBodyHasNoLength) {
    Collected c;
    ASSERT_TRUE(client().get(url("/chunked"), c));
    // content_length is optional: a chunked response leaves it empty rather than zero, which would
    // be indistinguishable from an empty body.
    EXPECT_FALSE(c.head.content_length);
    EXPECT_EQ(c.body, "abcabc");
}

TEST_F(HttpClientTest, FollowsRedirectsAndShowsOnlyTheFinalResponse) {
    Collected c;
    ASSERT_TRUE(client().get(url("/moved"), c));
    EXPECT_EQ(c.heads, 1);
    EXPECT_EQ(c.head.status, 200);
    EXPECT_EQ(c.body, "hello");
}

TEST_F(HttpClientTest, RefusesOtherSchemesAndEndlessRedirects) {
    for (const char* path : {"/to-ftp", "/loop"}) {
        Collected c;
        auto r = client({.max_redirects = 5}).get(url(path), c);
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error().stage, HttpFailureStage::request);
        EXPECT_EQ(c.heads, 0);
        // Both refusals share the request stage with timeouts and connect errors, so the absence
        // of these tags is what tells them apart.
        for (auto tag : {tags::http_timeout, tags::http_connect, tags::http_body})
            EXPECT_FALSE(r.error().error.has_tag(tag)) << path;
    }
    EXPECT_EQ(server_.requests().size(), 7u);  // one to-ftp, six loop (the first and five redirects)
}

TEST_F(HttpClientTest, RefusesAddressesThatAreNotAbsoluteHttpUrls) {
    // Covers relative paths, a leading space, other schemes and the empty string. Each must fail
    // in the request stage without a connect tag, as a rejected address rather than an unreachable
    // host.
    for (const char* bad : {"App/tovik.json", " app/x", "ftp://127.0.0.1/x", "file:///etc/passwd", ""}) {
        Collected c;
        auto r = client().get(bad, c);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().stage, HttpFailureStage::request);
        EXPECT_FALSE(r.error().error.has_tag(tags::http_connect)) << bad;
    }
    Collected c;
    // URL schemes are case-insensitive, so the uppercase form has to be accepted.
    EXPECT_TRUE(client().get("HTTP://127.0.0.1:" + std::to_string(server_.port()) + "/text", c));
}

TEST_F(HttpClientTest, ErrorStatusIsAResponseAndTheHandlerCanStopIt) {
    struct StopOnError : Collected {
        Result<void> on_head(const HttpResponseHead& h) override {
            // The base records the head before the status is judged, which is why the 404 can
            // still be checked after the handler has refused it. Failing here ends the transfer
            // before on_body sees "not here".
            Collected::on_head(h);
            if (h.status != 200) return fail("unwanted status");
            return {};
        }
    } c;
    auto r = client().get(url("/missing"), c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stage, HttpFailureStage::handler);
    EXPECT_EQ(r.error().error.outermost(), "unwanted status");
    EXPECT_EQ(c.head.status, 404);
    EXPECT_EQ(c.body, "");
}

TEST_F(HttpClientTest, BodyCutMidStreamIsABodyFailure) {
    Collected c;
    auto r = client().get(url("/cut"), c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stage, HttpFailureStage::body);
    EXPECT_TRUE(r.error().error.has_tag(tags::http_body));
    // Bytes received before the cut have already been handed over, so a handler must not treat its
    // partial body as complete until get succeeds.
    EXPECT_EQ(c.body, "0123456789");
}

TEST(HttpClientFailureTest, RefusedConnectionIsAConnectFailure) {
    Collected c;
    auto r = client().get(testing::refused_endpoint() + "/x", c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stage, HttpFailureStage::request);
    // The stage is the same as for a refused address; the connect tag marks that the connection
    // itself failed.
    EXPECT_TRUE(r.error().error.has_tag(tags::http_connect));
}

TEST(HttpClientFailureTest, StalledServerTimesOut) {
    SilentServer silent;
    Collected c;
    auto r = client({.total_timeout = 300ms}).get(silent.endpoint() + "/x", c);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().error.has_tag(tags::http_timeout));
}

TEST(HttpClientFailureTest, CancellationStopsAStalledTransfer) {
    SilentServer silent;
    CancellationToken token;
    // Cancels from a second thread, because get blocks this one until the transfer ends.
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        token.cancel();
    });
    Collected c;
    const auto start = std::chrono::steady_clock::now();
    auto r = client().get(silent.endpoint() + "/x", c, token);
    // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable terminates the process.
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().error.has_tag(tags::cancelled));
    // The bound is loose against the 200 ms delay, leaving room for a slow machine while still
    // showing that cancellation ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    // A token stays cancelled, so a new request given the same one fails too, with no further call
    // to cancel.
    auto again = client().get(silent.endpoint() + "/x", c, token);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().error.has_tag(tags::cancelled));
}

TEST(HttpClientTlsTest, VerifiesTheServerAgainstTheTrustAnchor) {
    testing::SelfSignedTlsServer tls("HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecret");

    Collected refused;
    auto r = client().get(tls.url("/x"), refused);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stage, HttpFailureStage::request);
    // The server was reached and its certificate was rejected, so this must not look like a
    // connect failure. No head may reach the handler either.
    EXPECT_FALSE(r.error().error.has_tag(tags::http_connect));
    EXPECT_EQ(refused.heads, 0);

    Collected trusted;
    // The same server is accepted once its own certificate is supplied as the trust anchor, which
    // shows that the earlier refusal came from verification.
    ASSERT_TRUE(client({.trust_anchor_pem = tls.certificate_pem()}).get(tls.url("/x"), trusted));
    EXPECT_EQ(trusted.body, "secret");
}

}  // namespace
}  // namespace tovik
