/*
 * Runs whole downloads against a store that the fixture fills first, then checks the installed
 * file, the console text and what is left on disk. With a digest, a download is built from the
 * chunk set stored under it, or falls back to the single object at the key when no info exists,
 * and verifies that object before installing it. Without a digest the object is installed as it
 * came. The console capture matters because some paths produce the same file and differ only in
 * what they print.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/moto_store.hpp"
#include "support/scratch_dir.hpp"
#include "fetch/large_download.hpp"
#include "fetch/remote_reads.hpp"
#include "integrity/chunk_work_folder.hpp"
#include "base/clock.hpp"
#include "base/console.hpp"
#include "store/large_store_format.hpp"
#include "integrity/sha256.hpp"

namespace tovik {
namespace {

using testing::ScratchDir;

constexpr std::uint64_t kChunk = 4194304;

// The signature-checking store, with the settings pointed at it.
class MotoDownloadTest : public ::testing::Test {
protected:

    void put(const std::string& key, std::string bytes) {
        S3BytesBody body(std::move(bytes));
        auto r = client_.put_object({store_.bucket, key, &body, std::nullopt, std::nullopt, std::nullopt});
        // ASSERT_TRUE leaves only this helper, not the calling test, which runs on with the
        // failure recorded. It also requires a function returning void.
        ASSERT_TRUE(r) << r.error().search_text();
    }
    // Stores `content` as a chunk set under its digest; returns the digest.
    std::string put_chunk_set(const std::string& content) {
        const auto digest = sha256_hex(content);
        std::uint64_t chunks = 0;
        // The counter ends as the number of chunks, with keys numbered from 0. For 12595257 bytes
        // the offsets are 0, 4194304, 8388608 and 12582912, so there are 4 chunks, and substr cuts
        // the last to 12345 bytes. Empty content stores no chunk, only the info.
        for (std::uint64_t at = 0; at < content.size(); at += kChunk, ++chunks)
            put(large_chunk_key(digest, chunks), content.substr(at, kChunk));
        put(large_info_key(digest), large_info_json_text(LargeInfo{chunks, content.size()}));
        return digest;
    }

    // Members are built in declaration order: settings_ and client_ need store_, and
    // scoped_sleeper_ needs sleeper_, so keep each after what it uses.
    const testing::MotoStore& store_ = testing::moto_store();
    testing::MotoStoreSettings settings_{store_};
    S3Client client_{testing::moto_client_config(store_)};
    std::shared_ptr<RecordingSleeper> sleeper_ = std::make_shared<RecordingSleeper>();
    ScopedSleeper scoped_sleeper_{sleeper_};
    ScopedConsoleCapture console_;
    ScratchDir dir_;
};

TEST_F(MotoDownloadTest, ReadsAStoreKeyAsText) {
    put("app/ostrax/tovik.json", "{\"name\": \"ostrax\", \"version\": \"1.0.0\"}");
    EXPECT_EQ(read_location_text("app/ostrax/tovik.json").value(), "{\"name\": \"ostrax\", \"version\": \"1.0.0\"}");
}

TEST_F(MotoDownloadTest, ResumesAfterACut) {
    const auto content = testing::pattern_bytes(3 * 1024 * 1024 + 5, 3);
    put("core/tovik/0.3.1/windows/tovik.exe", content);
    // The ETag comes from the store itself, since the saved one has to match the object for the
    // partial file to be continued.
    const auto head = client_.head_object(store_.bucket, "core/tovik/0.3.1/windows/tovik.exe");
    ASSERT_TRUE(head && head->etag);
    // What a cut connection leaves behind: the first megabyte and the version it belongs to.
    testing::write_file(dir_.path() / "tovik.part", content.substr(0, 1 << 20));
    testing::write_file(dir_.path() / "tovik.part.etag", *head->etag);

    ASSERT_TRUE(download_location_to_file("core/tovik/0.3.1/windows/tovik.exe", dir_.path()));
    EXPECT_TRUE(testing::read_file(dir_.path() / "tovik.exe") == content);
    // A restart from zero would yield the same file, so only this line proves the resume: 1048576
    // bytes are kept and 2097157 are still to fetch.
    EXPECT_NE(console_.out().find("  检测到未完成文件，从 1048576 / 3145733 字节继续\n"), std::string::npos)
        << console_.out();
    EXPECT_EQ(console_.err(), "");
}

TEST_F(MotoDownloadTest, FileOfThreeChunksAndARemainder) {
    const auto content = testing::pattern_bytes(3 * kChunk + 12345, 11);
    const auto digest = put_chunk_set(content);
    const auto installed = dir_.path() / "bin" / "app.exe";
    std::filesystem::create_directories(installed.parent_path());
    testing::write_file(installed, "the version installed before");

    // Nothing is stored under this key, only the chunks and info under the digest, so success
    // means the content came from the chunk set.
    auto r = download_store_file("app/ostrax/app.exe", dir_.path(), "bin/app.exe", digest);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_TRUE(testing::read_file(installed) == content);
    for (int i = 0; i < 4; ++i)
        EXPECT_NE(console_.out().find("  从 S3 下载: " + large_chunk_key(digest, static_cast<std::uint64_t>(i))),
                  std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::temp_directory_path() / chunk_work_folder_name(digest)));
    // The installed file is the only entry in its folder, so no staging file remains beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(installed.parent_path()), {}), 1);
}

TEST_F(MotoDownloadTest, MissingInfoFallsBackToTheSingleObjectAndVerifiesIt) {
    const std::string content = "a small tool";
    put("core/tovik/tool.exe", content);
    // No info exists for this digest, which leads to the single object. The test does not create
    // "tools", so the download has to.
    auto r = download_store_file("core/tovik/tool.exe", dir_.path(), "tools/tool.exe", sha256_hex(content));
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(testing::read_file(dir_.path() / "tools" / "tool.exe"), content);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "tool.exe"));

    // The same object under a digest it does not have is deleted, not installed.
    console_.clear();
    // This digest has no info either, so the same object is fetched again and fails only when its
    // hash is compared.
    const auto wrong = sha256_hex("something else");
    auto bad = download_store_file("core/tovik/tool.exe", dir_.path(), "tool.exe", wrong);
    ASSERT_FALSE(bad);
    const auto staging = download_staging_path(dir_.path() / "tool.exe");
    EXPECT_EQ(bad.error().outermost(), "校验失败，已删除文件: " + staging.string());
    EXPECT_TRUE(bad.error().chain().find("SHA-256 不匹配") != std::string::npos) << bad.error().chain();
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "tool.exe"));
    EXPECT_FALSE(std::filesystem::exists(staging));
}

// A single object lands at a private staging name beside its destination,
// never under the key's own file name in the folder: an export
// "data/tovik.lock" must not pass through the application's own tovik.lock.
TEST_F(MotoDownloadTest, SingleObjectNeverLandsUnderTheKeysNameInTheFolder) {
    put("core/pkg/tovik.lock", "exported data");
    struct Case {
        const char* name;
        std::optional<std::string> digest;
        bool installed;
    };
    const Case cases[] = {
        {"without a digest", std::nullopt, true},
        {"verified", sha256_hex("exported data"), true},
        {"digest mismatch", sha256_hex("other"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case installed; otherwise the mismatch case would find the file
        // of the verified one. On the first pass the folder does not exist, which remove_all
        // accepts.
        std::filesystem::remove_all(dir_.path() / "data");
        testing::write_file(dir_.path() / "tovik.lock", "the application's own lock");
        auto r = download_store_file("core/pkg/tovik.lock", dir_.path(), "data/tovik.lock", c.digest);
        EXPECT_EQ(r.has_value(), c.installed) << (r ? "" : r.error().chain());
        EXPECT_EQ(testing::read_file(dir_.path() / "tovik.lock"), "the application's own lock");
        EXPECT_EQ(std::filesystem::exists(dir_.path() / "data" / "tovik.lock"), c.installed);
        if (c.installed) {
            EXPECT_EQ(testing::read_file(dir_.path() / "data" / "tovik.lock"), "exported data");
        }
        // Nothing else is left anywhere: no working or staging file.
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path()))
            left.push_back(std::filesystem::relative(entry.path(), dir_.path()).string());
        std::sort(left.begin(), left.end());
        // The "data" folder is expected even after a mismatch, as it is created before the digest
        // is checked and stays. Inserting at the second place keeps the list sorted like the one
        // found.
        std::vector<std::string> expected = {"data", "tovik.lock"};
        if (c.installed) expected.insert(expected.begin() + 1, "data/tovik.lock");
        EXPECT_EQ(left, expected);
    }
}

TEST_F(MotoDownloadTest, WithoutADigestTheObjectIsMovedUnverified) {
    put("webs/site/index.html", "<html></html>");
    ASSERT_TRUE(download_store_file("webs/site/index.html", dir_.path(), "index.html", std::nullopt));
    EXPECT_EQ(testing::read_file(dir_.path() / "index.html"), "<html></html>");
}

TEST_F(MotoDownloadTest, EmptyFileFromItsInfoAlone) {
    const auto empty_digest = sha256_hex("");
    // The info claims 3 chunks but a size of 0, and no chunk is stored. The size decides:
    // requesting even the first chunk would fail, while the old file must still be replaced by an
    // empty one.
    put(large_info_key(empty_digest), large_info_json_text(LargeInfo{3, 0}));
    testing::write_file(dir_.path() / "empty.dat", "old");
    ASSERT_TRUE(download_store_file("models/m/empty.dat", dir_.path(), "empty.dat", empty_digest));
    EXPECT_EQ(testing::read_file(dir_.path() / "empty.dat"), "");
    EXPECT_EQ(console_.out(), "");  // no chunk requested
}

}  // namespace
}  // namespace tovik
