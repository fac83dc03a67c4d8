/*
 * Runs the update command in discovery mode and compares its report of the store's design plugins
 * and design software with what the application's manifest declares. A folder is reported from its
 * packages.json when that holds a `packages` object; otherwise the folder is listed and each
 * package's latest manifest is read. A folder that fails becomes a line of the report and the
 * command still succeeds, while a missing manifest fails the command. The listing tests script an
 * HTTP store, whose handlers are registered before it starts.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/console.hpp"
#include "config/s3_settings.hpp"
#include "store/scripted_store.hpp"
#include "support/command_run.hpp"
#include "support/refused_endpoint.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scratch_dir.hpp"
#include "update/package_discovery.hpp"
#include "update/update_command.hpp"
#include "update/update_test_support.hpp"

using namespace tovik;
namespace tt = tovik::testing;
using tovik::test_support::run_captured;
using tovik::testing::ScopedCurrentDir;
using tovik::testing::ScratchDir;
using tovik::testing::write_file;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Declares one package for each scanned folder, alpha and cad, so each report can show a declared
// package with its local version text. Other names found in the store come out as undeclared.
constexpr const char* kManifest = R"({
  "name": "ostrax", "version": "1.0.0",
  "dependencies-design-plugins": {"alpha": "^1.0"},
  "dependencies-design-soft": {"cad": "4.0.0"}
})";

// The output without the retry notices of reads that fail.
std::string without_retry_notices(const std::string& out) {
    // Works line by line and ends each kept line with a newline, so the result can be compared
    // with whole expected texts. How often a failing read is retried is left out of what these
    // tests fix.
    std::istringstream lines(out);
    std::string line;
    std::string kept;
    while (std::getline(lines, line)) {
        if (line.starts_with("  读取失败 (尝试 ")) continue;
        kept += line + "\n";
    }
    return kept;
}

UpdateArgs discover_args() {
    UpdateArgs args;
    args.discover = true;
    return args;
}

class DiscoverTest : public tt::AppDirTest {
protected:
    // The manifest is written before each test; the test of a missing one removes it again.
    void SetUp() override { write_file(dir_ / "tovik.json", kManifest); }
};

}  // namespace

TEST(DiscoverIndexEntries, ReadsTextsAndObjectsInNameOrder) {
    // A text value is the version itself. In an object, a `name` that is a text replaces the key
    // and one of another type is ignored, so {"foo": {"name": 7, ...}} stays foo. A version that
    // is missing or no text becomes "?". Anything but an object as a whole gives no entries and no
    // error.
    const struct {
        const char* packages;
        Entries expected;
    } cases[] = {
        {R"({"foo": "1.2.0"})", {{"foo", "1.2.0"}}},
        {R"({"uuid-1": {"name": "bar", "version": "2.0.0"}})", {{"bar", "2.0.0"}}},
        {R"({"foo": {"version": 3}, "baz": {}})", {{"baz", "?"}, {"foo", "?"}}},
        {R"({"foo": {"name": 7, "version": "1.0.0"}})", {{"foo", "1.0.0"}}},
        {R"({"n": 5, "m": null, "l": [1]})", {{"l", "?"}, {"m", "?"}, {"n", "?"}}},
        // Members are visited in key order; the later one of a name wins.
        {R"({"b": {"name": "x", "version": "2"}, "a": {"name": "x", "version": "1"}})", {{"x", "2"}}},
        {R"({"x": "1", "y": {"name": "x", "version": "9"}})", {{"x", "9"}}},
        {R"({})", {}},
        {R"(["foo"])", {}},
        {R"("foo")", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(index_package_entries(parse_json_value(c.packages).value()), c.expected) << c.packages;
    }
}

TEST_F(DiscoverTest, ReportsEachIndexAgainstTheManifest) {
    tt::UpdateTestStore store;
    // beta must be reported by its inner name, not by its key uuid-1, and gamma without a version
    // as "?".
    store.put("design_plugins/packages.json",
              R"({"packages": {"alpha": "1.2.0", "uuid-1": {"name": "beta", "version": "2.0.0"}, "gamma": {}}})");
    store.put("design_soft/packages.json", R"({"updated": "today", "packages": {"cad": {"version": "4.1.0"}}})");

    auto run = run_captured(run_update_command, discover_args());
    ASSERT_TRUE(run.result) << run.result.error().message;
    // The mark says only that the manifest names the package, not that the versions agree: cad
    // 4.1.0 counts as declared beside the local 4.0.0. The local text is printed as written, with
    // its ^.
    EXPECT_EQ(run.out,
              "扫描线上包索引: design_plugins/packages.json\n"
              "  [已声明] alpha 1.2.0（本地 ^1.0）\n"
              "  [未声明] beta 2.0.0（design_plugins）\n"
              "  [未声明] gamma ?（design_plugins）\n"
              "扫描线上包索引: design_soft/packages.json\n"
              "  [已声明] cad 4.1.0（本地 4.0.0）\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(DiscoverTest, AnEmptyIndexReportsNothing) {
    tt::UpdateTestStore store;
    // An empty object is still a valid index. The folder is announced as an index scan and not
    // listed, which the first expected line shows.
    store.put("design_plugins/packages.json", R"({"packages": {}})");
    store.put("design_soft/packages.json", R"({"packages": {"cad": "4.1.0"}})");

    // --init, --check and the other flags are not looked at once --discover is given.
    UpdateArgs args = discover_args();
    args.init = true;
    args.check = true;
    args.json = true;
    args.offline = true;
    args.pkg_types = "app";
    auto run = run_captured(run_update_command, args);
    ASSERT_TRUE(run.result) << run.result.error().message;
    EXPECT_EQ(run.out,
              "扫描线上包索引: design_plugins/packages.json\n"
              "扫描线上包索引: design_soft/packages.json\n"
              "  [已声明] cad 4.1.0（本地 4.0.0）\n");
}

TEST_F(DiscoverTest, WithoutCredentialsEachFolderSaysSoAndTheCommandSucceeds) {
    // The endpoint refuses connections, so no index can be read and both folders go on to a
    // listing, which needs the credentials left empty here.
    tt::ScopedStoreSettings settings(tt::refused_endpoint(), std::nullopt, std::nullopt, "packages");
    // Taken while the empty settings are in force, because only then is there an error to read.
    // Using the real text keeps the expectation in step with its wording.
    const std::string hint = require_s3_credentials().error().chain();

    auto run = run_captured(run_update_command, discover_args());
    ASSERT_TRUE(run.result) << run.result.error().message;
    EXPECT_EQ(without_retry_notices(run.out),
              "扫描线上目录: design_plugins/\n"
              "  列出 design_plugins/ 失败: " + hint + "\n"
              "扫描线上目录: design_soft/\n"
              "  列出 design_soft/ 失败: " + hint + "\n");
}

TEST_F(DiscoverTest, WithoutAManifestDiscoveryFails) {
    std::filesystem::remove(dir_ / "tovik.json");
    auto run = run_captured(run_update_command, discover_args());
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), (TovikError{1, "扫描失败: 配置文件 tovik.json 不存在"}));
    // Nothing is printed, so the manifest is read before the first folder is announced. That is
    // also why this test sets up no store.
    EXPECT_EQ(run.out, "");
}

namespace {

// A scripted store for the application of kManifest, in the current directory.
class DiscoverStoreTest : public tt::ScriptedStore {
protected:
    // Done in the constructor so that derived fixtures can use SetUp for their handlers without
    // calling a base version.
    DiscoverStoreTest() { write_file(dir_ / "tovik.json", kManifest); }

    ScratchDir dir_;
    // Must follow dir_, since members are initialised in the order they are declared and this one
    // takes its path.
    ScopedCurrentDir cwd_{dir_.path()};
    tt::ScopedEnv bucket_{"TOVIK_S3_BUCKET", "packages"};
};

// A scripted store without indexes (one holds no `packages` object): design
// plugins are listed in two pages, the design software listing is refused.
class DiscoverListingTest : public DiscoverStoreTest {
protected:
    void SetUp() override {
        // The pattern allows a single path segment, the bucket, so it receives the listings.
        // Object reads have a further slash and go to the second handler.
        server().Get(R"(/[^/]+)", [](const httplib::Request& req, httplib::Response& res) {
            if (req.get_param_value("prefix") == "design_soft/") {
                res.status = 403;
                res.set_content(tt::error_xml("AccessDenied", "Access Denied", "R1"), "application/xml");
                return;
            }
            // The token holds a slash, so the second page is served only if the client passes the
            // token back intact through the query string. If it did not, the first page would come
            // again.
            const bool second = req.get_param_value("continuation-token") == "page/2";
            // Of the first page's four keys only design_plugins/alpha/tovik.json is a latest
            // manifest; the others are a manifest in a version folder, the index and a plain file.
            // The second page holds the three that go wrong in different ways: broken JSON, a
            // version that is no text, and an object that is not there.
            const std::vector<std::string> keys =
                second ? std::vector<std::string>{"design_plugins/broken/tovik.json", "design_plugins/noversion/tovik.json",
                                                  "design_plugins/zeta/tovik.json"}
                       : std::vector<std::string>{"design_plugins/alpha/1.0.0/tovik.json",
                                                  "design_plugins/alpha/tovik.json", "design_plugins/packages.json",
                                                  "design_plugins/readme/notes.txt"};
            std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult>";
            for (const auto& key : keys) xml += "<Contents><Key>" + key + "</Key></Contents>";
            xml += second ? "<IsTruncated>false</IsTruncated>"
                          : "<IsTruncated>true</IsTruncated><NextContinuationToken>page/2</NextContinuationToken>";
            res.set_content(xml + "</ListBucketResult>", "application/xml");
        });
        server().Get(R"(/[^/]+/(.*))", [](const httplib::Request& req, httplib::Response& res) {
            // The captured part is the key without the bucket, slashes included.
            const std::string key = req.matches[1];
            if (key == "design_plugins/alpha/tovik.json") {
                res.set_content(R"({"name": "alpha", "version": "1.5.0"})", "application/json");
            } else if (key == "design_plugins/noversion/tovik.json") {
                res.set_content(R"({"name": "noversion", "version": 2})", "application/json");
            } else if (key == "design_plugins/broken/tovik.json") {
                res.set_content("{ not json", "application/json");
            } else if (key == "design_soft/packages.json") {
                // Here `packages` is a list and not an object, so the file does not count as an
                // index and the folder is listed instead.
                res.set_content(R"({"packages": ["cad"]})", "application/json");
            } else {
                // Catches zeta's manifest, listed but absent, and also
                // design_plugins/packages.json, whose absence sends that folder to its listing.
                res.status = 404;
                res.set_content(tt::error_xml("NoSuchKey", "The specified key does not exist.", "R2"),
                                "application/xml");
            }
        });
        start();
    }
};

}  // namespace

TEST_F(DiscoverListingTest, ReadsTheLatestManifestOfEachListedPackage) {
    auto run = run_captured(run_update_command, discover_args());
    ASSERT_TRUE(run.result) << run.result.error().message;
    std::istringstream out(without_retry_notices(run.out));
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    // Two folder lines, one line for each of the four latest manifests and one for the refused
    // listing make seven. The test must stop on another count, because the lines are then read by
    // index.
    ASSERT_EQ(lines.size(), 7u) << run.out;
    EXPECT_EQ(lines[0], "扫描线上目录: design_plugins/");
    EXPECT_EQ(lines[1], "  [已声明] alpha 1.5.0（本地 ^1.0）");
    EXPECT_TRUE(lines[2].starts_with("  解析 design_plugins/broken/tovik.json 失败: ")) << lines[2];
    EXPECT_NE(lines[2].find(" at line 1 column "), std::string::npos) << "the parser's error with its position";
    EXPECT_EQ(lines[3], "  [未声明] noversion ?（design_plugins）");
    // The path appears twice because the discovery line puts its own context before the read
    // error, which names the path as well.
    EXPECT_TRUE(
        lines[4].starts_with("  读取 design_plugins/zeta/tovik.json 失败: 读取 design_plugins/zeta/tovik.json 失败: "))
        << lines[4];
    EXPECT_EQ(lines[5], "扫描线上目录: design_soft/");
    EXPECT_EQ(lines[6], "  列出 design_soft/ 失败: ListObjectsV2 design_soft/ 失败: service error");

    // Keys that are not a latest manifest are never read.
    for (const auto& request : requests()) {
        EXPECT_EQ(request.path.find("/alpha/1.0.0/"), std::string::npos);
        EXPECT_EQ(request.path.find("notes.txt"), std::string::npos);
    }
}

namespace {

// A store whose design plugin listing goes on as each test says (the
// design software listing holds one key that is no manifest). Each listed
// manifest that is read is not there.
class DiscoverEndlessListingTest : public DiscoverStoreTest {
protected:
    // Has to be set before the command runs, since calling an empty std::function throws. The
    // handler reads it at each request, so a test can change it between runs of the same server.
    std::function<std::string(int page)> plugin_entries_;
    // Pages are numbered from 0, so a last page of 69 makes 70 pages and the default 0 makes one.
    int plugin_last_page_ = 0;

    void SetUp() override {
        server().Get(R"(/[^/]+)", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string prefix = req.get_param_value("prefix");
            const int page = tt::listing_page_number(req);
            if (prefix == "design_plugins/") {
                res.set_content(tt::numbered_listing_page(page, plugin_entries_(page), plugin_last_page_), "application/xml");
            } else {
                res.set_content(tt::numbered_listing_page(page, tt::listing_entries(prefix + "files/", page, 1), 0),
                                "application/xml");
            }
        });
        server().Get(R"(/[^/]+/(.*))", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content(tt::error_xml("NoSuchKey", "The specified key does not exist.", "R2"), "application/xml");
        });
        start();
    }

    // Counts listing requests for the plugin folder over the whole test. It looks at the target
    // and not the path because the prefix is in the query, where its slash is encoded as %2F.
    std::size_t plugin_listings() const {
        std::size_t n = 0;
        for (const auto& r : requests())
            if (r.target.find("prefix=design_plugins%2F") != std::string::npos) ++n;
        return n;
    }
};

// `count` latest-manifest keys of page `page`, each `length` bytes long.
std::string manifest_entries(int page, int count, std::size_t length) {
    std::string xml;
    for (int i = 0; i < count; ++i) {
        std::string name = std::to_string(page) + "-" + std::to_string(i);
        // Pads the name so that the whole key has the wanted length. The fixed parts take 26
        // bytes, so with a length of 1024 the name 0-0 gets 995 more. A length below 26 plus the
        // unpadded name would wrap around, as the subtraction is unsigned.
        name.append(length - std::string("design_plugins//tovik.json").size() - name.size(), 'n');
        xml += "<Contents><Key>design_plugins/" + name + "/tovik.json</Key></Contents>";
    }
    return xml;
}

}  // namespace

// A listing that never ends (full pages past the million keys a listing
// holds at most, 64 MiB of latest-manifest keys), fails
// its folder as a refused listing does, and the design software folder is
// still scanned. Only latest-manifest keys are kept: as many bytes of other
// keys end as a listing that holds no package.
TEST_F(DiscoverEndlessListingTest, AListingThatNeverEndsFailsItsFolderOnly) {
    struct Case {
        const char* what;
        std::function<std::string(int page)> entries;
        int last_page;
        bool fails;
        // The number of pages asked for, which shows where the listing was given up and not merely
        // that it was.
        std::size_t listings;
    };
    // With 10,000 keys a page, 100 pages reach the million and the 101st goes past it. With 1000
    // manifest keys of 1024 bytes, 65 pages hold 66,560,000 bytes, still under 64 MiB
    // (67,108,864), and the 66th goes over. The last case sends 71,680,000 bytes of other keys in
    // 70 pages and is read to its end, because those keys are not held.
    const Case cases[] = {
        {"full pages", [](int page) { return tt::listing_entries("design_plugins/files/", page, 10'000); }, 150, true, 101},
        {"long manifest keys", [](int page) { return manifest_entries(page, 1000, 1024); }, 69, true, 66},
        {"long other keys", [](int page) { return tt::listing_entries("design_plugins/files/", page, 1000, 1024); }, 69,
         false, 70},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plugin_entries_ = c.entries;
        plugin_last_page_ = c.last_page;
        // The server keeps the requests of earlier cases, so the count is taken before the run and
        // subtracted afterwards.
        const auto before = plugin_listings();
        auto run = run_captured(run_update_command, discover_args());
        ASSERT_TRUE(run.result) << run.result.error().message;
        // A failed listing reports none of the packages it had already found: the long manifest
        // keys leave only the failure line, with no line for a manifest read.
        EXPECT_EQ(without_retry_notices(run.out),
                  std::string("扫描线上目录: design_plugins/\n") +
                      (c.fails ? "  列出 design_plugins/ 失败: ListObjectsV2 design_plugins/ 失败: response error\n" : "") +
                      "扫描线上目录: design_soft/\n");
        EXPECT_EQ(plugin_listings() - before, c.listings);
    }
}
