// The install log keeps at most the first 64 KiB of a fetched document, cut
// between characters, and says how long the document was; it is a file of
// the install folder alone.
#include "install/install_log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/scratch_dir.hpp"

namespace tovik {
namespace {

TEST(InstallLogDocument, KeepsAtMostTheFirst64KiBAndSaysHowLongTheDocumentWas) {
    const std::size_t limit = install_log_document_bytes;
    const std::string fits(limit, 'a');
    EXPECT_EQ(install_log_document(""), "");
    EXPECT_EQ(install_log_document(fits), fits);
    EXPECT_EQ(install_log_document(fits + "b"), fits + "\n（共 65537 字节，日志只记录前 65536 字节）");
    // A three-byte character across the limit is left out whole.
    const std::string straddling = std::string(limit - 1, 'a') + "包" + std::string(10, 'c');
    EXPECT_EQ(install_log_document(straddling),
              std::string(limit - 1, 'a') + "\n（共 " + std::to_string(straddling.size()) + " 字节，日志只记录前 65536 字节）");
    const std::string ending_whole = std::string(limit - 3, 'a') + "包" + "c";
    EXPECT_EQ(install_log_document(ending_whole),
              std::string(limit - 3, 'a') + "包\n（共 65537 字节，日志只记录前 65536 字节）");
}

// A file of the same name elsewhere (a hard link planted in the folder) is
// not emptied: the log starts a file of its own.
TEST(InstallLogFile, StartsAFileOfItsOwnBesideAHardLink) {
    testing::ScratchDir dir;
    const std::filesystem::path outside = dir / "outside.txt";
    const std::filesystem::path log_path = dir / "folder" / "install.log";
    std::filesystem::create_directory(dir / "folder");
    testing::write_file(outside, "keep me");
    std::filesystem::create_hard_link(outside, log_path);

    const InstallLog log = write_install_log_header(log_path);
    append_install_log_line(log, "安装目录: here");
    EXPECT_EQ(testing::read_file(outside), "keep me");
    EXPECT_EQ(std::filesystem::hard_link_count(log_path), 1u);
    EXPECT_TRUE(testing::read_file(log_path).ends_with(" ====\n安装目录: here\n"));
}

}  // namespace
}  // namespace tovik
