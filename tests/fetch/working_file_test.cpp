// A working file is continued only while it is a regular file with no other
// name: whatever has taken its name since the resume looked at it (a hard
// link to a file elsewhere, a FIFO) is neither written to nor waited on.
#include "fetch/working_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/returns_within.hpp"
#include "support/scratch_dir.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

TEST(WorkingFileAppend, ContinuesOnlyARegularFileOfItsOwn) {
    struct Case {
        std::string what;
        std::function<void(const fs::path& working, const fs::path& outside)> plant;
        bool continued;
    };
    const Case cases[] = {
        {"a file of its own", [](const fs::path& working, const fs::path&) { write_file(working, "0123"); }, true},
        {"a hard link to a file elsewhere",
         [](const fs::path& working, const fs::path& outside) { fs::create_hard_link(outside, working); }, false},
        {"a FIFO", [](const fs::path& working, const fs::path&) { ASSERT_EQ(::mkfifo(working.c_str(), 0600), 0); },
         false},
    };
    for (const Case& c : cases)
        for (const DigestWhileWriting digest : {DigestWhileWriting::no, DigestWhileWriting::yes}) {
            SCOPED_TRACE(c.what + (digest == DigestWhileWriting::yes ? ", with a digest" : ""));
            ScratchDir dir;
            const fs::path outside = dir / "outside";
            const fs::path working = dir / "data.part";
            write_file(outside, "kept");
            c.plant(working, outside);

            Result<WorkingFile> opened = fail("not opened");
            int reader = -1;
            const bool in_time = testing::returns_within(
                [&] { opened = WorkingFile::open_for_append(working, digest); },
                // A reader lets a writer that waits for one go.
                [&] { reader = ::open(working.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
            EXPECT_TRUE(in_time) << "the open waited on the FIFO";
            if (opened) {
                EXPECT_TRUE(opened->write("4567"));
                EXPECT_TRUE(opened->finish());
            }
            if (reader >= 0) ::close(reader);
            EXPECT_EQ(read_file(outside), "kept");
            if (c.continued) {
                ASSERT_TRUE(opened) << opened.error().chain();
                EXPECT_EQ(read_file(working), "01234567");
                if (digest == DigestWhileWriting::yes) {
                    EXPECT_EQ(opened->digest()->size, 8u);
                }
            } else {
                EXPECT_FALSE(opened);
                if (!opened) {
                    EXPECT_EQ(opened.error().chain(), "文件在检查后被替换");
                }
            }
        }
}

}  // namespace
}  // namespace tovik
