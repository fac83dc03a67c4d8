/*
 * Checks which export map of a manifest applies to a platform, and when a set of exported files
 * earns a warning about missing executables. Selection yields a pointer into the manifest together
 * with the platform key that matched, or nothing. The warning check takes an export map and a
 * platform text on its own, so its cases need no manifest. Both normalise the platform text first.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "manifest/platform.hpp"
#include "manifest/tovik_config.hpp"

using namespace tovik;

namespace {

// Builds an export map from name and file pairs, leaving the second member of each entry empty. A
// name given twice keeps the last file.
ExportsMap exports_of(std::initializer_list<std::pair<const std::string, std::string>> files) {
    ExportsMap exports;
    for (const auto& [name, file] : files) exports[name] = ExportEntry{file, std::nullopt};
    return exports;
}

}  // namespace

TEST(PlatformExports, PlainExportsWhenNoPlatformMapExists) {
    TovikConfig manifest;
    manifest.exports = exports_of({{"main", "tool.exe"}});
    for (const char* platform : {"windows", "linux", "freebsd", ""}) {
        auto selected = select_platform_exports(manifest, platform);
        ASSERT_TRUE(selected) << platform;
        // Addresses are compared, not contents: the selection refers to the manifest's own map, so
        // the manifest must outlive it.
        EXPECT_EQ(selected->exports, &manifest.exports);
        EXPECT_EQ(selected->platform_key, std::nullopt);
    }
}

TEST(PlatformExports, ExactNormalisedKeyWithoutFallback) {
    TovikConfig manifest;
    manifest.exports = exports_of({{"main", "tool.exe"}});
    manifest.platform_exports["Windows"] = exports_of({{"main", "tool.exe"}});
    // A key not written in normalised form never matches, and `exports` is no fallback.
    for (const char* platform : {"windows", "Windows", "win", "linux"}) {
        EXPECT_EQ(select_platform_exports(manifest, platform), std::nullopt) << platform;
    }

    // The differently cased "Windows" entry stays in the map beside this one. The other file path
    // and the address check below show which of the two was chosen.
    manifest.platform_exports["windows"] = exports_of({{"main", "win/tool.exe"}});
    for (const char* platform : {"win", "WIN32", "windows", " Win64 "}) {
        auto selected = select_platform_exports(manifest, platform);
        ASSERT_TRUE(selected) << platform;
        EXPECT_EQ(selected->exports, &manifest.platform_exports.at("windows"));
        EXPECT_EQ(selected->platform_key, "windows");
    }
    // Once some platform map exists, a platform without its own key gets nothing, even though the
    // plain exports are filled.
    EXPECT_EQ(select_platform_exports(manifest, "linux"), std::nullopt);
}

TEST(PlatformExports, EmptyInnerMapIsStillASelection) {
    TovikConfig manifest;
    // An empty map for a platform differs from no map at all: the key is present, so it is
    // selected and reported.
    manifest.platform_exports["linux"] = {};
    auto selected = select_platform_exports(manifest, "linux");
    ASSERT_TRUE(selected);
    EXPECT_TRUE(selected->exports->empty());
    EXPECT_EQ(selected->platform_key, "linux");
}

TEST(PlatformExports, ExecutableExtensionWarnings) {
    const std::string tail = "。请检查 tovik.json 的 platform-exports 是否按平台写上了正确后缀。";
    struct Case {
        ExportsMap exports;
        std::string platform;
        std::optional<std::string> warning;
    };
    // A warning needs three things: a platform with a known suffix, at least one file that could
    // be an executable, and none of these ending in that suffix, whatever its case. With "app" and
    // "lib/core.dll" on windows, the library is no candidate, so only "app" is listed. The message
    // shows the normalised platform, so "Win64" appears as windows and "darwin" as macos.
    const Case cases[] = {
        {exports_of({{"a", "bin/Tool.EXE"}, {"b", "data/readme.txt"}}), "windows", std::nullopt},
        {exports_of({{"a", "app"}, {"b", "lib/core.dll"}}), "windows",
         "导出文件没有 .exe 产物（当前平台 windows）；实际导出: app" + tail},
        {exports_of({{"a", "tool.bin"}, {"b", "tool.app"}}), "Win64",
         "导出文件没有 .exe 产物（当前平台 windows）；实际导出: tool.bin, tool.app" + tail},
        {exports_of({{"a", ".exe"}}), "windows", std::nullopt},
        {exports_of({{"a", "tool."}, {"b", "lib.dll"}}), "windows", std::nullopt},  // no candidate
        {exports_of({{"a", "tool.exe"}}), "freebsd", std::nullopt},                   // no suffix
        {exports_of({{"a", "run"}}), "freebsd", std::nullopt},
        {exports_of({{"a", "tool.exe"}}), "darwin",
         "导出文件没有 .app 产物（当前平台 macos）；实际导出: tool.exe" + tail},
        {exports_of({{"a", "x.ARM"}}), "aarch64", std::nullopt},
        {exports_of({{"a", "ex"}}), "windows", "导出文件没有 .exe 产物（当前平台 windows）；实际导出: ex" + tail},
        {{}, "windows", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_platform_executable_export(c.exports, c.platform), c.warning) << c.platform;
    }
}
