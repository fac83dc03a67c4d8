#include <gtest/gtest.h>

#include "store/large_store_format.hpp"

using namespace tovik;
namespace fs = std::filesystem;

namespace {
const std::string D = "ab12";
}

TEST(LargeStoreFormat, KeysKeepAtLeastFiveDigits) {
    EXPECT_EQ(large_info_key(D), "large/ab12/info");
    EXPECT_EQ(large_chunk_key(D, 0), "large/ab12/00000");
    EXPECT_EQ(large_chunk_key(D, 42), "large/ab12/00042");
    EXPECT_EQ(large_chunk_key(D, 99999), "large/ab12/99999");
    EXPECT_EQ(large_chunk_key(D, 100000), "large/ab12/100000");
}

TEST(LargeStoreFormat, InfoObjectText) {
    EXPECT_EQ(large_info_json_text({.chunks = 3, .size = 10485760}), "{\n  \"chunks\": 3,\n  \"size\": 10485760\n}");
    EXPECT_EQ(large_info_json_text({.chunks = 0, .size = 0}), "{\n  \"chunks\": 0,\n  \"size\": 0\n}");
    EXPECT_EQ(large_info_json_text({.chunks = UINT64_MAX, .size = UINT64_MAX}),
              "{\n  \"chunks\": 18446744073709551615,\n  \"size\": 18446744073709551615\n}");
}

namespace {

struct RecordingUploader {
    std::vector<std::string> calls;
    std::string info_text;
    std::string fail_on;

    ChunkSetUploader uploader() {
        return {
            .upload_chunk = [this](const fs::path& chunk, const std::string& key) -> Result<void> {
                calls.push_back(chunk.filename().string() + " -> " + key);
                if (key == fail_on) return fail("上传切片失败: " + key);
                return {};
            },
            .upload_info = [this](const std::string& text, const std::string& key) -> Result<void> {
                calls.push_back("info -> " + key);
                info_text = text;
                if (key == fail_on) return fail("上传分片信息失败: " + key);
                return {};
            },
        };
    }
};

}  // namespace

TEST(UploadChunkSet, ChunksInOrderThenTheInfoObject) {
    RecordingUploader rec;
    ASSERT_TRUE(upload_chunk_set(D, {"/w/f.part-00000", "/w/f.part-00001", "/w/f.part-00002"}, 10485760, rec.uploader()));
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"f.part-00000 -> large/ab12/00000", "f.part-00001 -> large/ab12/00001",
                                                   "f.part-00002 -> large/ab12/00002", "info -> large/ab12/info"}));
    EXPECT_EQ(rec.info_text, "{\n  \"chunks\": 3,\n  \"size\": 10485760\n}");
}

TEST(UploadChunkSet, KeyIndexIsNotTheChunkFileName) {
    RecordingUploader rec;
    // Six-digit chunk file names (a file of more than 100,000 chunks) still map to five-digit keys.
    ASSERT_TRUE(upload_chunk_set(D, {"/w/f.part-000000", "/w/f.part-000001"}, 5, rec.uploader()));
    EXPECT_EQ(rec.calls[0], "f.part-000000 -> large/ab12/00000");
}

TEST(UploadChunkSet, AFailedChunkStopsBeforeTheInfoObject) {
    RecordingUploader rec;
    rec.fail_on = "large/ab12/00001";
    auto r = upload_chunk_set(D, {"/w/a", "/w/b", "/w/c"}, 3, rec.uploader());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "上传切片失败: large/ab12/00001");
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"a -> large/ab12/00000", "b -> large/ab12/00001"}));
}

TEST(UploadChunkSet, EmptyFileIsAnInfoObjectAlone) {
    RecordingUploader rec;
    ASSERT_TRUE(upload_chunk_set(D, {}, 0, rec.uploader()));
    EXPECT_EQ(rec.calls, std::vector<std::string>{"info -> large/ab12/info"});
    EXPECT_EQ(rec.info_text, "{\n  \"chunks\": 0,\n  \"size\": 0\n}");

    rec.fail_on = "large/ab12/info";
    auto r = upload_chunk_set(D, {}, 0, rec.uploader());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "上传分片信息失败: large/ab12/info");
}
