// An export's source is read only as the file its path check found: what is
// put at its path afterwards is refused when it is opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <unistd.h>

#include "files/posix_file.hpp"
#include "manifest/export_paths.hpp"
#include "support/fixture_files.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using test_support::write_file;

// Reads in pieces of up to 256 bytes and appends just the `n` bytes each call returned, since
// `out` may hold any byte. The loop ends at 0 (end of file) and also at a negative result, so a
// read error shows up as shorter text. The descriptor is not closed here; it stays with the
// caller.
std::string read_all(int fd) {
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

TEST(ExportSourceOpening, OnlyTheRegularFileTheCheckFoundIsOpened) {
    struct Case {
        const char* what;
        const char* key;
        std::function<void(const fs::path& pkg)> after_check;  // what happens between the check and the open
        // A leading ": " marks a row that must fail; the loop tells the two kinds of row apart by
        // this prefix alone.
        std::string opened;                                    // the content read, or the error after the path
    };
    const Case cases[] = {
        {"unchanged", "a.bin", [](const fs::path&) {}, "a content"},
        {"a link inside the package", "link.bin", [](const fs::path&) {}, "a content"},
        {"a folder linked inside the package", "linked/b.bin", [](const fs::path&) {}, "b content"},
        {"replaced by another file", "a.bin",
         [](const fs::path& pkg) {
             // The content is written under another name and renamed over `a.bin`, because writing
             // `a.bin` in place would keep the same file and only change its bytes.
             write_file(pkg, "new.bin", "other content");
             fs::rename(pkg / "new.bin", pkg / "a.bin");
         },
         ": 文件在检查后被替换"},
        {"replaced by a link leading out", "a.bin",
         [](const fs::path& pkg) {
             // A link's relative target is resolved from the folder holding the link, so this one
             // leads to `outside.bin` beside `pkg`. The link is no loop: the error arises because
             // a link at the last step of the path is not followed.
             fs::remove(pkg / "a.bin");
             fs::create_symlink("../outside.bin", pkg / "a.bin");
         },
         ": Too many levels of symbolic links (os error 40)"},
        {"its folder replaced by a link leading out", "sub/c.bin",
         [](const fs::path& pkg) {
             // Here the last step of the path is still a regular file and only a folder above it
             // became a link, so the failure is the one for a replaced file, not the link error.
             fs::rename(pkg / "sub", pkg / "old-sub");
             fs::create_symlink("../elsewhere", pkg / "sub");
         },
         ": 文件在检查后被替换"},
        {"missing when checked", "gone.bin", [](const fs::path&) {}, ": No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        // A fresh tree for each row, because `after_check` renames and removes files in it.
        testing::ScratchDir root;
        const fs::path pkg = root / "pkg";
        write_file(pkg, "a.bin", "a content");
        write_file(pkg, "real/b.bin", "b content");
        write_file(pkg, "sub/c.bin", "c content");
        write_file(root.path(), "outside.bin", "outside content");
        write_file(root.path(), "elsewhere/c.bin", "outside content");
        fs::create_symlink("a.bin", pkg / "link.bin");
        fs::create_symlink("real", pkg / "linked");

        auto source = resolve_export_source(pkg, c.key);
        // The check succeeds even for `gone.bin`; a missing file is reported only when it is
        // opened.
        ASSERT_TRUE(source) << c.what << ": " << source.error().chain();
        // The path stays as the key spells it: `link.bin` is not turned into `a.bin`, so messages
        // name what the package declared.
        EXPECT_EQ(source->path, pkg / c.key) << c.what;
        c.after_check(pkg);
        auto opened = open_export_source(*source);
        if (c.opened.starts_with(": ")) {
            ASSERT_FALSE(opened) << c.what;
            EXPECT_EQ(opened.error().chain(), "打开文件失败: " + (pkg / c.key).string() + c.opened) << c.what;
        } else {
            ASSERT_TRUE(opened) << c.what << ": " << opened.error().chain();
            EXPECT_EQ(read_all(opened->get()), c.opened) << c.what;
        }
    }
}

// A folder passes the check and is refused at the open, yet with the message of a failed read
// (读取文件失败) instead of the 打开文件失败 that the cases above expect.
TEST(ExportSourceOpening, AFolderFailsAsItsReadDoes) {
    testing::ScratchDir root;
    fs::create_directories(root / "pkg" / "folder");
    auto source = resolve_export_source(root / "pkg", "folder");
    ASSERT_TRUE(source) << source.error().chain();
    auto opened = open_export_source(*source);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().chain(), "读取文件失败: " + (root / "pkg" / "folder").string() + ": Is a directory (os error 21)");
}

}  // namespace
}  // namespace tovik
