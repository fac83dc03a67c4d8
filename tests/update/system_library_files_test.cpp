/*
 * Checks the helpers that decide where the files of a system package go and under which names.
 * Init paths are first cut down to bare file names, and those names then select which exports are
 * init scripts and which stay ordinary files. Further helpers turn export names into library
 * names, recognise library files, store a package's manifest below the application directory and
 * put the manifest's location in front of a parse error. Apart from the saving of manifests, the
 * cases are plain tables of input and expected result.
 */
#include "update/system_library_files.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>
#include <utility>

#include "base/console.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

using namespace tovik;
using tovik::testing::ScopedEnv;
using tovik::testing::ScratchDir;

// A library extension in whatever letter case becomes ".dll" and the folder is dropped:
// "bin/core.alib" gives "core.dll". A name without an extension gets ".dll" appended and keeps its
// folder: "bin/core" gives "bin/core.dll". Other extensions, and the bare dot of "core.", leave
// the name as it is. ".so" counts as a stem without extension, hence ".so.dll".
TEST(SystemLibraryFiles, LibraryNameOfAnExportFile) {
    const std::pair<const char*, const char*> cases[] = {
        {"core.so", "core.dll"},   {"Core.DYLIB", "Core.dll"}, {"bin/core.alib", "core.dll"}, {"core.DLL", "core.dll"},
        {"core", "core.dll"},      {"bin/core", "bin/core.dll"}, {"core.txt", "core.txt"},  {"core.", "core."},
        {".so", ".so.dll"},        {"a.b.so", "a.b.dll"},      {"bin\\core.so", "core.dll"}, {"setup.json", "setup.json"},
        // An extension or a stem that is not UTF-8 text: the whole name gets ".dll".
        {"core.s\xff", "core.s\xff.dll"}, {"bin/c\xffre.so", "bin/c\xffre.so.dll"},
    };
    for (const auto& [file, expected] : cases) EXPECT_EQ(to_dll_file_name(file), expected) << file;
}

TEST(SystemLibraryFiles, FileNameOfAnInitPath) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"./setup.json", "setup.json"},
        {"././setup.json", "setup.json"},
        {"./scripts/setup.json", "setup.json"},
        {"scripts\\setup.json", "setup.json"},
        {"scripts/", "scripts"},
        {"scripts/./", "scripts"},
        {"", std::nullopt},
        {".", std::nullopt},
        {"scripts/..", std::nullopt},
        {"..", std::nullopt},
    };
    // The result is the last real component, with "/" and "\" both separating and "." components
    // skipped: "scripts/./" gives "scripts". A path that ends in ".." or holds no name gives
    // nothing, and the list version below leaves such entries out.
    for (const auto& [path, expected] : cases) EXPECT_EQ(strip_dot_slash(path), expected) << '"' << path << '"';

    // Each name once, in the order the list first names it: the order the scripts run in.
    EXPECT_EQ(strip_export_name_prefixes({"./setup.json", "b.json", "setup.json", "", "lib/init.json", "./a.json"}),
              (std::vector<std::string>{"setup.json", "b.json", "init.json", "a.json"}));
}

// The export that is an init script goes into the package folder; of several
// of one name, the one at the top of "libary", else the first; the others,
// and exports of other names, stay ordinary files.
TEST(SystemLibraryFiles, TheExportsThatAreInitScripts) {
    struct Case {
        const char* what;
        ExportsMap exports;
        // One element for each export, in the order of the map: the script's bare name, or nothing
        // where the export stays an ordinary file.
        std::vector<std::optional<std::string>> scripts;
    };
    // These are bare names, the form strip_export_name_prefixes returns; the export targets are
    // reduced before they are compared with them.
    const std::vector<std::string> init_names{"setup.json", "b.json"};
    const Case cases[] = {
        {"the bare name and a library", {{"a", {"setup.json", {}}}, {"lib", {"x.dll", {}}}}, {"setup.json", std::nullopt}},
        {"the top one wins over an earlier one further down",
         {{"a", {"sub/setup.json", {}}}, {"b", {"./setup.json", {}}}},
         {std::nullopt, "setup.json"}},
        {"without one at the top the first further down",
         {{"a", {"x/b.json", {}}}, {"b", {"y/b.json", {}}}},
         {"b.json", std::nullopt}},
        {"two exports of one target are both the script",
         {{"a", {"setup.json", {}}}, {"b", {"setup.json", {}}}},
         {"setup.json", "setup.json"}},
        {"a name no init entry names, and targets install refuses",
         {{"a", {"other.json", {}}}, {"b", {"../b.json", {}}}, {"c", {"", {}}}},
         {std::nullopt, std::nullopt, std::nullopt}},
    };
    // In the second case "./setup.json" counts as lying at the top, so it beats "sub/setup.json"
    // although that comes first. "../b.json" ends in a wanted name and is still no script, because
    // the target itself is refused.
    for (const auto& c : cases) EXPECT_EQ(init_script_exports(c.exports, init_names), c.scripts) << c.what;
}

TEST(SystemLibraryFiles, LibraryFilesByExtension) {
    for (const char* file : {"a.so", "a.DLL", "x/a.dylib", "a.alib"}) EXPECT_TRUE(is_library_file_name(file)) << file;
    // Only the last extension counts, so "a.so.1" is no library, and the leading dot of ".so"
    // starts a stem, not an extension.
    for (const char* file : {"a", "a.json", ".so", "a.so.1", "so"}) EXPECT_FALSE(is_library_file_name(file)) << file;
}

TEST(SystemLibraryFiles, SavesThePackageManifestByteForByte) {
    ScratchDir dir;
    // The doubled slash at the end must not show up in the returned folder or the printed path,
    // which the expectations below spell with a single one.
    ScopedEnv app_dir("TOVIK_APP_DIR", dir.path().string() + "//");
    ScopedConsoleCapture console;
    // The double space and the final newline would be lost if the manifest were parsed and written
    // out again, so they show that the given text itself is stored.
    const std::string text = "{\"name\":\"core\",  \"version\":\"1.0.0\"}\n";
    auto folder = save_system_package_manifest("core", text);
    ASSERT_TRUE(folder) << folder.error().chain();
    EXPECT_EQ(*folder, dir.path().string() + "/libary/core");
    EXPECT_EQ(tovik::testing::read_file(dir.path() / "libary/core/tovik.json"), text);
    EXPECT_EQ(console.out(), "  已保存包清单: " + dir.path().string() + "/libary/core/tovik.json\n");

    // A second save replaces the whole file: nothing of the longer first text may remain after
    // "{}".
    EXPECT_TRUE(save_system_package_manifest("core", "{}"));
    EXPECT_EQ(tovik::testing::read_file(dir.path() / "libary/core/tovik.json"), "{}");
}

TEST(SystemLibraryFiles, RefusesAnUnsafePackageNameBeforeWriting) {
    ScratchDir dir;
    ScopedEnv app_dir("TOVIK_APP_DIR", dir.path().string());
    ScopedConsoleCapture console;
    for (const char* name : {"..", "../x", "a/b", "", "C:x"}) {
        EXPECT_FALSE(save_system_package_manifest(name, "{}")) << name;
    }
    // The parent folder must be missing too: the name is checked before directories are made, and
    // the message about a saved manifest is not printed.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "libary"));
    EXPECT_EQ(console.out(), "");
}

TEST(SystemLibraryFiles, ManifestParseContexts) {
    const auto broken = [] { return Result<TovikConfig>(fail("EOF while parsing")); };
    EXPECT_EQ(wrap_error_parse_system_manifest(broken(), "zlib").error().chain(),
              "解析 system/zlib/tovik.json 失败: EOF while parsing");
    EXPECT_EQ(wrap_error_parse_web_manifest(broken(), "ui").error().chain(), "解析 webs/ui/tovik.json 失败: EOF while parsing");
    EXPECT_EQ(wrap_error_parse_package_manifest(broken(), "base").error().chain(), "解析 base/tovik.json 失败: EOF while parsing");
    // This wrapper is given the whole path, whereas the others build it from the package name:
    // "zlib" becomes "system/zlib/tovik.json" and "base" just "base/tovik.json".
    EXPECT_EQ(wrap_error_parse_remote_manifest(broken(), "models/m/tovik.json").error().chain(),
              "解析 models/m/tovik.json 失败: EOF while parsing");
    TovikConfig manifest;
    manifest.name = "zlib";
    // A manifest that parsed passes through unchanged; context is added to failures only.
    EXPECT_EQ(wrap_error_parse_system_manifest(manifest, "zlib").value(), manifest);
}
