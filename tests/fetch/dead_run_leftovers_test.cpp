// What runs that died left behind is removed, and nothing else: not the
// working files of runs still alive, not names that only look alike, not
// links.
#include "fetch/dead_run_leftovers.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "files/held_working_entry.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    testing::write_file(path, bytes);
}

// The id of a process that has ended.
std::string dead_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return std::to_string(child);
}

TEST(DeadRunLeftovers, TheWorkingFilesOfRunsThatDiedGoAndEverythingElseStays) {
    testing::ScratchDir app, temp, elsewhere;
    testing::ScopedEnv temp_env("TMPDIR", temp.path().string());
    const std::string dead = dead_pid(), alive = std::to_string(::getpid());
    const std::string digest(64, 'a');

    // Entries that runs held: removed once no run holds them, whatever
    // process id the name carries (it may be another pid namespace's).
    const fs::path gone[] = {
        temp / ("tovik-large-" + dead + "-" + digest),
        temp / ("tovik-large-" + alive + "-" + std::string(64, 'C')),
        temp / ("tovik-upload-" + dead + "-123.tmp"),
        app / (".model.bin.tovik-" + dead),
        app / "models" / "m" / (".weights.tovik-" + dead),
        app / (".tovik.json.tmp-" + dead + "-0"),
        app / (".tovik-s3-" + alive),
        app / (".tovik.download." + dead),
        app / (".tovik-download." + dead),
    };
    const fs::path kept[] = {
        temp / ("tovik-upload-" + dead + "-x.tmp"),
        temp / "tovik-large-notapid-abc",
        temp / ("tovik-large-" + dead + "-myproject"),
        temp / ("tovik-large-" + dead + "-" + digest + "0"),
        temp / ("tovik-large-" + dead + "-" + std::string(64, 'e')),  // a file, not a chunk folder
        app / (".model.bin.tovik-" + alive),
        app / ("model.bin.tovik-" + dead),      // not a hidden name
        app / (".model.bin.tovik-" + dead + "x"),
        app / ".model.bin.tovik-staged",        // the staging name of today's runs
        app / ".model.bin.part",                // resumed by the next download
        app / (".tovik-s3-" + dead + "-more"),
        app / (".download." + dead),
        app / "tovik.json",
    };
    for (const auto& path : gone) {
        const auto name = path.filename().string();
        if (name.starts_with("tovik-large-") || name.starts_with(".tovik-s3-")) {
            write_file(path / "00000", "chunk");
        } else {
            write_file(path, "left");
        }
    }
    for (const auto& path : kept) write_file(path, "keep");
    // A chunk folder of an earlier build, which did not hold its entries,
    // while its process lives.
    const fs::path earlier_build = temp / ("tovik-large-" + std::to_string(::getppid()) + "-" + std::string(64, 'f'));
    write_file(earlier_build / "00000", "chunk");
    // Entries that living runs hold, under the names of dead processes.
    auto held_folder = HeldWorkingEntry::create_folder(temp / ("tovik-large-" + dead + "-" + std::string(64, 'd')));
    auto held_upload = HeldWorkingEntry::create_file(temp / ("tovik-upload-" + dead + "-9.tmp"));
    auto held_download = HeldWorkingEntry::create_file(app / (".tovik.download." + dead + "1"));
    ASSERT_TRUE(held_folder && held_upload && held_download);
    // A link in a leftover's name, to something that is not the tool's.
    write_file(elsewhere / "precious", "keep");
    fs::create_symlink(elsewhere / "precious", app / (".link.tovik-" + dead));
    fs::create_directory_symlink(elsewhere.path(), temp / ("tovik-large-" + dead + "-" + std::string(64, 'b')));

    remove_dead_runs_leftovers(app.path());

    for (const auto& path : gone) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(earlier_build / "00000"));
    for (const auto* held : {&*held_folder, &*held_upload, &*held_download})
        EXPECT_TRUE(fs::exists(held->path())) << held->path();
    EXPECT_TRUE(fs::is_symlink(app / (".link.tovik-" + dead)));
    EXPECT_TRUE(fs::is_symlink(temp / ("tovik-large-" + dead + "-" + std::string(64, 'b'))));
    EXPECT_EQ(testing::read_file(elsewhere / "precious"), "keep");
}

// Package files lie below an application folder only: a folder that holds no
// application (no tovik.json, no unfinished install), such as the home
// folder where `update` was typed by mistake, is not searched below its top.
TEST(DeadRunLeftovers, OnlyAnApplicationFolderIsSearchedBelowItsTop) {
    testing::ScratchDir temp;
    testing::ScopedEnv temp_env("TMPDIR", temp.path().string());
    const std::string dead = dead_pid();
    for (const char* mark : {"", "tovik.json", ".tovik-installing"}) {
        SCOPED_TRACE(mark);
        testing::ScratchDir folder;
        if (*mark != '\0') write_file(folder / mark, "{}");
        const fs::path top = folder / (".tovik.json.tmp-" + dead + "-0");
        const fs::path below = folder / "documents" / "deep" / (".report.tmp-" + dead + "-1");
        write_file(top, "left");
        write_file(below, "someone's");

        remove_dead_runs_leftovers(folder.path());

        EXPECT_FALSE(fs::exists(top));
        EXPECT_EQ(fs::exists(below), *mark == '\0');
    }
}

}  // namespace
}  // namespace tovik
