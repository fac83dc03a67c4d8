// What runs that died left behind is removed, and nothing else: not the
// working files of runs still alive, not names that only look alike, not
// links.
#include "fetch/dead_run_leftovers.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "files/held_working_entry.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::write_file_making_folders;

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
    const fs::path held_and_let_go[] = {
        temp / ("tovik-large-" + dead + "-" + digest),
        temp / ("tovik-large-" + alive + "-" + std::string(64, 'C')),
        temp / ("tovik-upload-" + dead + "-123.tmp"),
        app / (".tovik-s3-" + alive),
        app / (".tovik.download." + dead),
        app / (".tovik.exe.download." + dead),
        app / (".mytool.download." + dead),  // the program the caller names
        app / (".tovik-download." + dead),
        app / (".tovik.json.tovik-tmp-" + alive + "-0"),
    };
    // Names that only runs holding the folder's run lock write, which the
    // caller holds: proved abandoned by it.
    const fs::path left_under_the_run_lock[] = {
        app / (".model.bin.tovik-" + dead),
        app / (".model.bin.tovik-" + alive),
        app / ".gone.bin.part.etag",  // its working file is gone
    };
    const fs::path kept[] = {
        temp / ("tovik-upload-" + dead + "-x.tmp"),
        temp / "tovik-large-notapid-abc",
        temp / ("tovik-large-" + dead + "-myproject"),
        temp / ("tovik-large-" + dead + "-" + digest + "0"),
        temp / ("tovik-large-" + dead + "-" + std::string(64, 'e')),  // a file, not a chunk folder
        app / ("model.bin.tovik-" + dead),      // not a hidden name
        app / (".model.bin.tovik-" + dead + "x"),
        app / ".model.bin.tovik-staged",        // the staging name of today's runs
        app / ".model.bin.part",                // resumed by the next download
        app / ".model.bin.part.etag",           // with it
        app / (".tovik-s3-" + dead + "-more"),
        app / (".download." + dead),
        // Named like a staging file, but not after the tool's program: a
        // user's file, or a package's.
        app / (".notes.download." + dead),
        app / (".report.pdf.download." + dead),
        app / (".notes.tmp-" + dead + "-1"),    // the temporary siblings of earlier builds, like a user's name
        app / ".notes.tmp-2024-01",
        app / "tovik.json",
    };
    for (const auto& path : held_and_let_go) {
        const auto name = path.filename().string();
        const bool folder = name.starts_with("tovik-large-") || name.starts_with(".tovik-s3-");
        auto entry = folder ? HeldWorkingEntry::create_folder(path) : HeldWorkingEntry::create_file(path);
        ASSERT_TRUE(entry) << entry.error().chain();
        if (folder) write_file_making_folders(path / "00000", "chunk");
        entry->release();
    }
    for (const auto& path : left_under_the_run_lock) write_file_making_folders(path, "left");
    for (const auto& path : kept) write_file_making_folders(path, "keep");
    // A chunk folder of an earlier build, which did not hold its entries,
    // while its process lives.
    const fs::path earlier_build = temp / ("tovik-large-" + std::to_string(::getppid()) + "-" + std::string(64, 'f'));
    write_file_making_folders(earlier_build / "00000", "chunk");
    // Entries that living runs hold, under the names of dead processes.
    auto held_folder = HeldWorkingEntry::create_folder(temp / ("tovik-large-" + dead + "-" + std::string(64, 'd')));
    auto held_upload = HeldWorkingEntry::create_file(temp / ("tovik-upload-" + dead + "-9.tmp"));
    auto held_download = HeldWorkingEntry::create_file(app / (".tovik.download." + dead + "1"));
    auto held_sibling = HeldWorkingEntry::create_file(app / (".tovik.lock.tovik-tmp-" + dead + "-3"));
    ASSERT_TRUE(held_folder && held_upload && held_download && held_sibling);
    // A link in a leftover's name, to something that is not the tool's.
    write_file_making_folders(elsewhere / "precious", "keep");
    fs::create_symlink(elsewhere / "precious", app / (".link.tovik-" + dead));
    fs::create_symlink(elsewhere / "precious", app / ".linked.part.etag");
    fs::create_directory_symlink(elsewhere.path(), temp / ("tovik-large-" + dead + "-" + std::string(64, 'b')));

    remove_abandoned_temp_entries();
    remove_abandoned_program_entries(app.path(), std::array<std::string_view, 3>{"tovik", "tovik.exe", "mytool"});
    remove_run_leftovers_in(app.path());

    for (const auto& path : held_and_let_go) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    for (const auto& path : left_under_the_run_lock) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(earlier_build / "00000"));
    for (const auto* held : {&*held_folder, &*held_upload, &*held_download, &*held_sibling})
        EXPECT_TRUE(fs::exists(held->path())) << held->path();
    EXPECT_TRUE(fs::is_symlink(app / (".link.tovik-" + dead)));
    EXPECT_TRUE(fs::is_symlink(app / ".linked.part.etag"));
    EXPECT_TRUE(fs::is_symlink(temp / ("tovik-large-" + dead + "-" + std::string(64, 'b'))));
    EXPECT_EQ(testing::read_file(elsewhere / "precious"), "keep");
}

// A tagged name is held by its run for as long as it lives, so a free lock
// proves its run ended whatever id the name carries: pid 1 of a container,
// or an id that a living process of this system has too. An earlier build's
// bare id of a living process still keeps its entry.
TEST(DeadRunLeftovers, ATaggedEntryGoesOnceItsLockIsFreeWhateverItsProcessId) {
    testing::ScratchDir app, temp;
    testing::ScopedEnv temp_env("TMPDIR", temp.path().string());
    const std::string digest(64, 'a');
    std::vector<fs::path> let_go, still_held, kept;
    for (const std::string& pid : {std::string("1"), std::to_string(::getppid())}) {
        for (const std::string& tag : {pid + "-0badf00d", pid + "-12345678"}) {
            const bool living = tag.ends_with("12345678");
            auto& listed = living ? still_held : let_go;
            listed.push_back(temp / ("tovik-large-" + tag + "-" + digest));
            listed.push_back(temp / ("tovik-upload-" + tag + "-5.tmp"));
            listed.push_back(app / (".tovik-s3-" + tag));
            listed.push_back(app / (".tovik-download." + tag));
            listed.push_back(app / (".tovik.download." + tag));
            listed.push_back(app / (".tovik.json.tovik-tmp-" + tag + "-0"));
        }
        // Earlier builds' names of a living process, let go.
        kept.push_back(temp / ("tovik-large-" + pid + "-" + digest));
        kept.push_back(temp / ("tovik-upload-" + pid + "-5.tmp"));
        kept.push_back(app / (".tovik-s3-" + pid));
        kept.push_back(app / (".tovik-download." + pid));
    }
    std::vector<HeldWorkingEntry> living;
    for (const auto* list : {&let_go, &still_held, &kept}) {
        for (const auto& path : *list) {
            const auto name = path.filename().string();
            const bool folder = name.starts_with("tovik-large-") || name.starts_with(".tovik-s3-");
            auto entry = folder ? HeldWorkingEntry::create_folder(path) : HeldWorkingEntry::create_file(path);
            ASSERT_TRUE(entry) << entry.error().chain();
            if (list == &still_held) living.push_back(std::move(*entry));
            else entry->release();
        }
    }

    remove_abandoned_temp_entries();
    remove_abandoned_program_entries(app.path(), std::array<std::string_view, 1>{"tovik"});
    remove_run_leftovers_in(app.path());

    for (const auto& path : let_go) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    for (const auto& path : still_held) EXPECT_TRUE(fs::exists(path)) << path;
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
}

}  // namespace
}  // namespace tovik
