// The install log keeps at most the first 64 KiB of a fetched document, cut
// between characters, and says how long the document was.
#include "install/install_log.hpp"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace tovik
