// The sweep of an application folder looks only where the tool works: its
// top, "libary", each recorded package's folders and the folders of the
// files tovik.lock records, each without descending, and never through a
// link.
#include "update/app_folder_leftovers.hpp"

#include <gtest/gtest.h>

#include <string>

#include "manifest/lock_file.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::write_file_making_folders;

TEST(AppFolderLeftovers, OnlyTheFoldersTheToolWorksInAreLookedAt) {
    testing::ScratchDir app, temp, elsewhere;
    testing::ScopedEnv temp_env("TMPDIR", temp.path().string());
    write_file_making_folders(app / "tovik.json", R"({"name": "ostrax", "version": "1.0.0"})");
    const TovikLock lock{{
        {"kelmond", std::nullopt, "1.0.0", std::nullopt, "core", {{"k", "bin/kelmond"}}},
        {"greeter", std::nullopt, "1.0.0", std::nullopt, "sys", {{"g", "greeter.dll"}}},
        {"vision", std::nullopt, "1.0.0", std::nullopt, "model", {{"w", "weights.onnx"}}},
        {"site", std::nullopt, "1.0.0", std::nullopt, "web", {{"i", "index.js"}}},
    }};
    write_file_making_folders(app / "tovik.lock", lock_to_pretty_json(lock));
    // "web/site" is a link: nothing is removed through it.
    fs::create_directories(app / "web");
    fs::create_directory_symlink(elsewhere.path(), app / "web" / "site");

    const std::string leftover = ".data.bin.tovik-3999999";
    const fs::path looked_at[] = {"", "libary", "libary/greeter", "bin", "models/vision"};
    const fs::path not_looked_at[] = {"projects/deep", "models/vision/sub", "models/other", "bin/more"};
    for (const auto& folder : looked_at) write_file_making_folders(app / folder / leftover, "left");
    for (const auto& folder : not_looked_at) write_file_making_folders(app / folder / leftover, "someone's");
    write_file_making_folders(elsewhere / leftover, "someone's");

    remove_dead_runs_leftovers(app.path());

    for (const auto& folder : looked_at) EXPECT_FALSE(fs::exists(app / folder / leftover)) << folder;
    for (const auto& folder : not_looked_at) EXPECT_TRUE(fs::exists(app / folder / leftover)) << folder;
    EXPECT_TRUE(fs::exists(elsewhere / leftover));
}

}  // namespace
}  // namespace tovik
