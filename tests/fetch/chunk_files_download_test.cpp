/*
 * Exercises the parts of a download that need no server: joining chunk files, cleaning the
 * relative path an export is written to, and classifying error text, digests and retryable errors.
 * The merge tests write real files in a scratch folder of their own, while the others pass in
 * values and compare the results. Several error messages are compared in full, so rewording one
 * also means changing it here.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/scratch_dir.hpp"
#include "fetch/chunk_merge.hpp"
#include "fetch/export_target.hpp"
#include "fetch/large_download.hpp"
#include "fetch/retry_decision.hpp"
#include "net/http_client.hpp"

namespace tovik {
namespace {

using testing::ScratchDir;
using testing::read_file;
using testing::write_file;

TEST(MergeChunkFilesTest, JoinsInListOrderAndReplacesTheOutput) {
    ScratchDir dir;
    // The merge below gets b, a, c, which is not name order, so a merge that sorted its inputs
    // would fail.
    const auto a = dir.path() / "00000", b = dir.path() / "00001", c = dir.path() / "00002";
    write_file(a, testing::pattern_bytes(3 << 20, 1));
    write_file(b, "middle");
    write_file(c, "");
    const auto out = dir.path() / "sub" / "deeper" / "file.bin";
    write_file(dir.path() / "old", "x");
    ASSERT_TRUE(std::filesystem::create_directories(out.parent_path()));
    // The old output is 10 MiB and the joined one just over 3 MiB, so writing without truncating
    // would leave a tail of z bytes.
    write_file(out, std::string(10 << 20, 'z'));

    auto written = merge_chunk_files({b, a, c}, out);
    ASSERT_TRUE(written) << written.error().chain();
    // The result is the byte count: 6 for "middle", 3145728 for the pattern and 0 for the empty
    // chunk, 3145734 in all.
    EXPECT_EQ(*written, 6u + (3u << 20));
    EXPECT_EQ(read_file(out), "middle" + testing::pattern_bytes(3 << 20, 1));
}

TEST(MergeChunkFilesTest, Failures) {
    ScratchDir dir;
    const auto out = dir.path() / "out";
    EXPECT_EQ(merge_chunk_files({}, out).error().outermost(), "没有可合并的切片");
    EXPECT_FALSE(std::filesystem::exists(out));

    write_file(dir.path() / "00000", "abc");
    // The absent chunk is second in the list, so the first has already reached the output when the
    // error is returned.
    auto missing = merge_chunk_files({dir.path() / "00000", dir.path() / "00001"}, out);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().outermost(), "切片不存在: " + (dir.path() / "00001").string());
    EXPECT_EQ(read_file(out), "abc");  // left as far as written; the caller removes it

    // A link at the output's name is replaced by the joined file, never written through.
    const auto target = dir.path() / "elsewhere";
    write_file(target, "keep");
    std::filesystem::create_symlink(target, dir.path() / "link");
    auto through_link = merge_chunk_files({dir.path() / "00000"}, dir.path() / "link");
    ASSERT_TRUE(through_link) << through_link.error().chain();
    EXPECT_FALSE(std::filesystem::is_symlink(dir.path() / "link"));
    EXPECT_EQ(read_file(dir.path() / "link"), "abc");
    EXPECT_EQ(read_file(target), "keep");

    // A folder there is refused.
    std::filesystem::create_directory(dir.path() / "folder");
    auto into_folder = merge_chunk_files({dir.path() / "00000"}, dir.path() / "folder");
    ASSERT_FALSE(into_folder);
    EXPECT_EQ(into_folder.error().outermost(), "创建输出文件失败: " + (dir.path() / "folder").string());
}

TEST(ExportTargetTest, AcceptsRelativePaths) {
    struct Case {
        const char* target;
        const char* path;
    };
    const Case cases[] = {
        {"bin/app.exe", "bin/app.exe"},
        {"./lib//a.dll/", "lib/a.dll"},
        {"lib\\sub\\b.dll", "lib/sub/b.dll"},
        {"tool.exe", "tool.exe"},
        {"a/./b", "a/b"},
    };
    for (const auto& c : cases) {
        auto r = sanitize_export_target_path(c.target);
        ASSERT_TRUE(r) << c.target << ": " << r.error().chain();
        // Paths compare element by element: a leftover "." or trailing slash would count as an
        // extra element, and on POSIX an unconverted backslash would be part of a name.
        EXPECT_EQ(*r, std::filesystem::path(c.path)) << c.target;
    }
}

TEST(ExportTargetTest, RefusesEscapesAndEmptyNames) {
    // Any ".." is refused, even in "lib/../a.dll", which would resolve inside the folder. A
    // control byte and a byte that is not valid UTF-8 get the same message as an absolute path.
    for (const char* bad : {"../a.dll", "lib/../a.dll", "/a.dll", "\\a.dll", "C:\\a.dll", "C:a.dll",
                            "\\\\server\\share\\a.dll", "lib/a\x01.dll", "lib/\xFF.dll"}) {
        auto r = sanitize_export_target_path(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().chain(), std::string("不支持的导出目标路径（禁止绝对路径、盘符与 ..）: ") + bad);
    }
    // Once empty and "." segments are dropped nothing remains, which gives the empty-name error
    // instead of the forbidden-path one.
    for (const char* empty : {"", ".", "./", ".//."}) {
        auto r = sanitize_export_target_path(empty);
        ASSERT_FALSE(r) << empty;
        EXPECT_EQ(r.error().chain(), "导出目标文件名为空") << empty;
    }
}

TEST(MissingOrDeniedTest, WordsInAnyCase) {
    for (const char* yes : {"NoSuchKey", "Not Found", "NOTFOUND", "status 404", "403", "Forbidden", "AccessDenied",
                            "access denied"})
        EXPECT_TRUE(is_missing_or_denied_error(yes)) << yes;
    for (const char* no : {"", "timeout", "InternalError", "not-found", "40 3"})
        EXPECT_FALSE(is_missing_or_denied_error(no)) << no;
}

TEST(Sha256HexTest, HexOfLength64InAnyLetterCase) {
    const std::string good(64, 'a');
    EXPECT_TRUE(is_sha256_hex(good));
    EXPECT_TRUE(is_sha256_hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_TRUE(is_sha256_hex("E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"));
    EXPECT_FALSE(is_sha256_hex(std::string(63, 'A') + "G"));
    EXPECT_FALSE(is_sha256_hex(good + "0"));
    EXPECT_FALSE(is_sha256_hex(good.substr(1)));
    // Three characters replace three, so the length is still 64 and only the check of the
    // characters can refuse it.
    EXPECT_FALSE(is_sha256_hex("../" + good.substr(3)));
    EXPECT_FALSE(is_sha256_hex(""));
}

TEST(RetryDecisionTest, MarkerTextCauseAndDepth) {
    Error stream_failure("Connection reset by peer (os error 104)");
    stream_failure.context("读取 S3 数据流失败");
    // Marking joins the whole chain into the outermost message and keeps the original cause as the
    // second link, so the cause can still be read separately.
    Error marked = mark_retryable(stream_failure);
    EXPECT_EQ(marked.outermost(), "读取 S3 数据流失败: Connection reset by peer (os error 104)");
    EXPECT_EQ(marked.links().size(), 2u);
    EXPECT_EQ(marked.links()[1], "Connection reset by peer (os error 104)");
    EXPECT_TRUE(is_retryable_download_error(marked));
    EXPECT_TRUE(is_retryable_download_error(Error(marked).context("outer").context("outermost")));

    Error status = mark_retryable(Error("HTTP 错误状态码: 503 Service Unavailable"));
    EXPECT_EQ(status.chain(), "HTTP 错误状态码: 503 Service Unavailable");
    EXPECT_TRUE(is_retryable_download_error(status));

    for (auto tag : {tags::http_timeout, tags::http_connect, tags::http_body})
        EXPECT_TRUE(is_retryable_download_error(Error("curl text").tag(tag).context("下载数据块失败"))) << tag;

    EXPECT_FALSE(is_retryable_download_error(Error("No such file").tag(tags::io).context("重命名临时文件失败")));
    EXPECT_FALSE(is_retryable_download_error(Error("HTTP 错误状态码: 503 Service Unavailable")));  // text alone
    // Cancellation wins: http_timeout alone is enough for a retry in the loop above, but not
    // together with cancelled.
    EXPECT_FALSE(is_retryable_download_error(Error("x").tag(tags::http_timeout).tag(tags::cancelled)));
}

}  // namespace
}  // namespace tovik
