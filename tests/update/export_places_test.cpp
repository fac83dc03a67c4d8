// Where an install places each export of a package: the places that the
// author's checks compare, one list per export in the map's order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/export_places.hpp"

namespace tovik {
namespace {

// Builds the map from key and file pairs, leaving each entry's second member empty. The cases
// write their keys as a, b, c, so written order and key order agree and the expected lists can be
// matched by position.
ExportsMap exports_of(const std::vector<std::pair<std::string, std::string>>& files) {
    ExportsMap exports;
    for (const auto& [key, file] : files) exports.emplace(key, ExportEntry{file, std::nullopt});
    return exports;
}

using Places = std::vector<std::vector<std::string>>;

TEST(ExportPlaces, EachExportLandsWhereItsKindsInstallWritesIt) {
    struct Case {
        const char* what;
        std::string type;
        std::vector<std::pair<std::string, std::string>> files;
        // Script paths as the package writes them: "./init.json" still matches the export file
        // "init.json".
        std::vector<std::string> init;
        // When true, a library gets no second name: "a.so" lands only at libary/a.so, while with
        // false "./bin/a.so" also lands at libary/bin/a.dll.
        bool platform_map;
        // One list per export, compared exactly, so the order of places within a list counts too.
        // An export with an empty file keeps its slot as an empty list, so later exports don't
        // shift.
        Places places;
        // The manifest saved in the package's own folder, expected here for sys, design_plugins
        // and design_soft, and empty for the other types.
        std::vector<std::string> own_files;
    };
    const Case cases[] = {
        {"a library and its loader name", "sys", {{"a", "./bin/a.so"}, {"b", "b"}, {"c", "c.txt"}}, {}, false,
         {{"libary/bin/a.so", "libary/bin/a.dll"}, {"libary/b", "libary/b.dll"}, {"libary/c.txt"}},
         {"libary/z/tovik.json"}},
        {"no loader name with platform exports", "sys", {{"a", "a.so"}}, {}, true, {{"libary/a.so"}},
         {"libary/z/tovik.json"}},
        // Of the exports that carry the script's name, the one at the top of "libary" is the script.
        {"a library's scripts in its folder", "sys", {{"a", "sub/init.json"}, {"b", "init.json"}}, {"./init.json"},
         true, {{"libary/sub/init.json"}, {"libary/z/init.json"}}, {"libary/z/tovik.json"}},
        {"a web package's script again under its name", "web", {{"a", "setup/init.json"}, {"b", "index.html"}},
         {"./init.json"}, false, {{"web/z/setup/init.json", "web/z/init.json"}, {"web/z/index.html"}}, {}},
        {"a core package at its path", "core", {{"a", "sub\\.\\x"}, {"b", ""}}, {}, false, {{"sub/x"}, {}}, {}},
        {"the application's pages in web", "app", {{"a", "index.html"}, {"b", "ostrax.exe"}}, {}, false,
         {{"web/index.html"}, {"ostrax.exe"}}, {}},
        {"a model", "model", {{"a", "w.bin"}}, {}, false, {{"models/z/w.bin"}}, {}},
        {"a plugin's library also in libary", "design_plugins", {{"a", "p.dll"}, {"b", "read.me"}}, {}, false,
         {{"plugins/z/p.dll", "libary/p.dll"}, {"plugins/z/read.me"}}, {"plugins/z/tovik.json"}},
        {"design software", "design_soft", {{"a", "e.exe"}}, {}, false, {{"apps/z/e.exe"}}, {"apps/z/tovik.json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case installs under the name "z", so a "z" folder in an expected path is the
        // package's own.
        const ExportPlaces placed = export_install_places(c.type, "z", exports_of(c.files), c.init, c.platform_map);
        EXPECT_EQ(placed.exports, c.places);
        EXPECT_EQ(placed.own_files, c.own_files);
    }
}

TEST(ExportPlaces, NothingIsPlacedForANameThatIsNoPlainPackageName) {
    const ExportPlaces placed = export_install_places("web", "../z", exports_of({{"a", "a"}}), {}, false);
    // The export still has its slot, holding no place: one empty list, not an empty result. Joined
    // as for a web package, web/../z/a would leave the web folder.
    EXPECT_EQ(placed.exports, (Places{{}}));
    EXPECT_TRUE(placed.own_files.empty());
}

}  // namespace
}  // namespace tovik
