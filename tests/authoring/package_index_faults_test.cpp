// How the index update decides between reading, starting anew and stopping,
// against a scripted store that answers as told.
#include <gtest/gtest.h>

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
};

const Case cases[] = {
    {"absent", not_found, false, false, false, "  远程 packages.json 不存在，创建新的\n"},
    {"absent, listing refused", not_found, false, true, false, "  远程 packages.json 不存在，创建新的\n"},
    {"absent, listing refused, force", not_found, false, true, true,
     "  无法读取远程索引，已按 --force 创建新的 packages.json\n"},
    {"absent but listed", not_found, true, false, false, "读取远程 core/packages.json 失败（对象存在）: "},
    {"denied, listed", denied, true, false, false, "读取远程 core/packages.json 失败（对象存在）: "},
    {"denied, listed, force", denied, true, false, true, "读取远程 core/packages.json 失败（对象存在）: "},
    {"denied, not listed", denied, false, false, false, "  远程 packages.json 不存在，创建新的\n"},
    {"denied, listing refused", denied, false, true, false,
     "读取远程 core/packages.json 失败，且无法列出 core/: ListObjectsV2 core/ 失败: service error（原读取错误: GET "
     "core/packages.json 失败: service error"},
    {"denied, listing refused, force", denied, false, true, true,
     "  无法读取远程索引，已按 --force 创建新的 packages.json\n"},
    {"internal error, listing refused", internal_error, false, true, false,
     "读取远程 core/packages.json 失败，且无法列出 core/: "},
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
    EXPECT_TRUE(console_.out().starts_with("  从 S3 获取 packages.json: packages/core/packages.json\n"));
}

INSTANTIATE_TEST_SUITE_P(ReadAndListing, PackageIndexDecision, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

TEST_F(PackageIndexFaults, AnUploadThatKeepsFailingStopsThePublish) {
    serve(not_found(), listing(false), 500);
    auto updated = update_package_index(package_, "core/packages.json", false, "packages");
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().chain(), "core/packages.json 上传失败");
    EXPECT_EQ(puts().size(), 3u);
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

}  // namespace
}  // namespace tovik
