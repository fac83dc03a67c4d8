#include <gtest/gtest.h>

#include "fetch/location.hpp"

namespace tovik {
namespace {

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

TEST(LocationNamesTest, FileNameFollowsTheChunkRule) {
    struct Case {
        const char* location;
        const char* name;
    };
    const Case cases[] = {
        {"large/abc/00042", "00042"},
        {"https://h/dl/pkg.zip?sig=1", "pkg.zip"},
        {"https://h/dl/pkg.zip#frag", "pkg.zip"},
        {"https://h/dl/pkg.zip#a?b", "pkg.zip"},
        {"https://h/dl/", "https://h/dl/"},
        {"name", "name"},
        {"name?x=1", "name"},
        {"?x=1", "?x=1"},
        {"a\\b.txt", "a\\b.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(location_file_name(c.location), c.name) << c.location;
}

TEST(LocationNamesTest, DownloadNameMustBeOneComponent) {
    EXPECT_EQ(download_file_name("core/tovik/tovik.exe").value(), "tovik.exe");
    for (const char* bad : {"https://h/dl/", "app/..", "core/a\\b", "https://h/."}) {
        auto r = download_file_name(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().outermost(), std::string("无法从位置确定下载文件名: ") + bad);
    }
}

TEST(LocationNamesTest, RequestAddressDropsTheQuery) {
    EXPECT_EQ(location_request_address("https://h/a.json?x=1&y=2"), "https://h/a.json");
    EXPECT_EQ(location_request_address("https://h/a.json"), "https://h/a.json");
    EXPECT_EQ(location_request_address("https://h/a.json#f"), "https://h/a.json#f");
}

TEST(LocationNamesTest, WorkingFileReplacesTheLastExtension) {
    EXPECT_EQ(working_file_path("/d/a.tar.gz"), std::filesystem::path("/d/a.tar.part"));
    EXPECT_EQ(working_file_path("/d/tool"), std::filesystem::path("/d/tool.part"));
    EXPECT_EQ(working_file_path("/d/.hidden"), std::filesystem::path("/d/.hidden.part"));
    EXPECT_EQ(working_file_path("/d/00001"), std::filesystem::path("/d/00001.part"));
}

}  // namespace
}  // namespace tovik
