// An application folder whose name is not valid UTF-8: every step works in
// that very folder, or refuses where its folder text must be UTF-8; none
// strays into the folder whose name has U+FFFD in place of the bad byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/cancellation.hpp"
#include "files/path_display.hpp"
#include "manifest/app_dir.hpp"
#include "update/app_update.hpp"
#include "update/package_store_fixture.hpp"
#include "update/package_update.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::export_entry;
using testing::manifest_text;
using testing::read_file;

// Keeps the folder with the bad byte and its U+FFFD twin side by side under the same scratch
// folder, so a run that strays into the twin, or into the folder above, leaves files the tests can
// find.
class AppDirBytesTest : public testing::PackageStoreTest {
protected:
    // The members are set up before this body runs, so the pin is made while the folder does not
    // exist yet.
    AppDirBytesTest() { fs::create_directory(folder_); }

    // The folder a run that lost the bad byte would use instead.
    fs::path twin() const { return app_.path() / "\xEF\xBF\xBD"; }

    // "{shown folder}/{rest}" as messages show a path under the folder.
    std::string shown(const std::string& rest) const { return display_path(folder_) + "/" + rest; }

    // The byte 0xFF occurs in no valid UTF-8 text. Declared before the pin, which is built from
    // it.
    const fs::path folder_ = app_.path() / "\xff";
    ScopedAppDirPin pin_{folder_};
};

TEST_F(AppDirBytesTest, PackagesGoIntoTheFolderItselfOrAreRefused) {
    const std::string content = "package bytes\n";
    const std::string digest = publish(content);
    struct Case {
        DependencyKind kind;
        std::string store_folder;
        std::string name;
        std::string file;
        std::optional<std::string> installed;  // relative to the folder, on success
        std::optional<std::string> download_line;
        std::optional<std::string> error;
    };
    // A row has either an error or both an installed path and a download line; the loop
    // dereferences them on that basis. Core files keep their export path directly under the
    // folder, while model files go below models/ and the package name.
    const Case cases[] = {
        {DependencyKind::core, "core", "kernel", "bin/tool.txt", "bin/tool.txt",
         "  下载: core/kernel/1.0.0/bin/tool.txt -> " + shown("bin/tool.txt"), std::nullopt},
        {DependencyKind::model, "models", "vision", "weights.bin", "models/vision/weights.bin",
         "  下载: models/vision/1.0.0/weights.bin -> " + shown("models/vision/weights.bin"), std::nullopt},
        {DependencyKind::sys, "system", "zlib", "libz.so", std::nullopt, std::nullopt,
         "库目录不是有效 UTF-8"},
        {DependencyKind::web, "webs", "viewer", "index.html", std::nullopt, std::nullopt,
         "Web 目录不是有效 UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a download line from an earlier row could satisfy the search in this one.
        console_.clear();
        // The four manifests name the same digest, so content published once serves each row.
        put(c.store_folder + "/" + c.name + "/tovik.json",
            manifest_text(c.name, "1.0.0", "\"exports\": {\"x\": " + export_entry(c.file, digest) + "}"));
        InitJobList library_jobs, web_jobs;
        auto updated = update_package(DeclaredDependency{c.kind, c.name, "1.0.0", false}, library_jobs, web_jobs);
        if (c.error) {
            ASSERT_FALSE(updated);
            EXPECT_EQ(updated.error().outermost(), *c.error);
        } else {
            ASSERT_TRUE(updated) << updated.error().chain() << "\n" << out();
            EXPECT_EQ(read_file(folder_ / *c.installed), content);
            EXPECT_NE(out().find(*c.download_line + "\n"), std::string::npos) << out();
            // Checked only on success: the core row comes first and leaves a lock behind, so its
            // presence after a refused row would say nothing.
            EXPECT_TRUE(fs::exists(folder_ / "tovik.lock"));
        }
        // These two checks also cover the refused rows, which must not have created the twin or
        // written a lock one level up before giving up.
        EXPECT_FALSE(fs::exists(twin()));
        EXPECT_FALSE(fs::exists(app_.path() / "tovik.lock"));
    }
}

// The same call is made twice against different store manifests: 2.0.0 exports a file and is
// refused, 3.0.0 exports none and goes through.
TEST_F(AppDirBytesTest, ApplicationFilesAreRefusedButAManifestOnlyApplicationLandsInTheFolder) {
    const std::string content = "application\n";
    put("app/ostrax/tovik.json",
        manifest_text("ostrax", "2.0.0", "\"exports\": {\"main\": " + export_entry("ostrax.bin", publish(content)) + "}"));
    auto with_files = update_app("ostrax", "1.0.0", true, CancellationToken::none());
    ASSERT_FALSE(with_files);
    EXPECT_EQ(with_files.error().outermost(), "目标目录不是有效 UTF-8");
    // The folder is announced in its display form even though the update then fails.
    EXPECT_NE(out().find("  应用目录: " + display_path(folder_) + "\n"), std::string::npos) << out();
    EXPECT_FALSE(fs::exists(folder_ / "ostrax.bin"));

    const std::string manifest_only = manifest_text("ostrax", "3.0.0");
    // Overwrites the 2.0.0 manifest at the same store path, so the second update finds 3.0.0.
    put("app/ostrax/tovik.json", manifest_only);
    auto updated = update_app("ostrax", "1.0.0", true, CancellationToken::none());
    ASSERT_TRUE(updated) << updated.error().chain() << "\n" << out();
    EXPECT_TRUE(fs::exists(folder_ / "tovik.json"));
    // Neither the 1.0.0 passed in nor the refused 2.0.0 would match, so the record must come from
    // the manifest just published.
    EXPECT_NE(read_file(folder_ / "tovik.lock").find("\"3.0.0\""), std::string::npos);
    EXPECT_FALSE(fs::exists(twin()));
    EXPECT_FALSE(fs::exists(app_.path() / "tovik.json"));
}

}  // namespace
}  // namespace tovik
