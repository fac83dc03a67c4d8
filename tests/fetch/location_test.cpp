/*
 * Checks in tables the rules that turn a location string into decisions: whether it is a store key
 * or an address, which file name it yields, which address is requested and where the unfinished
 * file goes. These rules work on text alone, so no server is needed.
 */
#include <gtest/gtest.h>

#include "fetch/location.hpp"

namespace tovik {
namespace {

// A store key starts with one of the known prefixes including its slash, in lower case. So large/
// alone counts while app does not, and a prefix further inside an address means nothing.
TEST(StoreKeyTest, PrefixesSchemesAndCase) {
    struct Case {
        const char* location;
        bool store;
    };
    const Case cases[] = {
        {"app/ostrax/tovik.json", true},
        {"core/tovik/1.0.0/windows/tovik.exe", true},
        {"system/zlib/tovik.json", true},
        {"webs/site/tovik.json", true},
        {"design_plugins/p/tovik.json", true},
        {"design_soft/s/tovik.json", true},
        {"models/m/tovik.json", true},
        {"large/", true},
        {"app", false},
        {"ap/x", false},
        {"App/x", false},
        {" app/x", false},
        {"", false},
        {"https://host/app/x", false},
        {"http://host/large/x", false},
        {"HTTPS://host/x", false},
        {"packages/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_store_key(c.location), c.store) << c.location;
}

TEST(LocationNamesTest, DownloadNameIsTheLastComponent) {
    // "/" and "\" separate; "." components and separators at the end are ignored.
    const std::pair<std::string, std::string> named[] = {
        {"core/tovik/tovik.exe", "tovik.exe"},
        {"large/abc/00042", "00042"},
        {"https://h/a/b/", "b"},
        {"https://h/dir/.", "dir"},
        {"https://h/a\\b.zip", "b.zip"},
        {"app/x/dir/", "dir"},
        {"app/x/dir/./", "dir"},
        {"core/a\\b", "b"},
        {"https://h/dl/pkg.zip?sig=1", "pkg.zip"},
        {"https://h/dl/pkg.zip#frag", "pkg.zip"},
        {"https://h/dl/pkg.zip#a?b", "pkg.zip"},
        {"name?x=1", "name"},
        {"https://h/dl/pkg.zip/?x=/y", "pkg.zip"},
        {"name", "name"},
    };
    for (const auto& [location, name] : named) {
        auto r = download_file_name(location);
        ASSERT_TRUE(r) << location << ": " << r.error().chain();
        EXPECT_EQ(*r, name) << location;
    }
    // No component, "..", or a name that is no safe file name.
    const std::string refused[] = {
        "", ".", "./", "/", "?x=1", "app/..", "app/x/../", "https://h/a/..", "https://h/..\\",
        "https://h/a/b:c", "core/x/tool.exe:stream", "app/x/a\x01b", "app/x/\xff",
    };
    for (const auto& bad : refused) {
        auto r = download_file_name(bad);
        ASSERT_FALSE(r) << bad << " -> " << r.value_or("");
        EXPECT_EQ(r.error().outermost(), "无法从位置确定下载文件名: " + bad);
    }
}

// A folder needs a usable name from the location and so refuses app/.., while an exact file
// ignores the location altogether and accepts it.
TEST(LocationNamesTest, DownloadDestinationIsAFolderOrAnExactFile) {
    const std::string folder = "dl";
    EXPECT_EQ(DownloadDestination(folder).for_location("app/x/f.bin").value(), std::filesystem::path("dl/f.bin"));
    EXPECT_EQ(DownloadDestination("dl").for_location("https://h/a/b/").value(), std::filesystem::path("dl/b"));
    EXPECT_FALSE(DownloadDestination(std::filesystem::path("dl")).for_location("app/.."));
    // An exact file takes no name from the location.
    EXPECT_EQ(DownloadDestination::file("dl/.f.tmp").for_location("app/..").value(), std::filesystem::path("dl/.f.tmp"));
}

// Only a query is cut off here; a fragment without one stays in the address.
TEST(LocationNamesTest, RequestAddressDropsTheQuery) {
    EXPECT_EQ(location_request_address("https://h/a.json?x=1&y=2"), "https://h/a.json");
    EXPECT_EQ(location_request_address("https://h/a.json"), "https://h/a.json");
    EXPECT_EQ(location_request_address("https://h/a.json#f"), "https://h/a.json#f");
}

// Only the last extension goes, so a.tar.gz becomes a.tar.part. A leading dot starts a name, not
// an extension, so .hidden keeps its whole name.
TEST(LocationNamesTest, WorkingFileReplacesTheLastExtension) {
    EXPECT_EQ(working_file_path("/d/a.tar.gz"), std::filesystem::path("/d/a.tar.part"));
    EXPECT_EQ(working_file_path("/d/tool"), std::filesystem::path("/d/tool.part"));
    EXPECT_EQ(working_file_path("/d/.hidden"), std::filesystem::path("/d/.hidden.part"));
    EXPECT_EQ(working_file_path("/d/00001"), std::filesystem::path("/d/00001.part"));
}

}  // namespace
}  // namespace tovik
