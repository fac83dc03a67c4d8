/*
 * Checks how a package's record in tovik.lock is weighed against the store's version: the answer
 * is whether an update is needed, and one printed line gives the reason. Each test writes a lock
 * into a scratch folder, or leaves it out, makes that folder the current one, and captures the
 * console before asking. The folder must be entered first because the lock is found by its
 * relative name.
 */
#include "update/lock_comparison.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/console.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scratch_dir.hpp"

using namespace tovik;
using tovik::testing::ScopedCurrentDir;
using tovik::testing::ScratchDir;
using tovik::testing::write_file;

namespace {

std::string lock_with(const std::string& records) { return "{\"package\": [" + records + "]}"; }

// The values are pasted into the JSON without escaping, so they must hold no quotes or
// backslashes. An empty uuid leaves the member out altogether.
std::string record(const std::string& name, const std::string& version, const std::string& uuid = "",
                   const std::string& type = "core") {
    std::string out = "{\"name\": \"" + name + "\", \"version\": \"" + version + "\", \"type\": \"" + type + "\"";
    if (!uuid.empty()) out += ", \"uuid\": \"" + uuid + "\"";
    return out + ", \"loader\": []}";
}

}  // namespace

TEST(LockNeedsUpdate, WithoutLockFileThePackageNeedsTheStoreVersion) {
    ScratchDir dir;
    ScopedCurrentDir cwd(dir.path());
    ScopedConsoleCapture capture;
    EXPECT_TRUE(lock_needs_update("core-a", "core", "1.0.0"));
    EXPECT_EQ(capture.out(), "  core-a 不在锁文件中，需要更新\n");
    EXPECT_EQ(capture.err(), "");
}

TEST(LockNeedsUpdate, ComparesTheLockedVersionWithTheStoreVersion) {
    struct Case {
        const char* locked;
        const char* remote;
        bool needed;
        const char* line;
    };
    // A leading ^ or ~ is dropped on either side before comparing and printing. Numbers compare as
    // numbers, so 1.10.0 is newer than 1.2.0, and build metadata counts too: +01 asks for an
    // update over +1.
    const Case cases[] = {
        {"^1.2.0", "1.2.0", false, "  pkg 已是最新版本 (v1.2.0)\n"},
        {"1.2.0", "~1.2.0", false, "  pkg 已是最新版本 (v1.2.0)\n"},
        {"1.2.0", "1.3.0", true, "  pkg 需要更新: 锁文件 v1.2.0 -> 远程 v1.3.0\n"},
        {"1.2.0", "1.10.0", true, "  pkg 需要更新: 锁文件 v1.2.0 -> 远程 v1.10.0\n"},
        {"1.0.0+1", "1.0.0+01", true, "  pkg 需要更新: 锁文件 v1.0.0+1 -> 远程 v1.0.0+01\n"},
        {"2.0.0", "1.3.0", false, "  pkg 锁文件版本 v2.0.0 高于远程 v1.3.0，无需更新\n"},
        {"latest", "1.3.0", false, "  pkg 锁文件版本 vlatest 高于远程 v1.3.0，无需更新\n"},
        {"1.2.0", "v1.3.0", false, "  pkg 锁文件版本 v1.2.0 高于远程 vv1.3.0，无需更新\n"},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case keeps one case's lock from the next. The current directory
        // is declared after it and so is restored before the folder object is destroyed.
        ScratchDir dir;
        ScopedCurrentDir cwd(dir.path());
        write_file("tovik.lock", lock_with(record("pkg", c.locked)));
        ScopedConsoleCapture capture;
        EXPECT_EQ(lock_needs_update("pkg", "core", c.remote), c.needed) << c.locked << " vs " << c.remote;
        EXPECT_EQ(capture.out(), c.line);
    }
}

// A package's record is the one of its name under its kind: neither a record
// whose uuid is its name nor a record of its name under another kind.
TEST(LockNeedsUpdate, OnlyTheRecordOfItsNameUnderItsKindCounts) {
    ScratchDir dir;
    ScopedCurrentDir cwd(dir.path());
    // The two decoys come first and hold higher versions than 1.5.0. Matching by uuid or by name
    // alone would find 2.0.0 or 3.0.0 and answer that no update is needed.
    write_file("tovik.lock", lock_with(record("other", "2.0.0", "pkg") + "," + record("pkg", "3.0.0", "", "web") + "," +
                                       record("pkg", "1.0.0")));
    ScopedConsoleCapture capture;
    EXPECT_TRUE(lock_needs_update("pkg", "core", "1.5.0"));
    EXPECT_TRUE(lock_needs_update("pkg", "sys", "1.5.0"));
    EXPECT_EQ(capture.out(), "  pkg 需要更新: 锁文件 v1.0.0 -> 远程 v1.5.0\n  pkg 不在锁文件中，需要更新\n");
}

TEST(LockNeedsUpdate, AnUnreadableLockCountsAsNoRecord) {
    ScratchDir dir;
    ScopedCurrentDir cwd(dir.path());
    write_file("tovik.lock", "{not json");
    ScopedConsoleCapture capture;
    EXPECT_TRUE(lock_needs_update("pkg", "core", "1.0.0"));
    EXPECT_EQ(capture.out(), "  pkg 不在锁文件中，需要更新\n");
    // A broken lock is not reported here at all; the caller sees the same line as for a package
    // without a record.
    EXPECT_EQ(capture.err(), "");
}
