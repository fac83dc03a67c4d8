// How the index update decides between reading, starting anew and stopping,
// against a scripted store that answers as told.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "authoring/package_index.hpp"
#include "base/console.hpp"
#include "store/scripted_store.hpp"

namespace tovik {
namespace {

using testing::error_xml;

struct Reply {
    int status = 200;
    std::string body;
};

Reply not_found() { return {404, error_xml("NoSuchKey", "The specified key does not exist.", "R1")}; }
Reply denied() { return {403, error_xml("AccessDenied", "Access Denied", "R2")}; }
// An error whose text happens to hold "404": it is no answer about the object.
Reply internal_error() { return {500, error_xml("InternalError", "We encountered an internal error.", "REQ404XYZ")}; }
Reply listing(bool with_index) {
    return {200, std::string("<ListBucketResult><IsTruncated>false</IsTruncated>") +
                     (with_index ? "<Contents><Key>core/packages.json</Key></Contents>" : "") +
                     "<Contents><Key>core/other/tovik.json</Key></Contents></ListBucketResult>"};
}

class PackageIndexFaults : public testing::ScriptedStore {
protected:
    void serve(Reply read, Reply list, int put_status = 200) {
        server().Get(".*", [read, list](const httplib::Request& req, httplib::Response& res) {
            const Reply& r = req.has_param("list-type") ? list : read;
            res.status = r.status;
            res.set_content(r.body, "application/xml");
        });
        server().Put(".*", [put_status](const httplib::Request&, httplib::Response& res) { res.status = put_status; });
        start();
    }
    std::vector<std::string> puts() const {
        std::vector<std::string> bodies;
        for (const auto& r : requests())
            if (r.method == "PUT") bodies.push_back(r.body);
        return bodies;
    }
    const IndexedPackage package_{"6f9619ff-8b86-d011-b42d-00c04fc964ff", "demo", "1.0.0", "core"};
    ScopedConsoleCapture console_;
};

struct Case {
    const char* what;
    Reply (*read)();
    bool listed;      // the listing answers and shows the index
    bool list_fails;  // the listing is refused
    bool force;
    const char* outcome;  // the line of a new index, or the start of the error
    // Reads of the index before the outcome: a failed one is tried three times,
    // a missing one that is listed once per write.
    std::size_t reads = 1;
};

const Case cases[] = {
    {"absent", not_found, false, false, false, "  远程 packages.json 不存在，创建新的\n"},
    {"absent, listing refused", not_found, false, true, false, "  远程 packages.json 不存在，创建新的\n"},
    {"absent, listing refused, force", not_found, false, true, true,
     "  无法读取远程索引，已按 --force 创建新的 packages.json\n"},
    // Taken for an index another publish has just created: read again, up to the limit of writes.
    {"absent but listed", not_found, true, false, false,
     "读取远程 core/packages.json 失败（对象存在）: 对象不存在 (404 NoSuchKey)。为避免覆盖现有包索引，发布已中止。", 5},
    {"absent but listed, force", not_found, true, false, true, "读取远程 core/packages.json 失败（对象存在）: ", 5},
    {"denied, listed", denied, true, false, false, "读取远程 core/packages.json 失败（对象存在）: ", 3},
    {"denied, listed, force", denied, true, false, true, "读取远程 core/packages.json 失败（对象存在）: ", 3},
    {"denied, not listed", denied, false, false, false, "  远程 packages.json 不存在，创建新的\n", 3},
    {"denied, listing refused", denied, false, true, false,
     "读取远程 core/packages.json 失败，且无法列出 core/: ListObjectsV2 core/ 失败: service error（原读取错误: GET "
     "core/packages.json 失败: service error", 3},
    {"denied, listing refused, force", denied, false, true, true,
     "  无法读取远程索引，已按 --force 创建新的 packages.json\n", 3},
    {"internal error, listing refused", internal_error, false, true, false,
     "读取远程 core/packages.json 失败，且无法列出 core/: ", 3},
};

class PackageIndexDecision : public PackageIndexFaults, public ::testing::WithParamInterface<Case> {};

TEST_P(PackageIndexDecision, ReadsStartsAnewOrStops) {
    const Case& c = GetParam();
    serve(c.read(), c.list_fails ? denied() : listing(c.listed));
    auto updated = update_package_index(package_, "core/packages.json", c.force, "packages");
    const std::string outcome = c.outcome;
    if (outcome.starts_with("  ")) {
        ASSERT_TRUE(updated) << updated.error().chain();
        EXPECT_NE(console_.out().find(outcome), std::string::npos) << console_.out();
        ASSERT_EQ(puts().size(), 1u);
        const auto index = nlohmann::json::parse(puts()[0]);
        EXPECT_EQ(index["packages"].size(), 1u);
        EXPECT_EQ(index["packages"][package_.uuid]["version"], "1.0.0");
    } else {
        ASSERT_FALSE(updated);
        EXPECT_TRUE(updated.error().chain().starts_with(outcome)) << updated.error().chain();
        EXPECT_EQ(puts(), std::vector<std::string>{});
    }
    std::size_t reads = 0;
    for (const auto& r : requests()) reads += r.method == "GET" && !r.has_param("list-type");
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(sleeper_->pauses().size(), c.reads - 1);
    EXPECT_TRUE(console_.out().starts_with("  从 S3 获取 packages.json: packages/core/packages.json\n"));
}

INSTANTIATE_TEST_SUITE_P(ReadAndListing, PackageIndexDecision, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

// The index cannot be read and the listing that would tell whether it is
// there never ends (full pages, an overlong token): it stops at
// its limit, and the publish stops as for a refused listing, before anything
// is written. The listing keeps no keys: a long listing of long keys is no
// burden, and the index key on its last page is seen.
TEST_F(PackageIndexFaults, AListingThatNeverEndsStopsThePublish) {
    struct Case {
        const char* what;
        std::string (*entries)(int page);
        int last_page;
        bool long_token;
        bool listed;  // ends, with the index among its keys
        std::size_t listings;
    };
    const Case cases[] = {
        {"full pages", [](int page) { return testing::listing_entries("core/x/", page, 10'000); }, 150, false, false, 101},
        {"an overlong token", [](int) { return std::string(); }, 20'000, true, false, 1},
        {"long keys, the index last",
         [](int page) {
             return testing::listing_entries("core/x/", page, 1000, 1024) +
                    (page == 69 ? "<Contents><Key>core/packages.json</Key></Contents>" : "");
         },
         69, false, true, 70},
    };
    const Case* current = nullptr;
    server().Get(".*", [&current](const httplib::Request& req, httplib::Response& res) {
        if (!req.has_param("list-type")) {
            res.status = 403;
            res.set_content(error_xml("AccessDenied", "Access Denied", "R2"), "application/xml");
            return;
        }
        if (current->long_token) {
            res.set_content("<ListBucketResult><IsTruncated>true</IsTruncated><NextContinuationToken>" +
                                std::string(16 * 1024 + 1, 't') + "</NextContinuationToken></ListBucketResult>",
                            "application/xml");
            return;
        }
        const int page = testing::listing_page_number(req);
        res.set_content(testing::numbered_listing_page(page, current->entries(page), current->last_page),
                        "application/xml");
    });
    server().Put(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        current = &c;
        const auto before = requests().size();
        auto updated = update_package_index(package_, "core/packages.json", false, "bkt");
        ASSERT_FALSE(updated);
        EXPECT_TRUE(updated.error().chain().starts_with(
            c.listed ? std::string("读取远程 core/packages.json 失败（对象存在）: ")
                     : "读取远程 core/packages.json 失败，且无法列出 core/: ListObjectsV2 core/ 失败: response error（原读取错误: "))
            << updated.error().chain();
        std::size_t listings = 0;
        const auto sent = requests();
        for (auto r = sent.begin() + static_cast<long>(before); r != sent.end(); ++r)
            if (r->target.find("list-type=2") != std::string::npos) ++listings;
        EXPECT_EQ(listings, c.listings);
        EXPECT_EQ(puts(), std::vector<std::string>{});
    }
}

TEST_F(PackageIndexFaults, AnUploadThatKeepsFailingStopsThePublish) {
    serve(not_found(), listing(false), 500);
    auto updated = update_package_index(package_, "core/packages.json", false, "packages");
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().chain(), "core/packages.json 上传失败");
    EXPECT_EQ(puts().size(), 3u);
}

// An index that reads within the bound of documents but would pass it as
// written (pretty, with this entry) is not written: no client could read it.
TEST_F(PackageIndexFaults, AnIndexThatWouldPassTheReadLimitIsNotWritten) {
    nlohmann::json packages = nlohmann::json::object();
    for (int i = 0; i < 250'000; ++i)
        packages["u" + std::to_string(1'000'000 + i)] = {{"name", "n" + std::to_string(i)}, {"version", "1"}};
    const std::string stored = nlohmann::json{{"packages", packages}}.dump();
    ASSERT_LT(stored.size(), std::size_t{12} << 20);
    serve({200, stored}, listing(true));
    auto updated = update_package_index(package_, "core/packages.json", false, "packages");
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().chain(), "清单大小超过 16 MiB，已中止发布: core/packages.json");
    EXPECT_EQ(puts(), std::vector<std::string>{});
}

TEST_F(PackageIndexFaults, TheIndexIsRewrittenWholeInPrettyForm) {
    serve({200, R"({"packages":{"demo":"0.9.0","x":{"name":"x","version":"1"}},"schema":2})"}, listing(true));
    auto clock = std::make_shared<FixedClock>(std::chrono::sys_days(std::chrono::year{2026} / 1 / 2) +
                                              std::chrono::hours(3) + std::chrono::milliseconds(120));
    auto previous_clock = set_clock(clock);
    auto updated = update_package_index(package_, "core/packages.json", false, "packages");
    set_clock(previous_clock);
    ASSERT_TRUE(updated) << updated.error().chain();
    ASSERT_EQ(puts().size(), 1u);
    EXPECT_EQ(puts()[0], "{\n"
                         "  \"packages\": {\n"
                         "    \"6f9619ff-8b86-d011-b42d-00c04fc964ff\": {\n"
                         "      \"name\": \"demo\",\n"
                         "      \"type\": \"core\",\n"
                         "      \"updated_at\": \"2026-01-02T03:00:00.120+00:00\",\n"
                         "      \"version\": \"1.0.0\"\n"
                         "    },\n"
                         "    \"x\": {\n"
                         "      \"name\": \"x\",\n"
                         "      \"version\": \"1\"\n"
                         "    }\n"
                         "  },\n"
                         "  \"schema\": 2,\n"
                         "  \"updated_at\": \"2026-01-02T03:00:00.120+00:00\"\n"
                         "}");
    EXPECT_NE(console_.out().find("  包 demo (6f9619ff-8b86-d011-b42d-00c04fc964ff) 版本已更新: 0.9.0 -> 1.0.0\n"
                                  "   上传: core/packages.json (尝试 1/3)\n"),
              std::string::npos)
        << console_.out();
    EXPECT_TRUE(console_.out().ends_with("  packages.json 更新成功\n"));
}

// An index in a store that keeps ETags and honours If-Match and
// If-None-Match: * on PutObject. `foreign_writes` other publishers write the
// index between this publish's read and its write, each adding its own entry.
class ConditionalIndexStore : public testing::ScriptedStore {
protected:
    using json = nlohmann::json;

    void serve(std::optional<std::string> index, bool honour_conditions = true, bool send_etags = true) {
        index_ = std::move(index);
        server().Get(".*", [this, send_etags](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            if (req.has_param("list-type")) {
                res.set_content(std::string("<ListBucketResult><IsTruncated>false</IsTruncated>") +
                                    (index_ ? "<Contents><Key>core/packages.json</Key></Contents>" : "") +
                                    "</ListBucketResult>",
                                "application/xml");
                return;
            }
            if (!index_) {
                res.status = 404;
                res.set_content(error_xml("NoSuchKey", "The specified key does not exist.", "R1"), "application/xml");
                if (created_after_read_) {
                    created_after_read_ = false;
                    write_foreign_entry();
                }
                return;
            }
            if (send_etags) res.set_header("ETag", read_etag_.value_or(etag()));
            res.set_content(*index_, "application/json");
        });
        server().Put(".*", [this, honour_conditions](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            if (foreign_writes_ > 0) {
                --foreign_writes_;
                write_foreign_entry();
            }
            if (vanishes_) {
                vanishes_ = false;
                index_.reset();
            }
            if (honour_conditions) {
                const std::string if_match = req.get_header_value("If-Match");
                if (!if_match.empty() && !index_) {
                    res.status = 404;
                    res.set_content(error_xml("NoSuchKey", "The specified key does not exist.", "R2"), "application/xml");
                    return;
                }
                if ((!if_match.empty() && if_match != etag()) ||
                    (req.get_header_value("If-None-Match") == "*" && index_)) {
                    res.status = 412;
                    res.set_content(error_xml("PreconditionFailed", "At least one of the pre-conditions you specified "
                                                                    "did not hold", "R3"),
                                    "application/xml");
                    return;
                }
            }
            index_ = req.body;
            ++version_;
            res.set_header("ETag", etag());
        });
        start();
    }
    std::string etag() const { return "\"e" + std::to_string(version_) + "\""; }
    void write_foreign_entry() {
        json document = index_ ? json::parse(*index_) : json{{"packages", json::object()}};
        const std::string uuid = "00000000-0000-4000-8000-00000000000" + std::to_string(++foreign_count_);
        document["packages"][uuid] = {{"name", "other" + std::to_string(foreign_count_)}, {"version", "2.0.0"}};
        index_ = document.dump();
        ++version_;
    }
    std::vector<testing::RecordedRequest> index_requests(const std::string& method) const {
        std::vector<testing::RecordedRequest> out;
        for (const auto& r : requests())
            if (r.method == method && !r.has_param("list-type")) out.push_back(r);
        return out;
    }
    json stored() {
        std::lock_guard lock(mutex_);
        return index_ ? json::parse(*index_) : json();
    }

    std::mutex mutex_;
    std::optional<std::string> index_;
    int version_ = 1;
    int foreign_writes_ = 0;
    int foreign_count_ = 0;
    bool vanishes_ = false;  // the index is deleted before the next write
    bool created_after_read_ = false;  // another publish creates the index just after the next read finds none
    std::optional<std::string> read_etag_;  // the ETag reads answer in place of the index's own
    const IndexedPackage package_{"6f9619ff-8b86-d011-b42d-00c04fc964ff", "demo", "1.0.0", "core"};
    ScopedConsoleCapture console_;
};

// Another publisher writes between the read and the write, twice: each
// refused write reads again, applies this package again and keeps theirs.
TEST_F(ConditionalIndexStore, AWriteThatMetAnotherIsReadAgainAndKeepsEveryEntry) {
    serve(R"({"packages":{"u-x":{"name":"x","version":"1.0.0"},"demo":"0.9.0"}})");
    foreign_writes_ = 2;
    auto updated = update_package_index(package_, "core/packages.json", false, "packages");
    ASSERT_TRUE(updated) << updated.error().chain();

    const json index = stored();
    EXPECT_EQ(index["packages"].size(), 4u) << index.dump();
    for (const char* other : {"u-x", "00000000-0000-4000-8000-000000000001", "00000000-0000-4000-8000-000000000002"})
        EXPECT_TRUE(index["packages"].contains(other)) << other;
    EXPECT_EQ(index["packages"][package_.uuid]["version"], "1.0.0");
    EXPECT_FALSE(index["packages"].contains("demo"));

    // Every write names the ETag of the read before it; the store refused the first two.
    const auto gets = index_requests("GET");
    const auto puts = index_requests("PUT");
    ASSERT_EQ(gets.size(), 3u);
    ASSERT_EQ(puts.size(), 3u);
    for (std::size_t i = 0; i < puts.size(); ++i) {
        EXPECT_EQ(puts[i].header("If-Match"), "\"e" + std::to_string(1 + i) + "\"") << i;
        EXPECT_EQ(puts[i].header("If-None-Match"), "") << i;
    }

    // Two short random pauses, injectable through the sleeper, apart from the upload's own retries.
    const auto pauses = sleeper_->pauses();
    ASSERT_EQ(pauses.size(), 2u);
    EXPECT_GE(pauses[0].count(), 50);
    EXPECT_LE(pauses[0].count(), 250);
    EXPECT_GE(pauses[1].count(), 50);
    EXPECT_LE(pauses[1].count(), 500);

    const std::string out = console_.out();
    EXPECT_EQ(out, "  从 S3 获取 packages.json: packages/core/packages.json\n"
                   "  core/packages.json 已被其他发布同时修改，" + std::to_string(pauses[0].count()) +
                       " 毫秒后重新读取（1/5）\n"
                   "  core/packages.json 已被其他发布同时修改，" + std::to_string(pauses[1].count()) +
                       " 毫秒后重新读取（2/5）\n"
                   "  包 demo (6f9619ff-8b86-d011-b42d-00c04fc964ff) 版本已更新: 0.9.0 -> 1.0.0\n"
                   "   上传: core/packages.json (尝试 1/3)\n"
                   "   文件上传成功: core/packages.json\n"
                   "  packages.json 更新成功\n");
    EXPECT_EQ(console_.err(), "");
}

// An index known to be absent is written only while it still is; one that
// was read is written only while it is still there.
TEST_F(ConditionalIndexStore, AbsentAndVanishedIndexesAreConflictsToo) {
    serve(std::nullopt);
    foreign_writes_ = 1;
    auto created = update_package_index(package_, "core/packages.json", false, "packages");
    ASSERT_TRUE(created) << created.error().chain();
    auto puts = index_requests("PUT");
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(puts[0].header("If-None-Match"), "*");
    EXPECT_EQ(puts[0].header("If-Match"), "");
    EXPECT_EQ(puts[1].header("If-Match"), "\"e2\"");
    EXPECT_EQ(stored()["packages"].size(), 2u);
    // The decision shown is the last one: the index was there when it was written.
    EXPECT_EQ(console_.out().find("创建新的"), std::string::npos) << console_.out();
    EXPECT_NE(console_.out().find("版本已更新: 未找到 -> 1.0.0\n"), std::string::npos);
}

// Two first publishes into a type without an index: the other one creates it
// between this one's read (nothing there) and its listing (the index is
// there). The index is read again and written over that reading.
TEST_F(ConditionalIndexStore, AnIndexCreatedBetweenTheReadAndTheListingIsReadAgain) {
    serve(std::nullopt);
    created_after_read_ = true;
    auto updated = update_package_index(package_, "core/packages.json", false, "packages");
    ASSERT_TRUE(updated) << updated.error().chain();

    EXPECT_EQ(index_requests("GET").size(), 2u);
    const auto puts = index_requests("PUT");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].header("If-Match"), "\"e2\"");
    EXPECT_EQ(puts[0].header("If-None-Match"), "");
    const json index = stored();
    EXPECT_EQ(index["packages"].size(), 2u) << index.dump();
    EXPECT_TRUE(index["packages"].contains("00000000-0000-4000-8000-000000000001"));
    EXPECT_EQ(index["packages"][package_.uuid]["version"], "1.0.0");

    ASSERT_EQ(sleeper_->pauses().size(), 1u);
    const std::string out = console_.out();
    EXPECT_TRUE(out.starts_with("  从 S3 获取 packages.json: packages/core/packages.json\n"
                                "  core/packages.json 已被其他发布同时修改，" +
                                std::to_string(sleeper_->pauses()[0].count()) +
                                " 毫秒后重新读取（1/5）\n"
                                "  包 demo (6f9619ff-8b86-d011-b42d-00c04fc964ff) 版本已更新: 未找到 -> 1.0.0\n"))
        << out;
    EXPECT_EQ(out.find("创建新的"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("  packages.json 更新成功\n")) << out;
}

TEST_F(ConditionalIndexStore, AnIndexThatHasGoneIsWrittenAnewWhileItIsStillAbsent) {
    serve(R"({"packages":{}})");
    vanishes_ = true;
    auto updated = update_package_index(package_, "core/packages.json", false, "packages");
    ASSERT_TRUE(updated) << updated.error().chain();
    const auto puts = index_requests("PUT");
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(puts[1].header("If-None-Match"), "*");
    EXPECT_EQ(stored()["packages"][package_.uuid]["version"], "1.0.0");
    EXPECT_NE(console_.out().find("  远程 packages.json 不存在，创建新的\n  包 demo"), std::string::npos) << console_.out();
}

TEST_F(ConditionalIndexStore, FiveRefusedWritesStopThePublish) {
    serve(R"({"packages":{}})");
    foreign_writes_ = 5;
    auto updated = update_package_index(package_, "core/packages.json", false, "packages");
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().chain(),
              "core/packages.json 在 5 次写入中都被其他发布同时修改，发布已中止；请稍后重新发布");
    EXPECT_EQ(index_requests("PUT").size(), 5u);
    EXPECT_EQ(sleeper_->pauses().size(), 4u);
    EXPECT_EQ(stored()["packages"].size(), 5u);  // the others' entries, not ours
    // The last write's decision is shown once, its upload without a success line.
    const std::string out = console_.out();
    EXPECT_EQ(out.find("版本已更新"), out.rfind("版本已更新"));
    EXPECT_NE(out.find("（4/5）\n  包 demo (6f9619ff-8b86-d011-b42d-00c04fc964ff) 版本已更新: "), std::string::npos) << out;
    EXPECT_EQ(out.find("文件上传成功"), std::string::npos);
}

// A store that ignores the conditions is written as before: one read, one
// write, whatever happened in between.
TEST_F(ConditionalIndexStore, AStoreThatIgnoresTheConditionsIsWrittenOnce) {
    serve(R"({"packages":{}})", false);
    foreign_writes_ = 1;
    auto updated = update_package_index(package_, "core/packages.json", false, "packages");
    ASSERT_TRUE(updated) << updated.error().chain();
    const auto puts = index_requests("PUT");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].header("If-Match"), "\"e1\"");
    EXPECT_TRUE(sleeper_->pauses().empty());
}

// Without an ETag the write cannot name the index read: an ordinary write.
TEST_F(ConditionalIndexStore, AReadWithoutETagIsWrittenWithoutCondition) {
    serve(R"({"packages":{}})", true, false);
    auto updated = update_package_index(package_, "core/packages.json", false, "packages");
    ASSERT_TRUE(updated) << updated.error().chain();
    const auto puts = index_requests("PUT");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].header("If-Match"), "");
    EXPECT_EQ(puts[0].header("If-None-Match"), "");
}

// An empty ETag names no version of the index: the write goes without a
// condition rather than with one no stored index can meet.
TEST_F(ConditionalIndexStore, AnEmptyETagIsNoETag) {
    serve(R"({"packages":{}})");
    std::size_t seen = 0;
    for (const std::string empty : {"", "\"\"", "W/\"\"", " "}) {
        SCOPED_TRACE("ETag [" + empty + "]");
        {
            std::lock_guard lock(mutex_);
            read_etag_ = empty;
        }
        auto updated = update_package_index(package_, "core/packages.json", false, "packages");
        ASSERT_TRUE(updated) << updated.error().chain();
        const auto puts = index_requests("PUT");
        ASSERT_EQ(puts.size(), seen + 1);
        EXPECT_EQ(puts.back().headers.count("If-Match"), 0u) << puts.back().header("If-Match");
        EXPECT_EQ(puts.back().headers.count("If-None-Match"), 0u);
        seen = puts.size();
    }
}

}  // namespace
}  // namespace tovik
