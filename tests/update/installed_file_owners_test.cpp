// Whose file a path of the application folder is, decided from lock records
// alone: the tool's own names, the layout's folders, the files and folders
// each record owns, loader names, and a package's own earlier files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manifest/tool_files.hpp"
#include "update/installed_file_owners.hpp"

namespace tovik {
namespace {

// Builds a record from the parts these tests vary: name, type and loader entries. An entry is a
// label, a path and, in some cases, a third text about a copied library. The two optional members
// stay empty and the version is constant, so no verdict can depend on them.
PackageLock record(std::string name, std::string type, std::vector<std::vector<std::string>> loader) {
    return PackageLock{std::move(name), std::nullopt, "1.0.0", std::nullopt, std::move(type), std::move(loader)};
}

const std::vector<PackageLock> installed = {
    record("ostrax", "app", {{"exe", "ostrax.exe"}, {"page", "index.html"}}),
    record("kelmond", "core", {{"k", "kelmond"}, {"t", "bin\\tool.exe"}}),
    record("zlib", "sys", {{"lib", "libz.so"}, {"setup", "zlib/setup.json"}}),
    record("zdll", "sys", {{"lib", "libz.dll"}}),
    record("png", "sys", {{"lib", "bin/libpng.so"}}),
    record("site", "web", {{"a", "app.js"}}),
    record("vision", "model", {{"w", "weights.bin"}}),
    record("other", "design_plugins", {{"a", "shared.so"}}),
    record("elib", "sys", {{"lib", "Élib.dll"}}),
    record("sharp", "sys", {{"lib", "straße.dll"}}),
};

// One question to the owners: may this package, under this type, write this path? The type counts
// as much as the name, since kelmond as "sys" is refused the file that kelmond as "core" may
// write.
struct Case {
    const char* what;
    const char* package;
    const char* type;
    const char* path;
    // The whole sentence is compared, so a row also fixes who is named as the owner and that the
    // path is quoted as it was given, with its letter case and trailing dots or spaces unchanged.
    const char* refused;  // the message, or "" when the file may be written
};

TEST(InstalledFileOwners, WhoseFileAPathIs) {
    // The wording tells which rule decided. libary/zlib is refused to evil because it belongs to
    // zlib, but refused to zlib itself as a folder the tool uses, since even the owner may not put
    // a file where its folder goes. A clash counts in both directions: with bin\tool.exe recorded,
    // a file named bin is refused because it would replace the folder above, and kelmond/x is
    // refused because kelmond is a file. A new row needs the exact sentence, or "" for a path that
    // may be written.
    const Case cases[] = {
        // The tool's own files: the closed list at the top, working names anywhere, any letter case.
        {"the lock in capitals", "evil", "core", "TOVIK.LOCK", "包 evil 的文件 TOVIK.LOCK 是 tovik 自己的文件，已拒绝安装"},
        {"a folder named like the manifest", "evil", "core", "tovik.json/x", "包 evil 的文件 tovik.json/x 是 tovik 自己的文件，已拒绝安装"},
        {"a staging name", "evil", "core", "bin/.tool.exe.tovik-42", "包 evil 的文件 bin/.tool.exe.tovik-42 是 tovik 自己的文件，已拒绝安装"},
        {"a working file", "site", "web", "web/site/app.PART", "包 site 的文件 web/site/app.PART 是 tovik 自己的文件，已拒绝安装"},
        {"a document's sibling", "evil", "core", ".tovik.json.tmp-7-0", "包 evil 的文件 .tovik.json.tmp-7-0 是 tovik 自己的文件，已拒绝安装"},
        {"a library copy's sibling", "evil", "sys", "libary/a.dll.tovik-new", "包 evil 的文件 libary/a.dll.tovik-new 是 tovik 自己的文件，已拒绝安装"},
        {"a working file's version record", "evil", "model", "models/evil/.data.bin.part.etag", "包 evil 的文件 models/evil/.data.bin.part.etag 是 tovik 自己的文件，已拒绝安装"},
        {"a version record in capitals", "evil", "core", "Kelmond.PART.ETag", "包 evil 的文件 Kelmond.PART.ETag 是 tovik 自己的文件，已拒绝安装"},
        {"self-update's staging name", "evil", "core", ".tovik.download.5", "包 evil 的文件 .tovik.download.5 是 tovik 自己的文件，已拒绝安装"},
        {"a file named like it after another program", "notes", "core", ".notes.download.5", ""},
        {"the manifest's name below the top", "evil", "core", "docs/tovik.json", ""},
        // Dots and spaces at the end of a name are dropped there: "tovik.lock." opens the lock.
        {"the lock with a trailing dot", "evil", "core", "tovik.lock.", "包 evil 的文件 tovik.lock. 是 tovik 自己的文件，已拒绝安装"},
        {"the manifest with trailing spaces and dots", "evil", "core", "Tovik.Json .", "包 evil 的文件 Tovik.Json . 是 tovik 自己的文件，已拒绝安装"},
        {"a staging name with a trailing dot", "evil", "core", ".x.tovik-1.", "包 evil 的文件 .x.tovik-1. 是 tovik 自己的文件，已拒绝安装"},
        // The layout's folders and the package folders below them.
        {"the library folder", "evil", "core", "libary", "包 evil 的文件 libary 是 tovik 使用的目录，已拒绝安装"},
        {"the web folder in capitals", "evil", "core", "Web", "包 evil 的文件 Web 是 tovik 使用的目录，已拒绝安装"},
        {"the library folder with a trailing space", "evil", "core", "libary ", "包 evil 的文件 libary  是 tovik 使用的目录，已拒绝安装"},
        {"inside another package's folder spelt with a dot", "evil", "core", "web/site./x.js", "包 evil 的文件 web/site./x.js 属于包 site，已拒绝安装"},
        {"another package's folder as a file", "evil", "core", "web/site", "包 evil 的文件 web/site 属于包 site，已拒绝安装"},
        {"a system library's package folder", "evil", "sys", "libary/zlib", "包 evil 的文件 libary/zlib 属于包 zlib，已拒绝安装"},
        {"its own package folder as a file", "zlib", "sys", "libary/zlib", "包 zlib 的文件 libary/zlib 是 tovik 使用的目录，已拒绝安装"},
        {"inside another package's folder", "evil", "core", "models/vision/extra.bin", "包 evil 的文件 models/vision/extra.bin 属于包 vision，已拒绝安装"},
        {"inside a folder nobody has", "evil", "core", "models/future/a.bin", ""},
        {"the application's page beside a web package", "ostrax", "app", "web/help.html", ""},
        // Files that records list.
        {"the application's program", "evil", "core", "OSTRAX.EXE", "包 evil 的文件 OSTRAX.EXE 属于包 ostrax，已拒绝安装"},
        {"the application's program with a trailing dot", "evil", "core", "ostrax.exe.", "包 evil 的文件 ostrax.exe. 属于包 ostrax，已拒绝安装"},
        {"below another's file spelt with a space", "evil", "core", "kelmond /x", "包 evil 的文件 kelmond /x 属于包 kelmond，已拒绝安装"},
        {"the application's page", "evil", "core", "web/index.html", "包 evil 的文件 web/index.html 属于包 ostrax，已拒绝安装"},
        {"a file listed with a backslash", "evil", "core", "bin/tool.exe", "包 evil 的文件 bin/tool.exe 属于包 kelmond，已拒绝安装"},
        {"a folder above another's file", "evil", "core", "bin", "包 evil 的文件 bin 属于包 kelmond，已拒绝安装"},
        {"a path below another's file", "evil", "core", "kelmond/x", "包 evil 的文件 kelmond/x 属于包 kelmond，已拒绝安装"},
        {"a system library's file", "evil", "sys", "libary/LIBZ.so", "包 evil 的文件 libary/LIBZ.so 属于包 zlib，已拒绝安装"},
        {"a library listed by its owner and as a loader name", "evil", "sys", "libary/libz.dll", "包 evil 的文件 libary/libz.dll 属于包 zdll，已拒绝安装"},
        {"a loader name in a sub-folder", "evil", "sys", "libary/bin/libpng.dll", "包 evil 的文件 libary/bin/libpng.dll 属于包 png，已拒绝安装"},
        {"a plugin's library copy", "evil", "sys", "libary/Shared.so", "包 evil 的文件 libary/Shared.so 属于包 other，已拒绝安装"},
        {"a model's file", "evil", "core", "models/vision/weights.bin", "包 evil 的文件 models/vision/weights.bin 属于包 vision，已拒绝安装"},
        // Letter case beyond ASCII: simple case folding, nothing normalised or expanded.
        {"a library in small letters", "evil", "sys", "libary/élib.dll", "包 evil 的文件 libary/élib.dll 属于包 elib，已拒绝安装"},
        {"a library in capitals", "evil", "sys", "libary/ÉLIB.DLL", "包 evil 的文件 libary/ÉLIB.DLL 属于包 elib，已拒绝安装"},
        {"a library with a decomposed accent", "evil", "sys", "libary/E\u0301lib.dll", ""},
        {"a library with a capital sharp s", "evil", "sys", "libary/STRAẞE.DLL", "包 evil 的文件 libary/STRAẞE.DLL 属于包 sharp，已拒绝安装"},
        {"a sharp s written as two letters", "evil", "sys", "libary/strasse.dll", ""},
        // A package's own files.
        {"its own earlier file", "kelmond", "core", "Kelmond", ""},
        {"its own earlier file with a trailing dot", "kelmond", "core", "kelmond.", ""},
        // The folder holds one application: its record under an older name is its own.
        {"the application renamed", "ostrax2", "app", "ostrax.exe", ""},
        {"a core package named like the application", "ostrax", "core", "ostrax.exe", "包 ostrax 的文件 ostrax.exe 属于包 ostrax，已拒绝安装"},
        {"its own file against another's loader name", "zdll", "sys", "libary/libz.dll", ""},
        {"its loader name against another's own file", "zlib", "sys", "libary/libz.dll", "包 zlib 的文件 libary/libz.dll 属于包 zdll，已拒绝安装"},
        {"the same name under another type", "kelmond", "sys", "kelmond", "包 kelmond 的文件 kelmond 属于包 kelmond，已拒绝安装"},
    };
    // One object answers the whole table, so each row is judged against the same ten records and a
    // path allowed in one row does not become owned in the next.
    const InstalledFileOwners owners(installed);
    for (const auto& c : cases) {
        const auto refusal = owners.refusal(c.package, c.type, c.path);
        // A missing refusal becomes the empty text, so allowed and refused rows share one
        // comparison. The message is given the package and path again.
        EXPECT_EQ(refusal ? refusal->message(c.package, c.path) : "", c.refused) << c.what;
    }
    // Walks the tool's own list instead of repeating it, so a name added there is covered here
    // without a new row. The names are tried as a core package's files because such paths start at
    // the top of the application folder, where that list applies.
    for (const auto file : tool_files::all)
        EXPECT_TRUE(owners.refusal("evil", "core", file)) << file;
}

// The copy of a system library under the name setup calls load it by
// ("libq.dll" beside "libq.so") is its package's only when its install made
// or refreshed that copy, as the record's third text says; a record from
// before that was told keeps every such name.
TEST(InstalledFileOwners, ALoaderNameCopyIsOwnedWhenTheInstallMadeIt) {
    // The owner is always qa and the writer always qb, both system libraries, so a case needs only
    // qa's loader entry and the path qb asks for.
    struct CopyCase {
        const char* what;
        // The number of texts matters: with two, nothing is known about a copy and the loader name
        // counts as owned; with an empty third text, no copy was made and the name is free;
        // otherwise the third text is the copy that is owned. So {"lib", "libq.so"} keeps
        // libary/libq.dll from qb, while {"lib", "libq.so", ""} lets qb have it.
        std::vector<std::string> entry;  // qa's loader entry
        const char* path;                // what qb writes
        bool refused;
    };
    // The third text is a path below libary, not a bare name: bin/libq.dll claims
    // libary/bin/libq.dll and leaves libary/libq.dll free. An empty third text gives up the copy
    // only, so libq.so itself stays qa's.
    const CopyCase cases[] = {
        {"no copy made", {"lib", "libq.so", ""}, "libary/libq.dll", false},
        {"the copy made", {"lib", "libq.so", "libq.dll"}, "libary/LIBQ.dll", true},
        {"the copy made in a sub-folder", {"lib", "bin/libq.so", "bin/libq.dll"}, "libary/bin/libq.dll", true},
        {"beside a copy made in a sub-folder", {"lib", "bin/libq.so", "bin/libq.dll"}, "libary/libq.dll", false},
        {"a copy made for a name without extension", {"lib", "libq", "libq.dll"}, "libary/libq.dll", true},
        {"the library itself without a copy", {"lib", "libq.so", ""}, "libary/libq.so", true},
        {"a record from before copies were recorded", {"lib", "libq.so"}, "libary/libq.dll", true},
    };
    for (const auto& c : cases) {
        // The owners are built anew from a single record, so a refusal can come only from this
        // case's entry and not from one left by an earlier case.
        const InstalledFileOwners owners({record("qa", "sys", {c.entry})});
        const auto refusal = owners.refusal("qb", "sys", c.path);
        EXPECT_EQ(refusal.has_value(), c.refused) << c.what;
        // The owner can be read only when there is a refusal. Checking it shows that the path was
        // refused for qa's sake and not as one of the tool's own names.
        if (refusal) EXPECT_EQ(refusal->owner, "qa") << c.what;
    }
}

TEST(InstalledFileOwners, CheckNamesTheFirstRefusedPath) {
    const InstalledFileOwners owners(installed);
    EXPECT_TRUE(owners.check("evil", "core", {"a.txt", "docs/b.txt"}));
    // Two of the three paths are refused for different reasons. kelmond stands before tovik.lock,
    // so the error must name kelmond; swapping them would change the expected text.
    auto refused = owners.check("evil", "core", {"a.txt", "kelmond", "tovik.lock"});
    // Stops the test here if the check passed, because the next line reads an error that would not
    // exist.
    ASSERT_FALSE(refused);
    // The chain is the bare refusal sentence, with no context put in front of it.
    EXPECT_EQ(refused.error().chain(), "包 evil 的文件 kelmond 属于包 kelmond，已拒绝安装");
}

// A design plugin's libraries are copied into "libary", where the files of
// other packages are theirs.
TEST(InstalledFileOwners, APluginsLibraryCopies) {
    // Each case installs one other package and asks whether the plugin demo may place a library of
    // this name in libary.
    struct LibraryCase {
        const char* what;
        PackageLock owner;
        // A bare file name, because the copy goes directly into libary whatever sub-folder the
        // owner uses. An owner's bin/libz.so is libary/bin/libz.so, so demo's libz.so does not
        // touch it.
        const char* file;  // the plugin's library export
        bool refused;
    };
    // Another plugin claims a name in libary only through a library file: shared.so does,
    // shared.dll.txt does not claim shared.dll. A core file counts by where it really lies, so
    // ./libary/base.dll is in the way and bin/base.dll is not.
    const LibraryCase cases[] = {
        {"a system library's file", record("zlib", "sys", {{"lib", "libz.dll"}}), "LIBZ.DLL", true},
        {"a system library's loader name", record("zlib", "sys", {{"lib", "libz.so"}}), "libz.DLL", true},
        {"a system library in a subfolder", record("zlib", "sys", {{"lib", "bin/libz.so"}}), "libz.so", false},
        {"its loader name in the subfolder", record("zlib", "sys", {{"lib", "bin/libz.so"}}), "libz.dll", false},
        {"another plugin's library", record("other", "design_plugins", {{"a", "shared.so"}}), "shared.so", true},
        {"another plugin's text file", record("other", "design_plugins", {{"a", "shared.dll.txt"}}), "shared.dll", false},
        {"a core file inside libary", record("base", "core", {{"a", "./libary/base.dll"}}), "base.dll", true},
        {"a core file elsewhere", record("base", "core", {{"a", "bin/base.dll"}}), "base.dll", false},
        {"a web package's file", record("site", "web", {{"a", "site.dll"}}), "site.dll", false},
        {"the plugin's own earlier library", record("demo", "design_plugins", {{"a", "demo.dll"}}), "demo.dll", false},
    };
    for (const auto& c : cases) {
        const InstalledFileOwners owners({c.owner});
        // The asking package is demo in each case, which makes the last row a plugin meeting its
        // own earlier record: same name and same type, so the copy may be replaced.
        EXPECT_EQ(owners.refusal("demo", "design_plugins", std::string("libary/") + c.file).has_value(), c.refused)
            << c.what;
    }
}

}  // namespace
}  // namespace tovik
