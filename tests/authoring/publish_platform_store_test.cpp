// A platform publish against a store in memory that keeps ETags, honours the
// conditions of PutObject and answers as a test scripts: passing failures of
// its reads, and another platform's run of the same version landing between
// this run's reads and its writes.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "cli/commands.hpp"
#include "integrity/sha256.hpp"
#include "store/scripted_store.hpp"
#include "support/command_run.hpp"
#include "support/fixture_files.hpp"
#include "support/scratch_dir.hpp"

namespace tovik {
namespace {

using nlohmann::json;
using test_support::CommandRun;
using test_support::run_captured;
using testing::error_xml;

constexpr const char* uuid = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
constexpr const char* index_key = "core/packages.json";
constexpr const char* latest_key = "core/dual/tovik.json";
constexpr const char* versioned_key = "core/dual/1.0.0/tovik.json";
constexpr const char* windows_key = "core/dual/1.0.0/windows/tovik.json";
constexpr const char* linux_key = "core/dual/1.0.0/linux/tovik.json";

struct Fault {
    int status;
    const char* code;
};
constexpr Fault slow_down{503, "SlowDown"};
constexpr Fault internal_error{500, "InternalError"};
constexpr Fault denied{403, "AccessDenied"};

// The linux run's platform manifest of the version, as that run stores it;
// `exports` replaces its map.
std::string linux_manifest(const std::string& version = "1.0.0", std::optional<json> exports = std::nullopt) {
    const std::string digest = sha256_hex("linux build");
    return json{{"name", "dual"},
                {"version", version},
                {"type", "core"},
                {"uuid", uuid},
                {"platform-exports",
                 {{"linux", exports.value_or(json{{"a.so", {{"file", "a.so"}, {"sha256", digest}}}})}}},
                {"checksums",
                 {{"linux/a.so", {{"sha256", digest}, {"size", 11}, {"sampled", false}, {"sample_bytes", 0}}}}}}
        .dump();
}

// A linux map of `count` exports, each its own target: its manifest is far
// below the read limit as stored, and the manifests that carry it, written
// pretty, above it.
json generated_linux_map(int count) {
    json map = json::object();
    for (int i = 0; i < count; ++i) {
        const std::string file = "l" + std::to_string(1'000'000 + i) + ".so";
        map[file] = {{"file", file}};
    }
    return map;
}

class PlatformPublishStore : public testing::ScriptedStore {
protected:
    using PutHook = std::function<std::optional<int>(const std::string& key, const httplib::Request&)>;
    // Called, with the store's lock held, before a HEAD of `key` is answered.
    using HeadHook = std::function<void(const std::string& key)>;

    void SetUp() override {
        test_support::write_file(pkg_, "a.dll", "windows build");
        test_support::write_file(
            pkg_, "tovik.json",
            std::string(R"({"name":"dual","version":"1.0.0","type":"core","uuid":")") + uuid +
                R"(","platform-exports":{"windows":{"a.dll":"a.dll"},"linux":{"a.so":"a.so"}}})");
        put_object(index_key, json{{"packages", {{uuid, {{"name", "dual"}, {"type", "core"}, {"version", "0.9.0"}}}}}}
                                  .dump());
        server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer_read(req, res); });
        server().Put(".*", [this](const httplib::Request& req, httplib::Response& res) { answer_write(req, res); });
        start();
    }

    static std::string key_of(const httplib::Request& req) {
        const auto slash = req.path.find('/', 1);
        return slash == std::string::npos ? std::string() : req.path.substr(slash + 1);
    }
    static void answer_error(httplib::Response& res, int status, const std::string& code) {
        res.status = status;
        res.set_content(req_error(code), "application/xml");
    }
    static std::string req_error(const std::string& code) { return error_xml(code, code, "R" + code); }

    void answer_read(const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        if (req.has_param("list-type")) {
            std::string xml = "<ListBucketResult><IsTruncated>false</IsTruncated>";
            for (const auto& [key, object] : objects_)
                if (key.starts_with(req.get_param_value("prefix"))) xml += "<Contents><Key>" + key + "</Key></Contents>";
            res.set_content(xml + "</ListBucketResult>", "application/xml");
            return;
        }
        const std::string key = key_of(req);
        if (req.method == "HEAD" && head_hook_) head_hook_(key);
        if (req.method == "GET" || req.method == "HEAD") {
            if (auto& faults = read_faults_[key]; !faults.empty()) {
                const Fault fault = faults.front();
                faults.pop_front();
                answer_error(res, fault.status, fault.code);
                return;
            }
        }
        const auto object = objects_.find(key);
        if (object == objects_.end()) {
            answer_error(res, 404, "NoSuchKey");
            return;
        }
        res.set_header("ETag", etag(object->second.version));
        res.set_content(object->second.body, "application/json");
    }

    void answer_write(const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        const std::string key = key_of(req);
        if (put_hook_) {
            if (const auto status = put_hook_(key, req)) {
                answer_error(res, *status, *status == 412 ? "PreconditionFailed" : "InternalError");
                return;
            }
        }
        const auto object = objects_.find(key);
        const std::string if_match = req.get_header_value("If-Match");
        if (!if_match.empty() && (object == objects_.end() || if_match != etag(object->second.version))) {
            answer_error(res, object == objects_.end() ? 404 : 412, object == objects_.end() ? "NoSuchKey" : "PreconditionFailed");
            return;
        }
        if (req.get_header_value("If-None-Match") == "*" && object != objects_.end()) {
            answer_error(res, 412, "PreconditionFailed");
            return;
        }
        put_object(key, req.body);
        res.set_header("ETag", etag(objects_[key].version));
    }

    // Called with the store's lock held.
    void put_object(const std::string& key, std::string body) { objects_[key] = {std::move(body), ++versions_}; }
    static std::string etag(int version) { return "\"v" + std::to_string(version) + "\""; }

    std::optional<json> stored(const std::string& key) {
        std::lock_guard lock(mutex_);
        const auto object = objects_.find(key);
        if (object == objects_.end()) return std::nullopt;
        return json::parse(object->second.body);
    }
    // The manifest keys written, in order (chunks and info objects left out).
    std::vector<std::string> manifest_puts() const {
        std::vector<std::string> keys;
        for (const auto& r : requests()) {
            if (r.method != "PUT") continue;
            const auto slash = r.path.find('/', 1);
            const std::string key = r.path.substr(slash + 1);
            if (!key.starts_with("large/")) keys.push_back(key);
        }
        return keys;
    }
    std::size_t reads_of(const std::string& key) const {
        std::size_t reads = 0;
        for (const auto& r : requests())
            reads += (r.method == "GET" || r.method == "HEAD") && !r.has_param("list-type") &&
                     r.path.ends_with("/" + key);
        return reads;
    }

    CommandRun publish() {
        PublishArgs args;
        args.dir = pkg_;
        args.platform = "windows";
        return run_captured(&run_publish_command, args);
    }

    std::mutex mutex_;
    struct Object {
        std::string body;
        int version = 0;
    };
    std::map<std::string, Object> objects_;
    int versions_ = 0;
    std::map<std::string, std::deque<Fault>> read_faults_;  // answered to the next GETs and HEADs of a key, in order
    PutHook put_hook_;
    HeadHook head_hook_;
    testing::ScratchDir dir_;
    const std::filesystem::path pkg_ = dir_.path() / "dual";
};

// One passing failure of the index read or of the read of the other
// platform's manifest is read again, with the notice every read gives; three
// stop the publish as before. Past the index read the manifests name the
// version already, and the abort says that publishing again mends it; the
// other platform's manifest is read before anything goes to the store, so
// nothing is uploaded (a refused read, 403, the same: no platform is left
// out on a read that did not say it is absent). The latest manifest's
// presence and ETag, read once this run's platform manifest is stored, is
// read again the same way; when it cannot be read, the abort says which
// manifest is stored.
TEST_F(PlatformPublishStore, PassingReadFailuresAreReadAgainAndLastingOnesStop) {
    struct Case {
        const char* what;
        const char* key;
        std::vector<Fault> faults;
        bool published;
        std::size_t reads;  // of the key; a published run reads the other platform's again for each rewrite
    };
    const Case cases[] = {
        {"index, one 503", index_key, {slow_down}, true, 2},
        {"index, one 500", index_key, {internal_error}, true, 2},
        {"index, three 503", index_key, {slow_down, slow_down, slow_down}, false, 3},
        {"linux manifest, one 503", linux_key, {slow_down}, true, 4},
        {"linux manifest, one 500", linux_key, {internal_error}, true, 4},
        {"linux manifest, three 503", linux_key, {slow_down, slow_down, slow_down}, false, 3},
        {"linux manifest, three 403", linux_key, {denied, denied, denied}, false, 3},
        {"latest manifest's presence, one 503", latest_key, {slow_down}, true, 2},
        {"latest manifest's presence, three 503", latest_key, {slow_down, slow_down, slow_down}, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard lock(mutex_);
            for (const char* key : {latest_key, versioned_key, windows_key}) objects_.erase(key);
            put_object(index_key, json{{"packages", {{uuid, {{"name", "dual"}, {"version", "0.9.0"}}}}}}.dump());
            put_object(linux_key, linux_manifest());
            read_faults_[c.key].assign(c.faults.begin(), c.faults.end());
        }
        const auto puts_before = manifest_puts().size();
        const auto reads_before = reads_of(c.key);
        const auto pauses_before = sleeper_->pauses().size();
        const CommandRun run = publish();
        const std::size_t failed_reads = c.faults.size();
        EXPECT_EQ(reads_of(c.key) - reads_before, c.reads);

        // "  读取失败 (尝试 k/3): …，稍后重试..." before each pause of 1 s, 2 s.
        const std::size_t notices = c.published ? failed_reads : 2;
        std::size_t shown = 0;
        for (std::size_t k = 1; k <= notices; ++k) {
            const std::string notice = "  读取失败 (尝试 " + std::to_string(k) + "/3): ";
            const auto at = run.out.find(notice);
            ASSERT_NE(at, std::string::npos) << run.out;
            EXPECT_NE(run.out.find("，稍后重试...\n", at), std::string::npos);
            ++shown;
        }
        EXPECT_EQ(run.out.find("  读取失败 (尝试 " + std::to_string(notices + 1)), std::string::npos) << run.out;
        ASSERT_EQ(sleeper_->pauses().size() - pauses_before, shown);
        for (std::size_t k = 0; k < shown; ++k)
            EXPECT_EQ(sleeper_->pauses()[pauses_before + k], std::chrono::seconds(k + 1));

        const json index = *stored(index_key);
        if (c.published) {
            ASSERT_TRUE(run.result) << run.result.error().message << run.out;
            EXPECT_EQ(index["packages"][uuid]["version"], "1.0.0");
            EXPECT_EQ((*stored(latest_key))["platform-exports"].size(), 2u);
            continue;
        }
        ASSERT_FALSE(run.result);
        EXPECT_EQ(run.result.error().code, 1);
        EXPECT_EQ(index["packages"][uuid]["version"], "0.9.0");
        const std::string& message = run.result.error().message;
        if (std::string_view(c.key) == index_key) {
            EXPECT_TRUE(message.starts_with("读取远程 core/packages.json 失败（对象存在）: ")) << message;
            EXPECT_TRUE(message.ends_with("。为避免覆盖现有包索引，发布已中止。\n清单已上传，索引未更新: 请重新发布 dual 1.0.0"))
                << message;
            EXPECT_EQ(manifest_puts().size() - puts_before, 3u);
        } else if (std::string_view(c.key) == latest_key) {
            EXPECT_TRUE(message.starts_with(std::string("读取已有清单失败，已中止发布: ") + latest_key + ": ")) << message;
            EXPECT_TRUE(message.ends_with(std::string("\n已上传的清单: ") + windows_key + "；请重新发布 dual 1.0.0"))
                << message;
            EXPECT_EQ(manifest_puts().size() - puts_before, 1u);
            EXPECT_FALSE(stored(latest_key));
        } else {
            EXPECT_TRUE(message.starts_with(std::string("读取平台清单失败，已中止发布: ") + linux_key + ": ")) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
            EXPECT_EQ(manifest_puts().size(), puts_before);
            EXPECT_FALSE(stored(latest_key));
            EXPECT_FALSE(stored(windows_key));
        }
    }
}

// The linux run of the version lands between this run's reads and its
// writes: the store refuses the first conditional write of the latest and of
// the versioned manifest, and each is read again and carries both
// platforms. This run's own platform manifest goes up first.
TEST_F(PlatformPublishStore, AnotherPlatformsRunThatLandsMeanwhileIsKept) {
    std::map<std::string, int> conditional_writes;
    put_hook_ = [&](const std::string& key, const httplib::Request& req) -> std::optional<int> {
        const bool conditional = req.has_header("If-Match") || req.has_header("If-None-Match");
        if ((key != latest_key && key != versioned_key) || !conditional || ++conditional_writes[key] > 1)
            return std::nullopt;
        if (key == latest_key) put_object(linux_key, linux_manifest());
        return 412;
    };
    const CommandRun run = publish();
    ASSERT_TRUE(run.result) << run.result.error().message << run.out;

    for (const char* key : {latest_key, versioned_key}) {
        SCOPED_TRACE(key);
        const json manifest = *stored(key);
        EXPECT_EQ(manifest["platform-exports"]["linux"], json::parse(linux_manifest())["platform-exports"]["linux"]);
        EXPECT_EQ(manifest["platform-exports"]["windows"]["a.dll"]["sha256"], sha256_hex("windows build"));
        EXPECT_EQ(manifest["checksums"].size(), 2u);
    }
    EXPECT_EQ(stored(windows_key)->at("platform-exports").size(), 1u);
    EXPECT_EQ(manifest_puts(), (std::vector<std::string>{windows_key, latest_key, latest_key, versioned_key,
                                                         versioned_key, index_key}));
    // Each write names what it read: nothing for the latest at first, then the linux run's.
    std::vector<testing::RecordedRequest> latest_writes;
    for (const auto& r : requests())
        if (r.method == "PUT" && r.path.ends_with(std::string("/") + latest_key)) latest_writes.push_back(r);
    ASSERT_EQ(latest_writes.size(), 2u);
    EXPECT_EQ(latest_writes[0].header("If-None-Match"), "*");
    EXPECT_EQ(latest_writes[1].header("If-None-Match"), "*");

    const std::string& out = run.out;
    const auto first = out.find("  linux: 尚未发布 1.0.0（");
    const auto refused = out.find(std::string("  ") + latest_key + " 已被其他发布同时修改，");
    const auto carried = out.find(std::string("其他平台:\n  linux: 沿用 ") + linux_key + "\n");
    const auto latest_done = out.find("  tovik.json 上传成功（2 个文件校验）\n");
    ASSERT_NE(first, std::string::npos) << out;
    ASSERT_NE(refused, std::string::npos) << out;
    ASSERT_NE(carried, std::string::npos) << out;
    ASSERT_NE(latest_done, std::string::npos) << out;
    EXPECT_LT(first, refused);
    EXPECT_LT(refused, carried);
    EXPECT_LT(carried, latest_done);
    EXPECT_NE(out.find(std::string("  ") + versioned_key + " 已被其他发布同时修改，"), std::string::npos) << out;
}

// The linux run lands whole while this run asks for the ETag of the latest
// or the versioned manifest: its platform manifest and its copy of that
// manifest (linux alone) are stored before the answer. The ETag is read
// before the other platforms' manifests, so that this run then finds the
// linux manifest and writes over the linux run's copy with both platforms;
// read the other way round, its write would pass its condition and leave the
// linux build out.
TEST_F(PlatformPublishStore, AnotherPlatformsRunThatLandsWhileTheETagIsReadIsKept) {
    for (const char* key : {latest_key, versioned_key}) {
        SCOPED_TRACE(key);
        {
            std::lock_guard lock(mutex_);
            for (const char* stored_key : {latest_key, versioned_key, windows_key, linux_key}) objects_.erase(stored_key);
        }
        bool landed = false;
        head_hook_ = [&, key](const std::string& asked) {
            if (asked != key || landed) return;
            landed = true;
            put_object(linux_key, linux_manifest());
            put_object(key, linux_manifest());
        };
        const CommandRun run = publish();
        ASSERT_TRUE(run.result) << run.result.error().message << run.out;
        ASSERT_TRUE(landed);
        json manifest = *stored(key);  // a copy: a platform left out shows as a failed expectation
        EXPECT_EQ(manifest["platform-exports"]["linux"], json::parse(linux_manifest())["platform-exports"]["linux"]);
        EXPECT_EQ(manifest["platform-exports"]["windows"]["a.dll"]["sha256"], sha256_hex("windows build"));
        EXPECT_EQ(manifest["checksums"]["linux/a.so"]["sha256"], sha256_hex("linux build"));
    }
}

// What stops the rewrite of the latest or the versioned manifest once this
// run's platform manifest is stored says which manifests are: publishing the
// version again, once what stopped it is mended, mends the release.
TEST_F(PlatformPublishStore, AStoppedRewriteSaysWhichManifestsAreStored) {
    struct Case {
        const char* what;
        const char* refused_key;           // refused at its first conditional write, or every one
        bool every_write;
        std::optional<std::string> meanwhile;  // the linux manifest stored before the first refusal
        std::string error_start;
    };
    const std::string already = std::string("已上传的清单: ") + windows_key;
    const Case cases[] = {
        {"another version's linux manifest", latest_key, false, linux_manifest("0.9.0"),
         std::string("读取平台清单失败，已中止发布: ") + linux_key + ": 平台清单的 version 为 0.9.0，与发布版本 1.0.0 不一致"},
        {"an empty linux map", versioned_key, false, linux_manifest("1.0.0", json::object()),
         std::string("读取平台清单失败，已中止发布: ") + linux_key + ": 平台 linux 的导出为空"},
        {"every write refused", latest_key, true, std::nullopt,
         std::string(latest_key) + " 在 5 次写入中都被其他发布同时修改，发布已中止；请稍后重新发布"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard lock(mutex_);
            for (const char* key : {latest_key, versioned_key, windows_key, linux_key}) objects_.erase(key);
            put_object(index_key, json{{"packages", {{uuid, {{"name", "dual"}, {"version", "0.9.0"}}}}}}.dump());
        }
        bool refused = false;
        put_hook_ = [&](const std::string& key, const httplib::Request&) -> std::optional<int> {
            if (key != c.refused_key || (refused && !c.every_write)) return std::nullopt;
            refused = true;
            if (c.meanwhile) put_object(linux_key, *c.meanwhile);
            return 412;
        };
        const CommandRun run = publish();
        ASSERT_FALSE(run.result);
        EXPECT_EQ(run.result.error().code, 1);
        const std::string& message = run.result.error().message;
        EXPECT_TRUE(message.starts_with(c.error_start + "\n" + already)) << message;
        const std::string stored_keys =
            std::string_view(c.refused_key) == latest_key ? already : already + "、" + latest_key;
        EXPECT_TRUE(message.ends_with("\n" + stored_keys + "；请重新发布 dual 1.0.0")) << message;
        EXPECT_EQ((*stored(index_key))["packages"][uuid]["version"], "0.9.0");
        EXPECT_FALSE(stored(versioned_key));

        // Mended (the linux run stores its manifest of the version again) and published again.
        put_hook_ = nullptr;
        if (c.meanwhile) {
            std::lock_guard lock(mutex_);
            put_object(linux_key, linux_manifest());
        }
        const CommandRun again = publish();
        ASSERT_TRUE(again.result) << again.result.error().message << again.out;
        EXPECT_EQ((*stored(index_key))["packages"][uuid]["version"], "1.0.0");
        for (const char* key : {latest_key, versioned_key}) {
            json manifest = *stored(key);  // a copy: a platform left out shows as a failed expectation
            EXPECT_EQ(manifest["platform-exports"]["windows"]["a.dll"]["sha256"], sha256_hex("windows build")) << key;
            EXPECT_EQ(manifest["platform-exports"].contains("linux"), c.meanwhile.has_value()) << key;
        }
    }
}

// No manifest is stored that no client can read: each is measured, as built
// from the first reading of the other platforms, before the first manifest
// goes up, and again before each rewrite. A generated linux map makes the
// manifests that carry it pass the limit, while its own stored copy stays
// far below it.
TEST_F(PlatformPublishStore, AManifestAboveTheReadLimitIsNeverStored) {
    const std::string big_linux = linux_manifest("1.0.0", generated_linux_map(300'000));
    ASSERT_LT(big_linux.size(), std::size_t{12} << 20);
    {
        // Already stored when the run starts: nothing but content goes up.
        std::lock_guard lock(mutex_);
        put_object(linux_key, big_linux);
    }
    CommandRun run = publish();
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().code, 1);
    EXPECT_EQ(run.result.error().message, std::string("清单大小超过 16 MiB，已中止发布: ") + latest_key);
    EXPECT_EQ(manifest_puts(), std::vector<std::string>{});

    {
        // Stored meanwhile: the rewrite of the latest manifest is refused.
        std::lock_guard lock(mutex_);
        objects_.erase(linux_key);
    }
    bool refused = false;
    put_hook_ = [&](const std::string& key, const httplib::Request&) -> std::optional<int> {
        if (key != latest_key || refused) return std::nullopt;
        refused = true;
        put_object(linux_key, big_linux);
        return 412;
    };
    run = publish();
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().message, std::string("清单大小超过 16 MiB，已中止发布: ") + latest_key +
                                              "\n已上传的清单: " + windows_key + "；请重新发布 dual 1.0.0");
    EXPECT_EQ(manifest_puts(), (std::vector<std::string>{windows_key, latest_key}));
}

// A package whose own manifest passes the limit: refused before any manifest
// upload, whatever else it holds.
TEST_F(PlatformPublishStore, APackageWhoseOwnManifestPassesTheLimitIsRefused) {
    json manifest = {{"name", "big"}, {"version", "1.0.0"}, {"type", "core"}, {"uuid", uuid},
                     {"exports", generated_linux_map(400'000)}};
    test_support::write_file(pkg_, "tovik.json", manifest.dump());
    PublishArgs args;
    args.dir = pkg_;
    args.manifest_only = true;
    const CommandRun run = run_captured(&run_publish_command, args);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().code, 1);
    EXPECT_EQ(run.result.error().message, "清单大小超过 16 MiB，已中止发布: core/big/tovik.json");
    EXPECT_EQ(manifest_puts(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tovik
