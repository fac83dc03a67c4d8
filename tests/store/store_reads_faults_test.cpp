// Existence test, reads and listing against a scripted store: what a real
// store will not do on demand.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string_view>

#include "store/store_reads.hpp"
#include "store/scripted_store.hpp"
#include "support/scripted_server.hpp"

namespace tovik {
namespace {

using testing::error_xml;

class StoreReadFaults : public testing::ScriptedStore {
protected:
    void SetUp() override {
        // The last path segment names the behaviour.
        auto object = [](const httplib::Request& req, httplib::Response& res) {
            const std::string name = req.path.substr(req.path.rfind('/') + 1);
            if (name == "missing") {
                res.status = 404;
                if (req.method != "HEAD") res.set_content(error_xml("NoSuchKey", "The specified key does not exist.", "R1"), "application/xml");
            } else if (name == "denied") {
                res.status = 403;
                if (req.method != "HEAD") res.set_content(error_xml("AccessDenied", "Access Denied", "R2"), "application/xml");
            } else if (name == "broken") {
                res.status = 500;
                res.set_header("x-amz-request-id", "REQ404XYZ");
                res.set_content(error_xml("InternalError", "We encountered an internal error.", "REQ404XYZ"), "application/xml");
            } else if (name == "unavailable") {
                res.status = 503;
                res.set_content("<html>Service Not Found Here</html>", "text/html");
            } else if (name == "leaky") {
                // Some stores echo the request's signature material in the error document.
                res.status = 403;
                res.set_content("<Error><Code>SignatureDoesNotMatch</Code><Message>no</Message><AWSAccessKeyId>" +
                                    std::string(testing::scripted_access_key) + "</AWSAccessKeyId><SignatureProvided>" +
                                    req.get_header_value("Authorization") + "</SignatureProvided><StringToSign>" +
                                    testing::scripted_secret_key + "</StringToSign></Error>",
                                "application/xml");
            } else if (name == "cut") {
                res.set_content_provider(1000, "application/octet-stream",
                                         [](size_t offset, size_t, httplib::DataSink& sink) {
                                             if (offset > 0) return false;  // hang up after the first piece
                                             sink.write(std::string(400, 'x').data(), 400);
                                             return true;
                                         });
            } else {
                res.set_content("hello", "text/plain");
            }
        };
        server().Get(".*", object);
        start();
    }
};

TEST_F(StoreReadFaults, AbsentOnlyWhenTheStoreAnswered404) {
    struct Case {
        std::string key;
        std::optional<bool> exists;  // nothing: a failure
        std::string failure_start;
    };
    const std::vector<Case> cases = {
        {"app/present", true, ""},
        {"app/missing", false, ""},
        {"app/denied", std::nullopt, "HEAD app/denied 失败: service error ServiceError { status: 403, code: \"Forbidden\""},
        // "404" and "not found" inside the answer do not make the object absent.
        {"app/broken", std::nullopt, "HEAD app/broken 失败: service error ServiceError { status: 500, request_id: \"REQ404XYZ\" }"},
        {"app/unavailable", std::nullopt, "HEAD app/unavailable 失败: service error ServiceError { status: 503 }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto got = s3_object_exists("bkt", c.key);
        if (c.exists) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, *c.exists);
        } else {
            ASSERT_FALSE(got);
            EXPECT_TRUE(got.error().starts_with(c.failure_start)) << got.error();
        }
    }
}

TEST_F(StoreReadFaults, ReadsReportEachFailureInItsOwnWords) {
    EXPECT_EQ(s3_download_text("bkt", "app/present").value(), "hello");
    EXPECT_EQ(s3_download_text("bkt", "app/missing").error(), "下载失败: service error");
    EXPECT_EQ(s3_download_text("bkt", "app/broken").error(), "下载失败: service error");
    EXPECT_EQ(s3_download_text("bkt", "app/cut").error(), "读取数据失败: streaming error");

    EXPECT_EQ(s3_get_object_opt("bkt", "app/present").value(), std::optional<std::string>("hello"));
    EXPECT_EQ(s3_get_object_opt("bkt", "app/missing").value(), std::nullopt);
    EXPECT_EQ(s3_get_object_opt("bkt", "app/denied").error(),
              "GET app/denied 失败: service error ServiceError { status: 403, code: \"AccessDenied\", message: "
              "\"Access Denied\", request_id: \"R2\" }");
    EXPECT_EQ(s3_get_object_opt("bkt", "app/broken").error(),
              "GET app/broken 失败: service error ServiceError { status: 500, code: \"InternalError\", message: "
              "\"We encountered an internal error.\", request_id: \"REQ404XYZ\" }");
    EXPECT_EQ(s3_get_object_opt("bkt", "app/unavailable").error(),
              "GET app/unavailable 失败: service error ServiceError { status: 503 }");
    EXPECT_EQ(s3_get_object_opt("bkt", "app/cut").error(), "读取 app/cut 失败: streaming error");
}

TEST_F(StoreReadFaults, NoMessageCarriesCredentialsOrTheSignature) {
    auto got = s3_get_object_opt("bkt", "app/leaky");
    ASSERT_FALSE(got);
    const auto auth = requests().back().header("Authorization");
    const std::string signature = auth.substr(auth.find("Signature=") + 10);
    ASSERT_EQ(signature.size(), 64u);
    for (const std::string& secret : {std::string(testing::scripted_access_key),
                                      std::string(testing::scripted_secret_key), signature, auth}) {
        EXPECT_EQ(got.error().find(secret), std::string::npos) << secret;
    }
    EXPECT_NE(got.error().find("SignatureDoesNotMatch"), std::string::npos);
}

TEST(StoreReadTransport, UnreachableMalformedAndSilentStoresFailWithTheirKinds) {
    testing::ScopedEnv config("TOVIK_CONFIG", "/nonexistent/tovik-test/config.toml");
    {
        testing::ScopedEnv endpoint("TOVIK_S3_ENDPOINT", "http://127.0.0.1:1");
        auto exists = s3_object_exists("bkt", "app/x");
        ASSERT_FALSE(exists);
        EXPECT_TRUE(exists.error().starts_with("HEAD app/x 失败: dispatch failure DispatchFailure { cause: "))
            << exists.error();
        EXPECT_EQ(s3_download_text("bkt", "app/x").error(), "下载失败: dispatch failure");
        EXPECT_EQ(s3_list_keys("bkt", "app/").error(), "ListObjectsV2 app/ 失败: dispatch failure");
    }
    {
        testing::ScopedEnv endpoint("TOVIK_S3_ENDPOINT", "ftp://127.0.0.1");
        EXPECT_EQ(s3_download_text("bkt", "app/x").error(), "下载失败: failed to construct request");
    }
    testing::SilentServer silent;
    S3Client client({silent.endpoint(), "a", "b", "us-east-1", {std::chrono::milliseconds(2000), std::chrono::seconds(1), 1}});
    auto head = client.head_object("bkt", "app/x");
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().description(), "request has timed out");
    EXPECT_FALSE(head.error().is_not_found());
}

class StoreListingFaults : public testing::ScriptedStore {
protected:
    // Pages by the continuation token they answer ("" for the first).
    struct Page {
        std::vector<std::string> keys;
        std::optional<bool> truncated;
        std::optional<std::string> next;
        int status = 200;
    };
    std::map<std::string, Page> pages_;

    void SetUp() override {
        server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string token = req.has_param("continuation-token") ? req.get_param_value("continuation-token") : "";
            auto it = pages_.find(token);
            if (it == pages_.end() || it->second.status != 200) {
                res.status = 500;
                res.set_content(error_xml("InternalError", "boom", "R"), "application/xml");
                return;
            }
            std::string xml = "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>bkt</Name>";
            for (const auto& k : it->second.keys) xml += "<Contents><Key>" + k + "</Key><Size>1</Size></Contents>";
            xml += "<Contents><Size>1</Size></Contents>";  // an entry without a key is passed over
            if (it->second.truncated) xml += std::string("<IsTruncated>") + (*it->second.truncated ? "true" : "false") + "</IsTruncated>";
            if (it->second.next) xml += "<NextContinuationToken>" + *it->second.next + "</NextContinuationToken>";
            xml += "</ListBucketResult>";
            res.set_content(xml, "application/xml");
        });
        start();
    }
};

TEST_F(StoreListingFaults, PagesAreFollowedUntilTheStoreSaysTheListingIsComplete) {
    pages_[""] = {{"app/a", "app/b/c"}, true, "tok/1+=", 200};
    pages_["tok/1+="] = {{"app/b/c", " ", "app/d"}, true, "tok2", 200};
    pages_["tok2"] = {{"app/e"}, std::nullopt, "ignored", 200};
    auto keys = s3_list_keys("bkt", "app/");
    ASSERT_TRUE(keys) << keys.error();
    EXPECT_EQ(*keys, (std::vector<std::string>{"app/a", "app/b/c", "app/b/c", " ", "app/d", "app/e"}));
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].target, "/bkt?list-type=2&prefix=app%2F");
    EXPECT_EQ(sent[1].target, "/bkt?continuation-token=tok%2F1%2B%3D&list-type=2&prefix=app%2F");
}

TEST_F(StoreListingFaults, TruncationWithoutTokenRepeatedTokensAndLaterFailures) {
    pages_[""] = {{"k1"}, true, std::nullopt, 200};
    EXPECT_EQ(s3_list_keys("bkt", "").value(), std::vector<std::string>{"k1"});

    pages_[""] = {{"k1"}, true, "again", 200};
    pages_["again"] = {{"k2"}, true, "again", 200};
    EXPECT_EQ(s3_list_keys("bkt", "app/").error(), "ListObjectsV2 app/ 失败: response error");

    pages_["again"] = {{"k2"}, true, "missing-page", 200};
    EXPECT_EQ(s3_list_keys("bkt", "app/").error(), "ListObjectsV2 app/ 失败: service error");
}

// A continuation token is sent back as it came: one longer than 16 KiB is
// refused before it is sent, a shorter one is followed. (A token of the
// limit itself is shown with a smaller limit: this test store takes no
// request line of 16 KiB.)
TEST_F(StoreListingFaults, AnOverlongContinuationTokenIsNotSentBack) {
    struct Case {
        std::size_t token_bytes;
        bool followed;
        std::size_t limit = ListingLimits{}.max_token_bytes;
    };
    const Case cases[] = {
        {4096, true}, {16 * 1024 + 1, false}, {200 * 1024, false}, {1000, true, 1000}, {1001, false, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token_bytes);
        const std::string token(c.token_bytes, 't');
        pages_.clear();
        pages_[""] = {{"app/a"}, true, token, 200};
        pages_[token] = {{"app/b"}, false, std::nullopt, 200};
        const auto before = requests().size();
        auto keys = s3_list_keys("bkt", "app/", {}, {.max_token_bytes = c.limit});
        if (c.followed) {
            ASSERT_TRUE(keys) << keys.error();
            EXPECT_EQ(*keys, (std::vector<std::string>{"app/a", "app/b"}));
            EXPECT_EQ(requests().size() - before, 2u);
        } else {
            EXPECT_EQ(keys.error(), "ListObjectsV2 app/ 失败: response error");
            EXPECT_EQ(requests().size() - before, 1u);
        }
    }
}

// A store whose listing never ends (see numbered_listing_page); each page's
// entries are the test's. Past `last_page_` the listing would be complete,
// so that a listing that does not stop by itself still returns.
class EndlessListing : public testing::ScriptedStore {
protected:
    std::function<std::string(int page)> page_entries_;
    int last_page_ = 0;
    std::atomic<std::uint64_t> keys_served_{0};

    void SetUp() override {
        server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            const int page = testing::listing_page_number(req);
            res.set_content(testing::numbered_listing_page(page, page_entries_(page), last_page_), "application/xml");
        });
        start();
    }

    std::string keys(int page, int count, std::size_t length = 0) {
        keys_served_ += static_cast<std::uint64_t>(count);
        return testing::listing_entries("app/", page, count, length);
    }
};

// Pages of 10,000 keys for ever: the listing stops at the first page past a
// million keys, so it never held more than that page beyond the limit.
TEST_F(EndlessListing, NewTokensForEverEndAtTheKeyLimit) {
    page_entries_ = [this](int page) { return keys(page, 10'000); };
    last_page_ = 150;
    auto listed = s3_list_keys("bkt", "app/");
    ASSERT_FALSE(listed) << listed->size() << " keys";
    EXPECT_EQ(listed.error(), "ListObjectsV2 app/ 失败: response error");
    EXPECT_EQ(requests().size(), 101u);
    EXPECT_EQ(keys_served_.load(), 1'010'000u);
}

// Empty pages count as one key each, and no key may be longer than a store
// allows: neither an endless run of empty pages nor a few huge keys grows
// without bound. (Smaller limits here; the rules are the same.)
TEST_F(EndlessListing, EmptyPagesCountAndOverlongKeysAreRefused) {
    page_entries_ = [](int) { return std::string(); };
    last_page_ = 1000;
    EXPECT_EQ(s3_list_keys("bkt", "app/", {}, {.max_keys = 50}).error(), "ListObjectsV2 app/ 失败: response error");
    EXPECT_EQ(requests().size(), 51u);

    last_page_ = 2;
    EXPECT_EQ(s3_list_keys("bkt", "app/", {}, {.max_keys = 3}).value(), std::vector<std::string>{});

    page_entries_ = [this](int page) { return keys(page, 2, 1024); };
    auto longest = s3_list_keys("bkt", "app/");
    ASSERT_TRUE(longest) << longest.error();
    EXPECT_EQ(longest->size(), 6u);
    page_entries_ = [this](int page) { return keys(page, 2, page == 1 ? 1025 : 1024); };
    EXPECT_EQ(s3_list_keys("bkt", "app/").error(), "ListObjectsV2 app/ 失败: response error");
}

// Empty pages with new tokens for ever, far below the key limit: the listing
// ends after its last allowed request (10,000 by default; fewer here, since
// each request on a busy machine's loopback can take tens of milliseconds).
TEST_F(EndlessListing, EmptyPagesForEverEndAtThePageLimit) {
    page_entries_ = [](int) { return std::string(); };
    last_page_ = 20'000;
    EXPECT_EQ(s3_list_keys("bkt", "app/", {}, {.max_pages = 50}).error(), "ListObjectsV2 app/ 失败: response error");
    EXPECT_EQ(requests().size(), 50u);

    // A listing that ends on its last allowed page is complete.
    last_page_ = 4;
    EXPECT_EQ(s3_list_keys("bkt", "app/", {}, {.max_pages = 5}).value(), std::vector<std::string>{});
}

// Keys as long as a store allows, 1,000 a page: the keys kept stop at 64 MiB
// (65,536 such keys, on the 66th page), while keys passed over cost nothing
// and the listing runs to its end.
TEST_F(EndlessListing, TheKeysKeptAreBoundedInBytes) {
    page_entries_ = [this](int page) { return keys(page, 1000, 1024); };
    last_page_ = 69;
    struct Case {
        const char* what;
        ListedKeyFilter keep;
        std::size_t requests;
        std::optional<std::size_t> kept;
    };
    const Case cases[] = {
        {"every key kept", {}, 66, std::nullopt},
        {"none kept", [](std::string_view) { return false; }, 70, 0},
        {"the first page's kept", [](std::string_view key) { return key.starts_with("app/0-"); }, 70, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = requests().size();
        auto listed = s3_list_keys("bkt", "app/", c.keep);
        EXPECT_EQ(requests().size() - before, c.requests);
        if (c.kept) {
            ASSERT_TRUE(listed) << listed.error();
            EXPECT_EQ(listed->size(), *c.kept);
        } else {
            EXPECT_EQ(listed.error(), "ListObjectsV2 app/ 失败: response error");
        }
    }
}

}  // namespace
}  // namespace tovik
