// Publishing into the signature-checking store, and reading back what was
// published the way install and update read it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <map>
#include <thread>
#include <unistd.h>

#include "authoring/publish_upload.hpp"
#include "base/clock.hpp"
#include "base/console.hpp"
#include "base/os_random.hpp"
#include "cli/commands.hpp"
#include "fetch/large_download.hpp"
#include "install/package_install.hpp"
#include "files/posix_file.hpp"
#include "integrity/checksum.hpp"
#include "integrity/chunk_work_folder.hpp"
#include "integrity/sha256.hpp"
#include "manifest/tovik_config.hpp"
#include "store/large_store_format.hpp"
#include "support/command_run.hpp"
#include "support/fixture_files.hpp"
#include "support/moto_store.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/subprocess.hpp"

namespace tovik {
namespace {

using nlohmann::json;
using test_support::CommandRun;
using test_support::run_captured;
using test_support::write_file;
using testing::ScopedEnv;

constexpr std::uint64_t kChunk = 4194304;

std::string fresh_bucket_name() { return testing::unique_bucket_name("publish"); }

// Each test publishes into a bucket of its own, named by the settings.
class PublishStoreTest : public ::testing::Test {
protected:
    PublishStoreTest() { testing::create_moto_bucket(store_, bucket_); }

    CommandRun publish(const std::string& platform = "windows", bool manifest_only = false, bool skip_check = false) {
        PublishArgs args;
        args.skip_check = skip_check;
        args.dir = pkg_;
        args.platform = platform;
        args.manifest_only = manifest_only;
        return run_captured(&run_publish_command, args);
    }
    // `check`, `test`, `publish --dry-run` and `publish` of the package, in that order, for windows.
    std::array<CommandRun, 4> check_test_and_publish() {
        CheckArgs check;
        check.dir = pkg_;
        check.platform = "windows";
        TestArgs test;
        test.dir = pkg_;
        test.platform = "windows";
        PublishArgs dry;
        dry.dir = pkg_;
        dry.platform = "windows";
        dry.dry_run = true;
        return {run_captured(&run_check_command, check), run_captured(&run_test_command, test),
                run_captured(&run_publish_command, dry), publish()};
    }

    void write_manifest(const std::string& text) { write_file(pkg_, "tovik.json", text); }
    json local_manifest() const { return json::parse(testing::read_file(pkg_ / "tovik.json")); }

    std::optional<std::string> get(const std::string& key) {
        std::string content;
        HttpBodySink sink = [&](std::string_view piece) {
            content.append(piece);
            return true;
        };
        auto got = client_.get_object({bucket_, key, std::nullopt, std::nullopt, nullptr}, sink);
        if (!got) return std::nullopt;
        return content;
    }
    void put(const std::string& key, std::string bytes) {
        S3BytesBody body(std::move(bytes));
        auto r = client_.put_object({bucket_, key, &body, std::nullopt, std::nullopt, std::nullopt});
        ASSERT_TRUE(r) << r.error().search_text();
    }
    // The test store refuses the signature of a listing whose prefix holds a
    // "/" (it checks a decoded query), so the whole bucket is listed here.
    std::vector<std::string> keys(const std::string& prefix = "") {
        auto page = client_.list_objects_v2(bucket_, "", std::nullopt);
        EXPECT_TRUE(page) << (page ? std::string() : page.error().search_text());
        std::vector<std::string> out;
        if (page)
            for (const std::string& key : page->keys)
                if (key.starts_with(prefix)) out.push_back(key);
        return out;
    }
    json stored_json(const std::string& key) {
        auto text = get(key);
        EXPECT_TRUE(text) << key;
        return text ? json::parse(*text) : json();
    }

    const testing::MotoStore& store_ = testing::moto_store();
    const std::string bucket_ = fresh_bucket_name();
    ScopedEnv endpoint_{"TOVIK_S3_ENDPOINT", store_.endpoint};
    ScopedEnv access_{"TOVIK_S3_ACCESS_KEY", store_.access_key};
    ScopedEnv secret_{"TOVIK_S3_SECRET_KEY", store_.secret_key};
    ScopedEnv bucket_env_{"TOVIK_S3_BUCKET", bucket_};
    ScopedEnv config_{"TOVIK_CONFIG", "/nonexistent/tovik-publish-test/config.toml"};
    ScopedEnv platform_{"TOVIK_PLATFORM", "windows"};
    std::shared_ptr<RecordingSleeper> sleeper_ = std::make_shared<RecordingSleeper>();
    ScopedSleeper scoped_sleeper_{sleeper_};
    S3Client client_{testing::moto_client_config(store_)};
    testing::ScratchDir dir_;
    const std::filesystem::path pkg_ = dir_.path() / "pkg";
};

const std::string core_manifest =
    R"({"name":"demo","version":"1.0.0","type":"core","extra":{"kept":true},)"
    R"("exports":{"big.bin":"bin/big.bin","./a.txt":"a.txt","b.txt":{"file":"b.txt"}}})";

TEST_F(PublishStoreTest, ChunksInfoObjectsManifestsAndIndex) {
    const std::string big = testing::pattern_bytes(9 * 1024 * 1024, 7);
    write_file(pkg_, "big.bin", big);
    write_file(pkg_, "a.txt", "small a");
    write_file(pkg_, "b.txt", "small b");
    write_manifest(core_manifest);

    const CommandRun run = publish();
    ASSERT_TRUE(run.result) << run.result.error().message << "\n" << run.out << run.err;
    EXPECT_EQ(run.err, "");

    const std::string dbig = sha256_hex(big), da = sha256_hex("small a"), db = sha256_hex("small b");
    std::vector<std::string> expected = {large_chunk_key(dbig, 0), large_chunk_key(dbig, 1), large_chunk_key(dbig, 2),
                                         large_info_key(dbig),     large_chunk_key(da, 0),   large_info_key(da),
                                         large_chunk_key(db, 0),   large_info_key(db)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys("large/"), expected);
    EXPECT_EQ(get(large_info_key(dbig)), "{\n  \"chunks\": 3,\n  \"size\": 9437184\n}");
    EXPECT_EQ(get(large_chunk_key(dbig, 2)), big.substr(2 * kChunk));
    EXPECT_EQ(keys("core/"), (std::vector<std::string>{"core/demo/1.0.0/tovik.json", "core/demo/tovik.json",
                                                        "core/packages.json"}));

    // The uuid and the digests went back into the local manifest; other members survive.
    const json local = local_manifest();
    const std::string uuid = local["uuid"];
    EXPECT_EQ(local["extra"], json::parse(R"({"kept":true})"));
    EXPECT_EQ(local["exports"], json({{"big.bin", {{"file", "bin/big.bin"}, {"sha256", dbig}}},
                                      {"./a.txt", {{"file", "a.txt"}, {"sha256", da}}},
                                      {"b.txt", {{"file", "b.txt"}, {"sha256", db}}}}));

    const json latest = stored_json("core/demo/tovik.json");
    EXPECT_EQ(get("core/demo/1.0.0/tovik.json"), get("core/demo/tovik.json"));
    EXPECT_EQ(latest["checksums"]["bin/big.bin"],
              json({{"sha256", dbig}, {"size", big.size()}, {"sampled", false}, {"sample_bytes", 0}}));
    EXPECT_EQ(latest["checksums"].size(), 3u);
    EXPECT_EQ(latest["uuid"], uuid);

    const json index = stored_json("core/packages.json");
    EXPECT_EQ(index["packages"].size(), 1u);
    EXPECT_EQ(index["packages"][uuid]["name"], "demo");
    EXPECT_EQ(index["packages"][uuid]["version"], "1.0.0");
    EXPECT_EQ(index["packages"][uuid]["type"], "core");

    for (const std::string& line : std::vector<std::string>{
             "  tovik.json 缺少 uuid，已生成并写回: " + uuid + "\n", std::string("  导出文件数: 3\n"),
          "   分片上传完成: 3 片 -> " + large_info_key(dbig) + "\n", std::string("\n上传完成: 成功 3 个，失败 0 个\n"),
          std::string("  tovik.json 已更新导出文件 SHA-256\n"), std::string("  tovik.json 上传成功（3 个文件校验）\n"),
          std::string("  版本化清单: core/demo/1.0.0/tovik.json\n"),
          "  从 S3 获取 packages.json: " + bucket_ + "/core/packages.json\n",
          std::string("  远程 packages.json 不存在，创建新的\n"),
          "  包 demo (" + uuid + ") 版本已更新: 未找到 -> 1.0.0\n", std::string("  packages.json 更新成功\n")})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;

    // The download side reads back every file byte for byte through its digest.
    auto manifest = manifest_from_value(latest);
    ASSERT_TRUE(manifest);
    const auto back = dir_.path() / "back";
    for (const auto& [key, entry] : manifest->exports) {
        ASSERT_TRUE(entry.sha256) << key;
        auto fetched = download_store_file("core/demo/1.0.0/" + entry.file, back, entry.file, entry.sha256);
        ASSERT_TRUE(fetched) << key << ": " << fetched.error().chain();
        EXPECT_TRUE(verify_file_checksum_or_delete(back / entry.file, entry.file, manifest->checksums)) << key;
    }
    EXPECT_TRUE(testing::read_file(back / "bin/big.bin") == big);
    EXPECT_EQ(testing::read_file(back / "a.txt"), "small a");
}

// Content already in the store is never sent again; a new version moves the index on.
TEST_F(PublishStoreTest, RepublishSkipsStoredContentAndANewVersionUpdatesTheIndex) {
    write_file(pkg_, "big.bin", testing::pattern_bytes(kChunk + 1, 3));
    write_file(pkg_, "a.txt", "small a");
    write_file(pkg_, "b.txt", "small b");
    write_manifest(core_manifest);
    ASSERT_TRUE(publish().result);
    const std::string uuid = local_manifest()["uuid"];
    const auto stored_before = keys("large/");

    const CommandRun again = publish();
    ASSERT_TRUE(again.result) << again.result.error().message;
    EXPECT_EQ(again.out.find("   上传: large/"), std::string::npos) << again.out;
    EXPECT_EQ(again.out.find("缺少 uuid"), std::string::npos);
    EXPECT_EQ(again.out.find("  tovik.json 已更新导出文件 SHA-256\n"), std::string::npos);
    EXPECT_NE(again.out.find("   分片已存在，跳过上传: " + large_info_key(sha256_hex("small a")) + "\n"), std::string::npos);
    EXPECT_NE(again.out.find("  包 demo (" + uuid + ") 版本已更新: 1.0.0 -> 1.0.0\n"), std::string::npos);
    EXPECT_EQ(keys("large/"), stored_before);

    json manifest = local_manifest();
    manifest["version"] = "1.1.0";
    write_file(pkg_, "a.txt", "small a, changed");
    write_manifest(manifest.dump());
    const CommandRun next = publish();
    ASSERT_TRUE(next.result) << next.result.error().message;
    EXPECT_NE(next.out.find("  包 demo (" + uuid + ") 版本已更新: 1.0.0 -> 1.1.0\n"), std::string::npos) << next.out;
    EXPECT_EQ(stored_json("core/packages.json")["packages"][uuid]["version"], "1.1.0");
    EXPECT_EQ(stored_json("core/demo/tovik.json")["version"], "1.1.0");
    EXPECT_EQ(stored_json("core/demo/1.0.0/tovik.json")["version"], "1.0.0");
    EXPECT_EQ(stored_json("core/demo/1.1.0/tovik.json")["checksums"]["a.txt"]["sha256"],
              sha256_hex("small a, changed"));
    EXPECT_EQ(local_manifest()["exports"]["./a.txt"]["sha256"], sha256_hex("small a, changed"));
}

// Without an answer from the system's random source a manifest without a
// uuid gets none: the publish fails before it uploads or writes anything.
TEST_F(PublishStoreTest, NoRandomSourceNoUuidNothingPublished) {
    write_file(pkg_, "a.txt", "small a");
    write_file(pkg_, "b.txt", "small b");
    const std::string manifest = R"({"name":"demo","version":"1.0.0","type":"core","exports":{"a.txt":"a.txt"}})";
    write_manifest(manifest);
    ScopedOsRandomSource refused([](std::span<std::uint8_t>) -> Result<void> { return fail("refused"); });
    const CommandRun run = publish();
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().code, exit_code::failure);
    EXPECT_NE(run.result.error().message.find("无法取得系统随机数，不能生成 uuid"), std::string::npos)
        << run.result.error().message;
    EXPECT_EQ(testing::read_file(pkg_ / "tovik.json"), manifest);
    EXPECT_EQ(keys(), std::vector<std::string>{});
}

TEST_F(PublishStoreTest, MissingFilesAbortBeforeAnyManifest) {
    write_file(pkg_, "a.txt", "small a");
    write_manifest(core_manifest);

    PublishArgs dry;
    dry.dir = pkg_;
    dry.platform = "windows";
    dry.dry_run = true;
    const CommandRun planned = run_captured(&run_publish_command, dry);
    ASSERT_FALSE(planned.result);
    EXPECT_EQ(planned.result.error(), (TovikError{3, "导出文件缺失: b.txt, big.bin"}));
    EXPECT_EQ(keys(), std::vector<std::string>{});

    const CommandRun run = publish();
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), (TovikError{1, "有 2 个导出文件上传失败，已中止发布"}));
    EXPECT_EQ(run.err, "  本地文件不存在: " + (pkg_ / "b.txt").string() + "\n  本地文件不存在: " +
                           (pkg_ / "big.bin").string() + "\n");
    EXPECT_NE(run.out.find("上传完成: 成功 1 个，失败 2 个\n"), std::string::npos);
    EXPECT_EQ(keys(), (std::vector<std::string>{large_chunk_key(sha256_hex("small a"), 0),
                                                large_info_key(sha256_hex("small a"))}));
}

TEST_F(PublishStoreTest, ManifestOnlyUploadsNoContent) {
    write_manifest(R"({"name":"stencil","version":"0.1.0","type":"model","uuid":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
                   R"("exports":{"weights.bin":"weights.bin"}})");
    const CommandRun run = publish("windows", true);
    ASSERT_TRUE(run.result) << run.result.error().message;
    EXPECT_NE(run.out.find("  导出文件数: 0\n  模式: 仅清单（不上传产物）\n\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("没有导出文件，跳过文件上传\n上传 tovik.json...\n"), std::string::npos) << run.out;
    EXPECT_EQ(keys(), (std::vector<std::string>{"models/packages.json", "models/stencil/0.1.0/tovik.json",
                                                "models/stencil/tovik.json"}));
    // The manifest keeps its text; the index has the canonical uuid.
    EXPECT_EQ(local_manifest()["uuid"], "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    EXPECT_TRUE(stored_json("models/packages.json")["packages"].contains("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
    EXPECT_EQ(stored_json("models/stencil/tovik.json")["checksums"], json::object());
}

// An index that cannot be taken for a listing stops the publish; it stays as it was.
TEST_F(PublishStoreTest, BrokenIndexStopsThePublish) {
    write_manifest(R"({"name":"stencil","version":"0.1.0","type":"model","uuid":"u"})");
    const std::pair<std::string, std::string> cases[] = {
        {"{not json", "解析远程 models/packages.json 失败，发布已中止: "},
        {"[1,2]", "远程 models/packages.json 不是 JSON 对象，发布已中止"},
        {R"({"packages":"x"})", "远程 models/packages.json 的 packages 不是对象，发布已中止"},
    };
    write_manifest(R"({"name":"stencil","version":"0.1.0","type":"model","uuid":"6f9619ff-8b86-d011-b42d-00c04fc964ff"})");
    for (const auto& [index, message] : cases) {
        put("models/packages.json", index);
        const CommandRun run = publish("windows", true);
        ASSERT_FALSE(run.result) << index;
        EXPECT_EQ(run.result.error().code, 1);
        EXPECT_TRUE(run.result.error().message.starts_with(message)) << run.result.error().message;
        EXPECT_EQ(get("models/packages.json"), index);
    }
}

// Platform exports: the local file comes from the key, the checksum key is
// "{platform}/{file}", and each platform's publish adds to the shared manifests.
TEST_F(PublishStoreTest, PlatformExportsAcrossTwoPlatforms) {
    write_file(pkg_, "bin/a.dll", "windows build");
    write_file(pkg_, "a.so", "linux build");
    write_manifest(R"({"name":"site","version":"2.0.0","type":"web","uuid":"6f9619ff-8b86-d011-b42d-00c04fc964ff",)"
                   R"("platform-exports":{"windows":{"./bin/a.dll":"./a.dll"},"linux":{"a.so":{"file":"a.so"}}}})");
    const CommandRun windows = publish("WIN64");
    ASSERT_TRUE(windows.result) << windows.result.error().message << windows.out;
    EXPECT_NE(windows.out.find("  平台: WIN64\n"), std::string::npos);
    EXPECT_NE(windows.out.find("  平台清单: webs/site/2.0.0/windows/tovik.json\n"), std::string::npos) << windows.out;
    EXPECT_EQ(local_manifest()["platform-exports"]["windows"]["./bin/a.dll"],
              json({{"file", "./a.dll"}, {"sha256", sha256_hex("windows build")}}));

    const CommandRun linux_run = publish("linux");
    ASSERT_TRUE(linux_run.result) << linux_run.result.error().message;
    const json latest = stored_json("webs/site/tovik.json");
    EXPECT_EQ(latest["checksums"]["windows/a.dll"]["sha256"], sha256_hex("windows build"));
    EXPECT_EQ(latest["checksums"]["linux/a.so"]["sha256"], sha256_hex("linux build"));
    EXPECT_EQ(stored_json("webs/site/2.0.0/linux/tovik.json")["checksums"].size(), 1u);
    EXPECT_EQ(stored_json("webs/site/2.0.0/windows/tovik.json")["checksums"].size(), 1u);
}

// A new version published for one platform: the manifests of that version
// hold another platform only as that platform's own run of the version left
// it, never the local file's map with an older build's digest. A dry run says
// beforehand what they will hold.
TEST_F(PublishStoreTest, AnotherPlatformComesOnlyFromItsRunOfTheSameVersion) {
    const auto set_version = [&](const std::string& version) {
        write_file(pkg_, "bin/a.dll", "windows build " + version);
        write_file(pkg_, "a.so", "linux build " + version);
        json manifest = std::filesystem::exists(pkg_ / "tovik.json")
                            ? local_manifest()
                            : json::parse(R"({"name":"site","type":"web","uuid":"6f9619ff-8b86-d011-b42d-00c04fc964ff",)"
                                          R"("platform-exports":{"windows":{"bin/a.dll":"a.dll"},"linux":{"a.so":"a.so"}}})");
        manifest["version"] = version;
        write_manifest(manifest.dump());
    };
    const auto dry_run = [&](const std::string& platform, bool as_json) {
        PublishArgs args;
        args.dir = pkg_;
        args.platform = platform;
        args.dry_run = true;
        args.json = as_json;
        const auto stored = keys();
        CommandRun run = run_captured(&run_publish_command, args);
        EXPECT_TRUE(run.result) << run.result.error().message;
        EXPECT_EQ(keys(), stored);
        return run.out;
    };
    set_version("1.0.0");
    ASSERT_TRUE(publish("windows").result);
    ASSERT_TRUE(publish("linux").result);

    set_version("2.0.0");
    const std::string linux_missing =
        "其他平台:\n  linux: 尚未发布 2.0.0（webs/site/2.0.0/linux/tovik.json 不存在），上传的清单不含该平台\n";
    EXPECT_TRUE(dry_run("windows", false).ends_with("\n" + linux_missing));
    EXPECT_EQ(json::parse(dry_run("windows", true))["other_platforms"],
              json::parse(R"([{"carried":false,"manifest":"webs/site/2.0.0/linux/tovik.json","platform":"linux"}])"));
    const CommandRun windows = publish("windows");
    ASSERT_TRUE(windows.result) << windows.result.error().message;
    EXPECT_NE(windows.out.find("packages.json: webs/packages.json\n\n" + linux_missing + "\n上传导出文件"),
              std::string::npos)
        << windows.out;
    EXPECT_NE(windows.out.find("  tovik.json 上传成功（1 个文件校验）\n"), std::string::npos) << windows.out;
    json latest = stored_json("webs/site/tovik.json");
    EXPECT_EQ(get("webs/site/2.0.0/tovik.json"), get("webs/site/tovik.json"));
    EXPECT_EQ(latest["platform-exports"],
              json::parse(R"({"windows":{"bin/a.dll":{"file":"a.dll","sha256":")" + sha256_hex("windows build 2.0.0") +
                          R"("}}})"));
    EXPECT_EQ(latest["checksums"].size(), 1u);
    EXPECT_EQ(latest["checksums"]["windows/a.dll"]["sha256"], sha256_hex("windows build 2.0.0"));
    const json windows_manifest = stored_json("webs/site/2.0.0/windows/tovik.json");
    EXPECT_EQ(windows_manifest["platform-exports"], latest["platform-exports"]);
    EXPECT_EQ(windows_manifest["checksums"], latest["checksums"]);
    // The local file names every platform's build, as the author's runs left them.
    EXPECT_EQ(local_manifest()["platform-exports"]["linux"]["a.so"]["sha256"], sha256_hex("linux build 1.0.0"));

    const std::string windows_carried = "其他平台:\n  windows: 沿用 webs/site/2.0.0/windows/tovik.json\n";
    EXPECT_TRUE(dry_run("linux", false).ends_with("\n" + windows_carried));
    const CommandRun linux_run = publish("linux");
    ASSERT_TRUE(linux_run.result) << linux_run.result.error().message;
    EXPECT_NE(linux_run.out.find(windows_carried + "\n"), std::string::npos) << linux_run.out;
    latest = stored_json("webs/site/tovik.json");
    EXPECT_EQ(latest["platform-exports"]["windows"], windows_manifest["platform-exports"]["windows"]);
    EXPECT_EQ(stored_json("webs/site/2.0.0/linux/tovik.json")["platform-exports"].size(), 1u);
    EXPECT_EQ(latest["platform-exports"]["linux"]["a.so"]["sha256"], sha256_hex("linux build 2.0.0"));
    EXPECT_EQ(latest["checksums"]["windows/a.dll"], windows_manifest["checksums"]["windows/a.dll"]);
    EXPECT_EQ(latest["checksums"]["linux/a.so"]["sha256"], sha256_hex("linux build 2.0.0"));
    EXPECT_EQ(latest["checksums"].size(), 2u);
    EXPECT_EQ(get("webs/site/2.0.0/tovik.json"), get("webs/site/tovik.json"));
}

// Of another platform's manifest of the version only its own map and its own
// "{platform}/…" entries are carried: entries it holds for this run's
// platform, a third platform or no platform never reach the manifests. The
// package is known by its trimmed name, to the dry run as to the publish.
TEST_F(PublishStoreTest, OnlyTheOtherPlatformsOwnEntriesAreCarried) {
    write_file(pkg_, "bin/a.dll", "windows build");
    write_manifest(R"({"name":" site ","version":"2.0.0","type":"web","uuid":"6f9619ff-8b86-d011-b42d-00c04fc964ff",)"
                   R"("platform-exports":{"windows":{"bin/a.dll":"a.dll"},"linux":{"a.so":"a.so"}}})");
    const auto entry = [](const std::string& sha256, int size) {
        return json{{"sample_bytes", 0}, {"sampled", false}, {"sha256", sha256}, {"size", size}};
    };
    const json stray = entry(std::string(64, 'e'), 1);
    const json linux_map = json::parse(R"({"a.so":{"file":"a.so","sha256":")" + std::string(64, 'b') + R"("}})");
    const json linux_manifest = {
        {"name", "site"},
        {"version", "2.0.0"},
        {"platform-exports", {{"linux", linux_map}, {"macos", {{"m", "m"}}}, {"windows", {{"x.dll", "a.dll"}}}}},
        {"checksums", {{"linux/a.so", entry(std::string(64, 'b'), 14)},
                       {"windows/a.dll", stray},
                       {"windows/old.dll", stray},
                       // Under the platform's prefix, but no export of its map: an outside path, an extra file.
                       {"linux/../../x", stray},
                       {"linux/extra.so", stray},
                       {"macos/m", stray},
                       {"a.so", stray},
                       {"a.dll", stray}}}};
    put("webs/site/2.0.0/linux/tovik.json", linux_manifest.dump());
    PublishArgs dry;
    dry.dir = pkg_;
    dry.platform = "windows";
    dry.dry_run = true;
    const CommandRun plan = run_captured(&run_publish_command, dry);
    ASSERT_TRUE(plan.result) << plan.result.error().message;
    EXPECT_TRUE(plan.out.ends_with("其他平台:\n  linux: 沿用 webs/site/2.0.0/linux/tovik.json\n")) << plan.out;
    const CommandRun run = publish("windows");
    ASSERT_TRUE(run.result) << run.result.error().message;
    const json latest = stored_json("webs/site/tovik.json");
    EXPECT_EQ(latest["platform-exports"]["linux"], linux_map);
    EXPECT_EQ(latest["platform-exports"].size(), 2u);
    EXPECT_EQ(latest["checksums"], json({{"linux/a.so", entry(std::string(64, 'b'), 14)},
                                         {"windows/a.dll", entry(sha256_hex("windows build"), 13)}}));
}

// A platform manifest of the version that cannot be read for what it holds,
// that is another version's or another package's, or whose map this run's
// own would not pass, stops the publish (and the dry run) before anything is
// uploaded.
TEST_F(PublishStoreTest, AnUnusablePlatformManifestStopsThePublishBeforeAnyUpload) {
    write_file(pkg_, "bin/a.dll", "windows build");
    const std::string manifest =
        R"({"name":"site","version":"2.0.0","type":"web","uuid":"6f9619ff-8b86-d011-b42d-00c04fc964ff",)"
        R"("platform-exports":{"windows":{"bin/a.dll":"a.dll"},"linux":{"a.so":"a.so"}}})";
    const std::string key = "webs/site/2.0.0/linux/tovik.json";
    const std::pair<std::string, std::string> cases[] = {
        {"{not json", ""},
        {R"({"name":"site","version":"2.0.0","platform-exports":{"windows":{"a.dll":"a.dll"}}})",
         "清单中没有平台 linux 的导出"},
        {R"({"name":"site","version":"2.0.0","platform-exports":{"linux":{"a.so":5}}})", ""},
        // Another version's or another package's build, whatever key it is stored under.
        {R"({"name":"site","version":"1.0.0","platform-exports":{"linux":{"a.so":"a.so"}}})",
         "平台清单的 version 为 1.0.0，与发布版本 2.0.0 不一致"},
        {R"({"name":"other","version":"2.0.0","platform-exports":{"linux":{"a.so":"a.so"}}})",
         "平台清单的 name 为 other，与包名 site 不一致"},
        // A map this run's own would not pass.
        {R"({"name":"site","version":"2.0.0","platform-exports":{"linux":{}}})", "平台 linux 的导出为空"},
        {R"({"name":"site","version":"2.0.0","platform-exports":{"linux":{"a.so":"../../x"}}})",
         "导出 a.so: 不支持的导出路径: ../../x"},
        {R"({"name":"site","version":"2.0.0","platform-exports":{"linux":{"a.so":"x","b.so":"./x"}}})",
         "导出 b.so: 导出目标重复: ./x"},
        {R"({"name":"site","version":"2.0.0","platform-exports":{"linux":{"a.so":{"file":"a.so","sha256":"../x"}}}})",
         "导出 a.so: SHA-256 摘要无效（应为 64 位十六进制）: ../x"},
        {R"({"name":"site","version":"2.0.0","platform-exports":{"linux":{"a.so":"a.so"}},)"
         R"("checksums":{"linux/a.so":{"sha256":"zz","size":1}}})",
         "checksums linux/a.so: SHA-256 摘要无效（应为 64 位十六进制）: zz"},
    };
    for (const auto& [stored, cause] : cases) {
        SCOPED_TRACE(stored);
        write_manifest(manifest);
        put(key, stored);
        for (const bool dry : {true, false}) {
            PublishArgs args;
            args.dir = pkg_;
            args.platform = "windows";
            args.dry_run = dry;
            const CommandRun run = run_captured(&run_publish_command, args);
            ASSERT_FALSE(run.result) << dry;
            EXPECT_EQ(run.result.error().code, 1);
            const std::string stopped = "读取平台清单失败，已中止发布: " + key + ": ";
            EXPECT_TRUE(run.result.error().message.starts_with(stopped + cause)) << run.result.error().message;
            EXPECT_EQ(keys(), std::vector<std::string>{key});
            EXPECT_EQ(testing::read_file(pkg_ / "tovik.json"), manifest);
        }
    }
}

// Another platform's map is placed with this run's `init`, which the
// manifests carrying it give that platform's installs, whatever list its own
// platform manifest was stored with: a map that lands a file on the place of
// this run's script, or that delivers no file for it, stops the publish, and
// one that differs from its stored list alone is carried.
TEST_F(PublishStoreTest, AnotherPlatformsMapIsPlacedWithThisRunsInitList) {
    write_file(pkg_, "bin/a.dll", "windows build");
    write_file(pkg_, "init.json", R"({"requests":[{"url":"/setup/a","library":"lib","symbol":"f"}]})");
    const std::string script_map = R"({"a.so":"a.so","init.json":"init.json","m.json":"lib/init.json"})";
    struct Row {
        const char* what;
        std::string type;
        bool own_script;          // this run's `init` names init.json, which its own map exports
        const char* stored_init;  // the stored platform manifest's `init` member, if any
        std::string linux_map;
        std::string cause;        // empty: carried
    };
    const Row rows[] = {
        {"a file on this run's script", "sys", true, "", script_map, "导出 m.json: 导出目标重复: lib/init.json"},
        {"a script this run does not run", "sys", false, R"("init":["init.json"],)", script_map, ""},
        {"no file for this run's script", "web", true, "", R"({"a.so":"a.so"})",
         "init 脚本 init.json: 不在导出文件中，请导出它（exports / platform-exports）"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string folder = row.type == "sys" ? "system" : "webs";
        const std::string key = folder + "/lib/2.0.0/linux/tovik.json";
        const std::string own_map = row.own_script ? R"({"bin/a.dll":"a.dll","init.json":"init.json"})"
                                                   : R"({"bin/a.dll":"a.dll"})";
        write_manifest(R"({"name":"lib","version":"2.0.0","type":")" + row.type + R"(",)" +
                       (row.own_script ? R"("init":["init.json"],)" : "") +
                       R"("uuid":"6f9619ff-8b86-d011-b42d-00c04fc964ff","platform-exports":{"windows":)" + own_map +
                       R"(,"linux":{"a.so":"a.so"}}})");
        put(key, R"({"name":"lib","version":"2.0.0","type":")" + row.type + R"(",)" + row.stored_init +
                     R"("platform-exports":{"linux":)" + row.linux_map + "}}");
        const CommandRun run = publish("windows");
        if (row.cause.empty()) {
            ASSERT_TRUE(run.result) << run.result.error().message << run.out;
            EXPECT_EQ(stored_json(folder + "/lib/tovik.json")["platform-exports"]["linux"], json::parse(row.linux_map));
            continue;
        }
        ASSERT_FALSE(run.result) << run.out;
        EXPECT_EQ(run.result.error().code, 1);
        EXPECT_TRUE(run.result.error().message.starts_with("读取平台清单失败，已中止发布: " + key + ": " + row.cause))
            << run.result.error().message;
        EXPECT_FALSE(get(folder + "/lib/tovik.json"));
        EXPECT_FALSE(get(folder + "/lib/2.0.0/windows/tovik.json"));
    }
}

// A web package's init script is fetched through the digest the published
// manifest gives it, as the update side does.
TEST_F(PublishStoreTest, WebInitScriptRoundTrip) {
    const std::string setup = R"({"requests":[{"library":"core","symbol":"init_site"}]})";
    write_file(pkg_, "index.html", "<html></html>");
    write_file(pkg_, "setup.json", setup);
    write_manifest(R"({"name":"site","version":"1.0.0","type":"web","init":["setup.json"],)"
                   R"("exports":{"index.html":"index.html","setup.json":"setup.json"}})");
    const CommandRun run = publish();
    ASSERT_TRUE(run.result) << run.result.error().message;

    auto manifest = manifest_from_value(stored_json("webs/site/1.0.0/tovik.json"));
    ASSERT_TRUE(manifest) << manifest.error().chain();
    const auto& checksum = manifest->checksums.at("setup.json");
    const auto back = dir_.path() / "web" / "site";
    auto fetched = download_store_file("webs/site/1.0.0/setup.json", back, "setup.json", checksum.sha256);
    ASSERT_TRUE(fetched) << fetched.error().chain();
    EXPECT_EQ(testing::read_file(back / "setup.json"), setup);
    EXPECT_TRUE(verify_file_checksum_or_delete(back / "setup.json", "setup.json", manifest->checksums));
}

// The flow checks the manifest again with its own, stricter rules, and
// settles the uuid before anything goes to the store.
TEST_F(PublishStoreTest, ManifestChecksAndUuidSettlement) {
    struct Case {
        std::string members;
        std::string error;  // empty: the publish succeeds with a generated uuid
    };
    const Case cases[] = {
        {R"("type":"model","version":"1.0.0")", ""},
        {R"("type":"model","version":"1.0.0","uuid":"   ")", ""},
        {R"("type":"model","version":" 1.0.0 ")", "version 不是合法的 semver 版本号:  1.0.0 : "},
        {R"("type":"model","version":"1.0.0","uuid":"zz")", "tovik.json 的 uuid 非法: zz"},
        {R"("type":"model","version":"1.0")", "version 不是合法的 semver 版本号: 1.0: "},
        {R"("type":"Core","version":"1.0.0")",
         "不支持的包类型 'Core'，应为 app / core / sys / web / design_plugins / design_soft / model"},
        {R"("type":"design-plugins","version":"1.0.0")", "不支持的包类型 'design-plugins'，"},
    };
    for (const Case& c : cases) {
        const std::string manifest = R"({"name":" stencil ",)" + c.members + "}";
        write_manifest(manifest);
        const CommandRun run = publish("windows", true, true);
        if (c.error.empty()) {
            ASSERT_TRUE(run.result) << manifest << ": " << run.result.error().message;
            const json local = local_manifest();
            ASSERT_TRUE(local["uuid"].is_string()) << manifest;
            const std::string uuid = local["uuid"];
            EXPECT_NE(run.out.find("  tovik.json 缺少 uuid，已生成并写回: " + uuid + "\n"), std::string::npos) << run.out;
            EXPECT_NE(run.out.find("  名称: stencil\n  UUID: " + uuid + "\n  版本: 1.0.0\n"), std::string::npos) << run.out;
            EXPECT_EQ(stored_json("models/packages.json")["packages"][uuid]["version"], "1.0.0");
        } else {
            ASSERT_FALSE(run.result) << manifest;
            EXPECT_EQ(run.result.error().code, 1);
            EXPECT_TRUE(run.result.error().message.starts_with(c.error)) << run.result.error().message;
            EXPECT_EQ(testing::read_file(pkg_ / "tovik.json"), manifest);
        }
    }
}

// An empty export is an info object alone, and reads back as an empty file.
TEST_F(PublishStoreTest, EmptyExportIsAnInfoObjectAlone) {
    write_file(pkg_, "empty.dat", "");
    write_manifest(R"({"name":"e","version":"1.0.0","type":"core","exports":{"empty.dat":"empty.dat"}})");
    const CommandRun run = publish();
    ASSERT_TRUE(run.result) << run.result.error().message;
    const std::string digest = sha256_hex("");
    EXPECT_EQ(keys("large/"), std::vector<std::string>{large_info_key(digest)});
    EXPECT_EQ(get(large_info_key(digest)), "{\n  \"chunks\": 0,\n  \"size\": 0\n}");
    EXPECT_NE(run.out.find("   分片上传完成: 0 片 -> " + large_info_key(digest) + "\n"), std::string::npos);
    const auto back = dir_.path() / "back";
    auto fetched = download_store_file("core/e/1.0.0/empty.dat", back, "empty.dat", digest);
    ASSERT_TRUE(fetched) << fetched.error().chain();
    EXPECT_EQ(testing::read_file(back / "empty.dat"), "");
}

// A file that differs from its first reading never gets an info object: the
// address would name other bytes, and a later publish would skip it forever.
TEST_F(PublishStoreTest, ContentThatChangedSinceItWasHashedIsNotStored) {
    const auto file = dir_.path() / "grew.bin";
    write_file(dir_.path(), "grew.bin", "the content as it is now");
    const std::string digest = sha256_hex("the content as first read");
    const ChunkedChecksum first_reading{{digest, 25, false, 0}, {digest}};
    auto stored = upload_file_content(file, open_for_reading(file).value(), first_reading, bucket_);
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().chain().starts_with("分片上传失败: " + file.string() + ": 文件在发布过程中被修改: "))
        << stored.error().chain();
    EXPECT_EQ(keys("large/"), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::temp_directory_path() / chunk_work_folder_name(digest)));
}

// Same size, other bytes: the change shows only in the digest of the cut, which
// is known after the last chunk; the info object is still never written.
TEST_F(PublishStoreTest, SameSizeContentThatChangedGetsNoInfoObject) {
    const auto file = dir_.path() / "edited.bin";
    const std::string now = testing::pattern_bytes(kChunk + 3, 4);
    std::string before = now;
    before[kChunk + 1] ^= 0x5a;
    write_file(dir_.path(), "edited.bin", before);
    auto first = compute_chunked_file_sha256(file);
    ASSERT_TRUE(first) << first.error().chain();
    const FileChecksum& first_reading = first->checksum;
    write_file(dir_.path(), "edited.bin", now);
    auto stored = upload_file_content(file, open_for_reading(file).value(), *first, bucket_);
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().chain().starts_with("分片上传失败: " + file.string() + ": 文件在发布过程中被修改: "))
        << stored.error().chain();
    const auto stored_keys = keys("large/");
    EXPECT_EQ(std::find(stored_keys.begin(), stored_keys.end(), large_info_key(first_reading.sha256)), stored_keys.end());
}

// Exports install could not take: a target that names no file, or two
// exports whose targets are one once cleaned as install cleans them. `check`
// and `test` fail the export's item, `publish` refuses before anything is
// stored, with or without --dry-run, all with code 3. Models and design
// packages refuse a target that is no plain file name with their own text
// first; design plugins report through their own rule list. Distinct targets
// pass all four.
TEST_F(PublishStoreTest, ExportTargetsThatNoInstallCanTakeAreRefusedBeforeAnyUpload) {
    struct Row {
        const char* name;
        std::string exports;     // the export map
        std::string general;     // the reason for app, core, sys and web
        std::string plain_only;  // the reason for model and design_soft; empty: as general
        std::string refused;     // the export key whose item fails
    };
    const std::string plain = "不支持的导出路径（只允许文件名）: ";
    const Row rows[] = {
        {"same", R"({"a.src":"x.dat","b.src":"x.dat"})", "导出目标重复: x.dat", "", "b.src"},
        {"dot", R"({"a.src":"./x.dat","b.src":"x.dat"})", "导出目标重复: x.dat", plain + "./x.dat", ""},
        {"sub-dot", R"({"a.src":"sub/./x.dat","b.src":"sub/x.dat"})", "导出目标重复: sub/x.dat",
         plain + "sub/./x.dat", ""},
        {"empty", R"({"a.src":""})", "导出目标文件名为空", plain, "a.src"},
        {"dot only", R"({"a.src":"."})", "导出目标文件名为空", plain + ".", "a.src"},
        {"dot slash", R"({"a.src":"./"})", "导出目标文件名为空", plain + "./", "a.src"},
        {"distinct", R"({"a.src":"x.dat","b.src":"y.dat"})", "", "", ""},
    };
    // The design plugins' own item: its label names the file, its detail the reason.
    const auto plugin_item = [](const Row& row) -> std::string {
        if (std::string_view(row.name) == "same") return "FAIL exports 文件名合法: x.dat  导出目标重复: x.dat\n";
        const std::string file = json::parse(row.exports)["a.src"];
        return "FAIL exports 文件名合法: " + file + "  只能是不带目录的文件名\n";
    };
    write_file(pkg_, "a.src", "first");
    write_file(pkg_, "b.src", "second");
    for (const std::string type : {"app", "core", "sys", "web", "model", "design_soft", "design_plugins"}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(type + " " + row.name);
            const bool plain_only = type == "model" || type == "design_soft" || type == "design_plugins";
            const std::string reason = plain_only && !row.plain_only.empty() ? row.plain_only : row.general;
            const std::string key = row.refused.empty() ? (plain_only ? "a.src" : "b.src") : row.refused;
            const std::string item = type == "design_plugins"
                                         ? plugin_item(row)
                                         : "FAIL exports 文件路径合法: " + key + "  " + reason + "\n";
            const std::string name = "t-" + type;
            write_manifest(R"({"name":")" + name + R"(","version":"1.0.0","type":")" + type + R"(",)" +
                           (type == "design_plugins" ? R"("plugins_type":"chat_think","targets":["common"],"use_ai":false,)"
                                                     : "") +
                           R"("exports":)" + row.exports + "}");
            const auto before = keys();

            CheckArgs check;
            check.dir = pkg_;
            check.platform = "windows";
            const CommandRun checked = run_captured(&run_check_command, check);
            TestArgs test;
            test.dir = pkg_;
            test.platform = "windows";
            const CommandRun tested = run_captured(&run_test_command, test);
            PublishArgs dry;
            dry.dir = pkg_;
            dry.platform = "windows";
            dry.dry_run = true;
            const CommandRun planned = run_captured(&run_publish_command, dry);

            if (std::string_view(row.name) == "distinct") {
                EXPECT_TRUE(checked.result) << checked.out;
                EXPECT_TRUE(tested.result) << tested.out;
                EXPECT_TRUE(planned.result) << planned.result.error().message;
                const CommandRun published = publish();
                ASSERT_TRUE(published.result) << published.result.error().message << "\n" << published.out;
                const std::string folder = json::parse(R"({"app":"app","core":"core","sys":"system","web":"webs",
                    "model":"models","design_soft":"design_soft","design_plugins":"design_plugins"})")[type];
                EXPECT_EQ(stored_json(folder + "/" + name + "/1.0.0/tovik.json")["checksums"].size(), 2u);
                continue;
            }
            for (const CommandRun* run : {&checked, &tested}) {
                ASSERT_FALSE(run->result) << run->out;
                EXPECT_EQ(run->result.error().code, 3) << run->result.error().message;
                EXPECT_NE(run->out.find(item), std::string::npos) << run->out;
            }
            const CommandRun published = publish();
            for (const CommandRun* run : {&planned, &published}) {
                ASSERT_FALSE(run->result) << run->out;
                if (type == "design_plugins") {
                    EXPECT_EQ(run->result.error().code, 3) << run->result.error().message;
                    EXPECT_TRUE(run->result.error().message.starts_with("设计插件清单校验失败: "))
                        << run->result.error().message;
                    EXPECT_NE(run->out.find(item), std::string::npos) << run->out;
                } else {
                    EXPECT_EQ(run->result.error(), (TovikError{3, reason}));
                    EXPECT_EQ(run->out, "");
                }
            }
            EXPECT_EQ(keys(), before);
        }
    }
}

// Packages whose exports every check passed before and no install could
// place or run: two exports at one place as install places it (its copy
// under the loader's name, a system library's scripts and manifest in its
// own folder, names compared without case and without the dots and spaces
// that end them), one a folder of another, a design package's file where
// install keeps its manifest, two init scripts of one file name, scripts
// that install refuses from their text, a platform key that is no plain
// name. `check` and `test` fail with code 3 and show the reason, `publish`
// refuses with it before anything is printed or stored, with or without
// --dry-run. The same packages with distinct places are published and
// installed.
TEST_F(PublishStoreTest, ExportsThatNoInstallCanPlaceOrRunAreRefusedBeforeAnyUpload) {
    struct Row {
        const char* shape;
        std::string type;
        std::string members;   // exports, platform-exports, init
        std::string reason;    // publish's refusal; check and test show it too
        std::string item;      // the failed item of check and test; empty: the whole run fails with `reason`
        bool plugin_rules = false;  // a design plugin's rule list reports it, in all four, under its file
    };
    const std::string setup = R"({"requests":[{"url":"/setup/a","library":"lib","symbol":"f"}]})";
    write_file(pkg_, "init.json", setup);
    write_file(pkg_, "one/init.json", setup);
    write_file(pkg_, "two/init.json", setup);
    write_file(pkg_, "empty.json", R"({"requests":[]})");
    write_file(pkg_, "none.json", R"({"other":1})");
    write_file(pkg_, "broken.json", R"({"requests":[)");
    write_file(pkg_, "nolib.json", R"({"requests":[{"url":"","symbol":"f"}]})");
    write_file(pkg_, "nosym.json", R"({"requests":[{"url":"/setup/lib"}]})");
    write_file(pkg_, "setup.js", "run()");
    for (const char* file : {"a", "b", "c", "a.so", "a.dll", "m.json"}) write_file(pkg_, file, file);
    const std::string own = "包 t 的文件 apps/t/tovik.json 是 tovik 自己的文件，已拒绝安装";
    const Row rows[] = {
        {"loader copy", "sys", R"("exports":{"a.dll":"a.dll","a.so":"a.so"})", "导出目标重复: a.so", "a.so"},
        {"loader copy of a bare name", "sys", R"("exports":{"a":"a","a.dll":"a.dll"})", "导出目标重复: a.dll", "a.dll"},
        {"beside a script", "sys", R"("exports":{"init.json":"init.json","m.json":"t/init.json"},"init":["./init.json"])",
         "导出目标重复: t/init.json", "m.json"},
        {"the manifest's place", "sys", R"("exports":{"a":"a","m.json":"t/tovik.json"})", "导出目标重复: t/tovik.json",
         "m.json"},
        {"scripts of one name", "sys",
         R"("exports":{"one/init.json":"a/init.json","two/init.json":"b/init.json"},"init":["./a/init.json","./b/init.json"])",
         "init 脚本 ./b/init.json: init 文件重复", "init 脚本已导出: ./b/init.json  init 文件重复"},
        {"scripts of one name in any case", "web",
         R"("exports":{"init.json":"init.json","two/init.json":"b/INIT.json"},"init":["init.json","./b/INIT.json"])",
         "init 脚本 ./b/INIT.json: init 文件重复", "init 脚本已导出: ./b/INIT.json  init 文件重复"},
        {"a folder of another", "core", R"("exports":{"a":"a","b":"a/b"})", "导出目标冲突: a 与 a/b", "b"},
        {"below another", "web", R"("exports":{"a":"a/b/c","b":"a/b"})", "导出目标冲突: a/b 与 a/b/c", "b"},
        {"a library's folder", "sys", R"("exports":{"a":"a","b":"a/b"})", "导出目标冲突: a 与 a/b", "b"},
        {"case", "core", R"("exports":{"a":"dup/X.txt","b":"dup/x.txt"})", "导出目标重复: dup/x.txt", "b"},
        {"a trailing dot", "web", R"("exports":{"a":"x","b":"x."})", "导出目标重复: x.", "b"},
        {"a trailing blank", "sys", R"("exports":{"a":"x","b":"x "})", "导出目标重复: x ", "b"},
        {"the tool's manifest", "core", R"("exports":{"a":"TOVIK.JSON"})",
         "包 t 的文件 TOVIK.JSON 是 tovik 自己的文件，已拒绝安装", "a"},
        {"a design package's manifest", "design_soft", R"("exports":{"a":"tovik.json"})", own, "a"},
        {"a design plugin's manifest", "design_plugins", R"("exports":{"a":"Tovik.json"})",
         "包 t 的文件 plugins/t/Tovik.json 是 tovik 自己的文件，已拒绝安装", "Tovik.json", true},
        {"a design plugin's names in any case", "design_plugins", R"("exports":{"a":"X.dll","b":"x.dll"})",
         "导出目标重复: x.dll", "x.dll", true},
        {"no requests", "web", R"("exports":{"empty.json":"setup.json"},"init":["./setup.json"])",
         "init 脚本 ./setup.json: JSON init 没有请求: ./setup.json",
         "init 脚本可执行: ./setup.json  JSON init 没有请求: ./setup.json"},
        {"requests missing", "sys", R"("exports":{"none.json":"setup.json"},"init":["setup.json"])",
         "init 脚本 setup.json: JSON init 没有请求: setup.json",
         "init 脚本可执行: setup.json  JSON init 没有请求: setup.json"},
        {"not JSON", "web", R"("exports":{"broken.json":"setup.json"},"init":["./setup.json"])",
         "init 脚本 ./setup.json: 解析 " + (pkg_ / "broken.json").string() + " 失败: ",
         "init 脚本可执行: ./setup.json  解析 " + (pkg_ / "broken.json").string() + " 失败: "},
        {"no library", "sys", R"("exports":{"nolib.json":"setup.json"},"init":["./setup.json"])",
         "init 脚本 ./setup.json: setup 请求缺少目标库（url=）", "init 脚本可执行: ./setup.json  setup 请求缺少目标库（url=）"},
        {"no function", "web", R"("exports":{"nosym.json":"setup.json"},"init":["./setup.json"])",
         "init 脚本 ./setup.json: setup 请求缺少 FFI-Symbol 头（url=/setup/lib）",
         "init 脚本可执行: ./setup.json  setup 请求缺少 FFI-Symbol 头（url=/setup/lib）"},
        {"a script that is no JSON file", "sys", R"("exports":{"setup.js":"setup.js"},"init":["./setup.js"])",
         "init 脚本 ./setup.js: 不再支持 JS/TS init 脚本，请改用 setup.json: ./setup.js",
         "init 脚本可执行: ./setup.js  不再支持 JS/TS init 脚本，请改用 setup.json: ./setup.js"},
        {"a platform key with folders", "sys",
         R"("platform-exports":{"windows":{"a":"a"},"../../../app/ostrax":{"a":"a"}})",
         "平台名不合法: ../../../app/ostrax", ""},
        {"an empty platform key", "core", R"("platform-exports":{"windows":{"a":"a"},"":{"a":"a"}})", "平台名不合法: ", ""},
        {"a platform key with a dot", "web", R"("platform-exports":{"windows":{"a":"a"},"linux.x":{"a":"a"}})",
         "平台名不合法: linux.x", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shape);
        write_manifest(R"({"name":"t","version":"1.0.0","type":")" + row.type + R"(",)" +
                       (row.plugin_rules ? R"("plugins_type":"chat_think","targets":["common"],"use_ai":false,)" : "") +
                       row.members + "}");
        const auto before = keys();
        const auto runs = check_test_and_publish();
        for (std::size_t i = 0; i < std::size(runs); ++i) {
            SCOPED_TRACE(i);
            const CommandRun& run = runs[i];
            if (run.result) {
                ADD_FAILURE() << "accepted\n" << run.out;
                continue;
            }
            EXPECT_EQ(run.result.error().code, 3) << run.result.error().message;
            if (row.plugin_rules) {
                EXPECT_NE(run.out.find("FAIL exports 文件名合法: " + row.item + "  " + row.reason + "\n"), std::string::npos)
                    << run.out;
                if (i >= 2)
                    EXPECT_TRUE(run.result.error().message.starts_with("设计插件清单校验失败: "))
                        << run.result.error().message;
            } else if (i < 2 && !row.item.empty()) {
                // Export items name the export's key.
                const bool export_item = !row.item.starts_with("init ");
                const std::string line = export_item ? "FAIL exports 文件路径合法: " + row.item + "  " + row.reason + "\n"
                                                     : "FAIL " + row.item;
                EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
            } else {
                EXPECT_TRUE(run.result.error().message.starts_with(row.reason)) << run.result.error().message;
                EXPECT_EQ(run.out, "");
            }
        }
        EXPECT_EQ(keys(), before);
    }
}

// The shapes above with their places apart: a library exported under one
// name with its script listed three times as one file, files beside one
// another in one folder, names that differ in more than case. All four
// pass, and each package installs with every file where it belongs.
TEST_F(PublishStoreTest, DistinctPlacesArePublishedAndInstalled) {
    struct Row {
        std::string name;
        std::string type;
        DependencyKind kind;
        std::string members;
        std::vector<std::string> installed;  // in the application folder
    };
    write_file(pkg_, "init.json", R"({"requests":[{"url":"/setup/a","library":"lib","symbol":"f"}]})");
    for (const char* file : {"a", "b", "c", "a.so", "m.json"}) write_file(pkg_, file, file);
    const Row rows[] = {
        {"zlib", "sys", DependencyKind::sys,
         R"("exports":{"a.so":"a.so","b":"bin/b.dat","init.json":"init.json","m.json":"zlib/extra.json"},)"
         R"("init":["./init.json","init.json","./init.json"])",
         {"libary/a.so", "libary/bin/b.dat", "libary/zlib/init.json", "libary/zlib/extra.json", "libary/zlib/tovik.json"}},
        {"site", "web", DependencyKind::web, R"("exports":{"a":"a/b","b":"a/c","c":"X.txt","m.json":"y.txt"})",
         {"web/site/a/b", "web/site/a/c", "web/site/X.txt", "web/site/y.txt"}},
        {"tools", "core", DependencyKind::core, R"("exports":{"a":"tools/a","b":"tools/b/c","c":"x.dat"})",
         {"tools/a", "tools/b/c", "x.dat"}},
        {"editor", "design_soft", DependencyKind::design_soft, R"("exports":{"m.json":"settings.json"})",
         {"apps/editor/settings.json", "apps/editor/tovik.json"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write_manifest(R"({"name":")" + row.name + R"(","version":"1.0.0","type":")" + row.type + R"(",)" +
                       row.members + "}");
        const auto runs = check_test_and_publish();
        for (const CommandRun& run : runs) ASSERT_TRUE(run.result) << run.result.error().message << "\n" << run.out;

        const auto app = dir_.path() / ("app-" + row.name);
        std::filesystem::create_directories(app);
        testing::ScopedCurrentDir cwd(app);
        ScopedEnv app_dir{"TOVIK_APP_DIR", std::nullopt};
        ScopedConsoleCapture capture;
        const CommandResult installed =
            install_package_command(app, row.kind, row.name, std::string("1.0.0"), false, false);
        EXPECT_TRUE(installed) << (installed ? "" : installed.error().message) << "\n" << capture.out() << capture.err();
        for (const std::string& file : row.installed) EXPECT_TRUE(std::filesystem::is_regular_file(app / file)) << file;
    }
}

// Only the map of the platform asked for counts: two platforms may share a
// target, and a repeat in one platform's map refuses only that platform.
TEST_F(PublishStoreTest, RepeatedTargetsAreLookedForInTheMapOfThePlatformAskedFor) {
    write_file(pkg_, "a.src", "first");
    write_file(pkg_, "b.src", "second");
    write_manifest(R"({"name":"dual","version":"1.0.0","type":"sys","platform-exports":{)"
                   R"("windows":{"a.src":"x.dat","b.src":"y.dat"},"linux":{"a.src":"x.dat","b.src":"./x.dat"}}})");
    for (const std::string platform : {"linux", "windows"}) {
        SCOPED_TRACE(platform);
        const auto before = keys();
        CheckArgs check;
        check.dir = pkg_;
        check.platform = platform;
        TestArgs test;
        test.dir = pkg_;
        test.platform = platform;
        PublishArgs dry;
        dry.dir = pkg_;
        dry.platform = platform;
        dry.dry_run = true;
        const CommandRun runs[] = {run_captured(&run_check_command, check), run_captured(&run_test_command, test),
                                   run_captured(&run_publish_command, dry), publish(platform)};
        if (platform == "windows") {
            for (const CommandRun& run : runs) EXPECT_TRUE(run.result) << run.out;
            EXPECT_EQ(stored_json("system/dual/1.0.0/windows/tovik.json")["checksums"].size(), 2u);
            continue;
        }
        for (const CommandRun& run : {runs[0], runs[1]}) {
            ASSERT_FALSE(run.result) << run.out;
            EXPECT_EQ(run.result.error().code, 3);
            EXPECT_NE(run.out.find("FAIL exports 文件路径合法: b.src  导出目标重复: ./x.dat\n"), std::string::npos) << run.out;
        }
        for (const CommandRun& run : {runs[2], runs[3]}) {
            ASSERT_FALSE(run.result) << run.out;
            EXPECT_EQ(run.result.error(), (TovikError{3, "导出目标重复: ./x.dat"}));
            EXPECT_EQ(run.out, "");
        }
        EXPECT_EQ(keys(), before);
    }
}

// A package folder copied to make another package keeps the first one's
// uuid: the index takes the new name as that package renamed, and publish
// says so. Without the uuid the copy is a package of its own.
TEST_F(PublishStoreTest, ACopiedFolderThatKeepsItsUuidIsWarnedOf) {
    const std::string uuid = "61e4c3a2-5b1d-4f7e-9a60-1c2d3e4f5a6b";
    const auto copy = dir_.path() / "copy";
    write_file(pkg_, "a.dat", "a");
    write_file(copy, "a.dat", "a");
    write_manifest(R"({"name":"ma","version":"1.0.0","type":"core","uuid":")" + uuid + R"(","exports":{"a.dat":"a.dat"}})");
    ASSERT_TRUE(publish().result);
    const auto publish_copy = [&] {
        PublishArgs args;
        args.dir = copy;
        args.platform = "windows";
        return run_captured(&run_publish_command, args);
    };
    const std::string warning = "  警告: 索引中 uuid " + uuid +
                                " 的条目原为包 ma，现改为 mb；若这是复制的包，请删除 tovik.json 中的 uuid 后重新发布\n";

    write_file(copy, "tovik.json",
               R"({"name":"mb","version":"1.0.0","type":"core","uuid":")" + uuid + R"(","exports":{"a.dat":"a.dat"}})");
    const CommandRun copied = publish_copy();
    ASSERT_TRUE(copied.result) << copied.result.error().message;
    EXPECT_NE(copied.out.find("  包 mb (" + uuid + ") 版本已更新: 1.0.0 -> 1.0.0\n" + warning), std::string::npos)
        << copied.out;
    EXPECT_EQ(copied.err, "");
    EXPECT_EQ(stored_json("core/packages.json")["packages"].size(), 1u);
    EXPECT_EQ(stored_json("core/packages.json")["packages"][uuid]["name"], "mb");

    // Published again under its own name, or with a uuid of its own, nothing is said.
    write_file(copy, "tovik.json", R"({"name":"mb","version":"1.0.0","type":"core","exports":{"a.dat":"a.dat"}})");
    const CommandRun own = publish_copy();
    ASSERT_TRUE(own.result) << own.result.error().message;
    const CommandRun first = publish();
    ASSERT_TRUE(first.result) << first.result.error().message;
    for (const CommandRun* run : {&own, &first}) EXPECT_EQ(run->out.find("  警告: "), std::string::npos) << run->out;
    const json packages = stored_json("core/packages.json")["packages"];
    EXPECT_EQ(packages.size(), 2u) << packages.dump();
    EXPECT_EQ(packages[uuid]["name"], "ma");
}

// Publish writes each export back as a {file, sha256} object; the plugin
// rules read that form as they read a bare name, so the next version goes out
// (and checks) without --skip-check.
TEST_F(PublishStoreTest, ADesignPluginIsPublishedAgainWithoutSkippingItsRules) {
    write_file(pkg_, "bin/plugin.dll", "MZ plugin");
    write_file(pkg_, "mcp.json",
               R"({"tools":[{"name":"resize","ffi_symbol":"resize_image","inputSchema":{"type":"object",)"
               R"("additionalProperties":false},"transport":{"library":"drawlib","library_uuid":"u-1"}}]})");
    write_manifest(R"({"name":"brush","version":"1.0.0","type":"design_plugins","plugins_type":"plugins",)"
                   R"("targets":["photoshop"],"use_ai":false,"mcp":"mcp.json","dependencies-sys":{"drawlib":"^1.0.0"},)"
                   R"("exports":{"bin/plugin.dll":"plugin.dll","mcp.json":"mcp.json"}})");
    const CommandRun first = publish();
    ASSERT_TRUE(first.result) << first.result.error().message << "\n" << first.out;
    json manifest = local_manifest();
    EXPECT_EQ(manifest["exports"]["mcp.json"], json({{"file", "mcp.json"}, {"sha256", sha256_hex(testing::read_file(pkg_ / "mcp.json"))}}));

    manifest["version"] = "1.1.0";
    write_manifest(manifest.dump());
    CheckArgs check;
    check.dir = pkg_;
    check.platform = "windows";
    const CommandRun checked = run_captured(&run_check_command, check);
    ASSERT_TRUE(checked.result) << checked.result.error().message << "\n" << checked.out;
    EXPECT_NE(checked.out.find("\nOK: 包结构检查通过"), std::string::npos) << checked.out;

    const CommandRun second = publish();
    ASSERT_TRUE(second.result) << second.result.error().message << "\n" << second.out;
    EXPECT_EQ(stored_json("design_plugins/brush/tovik.json")["version"], "1.1.0");
    EXPECT_EQ(stored_json("design_plugins/brush/1.1.0/tovik.json")["checksums"].size(), 2u);
}

// Six publishes of one type at once, round after round, each in a process of
// its own against the real store: every package stays listed in the type's
// index with its newest version.
TEST_F(PublishStoreTest, PublishesAtTheSameTimeKeepEveryIndexEntry) {
    constexpr int packages = 6;
    constexpr int rounds = 3;
    std::vector<std::string> uuids;
    for (int i = 0; i < packages; ++i) uuids.push_back("6f9619ff-8b86-4011-b42d-00c04fc964f" + std::to_string(i));
    for (int round = 1; round <= rounds; ++round) {
        const std::string version = "1." + std::to_string(round) + ".0";
        std::vector<std::thread> publishers;
        std::vector<testing::ProcessResult> results(packages);
        for (int i = 0; i < packages; ++i) {
            const auto dir = dir_.path() / ("p" + std::to_string(i));
            write_file(dir, "tovik.json",
                       R"({"name":"p)" + std::to_string(i) + R"(","version":")" + version + R"(","type":"model","uuid":")" +
                           uuids[i] + R"(","exports":{}})");
            publishers.emplace_back([&results, i, dir] {
                results[i] = testing::run_tovik({"publish", "--dir", dir.string(), "--manifest-only"});
            });
        }
        for (auto& publisher : publishers) publisher.join();
        for (int i = 0; i < packages; ++i) ASSERT_EQ(results[i].exit_code, 0) << round << " p" << i << ": " << results[i].err;

        const json index = stored_json("models/packages.json");
        ASSERT_EQ(index["packages"].size(), static_cast<std::size_t>(packages)) << round << ": " << index.dump();
        for (int i = 0; i < packages; ++i)
            EXPECT_EQ(index["packages"][uuids[i]]["version"], version) << round << " p" << i;
    }
}

// Two runs of one version for different platforms started together, as a CI
// matrix starts them, each from its own checkout: both exit 0, and every
// round's latest and versioned manifests carry both platforms' builds of that
// round. TOVIK_PUBLISH_ROUNDS sets the number of rounds (3 when unset); the
// last line says how often the runs met.
TEST_F(PublishStoreTest, TwoPlatformRunsOfOneVersionStartedTogetherBothLand) {
    int rounds = 3;
    if (const char* asked = std::getenv("TOVIK_PUBLISH_ROUNDS")) rounds = std::max(1, std::atoi(asked));
    const std::map<std::string, std::pair<std::string, std::string>> platforms = {
        {"windows", {"a.dll", "dual"}}, {"linux", {"a.so", "dual-linux"}}};
    int met = 0;            // rounds in which a write was refused and made again
    int left_out_first = 0;  // rounds in which a run's first reading found the other platform not yet published
    for (int round = 1; round <= rounds; ++round) {
        const std::string version = "1." + std::to_string(round) + ".0";
        std::map<std::string, testing::ProcessResult> results;
        for (const auto& [platform, build] : platforms) results[platform] = {};
        std::vector<std::thread> runs;
        for (const auto& [platform, build] : platforms) {
            const auto dir = dir_.path() / build.second;
            write_file(dir, build.first, platform + " build " + version);
            write_file(dir, "tovik.json",
                       R"({"name":"dual","version":")" + version +
                           R"(","type":"core","uuid":"6f9619ff-8b86-4011-b42d-00c04fc964aa",)"
                           R"("platform-exports":{"windows":{"a.dll":"a.dll"},"linux":{"a.so":"a.so"}}})");
        }
        for (const auto& [platform, build] : platforms) {
            testing::ProcessOptions options;
            options.set_env = {{"TOVIK_PLATFORM", platform}};
            const auto dir = dir_.path() / build.second;
            runs.emplace_back([&result = results[platform], options, dir] {
                result = testing::run_tovik({"publish", "--dir", dir.string()}, options);
            });
        }
        for (auto& run : runs) run.join();
        bool round_met = false;
        bool round_left_out = false;
        for (const auto& [platform, result] : results) {
            ASSERT_EQ(result.exit_code, 0) << round << " " << platform << ": " << result.out << result.err;
            round_met = round_met || result.out.find("已被其他发布同时修改") != std::string::npos;
            round_left_out = round_left_out || result.out.find("尚未发布") != std::string::npos;
        }
        met += round_met;
        left_out_first += round_left_out;
        for (const std::string& key : {std::string("core/dual/tovik.json"), "core/dual/" + version + "/tovik.json"}) {
            // A copy: a platform left out must show as such, not as a member read from nothing.
            json manifest = stored_json(key);
            for (const auto& [platform, build] : platforms) {
                EXPECT_EQ(manifest["checksums"][platform + "/" + build.first]["sha256"],
                          sha256_hex(platform + " build " + version))
                    << round << " " << key << " " << platform;
                EXPECT_TRUE(manifest["platform-exports"].contains(platform)) << round << " " << key;
            }
        }
    }
    std::cout << "rounds " << rounds << ", both platforms in every latest and versioned manifest; a run's first "
              << "reading left the other out in " << left_out_first << ", a refused write was made again in " << met
              << "\n";
}

// A same-size edit between the first reading and the cut: a chunk goes up
// only when its bytes are those the first reading hashed, so no address ever
// holds other bytes, and nothing after the edited chunk is sent.
TEST_F(PublishStoreTest, NoChunkWithOtherBytesThanTheFirstReadingIsEverStored) {
    const auto file = dir_.path() / "edited.bin";
    const std::string now = testing::pattern_bytes(2 * kChunk + 3, 5);
    for (const std::uint64_t edited : {std::uint64_t{5}, kChunk + 1, 2 * kChunk + 2}) {
        std::string before = now;
        before[edited] ^= 0x5a;
        write_file(dir_.path(), "edited.bin", before);
        auto first = compute_chunked_file_sha256(file);
        ASSERT_TRUE(first) << first.error().chain();
        ASSERT_EQ(first->chunk_sha256.size(), 3u);
        write_file(dir_.path(), "edited.bin", now);

        const std::string digest = first->checksum.sha256;
        const std::uint64_t k = edited / kChunk;
        auto stored = upload_file_content(file, open_for_reading(file).value(), *first, bucket_);
        ASSERT_FALSE(stored) << edited;
        EXPECT_EQ(stored.error().chain(),
                  "分片上传失败: " + file.string() + ": 文件在发布过程中被修改: " + file.string() + "（切片 " +
                      large_chunk_key(digest, k) + " 的 SHA-256 " + first->chunk_sha256[k] + " -> " +
                      sha256_hex(now.substr(k * kChunk, kChunk)) + "）");
        std::vector<std::string> expected;
        for (std::uint64_t i = 0; i < k; ++i) expected.push_back(large_chunk_key(digest, i));
        EXPECT_EQ(keys("large/" + digest + "/"), expected) << edited;
        for (std::uint64_t i = 0; i < k; ++i)
            EXPECT_TRUE(get(large_chunk_key(digest, i)) == before.substr(i * kChunk, kChunk)) << edited << " " << i;
    }
}

}  // namespace
}  // namespace tovik
