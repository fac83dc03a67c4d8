#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files/document_size.hpp"
#include "files/file_mode.hpp"
#include "files/private_file.hpp"
#include "files/text_file.hpp"
#include "support/returns_within.hpp"

using namespace tovik;
namespace fs = std::filesystem;

namespace {

class TextFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tovik-text-file-test-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

}  // namespace

TEST_F(TextFileTest, ReplacesWholeContentAndKeepsPermissions) {
    const fs::path target = dir_ / "tovik.json";
    ASSERT_TRUE(write_file_replacing(target, "first, a longer text"));
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(write_file_replacing(target, "second"));
    EXPECT_EQ(read_utf8_file(target).value(), "second");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(TextFileTest, FailuresCarryTheSystemError) {
    auto missing_dir = write_file_replacing(dir_ / "no" / "such" / "file", "x");
    ASSERT_FALSE(missing_dir);
    EXPECT_NE(missing_dir.error().chain().find("(os error 2)"), std::string::npos) << missing_dir.error().chain();

    auto missing_file = read_utf8_file(dir_ / "absent");
    ASSERT_FALSE(missing_file);
    EXPECT_NE(missing_file.error().chain().find("(os error 2)"), std::string::npos);

    std::ofstream(dir_ / "bad", std::ios::binary) << "ok\xc3";
    auto bad = read_utf8_file(dir_ / "bad");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().chain(), "stream did not contain valid UTF-8");
}

TEST_F(TextFileTest, WritesThroughASymbolicLink) {
    const fs::path real = dir_ / "real.json";
    const fs::path link = dir_ / "tovik.json";
    ASSERT_TRUE(write_file_replacing(real, "old"));
    fs::create_symlink(real, link);
    ASSERT_TRUE(write_file_replacing(link, "new"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_utf8_file(real).value(), "new");
}

// A device or a FIFO at the target is neither waited on nor replaced by a
// regular file (as root, a settings path of /dev/null must not replace the
// system's /dev/null): the write fails at once naming the file, and what is
// there stays as it was, with nothing left beside it. A FIFO without a
// reader would make a waiting open hang; one with a reader would take the text.
TEST_F(TextFileTest, NonRegularTargetIsRefusedWithoutWaiting) {
    struct Case {
        const char* name;
        bool through_link;
        bool owner_only;
        bool with_reader;
    };
    const Case cases[] = {
        {"FIFO without a reader", false, false, false},
        {"FIFO with a reader", false, false, true},
        {"through a link", true, false, false},
        {"owner-only settings file", false, true, false},
        {"owner-only settings file with a reader", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path fifo = dir_ / "pipe";
        fs::remove(fifo);
        fs::remove(dir_ / "link");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        fs::path written = fifo;
        if (c.through_link) {
            written = dir_ / "link";
            fs::create_symlink(fifo, written);
        }
        const int reader = c.with_reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        if (c.with_reader) {
            ASSERT_GE(reader, 0);
        }
        // Should the write wait all the same, a reader comes after a while.
        int late_reader = -1;
        Result<void> result;
        const bool in_time = tovik::testing::returns_within(
            [&] { result = c.owner_only ? write_private_file(written, "[s3]\n") : write_file_replacing(written, "[s3]\n"); },
            [&] { late_reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
        EXPECT_TRUE(in_time) << "the write waited for a reader";
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().chain(), "不是普通文件: " + written.string());
        char buffer[64] = {};
        const int drained = reader >= 0 ? reader : late_reader;
        const auto n = drained >= 0 ? ::read(drained, buffer, sizeof buffer) : 0;
        if (reader >= 0) ::close(reader);
        if (late_reader >= 0) ::close(late_reader);
        EXPECT_LE(n, 0) << "the FIFO was written";
        struct stat st{};
        ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        if (c.through_link) {
            EXPECT_TRUE(fs::is_symlink(written));
        }
        // Nothing is left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), c.through_link ? 2 : 1);
    }
}

// A link to a character device is refused the same way; the device is
// opened without waiting and never written.
TEST_F(TextFileTest, LinkToADeviceIsRefused) {
    const fs::path link = dir_ / "config.toml";
    fs::create_symlink("/dev/null", link);
    for (const bool owner_only : {false, true}) {
        auto result = owner_only ? write_private_file(link, "x") : write_file_replacing(link, "x");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().chain(), "不是普通文件: " + link.string());
        EXPECT_EQ(result.error().detail("os_error"), ENXIO);
        EXPECT_EQ(fs::read_symlink(link), "/dev/null");
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
    }
}

TEST_F(TextFileTest, FolderAtTheTargetIsAFailureAndStays) {
    const fs::path folder = dir_ / "config.toml";
    fs::create_directories(folder / "inside");
    auto result = write_file_replacing(folder, "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().chain(), "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
}

TEST_F(TextFileTest, HardLinkedFileIsReplacedAtThisNameOnly) {
    // A replacement is a new file at this name: another hard link to the old
    // file keeps the old content.
    const fs::path target = dir_ / "tovik.lock";
    const fs::path other = dir_ / "other-name";
    { std::ofstream(target) << "old"; }
    fs::create_hard_link(target, other);
    ASSERT_TRUE(write_file_replacing(target, "new"));
    std::ifstream a(target), b(other);
    std::string at_target((std::istreambuf_iterator<char>(a)), {}), at_other((std::istreambuf_iterator<char>(b)), {});
    EXPECT_EQ(at_target, "new");
    EXPECT_EQ(at_other, "old");
    EXPECT_EQ(fs::hard_link_count(target), 1u);
}

// A read never waits and never grows without end: what is neither a regular
// file nor a folder holds no document and reads as empty (also behind a
// link), a folder fails as before, and a regular file is read up to the
// bound of documents, counting the bytes read.
TEST_F(TextFileTest, ReadsAreBoundedAndNeverWait) {
    const std::string at_bound(max_document_bytes, 'a');
    struct Case {
        const char* what;
        std::function<fs::path()> plant;
        std::optional<std::string> content;  // none: the read fails with `failure`
        std::string failure = {};
    };
    const Case cases[] = {
        {"a link to /dev/zero",
         [&] {
             fs::create_symlink("/dev/zero", dir_ / "zero");
             return dir_ / "zero";
         },
         ""},
        {"a character device", [] { return fs::path("/dev/zero"); }, ""},
        {"a FIFO without a writer",
         [&] {
             EXPECT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
             return dir_ / "pipe";
         },
         ""},
        {"a link to a FIFO",
         [&] {
             EXPECT_EQ(::mkfifo((dir_ / "pipe2").c_str(), 0600), 0);
             fs::create_symlink(dir_ / "pipe2", dir_ / "pipe-link");
             return dir_ / "pipe-link";
         },
         ""},
        {"a file of exactly the bound",
         [&] {
             std::ofstream(dir_ / "full", std::ios::binary) << at_bound;
             return dir_ / "full";
         },
         at_bound},
        {"a file one byte past the bound",
         [&] {
             std::ofstream(dir_ / "over", std::ios::binary) << at_bound << 'b';
             return dir_ / "over";
         },
         std::nullopt, "大小超过 16 MiB，拒绝读取"},
        {"a file of 17 MiB",
         [&] {
             std::ofstream(dir_ / "big", std::ios::binary) << std::string(17u << 20, 'c');
             return dir_ / "big";
         },
         std::nullopt, "大小超过 16 MiB，拒绝读取"},
        {"a folder",
         [&] {
             fs::create_directory(dir_ / "folder");
             return dir_ / "folder";
         },
         std::nullopt, "Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = c.plant();
        Result<std::string> read = fail("not read");
        // A FIFO that made the read wait is let go by a writer of our own.
        const bool returned = tovik::testing::returns_within([&] { read = read_utf8_file(path); },
                                                             [&] { ::close(::open(path.c_str(), O_WRONLY | O_CLOEXEC)); });
        EXPECT_TRUE(returned);
        if (c.content) {
            ASSERT_TRUE(read) << read.error().chain();
            EXPECT_TRUE(*read == *c.content) << read->size() << " bytes";
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().chain(), c.failure);
        }
    }
}

namespace {

std::atomic<int> mask_reads{0};

mode_t counted_mask() {
    ++mask_reads;
    return 027;
}

}  // namespace

// The file creation mask is read once, by the first document made new, and
// kept: later new documents, of either kind of write and from several
// threads, take their mode from that one reading.
TEST_F(TextFileTest, TheCreationMaskIsReadOnceForEveryNewDocument) {
    struct Reader {
        CreationMaskReader previous = set_creation_mask_reader(counted_mask);
        ~Reader() { set_creation_mask_reader(previous); }
    } reader;
    mask_reads = 0;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                const fs::path name = dir_ / ("doc-" + std::to_string(t) + "-" + std::to_string(i) + ".json");
                EXPECT_TRUE(i % 2 == 0 ? write_file_replacing(name, "{}") : write_file_replacing_unfollowed(name, "{}"));
            }
        });
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(mask_reads.load(), 1);
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(fs::status(entry.path()).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
            << entry.path();
}
