// Writing installed versions back into tovik.json within a run that keeps the
// document: the same bytes as reading the file before each change, also when
// another program edits the file between two of the run's writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/console.hpp"
#include "manifest/app_dir.hpp"
#include "manifest/local_documents.hpp"
#include "manifest/lock_file.hpp"
#include "support/scratch_dir.hpp"
#include "update/declared_version_sync.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing::read_file;
using testing::write_file;

constexpr const char* manifest_text =
    R"({"name": "app", "version": "1.0.0", "extra": {"n": 1.5e300, "k": [0.1, -0, 18446744073709551615]},
        "dependencies-core": {"a": "^1.0", "b": "^1.0", "c": "1.0.0"}, "dependencies-web": {"w": "~2"}})";

// Runs the syncs of a run in `folder`; `edited` replaces tovik.json after the first two.
void sync_run(const fs::path& folder, bool keep_documents, const std::string& edited) {
    const ScopedAppDirPin pin(folder);
    write_file(folder / "tovik.json", manifest_text);
    for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(upsert_lock_package(std::nullopt, name, "1.0.0", "^1.0", "core", {}));
    ASSERT_TRUE(upsert_lock_package(std::nullopt, "w", "2.1.0", "~2", "web", {}));
    LocalDocuments documents;
    std::optional<ScopedLocalDocuments> scope;
    if (keep_documents) scope.emplace(documents);
    sync_declared_versions({DependencyKind::core, "a", "^1.0", false});
    sync_declared_versions({DependencyKind::core, "c", "1.0.0", false});
    // Another program replaces the file between two writes of the run.
    const fs::path sibling = folder / "edited.json";
    write_file(sibling, edited);
    fs::rename(sibling, folder / "tovik.json");
    sync_declared_versions({DependencyKind::core, "b", "^1.0", false});
    sync_declared_versions({DependencyKind::web, "w", "~2", false});
}

TEST(DeclaredVersionSync, KeptManifestWritesWhatFreshReadsWrite) {
    // Numbers of every kind, so that a tree kept after a write writes what reading it back gives.
    const std::string edited = R"({"name": "app", "version": "1.0.0", "auto_update": false,
        "extra": {"n": 1.5e300, "k": [0.1, -0, -0.0, 18446744073709551615, -9223372036854775808, 1E-7, 3.0]},
        "dependencies-core": {"a": "1.0.0", "b": "^1.0", "c": "1.0.0"}, "dependencies-web": {"w": "~2"}})";
    ScratchDir fresh, kept;
    ScopedConsoleCapture fresh_console;
    sync_run(fresh.path(), false, edited);
    const std::string fresh_out = fresh_console.out();
    ScopedConsoleCapture kept_console;
    sync_run(kept.path(), true, edited);
    EXPECT_EQ(kept_console.out(), fresh_out);
    const std::string written = read_file(kept / "tovik.json");
    EXPECT_EQ(written, read_file(fresh / "tovik.json"));
    EXPECT_NE(written.find("\"auto_update\": false"), std::string::npos);
    EXPECT_NE(written.find("\"w\": \"2.1.0\""), std::string::npos);
}

}  // namespace
}  // namespace tovik
