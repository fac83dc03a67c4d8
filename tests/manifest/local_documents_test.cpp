// The documents a run keeps: what it writes is byte for byte what reading the
// file before every change writes, and a file that changed behind the run is
// read again.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/console.hpp"
#include "manifest/app_dir.hpp"
#include "manifest/local_documents.hpp"
#include "manifest/lock_file.hpp"
#include "support/scratch_dir.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing::read_file;
using testing::write_file;

PackageLock record(std::string name, std::optional<std::string> uuid, std::string version) {
    return PackageLock{std::move(name), std::move(uuid), std::move(version), std::nullopt, "core", {}};
}

// Replaces the file as another program would: a new file renamed over it.
void replace_behind(const fs::path& path, const std::string& text) {
    const fs::path sibling = path.string() + ".other";
    write_file(sibling, text);
    fs::rename(sibling, path);
}

std::vector<PackageLock> records_on_disk(const fs::path& folder) {
    const ScopedAppDirPin pin(folder);
    return read_lock_packages().value();
}

TEST(LocalDocuments, KeptLockWritesWhatFreshReadsWrite) {
    ScratchDir fresh, kept;
    LocalDocuments documents;
    ScopedConsoleCapture console;
    // Each step runs in both folders: without kept documents, and through them.
    const std::vector<std::function<Result<void>()>> steps{
        [] { return upsert_lock_package(std::nullopt, "a", "1.0.0", " ^1.0 ", "core", {{"a", "a.dat"}}); },
        [] { return upsert_lock_package("U-1", "b", "2.0.0", "latest", "sys", {{"b", "b.so"}, {}}); },
        [] {
            return write_lock_packages({record("a", std::nullopt, "1.0.0"), record("\"q\"\\\n\t\u2028é😀", "U-2", "3"),
                                        PackageLock{"c", "", "1", "", "web", {{"x"}, {}, {"y", "z"}}}});
        },
        [] { return upsert_lock_package("U-2", "renamed", "4.0.0", "=4", "core", {}); },
        [] { return remove_lock_package("a"); },
        [] { return remove_lock_package("nothing"); },
        [] { return upsert_lock_package(std::nullopt, "c", "1.1.0", std::nullopt, "web", {{"x", "x.js"}}); },
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        {
            const ScopedAppDirPin pin(fresh.path());
            ASSERT_TRUE(steps[i]()) << i;
        }
        {
            const ScopedAppDirPin pin(kept.path());
            const ScopedLocalDocuments scope(documents);
            ASSERT_TRUE(steps[i]()) << i;
            // The kept copy is what the file holds.
            EXPECT_EQ(read_lock_packages().value(), records_on_disk(kept.path())) << i;
        }
        EXPECT_EQ(read_file(kept / "tovik.lock"), read_file(fresh / "tovik.lock")) << i;
    }
}

TEST(LocalDocuments, LockChangedBehindTheRunIsReadAgain) {
    ScratchDir folder;
    const fs::path lock = folder / "tovik.lock";
    const ScopedAppDirPin pin(folder.path());
    LocalDocuments documents;
    const ScopedLocalDocuments scope(documents);
    ScopedConsoleCapture console;
    ASSERT_TRUE(upsert_lock_package(std::nullopt, "a", "1.0.0", std::nullopt, "core", {}));
    ASSERT_EQ(locked_package_version("a").value(), "1.0.0");

    // Replaced by another program.
    replace_behind(lock, R"({"package": [{"name": "b", "uuid": null, "version": "2", "type": "core", "loader": []}]})");
    EXPECT_EQ(locked_package_version("a").value(), std::nullopt);
    EXPECT_EQ(locked_package_version("b").value(), "2");

    // Written in place (the same file, another size).
    write_file(lock, R"({"package": [{"name": "c", "uuid": null, "version": "33", "type": "core", "loader": []}]})");
    EXPECT_EQ(locked_package_version("c").value(), "33");

    // A document that does not parse is not kept: each use fails until it is mended.
    replace_behind(lock, "{not json");
    EXPECT_FALSE(locked_package_version("c"));
    EXPECT_FALSE(upsert_lock_package(std::nullopt, "d", "1", std::nullopt, "core", {}));
    EXPECT_EQ(read_file(lock), "{not json");
    replace_behind(lock, R"({"package": []})");
    EXPECT_EQ(locked_package_version("c").value(), std::nullopt);

    // Removed: no lock is an empty one, and the next change writes a new one.
    fs::remove(lock);
    EXPECT_TRUE(read_lock_packages().value().empty());
    ASSERT_TRUE(upsert_lock_package(std::nullopt, "e", "1", std::nullopt, "core", {}));
    EXPECT_EQ(records_on_disk(folder.path()), std::vector<PackageLock>{record("e", std::nullopt, "1")});

    // A link now leads to another lock.
    ScratchDir other;
    {
        const ScopedAppDirPin other_pin(other.path());
        ASSERT_TRUE(upsert_lock_package(std::nullopt, "f", "7", std::nullopt, "core", {}));
    }
    fs::remove(lock);
    fs::create_symlink(other / "tovik.lock", lock);
    EXPECT_EQ(locked_package_version("f").value(), "7");
    EXPECT_EQ(locked_package_version("e").value(), std::nullopt);
}

}  // namespace
}  // namespace tovik
