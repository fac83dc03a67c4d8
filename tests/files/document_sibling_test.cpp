// The temporary sibling of a document being written, caught in the middle of
// the write: it carries the writer's run tag, its writer holds it for as long
// as it lives, and once the writer is gone it is a leftover the tool knows as
// its own and may remove.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "files/held_working_entry.hpp"
#include "files/text_file.hpp"
#include "files/working_names.hpp"
#include "support/scratch_dir.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;

// A forked writer, stopped (SIGSTOP) where its file size limit first
// refuses a byte: inside the content write of the document's sibling. Ended
// with SIGKILL.
class StoppedWriter {
public:
    explicit StoppedWriter(void (*write)()) {
        pid_ = ::fork();
        if (pid_ == 0) {
            struct sigaction stop{};
            stop.sa_handler = [](int) { ::kill(::getpid(), SIGSTOP); };
            ::sigaction(SIGXFSZ, &stop, nullptr);
            const struct rlimit one_byte{1, 1};
            ::setrlimit(RLIMIT_FSIZE, &one_byte);
            write();
            ::_exit(0);
        }
        int status = 0;
        stopped_ = pid_ > 0 && ::waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
        if (pid_ > 0 && !stopped_) pid_ = -1;  // it ended (and was reaped) without stopping
    }
    ~StoppedWriter() { end(); }
    StoppedWriter(const StoppedWriter&) = delete;
    StoppedWriter& operator=(const StoppedWriter&) = delete;

    bool stopped() const { return stopped_; }
    pid_t pid() const { return pid_; }
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool stopped_ = false;
};

fs::path folder;

std::vector<fs::path> entries_besides(const fs::path& dir, const std::string& document) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename() != document) found.push_back(entry.path());
    return found;
}

bool lock_is_free(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

TEST(DocumentSibling, AWritersSiblingCarriesItsRunTagAndIsHeldUntilTheWriterEnds) {
    for (const bool follows_links : {false, true}) {
        SCOPED_TRACE(follows_links ? "write_file_replacing" : "write_file_replacing_unfollowed");
        testing::ScratchDir dir;
        folder = dir.path();
        testing::write_file(dir / "tovik.json", "{}\n");
        StoppedWriter writer(follows_links ? +[] { (void)write_file_replacing(folder / "tovik.json", std::string(4096, 'x')); }
                                           : +[] {
                                                 (void)write_file_replacing_unfollowed(folder / "tovik.json",
                                                                                       std::string(4096, 'x'));
                                             });
        ASSERT_TRUE(writer.stopped());

        const auto left = entries_besides(dir.path(), "tovik.json");
        ASSERT_EQ(left.size(), 1u);
        const fs::path sibling = left.front();
        const std::string name = sibling.filename().string();
        EXPECT_TRUE(std::regex_match(
            name, std::regex("\\.tovik\\.json\\.tovik-tmp-" + std::to_string(writer.pid()) + "-[0-9a-f]{8}-[0-9]+")))
            << name;
        EXPECT_TRUE(working_names::is_document_sibling(name)) << name;

        // While the writer lives, its lock keeps the sibling, even from a
        // caller that may take unsettled entries.
        EXPECT_FALSE(lock_is_free(sibling));
        EXPECT_FALSE(remove_if_abandoned(sibling, WorkingEntryKind::file, AbandonedEntries::any));
        EXPECT_TRUE(fs::exists(sibling));

        // Killed, it left a sibling that no run holds; the document is as it was.
        writer.end();
        EXPECT_TRUE(lock_is_free(sibling));
        EXPECT_TRUE(remove_if_abandoned(sibling, WorkingEntryKind::file, AbandonedEntries::any));
        EXPECT_EQ(entries_besides(dir.path(), "tovik.json"), std::vector<fs::path>{});
        EXPECT_EQ(testing::read_file(dir / "tovik.json"), "{}\n");
    }
}

}  // namespace
}  // namespace tovik
