/*
 * Runs store downloads against a scripted S3 server and checks which byte ranges are requested,
 * what stays on disk and what the console shows. The first fixture covers single objects: windows
 * of 32 MiB go into a .part file, with the ETag kept in a .part.etag record, and a later run
 * resumes only if that record still matches. The second adds chunk sets, whose info object gives
 * the number of chunks to fetch, join and compare with a SHA-256 before the installed file is
 * replaced. Request logs grow over a whole test, so loops compare only what the current case
 * added.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "store/scripted_store.hpp"
#include "support/returns_within.hpp"
#include "support/scratch_dir.hpp"
#include "fetch/large_download.hpp"
#include "fetch/remote_reads.hpp"
#include "integrity/chunk_files.hpp"
#include "integrity/chunk_work_folder.hpp"
#include "store/large_store_format.hpp"
#include "integrity/sha256.hpp"
#include "fetch/store_fetch.hpp"
#include "base/console.hpp"
#include "config/s3_settings.hpp"

namespace tovik {
namespace {

using namespace std::chrono_literals;
using testing::ScratchDir;
using Pauses = std::vector<std::chrono::milliseconds>;

constexpr std::uint64_t kWindow = store_download_window_bytes;

// Files may not grow past `bytes` while it lives (a full disk, as a write
// sees it): a write beyond fails with EFBIG instead of a signal.
class ScopedFileSizeLimit {
public:
    // The signal has to be ignored before the limit is lowered, which the initialiser list
    // ensures; its default action would kill the process at the first write over the limit. The
    // limit counts for the whole process, server threads included, so the object should live only
    // around the call under test.
    explicit ScopedFileSizeLimit(rlim_t bytes) : old_handler_(std::signal(SIGXFSZ, SIG_IGN)) {
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit_), 0);
        rlimit small = old_limit_;
        // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the
        // soft one again without privileges.
        small.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    // The limit goes back first, while the signal is still ignored, so no write in between can
    // raise it with its old action.
    ~ScopedFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_limit_);
        std::signal(SIGXFSZ, old_handler_);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit old_limit_{};
    void (*old_handler_)(int);
};

// A store of a few objects in bucket "b" that honours Range and If-Match,
// with a hook for faults.
class ScriptedObjectStore : public testing::ScriptedStore {
protected:
    // The quotes are part of an ETag's value, so they are stored, sent and compared with it.
    struct Object {
        std::string bytes;
        std::string etag = "\"v1\"";
    };
    // Returns true when it answered the request itself.
    using Fault = std::function<bool(const httplib::Request&, httplib::Response&)>;

    void SetUp() override {
        // Handlers run on server threads, so the objects and the hook are read under the mutex.
        // The hook is called with the lock held: it may change objects_ directly, but calling put
        // or set_fault from it would lock the same mutex twice. A content provider runs after the
        // handler has returned, and so without the lock.
        server().Get("/b/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            // An unset hook is empty and is skipped, so set_fault(nullptr) brings back the plain
            // behaviour. A hook that returns false lets the request go on, perhaps after changing
            // the objects.
            if (fault_ && fault_(req, res)) return;
            auto it = objects_.find(req.matches[1]);
            if (it == objects_.end()) {
                res.status = 404;
                // A HEAD answer has no body, so the client learns the status but not the S3 error
                // code.
                if (req.method != "HEAD")
                    res.set_content(testing::error_xml("NoSuchKey", "The specified key does not exist.", "R1"),
                                    "application/xml");
                return;
            }
            if (req.has_header("If-Match") && req.get_header_value("If-Match") != it->second.etag) {
                // httplib applies the Range of the request to the answer by itself; with the
                // ranges cleared the error body goes out whole. Hooks below do the same before
                // they build their own answers.
                const_cast<httplib::Request&>(req).ranges.clear();
                res.status = 412;
                res.set_content(testing::error_xml("PreconditionFailed", "changed", "R2"), "application/xml");
                return;
            }
            res.set_header("ETag", it->second.etag);
            // The full bytes are handed over even for a Range request: httplib cuts out the part
            // asked for and answers 206.
            res.set_content(it->second.bytes, "application/octet-stream");
        });
        start();
    }

    void put(const std::string& key, std::string bytes, std::string etag = "\"v1\"") {
        std::lock_guard lock(mutex_);
        objects_[key] = Object{std::move(bytes), std::move(etag)};
    }
    void set_fault(Fault fault) {
        std::lock_guard lock(mutex_);
        fault_ = std::move(fault);
    }
    // Lists the Range of each GET since the start of the test, in order; a GET without one gives
    // an empty string. HEAD requests are left out. Tests with several cases remember the former
    // size and compare only what came after it.
    std::vector<std::string> ranges_requested() const {
        std::vector<std::string> out;
        for (const auto& r : requests())
            if (r.method == "GET") out.push_back(r.header("Range"));
        return out;
    }
    std::string working_file(const std::string& name) const { return (dir_.path() / name).string(); }

    testing::ScopedEnv bucket_{"TOVIK_S3_BUCKET", "b"};
    ScopedConsoleCapture console_;
    ScratchDir dir_;
    std::mutex mutex_;
    std::map<std::string, Object> objects_;
    Fault fault_;
};

// Two windows and one byte make 67108865 bytes and so three ranges, the last holding a single
// byte, because the end of a range is inclusive. Each GET is tied by If-Match to one version of
// the object.
TEST_F(ScriptedObjectStore, FetchesWindowByWindowWithProgress) {
    const auto content = testing::pattern_bytes(2 * kWindow + 1, 7);
    put("core/tovik/tool.exe", content);
    ASSERT_TRUE(download_s3_object_resumable("core/tovik/tool.exe", dir_.path(), CancellationToken::none()));
    EXPECT_TRUE(testing::read_file(dir_.path() / "tool.exe") == content);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "tool.part"));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "tool.part.etag"));
    EXPECT_EQ(ranges_requested(),
              (std::vector<std::string>{"bytes=0-33554431", "bytes=33554432-67108863", "bytes=67108864-67108864"}));
    for (const auto& r : requests())
        if (r.method == "GET") {
            EXPECT_EQ(r.header("If-Match"), "\"v1\"");
        }
    // The second progress line already reads 100.0% with one byte missing, since 67108864 /
    // 67108865 rounds up at one decimal.
    EXPECT_EQ(console_.out(), "  从 S3 下载: core/tovik/tool.exe\n"
                              "  下载进度: 50.0% (33554432/67108865)\n"
                              "  下载进度: 100.0% (67108864/67108865)\n"
                              "  下载进度: 100.0% (67108865/67108865)\n"
                              "  下载完成: " + (dir_.path() / "tool.exe").string() + "\n");
}

// Four bytes on disk and a record equal to the object's ETag let the download ask for bytes 4 to 9
// only.
TEST_F(ScriptedObjectStore, ResumesAWorkingFileOfTheSameVersion) {
    put("app/x/data.bin", "0123456789");
    testing::write_file(dir_.path() / "data.part", "0123");
    testing::write_file(dir_.path() / "data.part.etag", "\"v1\"");
    ASSERT_TRUE(download_s3_object_resumable("app/x/data.bin", dir_.path(), CancellationToken::none()));
    EXPECT_EQ(testing::read_file(dir_.path() / "data.bin"), "0123456789");
    EXPECT_EQ(ranges_requested(), (std::vector<std::string>{"bytes=4-9"}));
    EXPECT_NE(console_.out().find("  检测到未完成文件，从 4 / 10 字节继续\n  下载进度: 100.0% (10/10)\n"),
              std::string::npos);
}

// A complete working file still counts as resumed but needs no GET at all. One longer than the
// object cannot be a prefix of it, and with a record that is missing, empty or different nothing
// proves which version its bytes belong to; these start again at byte 0.
TEST_F(ScriptedObjectStore, WorkingFilesThatCannotBeResumed) {
    struct Case {
        std::string name;
        std::string working;
        std::optional<std::string> etag_record;
        bool resume_line;
        std::vector<std::string> ranges;
    };
    const Case cases[] = {
        {"complete", "0123456789", "\"v1\"", true, {}},
        {"longer than the object", "0123456789abc", "\"v1\"", false, {"bytes=0-9"}},
        {"other version", "abcd", "\"v0\"", false, {"bytes=0-9"}},
        {"no version record", "abcd", std::nullopt, false, {"bytes=0-9"}},
        // What a power cut can leave of a record written without a flush.
        {"a record cut short", "abcd", "\"v1", false, {"bytes=0-9"}},
        {"an empty record", "abcd", "", false, {"bytes=0-9"}},
    };
    put("app/x/data.bin", "0123456789");
    std::size_t seen = 0;
    for (const auto& c : cases) {
        console_.clear();
        std::filesystem::remove(dir_.path() / "data.bin");
        testing::write_file(dir_.path() / "data.part", c.working);
        if (c.etag_record) testing::write_file(dir_.path() / "data.part.etag", *c.etag_record);
        ASSERT_TRUE(download_s3_object_resumable("app/x/data.bin", dir_.path(), CancellationToken::none())) << c.name;
        EXPECT_EQ(testing::read_file(dir_.path() / "data.bin"), "0123456789") << c.name;
        EXPECT_EQ(console_.out().find("检测到未完成文件") != std::string::npos, c.resume_line) << c.name;
        const auto ranges = ranges_requested();
        // The log covers all cases so far and its first entries, counted by seen, belong to
        // earlier ones. For the complete file the remainder is empty.
        EXPECT_EQ(std::vector<std::string>(ranges.begin() + static_cast<long>(seen), ranges.end()), c.ranges)
            << c.name;
        seen = ranges.size();
    }
}

// A working file is continued only when it is a file of its own: one that is
// a link, or a file with another name elsewhere, is left to what it leads to
// and fetched anew, also with a record of the same version beside it.
TEST_F(ScriptedObjectStore, AWorkingFileThatLeadsElsewhereIsNotContinued) {
    struct Case {
        std::string name;
        bool hard_link;
    };
    const Case cases[] = {{"symbolic link", false}, {"hard link", true}};
    put("app/x/data.bin", "0123456789");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console_.clear();
        const std::filesystem::path outside = dir_.path() / ("outside-" + c.name);
        testing::write_file(outside, "0123");
        std::filesystem::remove(dir_.path() / "data.bin");
        if (c.hard_link)
            std::filesystem::create_hard_link(outside, dir_.path() / "data.part");
        else
            std::filesystem::create_symlink(outside, dir_.path() / "data.part");
        // With an ordinary file of the same bytes this record would let the download go on at byte
        // 4, as in the resume test above, so the link alone makes the difference here.
        testing::write_file(dir_.path() / "data.part.etag", "\"v1\"");
        auto downloaded = download_s3_object_resumable("app/x/data.bin", dir_.path(), CancellationToken::none());
        ASSERT_TRUE(downloaded) << downloaded.error().chain();
        EXPECT_EQ(testing::read_file(dir_.path() / "data.bin"), "0123456789");
        // A hard link shares its data with the outside file, so writing to or truncating data.part
        // in place would show here. The working file has to be replaced, not reused.
        EXPECT_EQ(testing::read_file(outside), "0123");
        EXPECT_EQ(console_.out().find("检测到未完成文件"), std::string::npos) << console_.out();
    }
}

// A link at the version record's name, to a file or to nothing, is replaced
// by the record: nothing is written where it leads.
TEST_F(ScriptedObjectStore, ALinkAtTheVersionRecordsNameIsReplaced) {
    put("app/x/data.bin", "0123456789");
    const std::filesystem::path record = dir_.path() / "data.part.etag";
    const std::filesystem::path outside = dir_.path() / "outside";
    const std::filesystem::path nowhere = dir_.path() / "nowhere";
    testing::write_file(outside, "kept");
    for (const auto& target : {outside, nowhere}) {
        SCOPED_TRACE(target.filename().string());
        std::filesystem::remove(dir_.path() / "data.bin");
        std::filesystem::create_symlink(target, record);
        auto downloaded = download_s3_object_resumable("app/x/data.bin", dir_.path(), CancellationToken::none());
        ASSERT_TRUE(downloaded) << downloaded.error().chain();
        EXPECT_EQ(testing::read_file(dir_.path() / "data.bin"), "0123456789");
        // symlink_status looks at the name itself. Plain exists would follow the link and report a
        // dangling one, as in the second round, as absent even though it was still there.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(record)));
    }
    EXPECT_EQ(testing::read_file(outside), "kept");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(nowhere)));
}

// A folder at the version record's name is none of the download's making:
// it stays with what it holds, and the download goes on without a record.
TEST_F(ScriptedObjectStore, AFolderAtTheVersionRecordsNameIsLeftAsItIs) {
    put("app/x/data.bin", "0123456789");
    const std::filesystem::path record = dir_.path() / "data.part.etag";
    std::filesystem::create_directory(record);
    // The file inside makes the folder non-empty: a plain remove would fail on it, and a recursive
    // one would lose the note.
    testing::write_file(record / "notes.txt", "mine");
    auto downloaded = download_s3_object_resumable("app/x/data.bin", dir_.path(), CancellationToken::none());
    ASSERT_TRUE(downloaded) << downloaded.error().chain();
    EXPECT_EQ(testing::read_file(dir_.path() / "data.bin"), "0123456789");
    EXPECT_EQ(testing::read_file(record / "notes.txt"), "mine");
}

// The version record is a file the download writes: a FIFO at its name, here
// one whose writer sends the very ETag and then never ends, is no record. The
// download neither waits on it nor continues the working file on its word,
// and starts again from the first byte.
TEST_F(ScriptedObjectStore, AVersionRecordThatIsNoFileIsNeitherWaitedOnNorBelieved) {
    put("app/x/data.bin", "0123456789");
    const std::filesystem::path record = dir_.path() / "data.part.etag";
    testing::write_file(dir_.path() / "data.part", "0123");
    ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
    std::atomic<bool> finished{false};
    // Opening a FIFO for writing with O_NONBLOCK fails while no reader has it open, so the thread
    // polls until one comes or the test is over. If the download never opens the FIFO, the thread
    // leaves with no descriptor and nothing written.
    std::thread writer([&] {
        int fd = -1;
        while (fd < 0 && !finished) {
            fd = ::open(record.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // only once a reader is there
            if (fd < 0) std::this_thread::sleep_for(5ms);
        }
        if (fd < 0) return;
        // Four bytes, quotes included, are exactly the object's ETag; the FIFO then stays open, so
        // a reader waiting for end of file would hang.
        EXPECT_EQ(::write(fd, "\"v1\"", 4), 4);
        while (!finished) std::this_thread::sleep_for(5ms);
        ::close(fd);
    });

    Result<void> downloaded;
    // The second callback is the way out of a hang: the flag makes the writer close its end, which
    // gives a blocked reader its end of file.
    const bool in_time = testing::returns_within(
        [&] { downloaded = download_s3_object_resumable("app/x/data.bin", dir_.path(), CancellationToken::none()); },
        [&] { finished = true; });
    finished = true;
    writer.join();
    EXPECT_TRUE(in_time) << "the download waited on the FIFO";
    ASSERT_TRUE(downloaded) << downloaded.error().chain();
    EXPECT_EQ(testing::read_file(dir_.path() / "data.bin"), "0123456789");
    EXPECT_EQ(console_.out().find("检测到未完成文件"), std::string::npos) << console_.out();
    EXPECT_EQ(ranges_requested(), (std::vector<std::string>{"bytes=0-9"}));
}

// A download that starts afresh and cannot write its version record (a full
// disk; here files may not grow past 2 bytes) leaves no record of the version
// the working file held before: the bytes it did write are of the new
// version, and a later run, with the store back at the old one, must not take
// them for bytes of that.
TEST_F(ScriptedObjectStore, ARecordThatCannotBeWrittenLeavesNoneOfAnotherVersion) {
    put("app/x/data.bin", "ABCDEFGHIJ", "\"v1\"");
    testing::write_file(dir_.path() / "data.part", "");  // begun, killed before its first byte
    testing::write_file(dir_.path() / "data.part.etag", "\"v0\"");
    // The lambda bounds the life of the limit: it is lifted before the checks and before the
    // second download. Under 2 bytes the new record, 4 bytes long with its quotes, cannot be
    // written in full, while the AB of the object can.
    auto first = [&] {
        ScopedFileSizeLimit full_disk(2);
        return download_s3_object_resumable("app/x/data.bin", dir_.path(), CancellationToken::none());
    }();
    ASSERT_FALSE(first);
    ASSERT_EQ(testing::read_file(dir_.path() / "data.part"), "AB");

    // The store is back at v0. Had the old v0 record stayed beside the new bytes, the download
    // would have resumed at byte 2 and produced AB23456789.
    put("app/x/data.bin", "0123456789", "\"v0\"");
    auto second = download_s3_object_resumable("app/x/data.bin", dir_.path(), CancellationToken::none());
    ASSERT_TRUE(second) << second.error().chain();
    EXPECT_EQ(testing::read_file(dir_.path() / "data.bin"), "0123456789");
}

// The version record is written under its own name, with nothing renamed
// over it (no sibling, and so no flush of one): what the folder saw of it,
// as the system reports it, is its creation.
TEST_F(ScriptedObjectStore, TheVersionRecordIsWrittenWithoutARename) {
    put("app/x/data.bin", "0123456789");
    // A non-blocking descriptor makes read return -1 once the queue is empty, which is what ends
    // the loop below; a blocking one would wait for events that never come.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0) GTEST_SKIP() << "no inotify here: " << std::strerror(errno);
    const auto closed = std::unique_ptr<int, void (*)(int*)>(new int(watch), [](int* fd) {
        ::close(*fd);
        delete fd;
    });
    // Set before the download starts, as inotify reports only what happens after the watch exists.
    ASSERT_GE(::inotify_add_watch(watch, dir_.path().c_str(), IN_CREATE | IN_MOVED_TO), 0) << std::strerror(errno);
    auto downloaded = download_s3_object_resumable("app/x/data.bin", dir_.path(), CancellationToken::none());
    ASSERT_TRUE(downloaded) << downloaded.error().chain();

    std::vector<std::string> record_events;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (const char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            const std::string name = event->len > 0 ? event->name : "";
            if (name.find("part.etag") != std::string::npos)
                record_events.push_back(((event->mask & IN_MOVED_TO) != 0 ? "renamed to " : "created ") + name);
            // Events differ in size: the header is followed by len bytes holding the name and its
            // padding, so the step has to add both.
            at += sizeof(inotify_event) + event->len;
        }
    }
    // The search matches any name containing part.etag, so a temporary sibling built on that name
    // would appear as a second entry. The single creation shows that the record was written
    // directly.
    EXPECT_EQ(record_events, std::vector<std::string>{"created data.part.etag"});
}

// An empty ETag names no version: no GET carries a condition, and a working
// file, whatever its record says, is fetched again from the start, since
// nothing tells whether its bytes are of this version.
TEST_F(ScriptedObjectStore, AnEmptyETagIsNoETag) {
    struct Case {
        std::string etag;
        std::optional<std::string> etag_record;
    };
    // Both the strong and the weak form of an empty tag are covered, as is a record that equals
    // the empty tag: equality alone must not allow a resume.
    const Case cases[] = {
        {"", std::nullopt}, {"", ""}, {"\"\"", "\"\""}, {"W/\"\"", std::nullopt}, {"\"\"", "\"v1\""},
    };
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("ETag [" + c.etag + "], record " + c.etag_record.value_or("none"));
        console_.clear();
        put("app/x/data.bin", "0123456789", c.etag);
        std::filesystem::remove(dir_.path() / "data.bin");
        std::filesystem::remove(dir_.path() / "data.part.etag");
        testing::write_file(dir_.path() / "data.part", "0123");
        if (c.etag_record) testing::write_file(dir_.path() / "data.part.etag", *c.etag_record);
        ASSERT_TRUE(download_s3_object_resumable("app/x/data.bin", dir_.path(), CancellationToken::none()));
        EXPECT_EQ(testing::read_file(dir_.path() / "data.bin"), "0123456789");
        EXPECT_EQ(console_.out().find("检测到未完成文件"), std::string::npos) << console_.out();
        const auto all = requests();
        for (auto r = all.begin() + static_cast<long>(seen); r != all.end(); ++r) {
            EXPECT_EQ(r->headers.count("If-Match"), 0u) << r->method << " " << r->header("If-Match");
            if (r->method == "GET") {
                EXPECT_EQ(r->header("Range"), "bytes=0-9");
            }
        }
        seen = all.size();
    }
}

// The end of a range is inclusive, so one byte is 0-0. An empty object has no valid range; it is
// refused for its size, before a working file is created.
TEST_F(ScriptedObjectStore, OneByteObjectAndEmptyObject) {
    put("app/x/one", "!");
    put("app/x/none", "");
    ASSERT_TRUE(download_s3_object_resumable("app/x/one", dir_.path(), CancellationToken::none()));
    EXPECT_EQ(ranges_requested(), (std::vector<std::string>{"bytes=0-0"}));
    auto empty = download_s3_object_resumable("app/x/none", dir_.path(), CancellationToken::none());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().chain(), "S3 对象大小为 0，可能无效");
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "none.part"));
}

TEST_F(ScriptedObjectStore, HeadFailuresAndWhetherTheyAreRetried) {
    struct Case {
        int status;
        std::string failure;
        std::size_t attempts;
    };
    // A 404 or 403 answer to the HEAD is final, while a 503 uses up all ten attempts.
    const Case cases[] = {
        {404, "S3 对象不存在: app/x/f.bin (service error)", 1},
        {403, "S3 HEAD 请求失败: app/x/f.bin (service error)", 1},
        {503, "S3 HEAD 请求失败: app/x/f.bin (service error)", 10},
    };
    for (const auto& c : cases) {
        console_.clear();
        set_fault([status = c.status](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            return true;
        });
        EXPECT_FALSE(download_location_to_file("app/x/f.bin", dir_.path()));
        const auto err = console_.err();
        EXPECT_TRUE(err.starts_with("  下载失败 (尝试 1/10): " + c.failure + "\n")) << err;
        EXPECT_TRUE(err.ends_with("  下载最终失败: " + c.failure + "\n")) << err;
        std::size_t lines = 0;
        // Counts the attempts by their lines; the final failure line is worded differently and
        // does not match. Moving on by one character finds the next occurrence, not the same one
        // again.
        for (auto pos = err.find("  下载失败 ("); pos != std::string::npos; pos = err.find("  下载失败 (", pos + 1))
            ++lines;
        EXPECT_EQ(lines, c.attempts) << c.status;
    }
}

TEST_F(ScriptedObjectStore, ResetMidWindowKeepsTheBytesAndTheNextAttemptResumes) {
    put("large/d/00000", "0123456789");
    std::atomic<int> gets{0};
    set_fault([&gets](const httplib::Request& req, httplib::Response& res) {
        // The method is tested first, so HEAD requests do not use up the counter: just the first
        // GET is broken and the second gets the normal answer.
        if (req.method != "GET" || gets++ > 0) return false;
        const_cast<httplib::Request&>(req).ranges.clear();
        res.status = 206;
        res.set_header("ETag", "\"v1\"");
        // Ten bytes are announced but the provider stops after six, so the client sees a broken
        // transfer instead of a short but complete answer. Those six stay in the working file, and
        // the next range starts at 6.
        res.set_content_provider(10, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset > 0) return false;  // the connection drops after six bytes
            sink.write("012345", 6);
            return true;
        });
        return true;
    });
    ASSERT_TRUE(download_location_to_file("large/d/00000", dir_.path()));
    EXPECT_EQ(testing::read_file(dir_.path() / "00000"), "0123456789");
    EXPECT_EQ(ranges_requested(), (std::vector<std::string>{"bytes=0-9", "bytes=6-9"}));
    EXPECT_TRUE(console_.err().starts_with("  下载失败 (尝试 1/10): 读取 S3 数据流失败: ")) << console_.err();
    EXPECT_NE(console_.out().find("  等待 2 秒后重试...\n  从 S3 下载: large/d/00000\n"
                                  "  检测到未完成文件，从 6 / 10 字节继续\n"),
              std::string::npos)
        << console_.out();
    EXPECT_EQ(sleeper_->pauses(), (Pauses{2s}));
}

// A store may send less than the range asked for. Each new request begins after the bytes that
// really arrived and still asks up to the end of the object, so 4 bytes per answer give 0-9, 4-9
// and 8-9.
TEST_F(ScriptedObjectStore, ShortAndEmptyRangeAnswers) {
    put("app/x/short.bin", "0123456789");
    set_fault([](const httplib::Request& req, httplib::Response& res) {
        if (req.method != "GET") return false;
        // Four bytes at most per answer.
        const auto first = req.ranges.at(0).first;
        const_cast<httplib::Request&>(req).ranges.clear();
        res.status = 206;
        res.set_header("ETag", "\"v1\"");
        res.set_content(std::string("0123456789").substr(static_cast<std::size_t>(first), 4),
                        "application/octet-stream");
        return true;
    });
    ASSERT_TRUE(download_s3_object_resumable("app/x/short.bin", dir_.path(), CancellationToken::none()));
    EXPECT_EQ(testing::read_file(dir_.path() / "short.bin"), "0123456789");
    EXPECT_EQ(ranges_requested(), (std::vector<std::string>{"bytes=0-9", "bytes=4-9", "bytes=8-9"}));

    // An answer with no bytes makes no progress, so repeating the range could go on for ever; the
    // download reports it as a failure that is not retried.
    put("app/x/empty-answer.bin", "0123456789");
    set_fault([](const httplib::Request& req, httplib::Response& res) {
        if (req.method != "GET") return false;
        const_cast<httplib::Request&>(req).ranges.clear();
        res.status = 206;
        res.set_header("ETag", "\"v1\"");
        res.set_content("", "application/octet-stream");
        return true;
    });
    console_.clear();
    EXPECT_FALSE(download_location_to_file("app/x/empty-answer.bin", dir_.path()));
    EXPECT_EQ(console_.err(), "  下载失败 (尝试 1/10): S3 Range 响应为空: 0-9\n  下载最终失败: S3 Range 响应为空: 0-9\n");
}

// A store that ignores the range of a resumed request sends the object from
// its first byte: the download starts again there instead of appending those
// bytes after the ones it had, or failing on the object's size.
TEST_F(ScriptedObjectStore, AResumedRangeAnsweredWithTheWholeObjectStartsAgainFromTheFirstByte) {
    const std::string content = "0123456789";
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "without a length" : "with its length");
        put("app/x/data.bin", content);
        testing::write_file(dir_.path() / "data.part", "0123");
        testing::write_file(dir_.path() / "data.part.etag", "\"v1\"");
        set_fault([&](const httplib::Request& req, httplib::Response& res) {
            // Only a range that starts past byte 0 is answered with the whole object. The fresh
            // request from byte 0 falls through to the ordinary handler, so the download can
            // finish.
            if (req.method != "GET" || req.ranges.empty() || req.ranges.at(0).first == 0) return false;
            const_cast<httplib::Request&>(req).ranges.clear();
            res.status = 200;
            res.set_header("ETag", "\"v1\"");
            if (!chunked) {
                res.set_content(content, "application/octet-stream");
                return true;
            }
            res.set_chunked_content_provider("application/octet-stream",
                                             [bytes = content](size_t offset, httplib::DataSink& sink) {
                                                 // Sends two bytes at a time, which stays inside the
                                                 // buffer because the content has an even length:
                                                 // offsets 0 to 8, then done at 10.
                                                 if (offset < bytes.size()) sink.write(bytes.data() + offset, 2);
                                                 else sink.done();
                                                 return true;
                                             });
            return true;
        });
        const auto before = ranges_requested().size();
        ASSERT_TRUE(download_s3_object_resumable("app/x/data.bin", dir_.path(), CancellationToken::none()))
            << console_.out();
        EXPECT_EQ(testing::read_file(dir_.path() / "data.bin"), content);
        // The restart happens inside the one call, without the outer retry schedule: 4-9 is asked
        // for first and 0-9 follows.
        const auto ranges = ranges_requested();
        EXPECT_EQ(std::vector<std::string>(ranges.begin() + static_cast<std::ptrdiff_t>(before), ranges.end()),
                  (std::vector<std::string>{"bytes=4-9", "bytes=0-9"}));
        EXPECT_FALSE(std::filesystem::exists(dir_.path() / "data.part"));
    }
}

TEST_F(ScriptedObjectStore, AnObjectChangedDuringTheDownloadIsFetchedAgainFromZero) {
    put("core/tovik/tool.exe", "old-version");
    // The swap happens as the first GET arrives, when the download already counts on v1 and 11
    // bytes. The hook returns false, so the handler then finds If-Match v1 against v2 and answers
    // 412. The next attempt fetches 0-11, the 12 bytes of the new version.
    set_fault([this](const httplib::Request& req, httplib::Response&) {
        // The object is replaced right after the first HEAD has been answered.
        if (req.method == "GET" && objects_["core/tovik/tool.exe"].etag == "\"v1\"" &&
            req.get_header_value("If-Match") == "\"v1\"")
            objects_["core/tovik/tool.exe"] = Object{"new-version!", "\"v2\""};
        return false;
    });
    ASSERT_TRUE(download_location_to_file("core/tovik/tool.exe", dir_.path()));
    EXPECT_EQ(testing::read_file(dir_.path() / "tool.exe"), "new-version!");
    EXPECT_TRUE(console_.err().starts_with("  下载失败 (尝试 1/10): S3 对象在下载过程中已变更: core/tovik/tool.exe"))
        << console_.err();
    EXPECT_EQ(ranges_requested(), (std::vector<std::string>{"bytes=0-10", "bytes=0-11"}));
}

// Text from the store keeps its byte order mark, unlike the HTTP reads, which remove it. It must
// be valid UTF-8, where the byte FF never occurs. A missing object gets three attempts like other
// failed text reads.
TEST_F(ScriptedObjectStore, TextReadOfAStoreKey) {
    put("app/ostrax/tovik.json", "\xEF\xBB\xBF{}");
    put("app/bad/tovik.json", "ab\xFF");
    EXPECT_EQ(read_location_text("app/ostrax/tovik.json").value(), "\xEF\xBB\xBF{}");

    auto bad = read_location_text("app/bad/tovik.json");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().chain(), "读取 app/bad/tovik.json 失败: app/bad/tovik.json 不是有效的 UTF-8 文本");

    console_.clear();
    auto missing = read_location_text("app/none/tovik.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().chain(), "读取 app/none/tovik.json 失败: S3 对象读取失败: app/none/tovik.json");
    EXPECT_EQ(console_.out(), "  读取失败 (尝试 1/3): S3 对象读取失败: app/none/tovik.json，稍后重试...\n"
                              "  读取失败 (尝试 2/3): S3 对象读取失败: app/none/tovik.json，稍后重试...\n");
}

TEST(StoreDownloadCancelTest, CancellingAStalledSizeRequestStopsIt) {
    testing::SilentServer silent;
    testing::ScopedEnv endpoint("TOVIK_S3_ENDPOINT", silent.endpoint());
    testing::ScopedEnv access("TOVIK_S3_ACCESS_KEY", testing::scripted_access_key);
    testing::ScopedEnv secret("TOVIK_S3_SECRET_KEY", testing::scripted_secret_key);
    testing::ScopedEnv config("TOVIK_CONFIG", "/nonexistent/tovik-test/config.toml");
    ScopedConsoleCapture console;
    ScratchDir dir;
    CancellationToken token;
    std::thread canceller([&] {
        std::this_thread::sleep_for(200ms);
        token.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    // The silent server gives no answer, so the call still sits in its first request, the one for
    // the object's size, when the token is cancelled after 200 ms. The error must carry the
    // cancelled tag rather than look like a timeout.
    auto r = download_s3_object_resumable("app/x/f.bin", dir.path(), token);
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().has_tag(tags::cancelled)) << r.error().chain();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// Chunk sets whose download must not touch the file installed before.
class ScriptedChunkStore : public ScriptedObjectStore {
protected:
    // Each test starts with a file already installed at the target; its content is the mark by
    // which expect_untouched sees whether a failed download reached it.
    void SetUp() override {
        ScriptedObjectStore::SetUp();
        std::filesystem::create_directories(dir_.path() / "bin");
        testing::write_file(installed(), "installed before");
    }
    std::filesystem::path installed() const { return dir_.path() / "bin" / "app.exe"; }
    // Only the installed file is left in its folder: no staging file, no download.
    void expect_untouched() const {
        EXPECT_EQ(testing::read_file(installed()), "installed before");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(installed().parent_path()), {}), 1);
    }
    std::vector<std::string> keys_requested() const {
        std::vector<std::string> out;
        for (const auto& r : requests()) out.push_back(r.method + " " + r.path);
        return out;
    }
    // SHA-256 of the 8 bytes that the chunks abcd and efgh give when joined; it also forms the
    // keys of the chunk set.
    const std::string digest_ = sha256_hex("abcdefgh");
};

TEST_F(ScriptedChunkStore, FailuresOfTheChunkPhaseLeaveTheInstalledFile) {
    struct Case {
        std::string name;
        std::string info;
        std::vector<std::string> chunks;
        std::string failure;
    };
    // The sets go wrong at three stages: while fetching; on joining, when the info promises 9
    // bytes and the chunks hold 8; and on hashing, when the size is right but the last byte is
    // not.
    const Case cases[] = {
        {"a chunk is missing", "{\"chunks\": 3, \"size\": 8}", {"abc", "", "gh"},
         "分片下载失败: 下载分片失败: " + large_chunk_key(digest_, 1)},
        {"joined size differs", "{\"chunks\": 2, \"size\": 9}", {"abcd", "efgh"},
         "分片下载失败: 合并后大小不匹配: 期望 9 字节，实际 8 字节"},
        {"digest differs", "{\"chunks\": 2, \"size\": 8}", {"abcd", "efgX"},
         "分片下载失败: SHA-256 不匹配: " + download_staging_path(installed()).string() + "（期望 " + digest_ + "，实际 " +
             sha256_hex("abcdefgX") + "）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        objects_.clear();
        put(large_info_key(digest_), c.info);
        for (std::size_t i = 0; i < c.chunks.size(); ++i)
            if (!c.chunks[i].empty()) put(large_chunk_key(digest_, i), c.chunks[i]);
        auto r = download_store_file("app/ostrax/app.exe", dir_.path(), "bin/app.exe", digest_);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().chain(), c.failure);
        EXPECT_EQ(r.error().links().size(), 1u);
        expect_untouched();
        // The chunks are collected in a work folder under the system's temporary folder, named
        // from the digest; a failure must not leave it behind.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::temp_directory_path() / chunk_work_folder_name(digest_)));
    }
    // The missing chunk ended the call: chunk 2 was never asked for.
    for (const auto& k : keys_requested()) EXPECT_EQ(k.find(large_chunk_key(digest_, 2)), std::string::npos);
}

TEST_F(ScriptedChunkStore, AFailedJoinEndsTheChunkDownloads) {
    constexpr std::uint64_t kChunks = 40;
    put(large_info_key(digest_), "{\"chunks\": 40, \"size\": 160}");
    for (std::uint64_t i = 0; i < kChunks; ++i) put(large_chunk_key(digest_, i), "abcd");
    // Files may not grow past 6 bytes: every chunk file fits, the joined file does not.
    auto r = [&] {
        // Chunks of 4 bytes fit under 6, but the joined file would reach 8 with the second one, so
        // the join fails early while most downloads are still to come.
        ScopedFileSizeLimit small_files(6);
        return download_store_file("app/ostrax/app.exe", dir_.path(), "bin/app.exe", digest_);
    }();

    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().chain().starts_with("分片下载失败: 写入输出文件失败: ")) << r.error().chain();
    expect_untouched();
    std::size_t chunk_gets = 0;
    for (const auto& k : keys_requested())
        if (k.starts_with("GET ") && k.find("/info") == std::string::npos) ++chunk_gets;
    // The bound leaves room for chunks already under way when the join failed; without the stop
    // all 40 would be fetched.
    EXPECT_LT(chunk_gets, 10u);  // not all forty
}

// A chunk is never larger than a chunk, nor than what the info's size leaves
// for it: one that is stops as soon as its size shows, by its HEAD, by the
// length of its answer or by the bytes that arrive, and is not retried.
TEST_F(ScriptedChunkStore, AChunkLargerThanItsShareIsStoppedAsSoonAsThatShows) {
    const std::string chunk1 = large_chunk_key(digest_, 1);
    // Shared with the server thread, which may still be sending when the test ends.
    const auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
    struct Case {
        std::string name;
        std::string body_answer;  // "", "sized" or "unsized": how a GET of chunk 1 is answered
        bool gets_chunk;
    };
    // The info gives 8 bytes and chunk 0 takes 4, so 4 are left for chunk 1: the limit in the
    // expected message.
    const Case cases[] = {
        {"its HEAD says so", "", false},
        {"the GET's length says so", "sized", true},
        {"the GET's bytes say so", "unsized", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        objects_.clear();
        *sent = 0;
        put(large_info_key(digest_), "{\"chunks\": 2, \"size\": 8}");
        put(large_chunk_key(digest_, 0), "abcd");
        // For the HEAD case the stored object is really too large, 64 KiB. In the other two the
        // HEAD sees four proper bytes and the hook makes the GET alone exceed them.
        put(chunk1, c.body_answer.empty() ? std::string(64 * 1024, 'x') : "efgh");
        set_fault([&, answer = c.body_answer](const httplib::Request& req, httplib::Response& res) {
            if (answer.empty() || req.method != "GET" || !req.path.ends_with(chunk1)) return false;
            const_cast<httplib::Request&>(req).ranges.clear();
            auto send = [sent](size_t offset, httplib::DataSink& sink) {
                static const std::string piece(64 * 1024, 'x');
                // Offers up to 16 MiB in pieces of 64 KiB. A failed write means that the
                // connection no longer takes data, which ends the sending.
                if (offset >= (16u << 20) || !sink.write(piece.data(), piece.size())) return false;
                *sent += piece.size();
                return true;
            };
            if (answer == "sized")
                res.set_content_provider(16u << 20, "application/octet-stream",
                                         [send](size_t offset, size_t, httplib::DataSink& sink) { return send(offset, sink); });
            else
                res.set_chunked_content_provider("application/octet-stream", send);
            return true;
        });
        console_.clear();
        auto r = download_store_file("app/ostrax/app.exe", dir_.path(), "bin/app.exe", digest_);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().chain(), "分片下载失败: 下载分片失败: " + chunk1);
        EXPECT_EQ(console_.err(), "  下载失败 (尝试 1/10): S3 对象超出允许的大小: " + chunk1 + "（最多 4 字节）\n"
                                  "  下载最终失败: S3 对象超出允许的大小: " + chunk1 + "（最多 4 字节）\n");
        bool got = false;
        for (const auto& k : keys_requested()) got = got || k == "GET /b/" + chunk1;
        EXPECT_EQ(got, c.gets_chunk);
        // The counter holds what the server handed to its socket, buffered bytes included, so the
        // check asks for less than half of the 16 MiB instead of the exact 4 bytes.
        EXPECT_LT(sent->load(), 8u << 20);
        expect_untouched();
    }
    set_fault(nullptr);

    // The first chunk too: no more than a chunk's 4 MiB, whatever the info says is left.
    objects_.clear();
    // 4 MiB and one byte: the info agrees with this size, so only the fixed limit of a chunk can
    // stop it.
    const std::string big(chunk_size_bytes + 1, 'y');
    const std::string big_digest = sha256_hex(big);
    put(large_info_key(big_digest), "{\"chunks\": 1, \"size\": " + std::to_string(big.size()) + "}");
    put(large_chunk_key(big_digest, 0), big);
    auto r = download_store_file("app/ostrax/app.exe", dir_.path(), "bin/app.exe", big_digest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "分片下载失败: 下载分片失败: " + large_chunk_key(big_digest, 0));
}

// An object stored whole is held to the size its HEAD gave: a GET that sends
// more is stopped as soon as that shows, before it fills the disk.
TEST_F(ScriptedChunkStore, AnObjectThatSendsMoreThanItsSizeIsStoppedAsSoonAsThatShows) {
    // Shared with the server thread, which may still be sending when the test ends.
    const auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
    put("app/ostrax/app.exe", "efgh");
    set_fault([&](const httplib::Request& req, httplib::Response& res) {
        // The HEAD goes to the ordinary handler and reports 4 bytes; the GET then sends far more
        // without a Content-Length, so only counting the arriving bytes can reveal it.
        if (req.method != "GET" || !req.path.ends_with("app/ostrax/app.exe")) return false;
        const_cast<httplib::Request&>(req).ranges.clear();
        res.set_chunked_content_provider("application/octet-stream", [sent](size_t offset, httplib::DataSink& sink) {
            static const std::string piece(64 * 1024, 'x');
            if (offset >= (16u << 20) || !sink.write(piece.data(), piece.size())) return false;
            *sent += piece.size();
            return true;
        });
        return true;
    });
    // With no digest there is no chunk set to look up, and the object is fetched whole. The
    // returned error is general; the reason stands on the console.
    auto r = download_store_file("app/ostrax/app.exe", dir_.path(), "bin/app.exe", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "下载 app/ostrax/app.exe 失败");
    EXPECT_EQ(console_.err(), "  下载失败 (尝试 1/10): S3 对象超出允许的大小: app/ostrax/app.exe（最多 4 字节）\n"
                              "  下载最终失败: S3 对象超出允许的大小: app/ostrax/app.exe（最多 4 字节）\n");
    EXPECT_LT(sent->load(), 8u << 20);
    expect_untouched();
}

// A broken info, or a server error on reading it, ends the call and does not lead to the single
// object: falling back is left to an info that is absent or denied.
TEST_F(ScriptedChunkStore, InfoObjectProblems) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string failure;
    };
    const std::string info_key = large_info_key(digest_);
    const Case cases[] = {
        {"chunks 0 with a size", [&] { put(info_key, "{\"chunks\": 0, \"size\": 5}"); },
         "分片信息不完整（chunks 为 0，size 为 5）: " + info_key},
        {"not json", [&] { put(info_key, "chunks=1"); }, "解析分片信息失败: " + info_key + ": "},
        {"not utf-8", [&] { put(info_key, "\xFF"); }, info_key + " 不是有效的 UTF-8 文本: "},
        {"server error", [&] {
             set_fault([](const httplib::Request&, httplib::Response& res) {
                 res.status = 500;
                 res.set_content(testing::error_xml("InternalError", "x", "REQ404X"), "application/xml");
                 return true;
             });
         },
         "S3 对象读取失败: " + info_key + ": service error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        objects_.clear();
        set_fault(nullptr);
        c.arrange();
        auto r = download_store_file("app/ostrax/app.exe", dir_.path(), "bin/app.exe", digest_);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().chain().starts_with(c.failure)) << r.error().chain();
        expect_untouched();
    }
    EXPECT_TRUE(sleeper_->pauses().empty());  // the info is read once, without retries
}

TEST_F(ScriptedChunkStore, DeniedInfoFallsBackToTheSingleObject) {
    put("app/ostrax/app.exe", "abcdefgh");
    // Every path with /large/ is denied, as for credentials without rights to the chunk sets. The
    // 403 is treated like an absent info, and the single object, whose bytes match the digest, is
    // installed.
    set_fault([](const httplib::Request& req, httplib::Response& res) {
        if (req.path.find("/large/") == std::string::npos) return false;
        res.status = 403;
        res.set_content(testing::error_xml("AccessDenied", "Access Denied", "R"), "application/xml");
        return true;
    });
    auto r = download_store_file("app/ostrax/app.exe", dir_.path(), "bin/app.exe", digest_);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(testing::read_file(installed()), "abcdefgh");
}

TEST_F(ScriptedChunkStore, TheStagedFileCarriesTheDigestOfEveryByteItHolds) {
    // As a chunk set: the digest of the joined bytes.
    put(large_info_key(digest_), large_info_json_text({2, 8}));
    put(large_chunk_key(digest_, 0), "abcd");
    put(large_chunk_key(digest_, 1), "efgh");
    // Staging hands back a finished file that is not yet installed, with the size and digest of
    // its bytes. For a chunk set these must cover the joined file, not just the last chunk.
    auto joined = stage_store_file("app/ostrax/app.exe", dir_.path(), "bin/app.exe", digest_);
    ASSERT_TRUE(joined) << joined.error().chain();
    ASSERT_NE(joined->written(), nullptr);
    EXPECT_EQ(*joined->written(), (ContentDigest{8, digest_}));
}

TEST_F(ScriptedChunkStore, AResumedSingleObjectIsCheckedOverTheBytesAlreadyOnDisk) {
    put("app/ostrax/app.exe", "abcdefgh");
    const auto working = working_file_path(download_staging_path(installed()));
    struct Case {
        std::string name;
        std::string on_disk;  // what an earlier run left of the same version
        std::string failure;  // empty: verified
    } cases[] = {
        {"the object's own first bytes", "abcd", ""},
        {"other first bytes", "XXXX",
         "校验失败，已删除文件: " + download_staging_path(installed()).string() + ": SHA-256 不匹配: " +
             download_staging_path(installed()).string() + "（期望 " + digest_ + "，实际 " + sha256_hex("XXXXefgh") +
             "）"},
    };
    // Both cases resume at byte 4, and the digest must cover the old four bytes as well as the new
    // ones. XXXX followed by efgh has the right size, so only a digest over the whole file reveals
    // it.
    for (const auto& c : cases) {
        testing::write_file(working, c.on_disk);
        testing::write_file(working.string() + ".etag", "\"v1\"");
        const auto before = ranges_requested().size();
        // No info object: the file is fetched whole and checked against the digest.
        auto staged = stage_store_file("app/ostrax/app.exe", dir_.path(), "bin/app.exe", digest_);
        const auto ranges = ranges_requested();
        // The info read (no range), then only the rest of the object.
        EXPECT_EQ(std::vector<std::string>(ranges.begin() + static_cast<long>(before), ranges.end()),
                  (std::vector<std::string>{"", "bytes=4-7"}))
            << c.name;
        if (c.failure.empty()) {
            ASSERT_TRUE(staged) << c.name << ": " << staged.error().chain();
            ASSERT_NE(staged->written(), nullptr);
            EXPECT_EQ(*staged->written(), (ContentDigest{8, digest_})) << c.name;
            EXPECT_EQ(testing::read_file(staged->path()), "abcdefgh");
        } else {
            ASSERT_FALSE(staged) << c.name;
            EXPECT_EQ(staged.error().chain(), c.failure);
            EXPECT_FALSE(std::filesystem::exists(download_staging_path(installed()))) << c.name;
        }
        EXPECT_EQ(testing::read_file(installed()), "installed before") << c.name;
    }
}

TEST_F(ScriptedChunkStore, RefusedBeforeAnyRequest) {
    struct Case {
        std::string target;
        std::optional<std::string> digest;
        std::string failure;
    };
    // A digest becomes part of store keys, so its form is checked first: one value has a path in
    // it, the other the right length of 64 but a letter outside the hexadecimal digits. Targets
    // must stay below the folder and name a file, which ./ does not.
    const Case cases[] = {
        {"bin/app.exe", "../../etc", "SHA-256 摘要无效（应为 64 位十六进制）: ../../etc"},
        {"bin/app.exe", std::string(63, 'a') + "g", "SHA-256 摘要无效（应为 64 位十六进制）: " + std::string(63, 'a') + "g"},
        {"../app.exe", digest_, "不支持的导出目标路径（禁止绝对路径、盘符与 ..）: ../app.exe"},
        {"C:\\app.exe", std::nullopt, "不支持的导出目标路径（禁止绝对路径、盘符与 ..）: C:\\app.exe"},
        {"./", digest_, "导出目标文件名为空"},
    };
    for (const auto& c : cases) {
        auto r = download_store_file("app/ostrax/app.exe", dir_.path(), c.target, c.digest);
        ASSERT_FALSE(r) << c.target;
        EXPECT_EQ(r.error().chain(), c.failure);
    }
    // All five are refused on their arguments alone, before the store is asked anything.
    EXPECT_TRUE(requests().empty());
    expect_untouched();
}

// A digest is hexadecimal in any letter case: the chunk set is the one under
// its lower-case form, and the joined bytes are compared without case.
TEST_F(ScriptedChunkStore, AnUpperCaseDigestAddressesTheLowerCaseChunkSet) {
    std::string upper = digest_;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    put(large_info_key(digest_), "{\"chunks\": 2, \"size\": 8}");
    put(large_chunk_key(digest_, 0), "abcd");
    put(large_chunk_key(digest_, 1), "efgh");
    auto r = download_store_file("app/ostrax/app.exe", dir_.path(), "bin/app.exe", upper);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(testing::read_file(installed()), "abcdefgh");
    const auto keys = keys_requested();
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front(), "GET /b/" + large_info_key(digest_));
    // No request may use the upper-case spelling, which would name a different key, as store keys
    // are case-sensitive.
    for (const auto& key : keys) EXPECT_EQ(key.find(upper), std::string::npos) << key;
}

// Unlike a denied info, missing credentials end the call instead of leading to the single object,
// which needs the same credentials. No request is sent.
TEST_F(ScriptedChunkStore, NoCredentialsNoFallback) {
    testing::ScopedEnv access("TOVIK_S3_ACCESS_KEY", std::nullopt);
    const auto hint = require_s3_credentials().error().chain();
    auto r = download_store_file("app/ostrax/app.exe", dir_.path(), "bin/app.exe", digest_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "读取 " + large_info_key(digest_) + " 失败: S3 对象读取失败（" + hint + "）");
    EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace tovik
