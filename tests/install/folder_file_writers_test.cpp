// Every file the tool writes in an application or package folder, written
// while a link stands at its name (to a file outside the folder, to nothing,
// to a folder): the link gives way to a regular file of the folder with the
// writer's content, and what it led to stays exactly as it was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "authoring/init_command.hpp"
#include "authoring/publish_command.hpp"
#include "fetch/chunk_merge.hpp"
#include "fetch/location.hpp"
#include "fetch/store_fetch.hpp"
#include "install/app_installer.hpp"
#include "install/install_log.hpp"
#include "install/install_marker.hpp"
#include "install/package_install.hpp"
#include "integrity/sha256.hpp"
#include "manifest/lock_file.hpp"
#include "package_setup/companion.hpp"
#include "package_setup/setup_fixture.hpp"
#include "support/command_run.hpp"
#include "support/fixture_programs.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/subprocess.hpp"
#include "update/design_package_update.hpp"
#include "update/engine_store_fixture.hpp"
#include "update/folder_run_lock.hpp"
#include "update/pending_init.hpp"
#include "update/system_library_files.hpp"
#include "update/update_check_stamps.hpp"
#include "update/update_engine.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::PublishedPackage;
using testing::read_file;
using testing::ScopedCurrentDir;
using testing::ScopedEnv;
using testing::write_file;

// The kinds go wrong in different ways when a writer follows the link: the outside file is
// overwritten, a new file appears outside, or opening fails because the target is a folder.
enum class Planted { link_to_file, dangling_link, link_to_folder };

const char* describe(Planted planted) {
    switch (planted) {
        case Planted::link_to_file: return "link to a file outside";
        case Planted::dangling_link: return "dangling link";
        case Planted::link_to_folder: return "link to a folder outside";
    }
    // Reached only for a value that is none of the three names, since each case returns.
    return "";
}

bool all_digits(const std::string& text) {
    // The empty check is needed because find_first_not_of also returns npos for an empty text,
    // which would let an empty stamp pass.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// One row of the tables below. The rows fill the fields by position, so their order matters:
// swapping the two flags would still compile but change which rows may keep their link or must
// lose their file.
struct Writer {
    std::string what;
    fs::path name;  // in the folder
    // What the file outside holds: a document of the writer's kind, for
    // writers that read the file before they write it.
    std::string outside_text;
    // Called with the folder as current directory and as TOVIK_APP_DIR, so writers that take no
    // folder still find it.
    std::function<void(const fs::path& folder)> run;
    // The new file's content, as read back.
    std::function<void(const fs::path& folder, const std::string& written)> check;
    // The writer reads the document first: with nothing readable behind the
    // link it may fail and leave the link (untouched, like its target).
    bool reads_first = false;
    // The writer removes its file when its work is done: the name is then gone.
    bool removed_when_done = false;
    // Runs before the link is planted, so it may create other files of the folder but not the
    // writer's own name: planting the link would then throw.
    std::function<void(const fs::path& folder)> prepare = {};
    // Runs after the name has been read back but before any check, so it happens even when a check
    // then fails.
    std::function<void(const fs::path& folder)> clean_up = {};
};

// Runs each writer once for each kind of link, in a folder of its own, against the store of the
// base fixture. The tests supply tables of writers, and expect_link_replaced holds the rules they
// share.
class FolderFileWriters : public testing::EngineStoreTest {
protected:
    // Plants the link, runs the writer in the folder, and checks both sides.
    void expect_link_replaced(const Writer& writer, Planted planted, const fs::path& base) {
        // Adds the writer, the name and the kind of link to failures, which otherwise would all
        // point at the same few lines.
        SCOPED_TRACE(writer.what + ", " + writer.name.string() + ": " + describe(planted));
        const fs::path folder = base / "folder";
        const fs::path outside = base / "outside";
        fs::create_directories(folder);
        if (writer.prepare) writer.prepare(folder);
        const fs::path name = folder / writer.name;
        // Some names lie deeper, such as web/NAME/tovik.json, and a link needs its parent folder.
        fs::create_directories(name.parent_path());
        // For a dangling link neither this line nor the next applies, so the link leads to a path
        // that does not exist.
        if (planted == Planted::link_to_file) write_file(outside, writer.outside_text);
        if (planted == Planted::link_to_folder) fs::create_directory(outside);
        fs::create_symlink(outside, name);

        {
            // The writers work in the application folder as a run does.
            ScopedCurrentDir inside(folder);
            ScopedEnv app_dir("TOVIK_APP_DIR", folder.string());
            writer.run(folder);
        }
        // symlink_status looks at the name itself; status would follow the link and report a
        // regular file although the link is still there.
        const fs::file_status entry = fs::symlink_status(name);
        // Read before clean_up, which may make the writer remove its file again, as stopping the
        // companion can.
        const std::string written = fs::is_regular_file(entry) ? read_file(name) : std::string();
        if (writer.clean_up) writer.clean_up(folder);

        switch (planted) {
            case Planted::link_to_file:
                // The outside is checked first and for every writer, also for those that may fail
                // and return early below.
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(outside)));
                EXPECT_EQ(read_file(outside), writer.outside_text);
                break;
            case Planted::dangling_link:
                // A file here means that the writer created it through the link.
                EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
                break;
            case Planted::link_to_folder:
                EXPECT_TRUE(fs::is_directory(fs::symlink_status(outside)));
                // Nothing may be put into the folder either, such as a temporary file meant to lie
                // beside the target.
                EXPECT_TRUE(fs::is_empty(outside));
                break;
        }
        // Only a link that still stands ends the test here. If the writer replaced it after all,
        // the new file must pass the checks below, and a link to a readable file must always be
        // replaced.
        if (writer.reads_first && planted != Planted::link_to_file && fs::is_symlink(entry)) return;
        // Here the finished state is no entry at all, so check gets an empty text and looks at
        // what the work left elsewhere.
        if (writer.removed_when_done) {
            EXPECT_FALSE(fs::exists(entry)) << "the name is still there";
            writer.check(folder, "");
            return;
        }
        // A failed ASSERT leaves only this function, so the remaining kinds and writers still run.
        ASSERT_TRUE(fs::is_regular_file(entry)) << "the name is not a regular file";
        writer.check(folder, written);
    }

    void expect_every_link_replaced(const std::vector<Writer>& writers) {
        // Counts across all writers, so no two runs share a folder: the first writer gets case-0
        // to case-2, the second case-3 to case-5.
        int n = 0;
        for (const Writer& writer : writers)
            for (Planted planted : {Planted::link_to_file, Planted::dangling_link, Planted::link_to_folder})
                expect_link_replaced(writer, planted, dir_ / ("case-" + std::to_string(n++)));
    }

    // A manifest-only package of the store: only its manifest, no files.
    std::string publish_manifest_only(const std::string& folder, const std::string& name, const std::string& version) {
        // The text is returned so that a test can compare the copy saved in a folder with it byte
        // for byte.
        const std::string text = manifest_text(PublishedPackage{folder, name, version, {}, ""});
        put(folder + "/" + name + "/tovik.json", text);
        return text;
    }

    // Keeps a desktop shortcut made by an install within the scratch folder.
    ScopedEnv desktop_{"TOVIK_DESKTOP_DIR", (dir_ / "desktop").string()};
};

TEST_F(FolderFileWriters, TheLogStampsAndRecordsOfTheApplicationFolder) {
    const std::string app = unique("app");
    publish(PublishedPackage{"app", app, "1.0.0", {{app + ".exe", "#!/bin/sh\n"}}, ""});
    // Built from the same values as the published package, so it equals the manifest an install
    // gets.
    const std::string manifest = manifest_text(PublishedPackage{"app", app, "1.0.0", {{app + ".exe", "#!/bin/sh\n"}}, ""});
    const std::string empty_lock = lock_to_pretty_json(TovikLock{});
    const auto install = [&](const fs::path& folder) {
        // Waits no time for the lock, as nobody else uses this fresh folder. The ASSERT leaves
        // only the lambda, which must therefore return nothing.
        auto run_lock = FolderRunLock::acquire_in(folder, std::chrono::milliseconds(0));
        ASSERT_TRUE(run_lock) << run_lock.error().chain();
        auto installed = install_app_command(folder, app, false, false, *run_lock);
        EXPECT_TRUE(installed) << installed.error().message << "\n" << console_.out();
    };
    // A lock that cannot be parsed gives an empty list, so the comparison fails and shows the
    // difference instead of reading a missing value.
    const auto lock_names = [](const std::string& written) {
        std::vector<std::string> names;
        if (auto lock = parse_lock_json(written))
            for (const PackageLock& record : lock->package) names.push_back(record.name);
        return names;
    };
    // The companion program is told this port through a file, and the settings look for it on the
    // same one, so both must use this value.
    const std::uint16_t port = testing::unused_loopback_port();
    ScopedCompanionSettings quick_companion(testing::quick_companion_settings(port));

    expect_every_link_replaced({
        {"the install log, written line by line by tovik install app", "install.log", "kept\n", install,
         [&](const fs::path& folder, const std::string& written) {
             EXPECT_TRUE(written.starts_with("==== Ostrax 安装日志 ")) << written;
             EXPECT_NE(written.find("\n安装完成，应用路径: " + (folder / (app + ".exe")).string() + "\n"),
                       std::string::npos)
                 << written;
         }},
        {"the install log's header and lines", "install.log", "kept\n",
         [](const fs::path& folder) {
             // Two separate writes: the header has to replace the link, and the line has to be
             // added to that new file. The check therefore looks at the start and at the end.
             const InstallLog log = write_install_log_header(folder / "install.log");
             append_install_log_line(log, "安装目录: here");
         },
         [](const fs::path&, const std::string& written) {
             EXPECT_TRUE(written.starts_with("==== Ostrax 安装日志 ")) << written;
             EXPECT_TRUE(written.ends_with(" ====\n安装目录: here\n")) << written;
         }},
        {"the lock of a fresh install, replaced and then recorded", "tovik.lock", empty_lock, install,
         [&](const fs::path&, const std::string& written) { EXPECT_EQ(lock_names(written), std::vector{app}); }},
        {"the application's manifest as install fetched it", "tovik.json", "{\"name\": \"other\"}",
         [&](const fs::path& folder) {
             auto written = fetch_app_config(InstallLog{}, app, {}, folder, manifest);
             EXPECT_TRUE(written) << written.error().chain();
         },
         [&](const fs::path&, const std::string& written) { EXPECT_EQ(written, manifest); }},
        {"the mark of an unfinished install", ".tovik-installing", "kept\n",
         [&](const fs::path& folder) { EXPECT_TRUE(write_install_marker(folder, app, {})); },
         [&](const fs::path& folder, const std::string& written) {
             // The first line names the application, and the reader must recognize the mark as
             // belonging to it.
             EXPECT_TRUE(written.starts_with(app + "\n")) << written;
             EXPECT_TRUE(install_marker_names(folder, app));
         }},
        {"the startup update's stamp", ".update_check", "kept",
         [](const fs::path&) { write_update_check_stamp(); },
         [](const fs::path&, const std::string& written) { EXPECT_TRUE(all_digits(written)) << written; }},
        {"the startup update's stamp, by tovik update --startup", ".update_check", "kept",
         [](const fs::path& folder) {
             // Runs the real program, so the stamp is written by the whole startup path and not by
             // a direct call.
             const auto run = testing::run_tovik({"update", "--startup", "--dir", folder.string()});
             EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
         },
         [](const fs::path&, const std::string& written) { EXPECT_TRUE(all_digits(written)) << written; },
         false, false,
         [&](const fs::path& folder) {
             // The manifest names an application the store does not have, so the run has something
             // to read but no new version to install, and it must still succeed and leave its
             // stamp.
             write_file(folder / "tovik.json", "{\"name\": \"" + unique("unpublished") + "\", \"version\": \"1.0.0\"}");
         }},
        {"the update window's postponement in the manifest", "tovik.json",
         "{\"name\": \"a\", \"version\": \"1.0.0\"}",
         [](const fs::path& folder) { (void)write_update_check_after(folder, 1234); },
         [](const fs::path&, const std::string& written) {
             // The name was in the document behind the link, so finding it beside the new field
             // shows that the manifest was read, extended and written as a file of the folder.
             const json document = json::parse(written);
             EXPECT_EQ(document.at("name"), "a");
             EXPECT_EQ(document.at("update_check_after"), 1234);
         },
         true},
        {"the pending init record", ".tovik-pending-init.json", "kept",
         [](const fs::path&) { EXPECT_TRUE(write_pending_init(PendingInit{.installing = {"web1"}})); },
         [](const fs::path&, const std::string& written) {
             EXPECT_EQ(json::parse(written).at("installing"), json::array({"web1"}));
         }},
        {"a lock record", "tovik.lock", empty_lock,
         [](const fs::path&) { (void)upsert_lock_package(std::nullopt, "web1", "1.0.0", "^1", "web", {}); },
         [&](const fs::path&, const std::string& written) {
             // The lock starts out empty, so the list must hold exactly the one record added.
             EXPECT_EQ(lock_names(written), std::vector<std::string>{"web1"});
         },
         true},
        {"the companion program's process id", "run.pid", "kept",
         [](const fs::path& folder) {
             // Start must succeed for all three kinds of link, since the old process id file is
             // not needed to start the program.
             auto started = start_companion(folder);
             EXPECT_TRUE(started) << started.error().chain();
         },
         [](const fs::path&, const std::string& written) { EXPECT_TRUE(all_digits(written)) << written; },
         false, false,
         [&](const fs::path& folder) {
             // Prepared before the start: the program reads its port from this file.
             write_file(folder / "companion-port", std::to_string(port));
             testing::place_companion(folder, TOVIK_COMPANION_LISTENS);
         },
         [](const fs::path& folder) {
             // Stops the program before the checks, so that a failed one does not leave it
             // running. If the link is still there, no process id was written and there is nothing
             // to stop.
             if (fs::is_regular_file(fs::symlink_status(companion_pid_file(folder)))) (void)stop_companion(folder);
         }},
        {"a system library's saved manifest", "libary/greeter/tovik.json", "kept",
         [](const fs::path&) {
             auto saved = save_system_package_manifest("greeter", "{\"name\": \"greeter\"}");
             EXPECT_TRUE(saved) << saved.error().chain();
         },
         [](const fs::path&, const std::string& written) { EXPECT_EQ(written, "{\"name\": \"greeter\"}"); }},
    });
}

// A FIFO at the name of a document that a run reads before it writes it: the
// run never waits for a writer that does not come. It reads an empty document
// there and goes on as it does with one: a stamp or a mark that tells nothing,
// a manifest or a lock that cannot be parsed.
TEST_F(FolderFileWriters, AFifoAtADocumentsNameIsNeverWaitedOn) {
    // A name of its own keeps this application apart from what other tests put in the store.
    const std::string app = unique("app");
    publish(PublishedPackage{"app", app, "1.0.0", {{app + ".exe", "#!/bin/sh\n"}}, ""});
    struct Case {
        fs::path name;
        std::vector<std::string> args;
        int exit_code;
        std::string failure;  // on standard error
    };
    const Case cases[] = {
        {".update_check", {"update", "--startup"}, 0, ""},
        {"tovik.json", {"update", "--check"}, 1, "检查更新失败: 解析配置文件 tovik.json 失败"},
        {"tovik.lock", {"update"}, 1, "应用自身更新失败: 解析锁文件 tovik.lock 失败"},
        {".tovik-pending-init.json", {"update"}, 0, ""},
        {".tovik-installing", {"install", "app", app}, 0, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path folder = dir_ / ("fifo-" + std::to_string(n++));
        fs::create_directory(folder);
        // The install case gets no manifest, because the install fetches it.
        if (c.args.front() == "update")
            write_file(folder / "tovik.json", "{\"name\": \"" + app + "\", \"version\": \"1.0.0\"}");
        // For the tovik.json case this takes away the manifest just written to make room for the
        // FIFO. For the other names there is nothing to remove, which is not an error.
        fs::remove(folder / c.name);
        ASSERT_EQ(::mkfifo((folder / c.name).c_str(), 0600), 0);
        // A run that waits is ended after a while, so that the test fails instead of hanging.
        std::vector<std::string> args{"20", TOVIK_BINARY};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--dir", folder.string()});
        // The 20 at the head of the arguments is the limit in seconds. When it runs out, timeout
        // ends the command and exits with 124, which the check below tells apart from the
        // program's own codes.
        const auto run = testing::run_process("/usr/bin/timeout", args);
        SCOPED_TRACE(c.name.string() + ": tovik " + c.args.front() + "\n" + run.out + run.err);
        EXPECT_NE(run.exit_code, 124) << "the run waited on the FIFO";
        EXPECT_EQ(run.exit_code, c.exit_code);
        // An empty text is found in any output, so for the rows without a failure text only the
        // exit code counts.
        EXPECT_NE((run.out + run.err).find(c.failure), std::string::npos);
    }
    // The startup update that completed wrote its stamp in the FIFO's place.
    const fs::path stamp = dir_ / "fifo-0" / ".update_check";
    // Has to be an ASSERT: reading the name while it is still a FIFO would make the test itself
    // wait for a writer.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(stamp)));
    EXPECT_TRUE(all_digits(read_file(stamp)));
}

TEST_F(FolderFileWriters, TheManifestsThatUpdatesAndPackageInstallsWrite) {
    const std::string app = unique("app");
    const std::string unpublished_app = unique("unpublished");
    const std::string web = unique("web");
    const std::string soft = unique("soft");
    // Newer than the 1.0.0 the folder declares, so the update has a version to move to.
    publish_manifest_only("app", app, "1.1.0");
    const std::string web_manifest = publish_manifest_only("webs", web, "1.0.0");
    // Design software keeps its files under the version but its manifest directly under the name,
    // so the two are stored separately.
    put("design_soft/" + soft + "/1.0.0/notes.txt", "notes");
    const std::string soft_manifest =
        "{\"name\": \"" + soft + "\", \"version\": \"1.0.0\", \"exports\": {\"notes\": {\"file\": \"notes.txt\"}}}";
    put("design_soft/" + soft + "/tovik.json", soft_manifest);

    // This application is not in the store, so the update can change only the declared package.
    // Its range ^1.0.0 matches the published 1.0.0, and that exact version is what gets written
    // back.
    const std::string declaring = "{\"name\": \"" + unpublished_app +
                                  "\", \"version\": \"1.0.0\", \"dependencies-web\": {\"" + web + "\": \"^1.0.0\"}}";
    // Every update here reads the document at the name first: behind a link to
    // nothing or to a folder it fails, which the check of the name shows.
    const auto update = [](const fs::path& folder) { (void)run_update_engine(UpdateEngineOptions{.app_dir = folder}); };
    // For rows whose link stands at another name: the update still needs a readable manifest that
    // declares the package.
    const auto declare_web = [&](const fs::path& folder) { write_file(folder / "tovik.json", declaring); };

    expect_every_link_replaced({
        {"the application's manifest after its update", "tovik.json",
         "{\"name\": \"" + app + "\", \"version\": \"1.0.0\"}", update,
         [](const fs::path&, const std::string& written) { EXPECT_EQ(json::parse(written).at("version"), "1.1.0"); },
         true},
        {"a declared version written back", "tovik.json", declaring, update,
         [&](const fs::path&, const std::string& written) {
             // The caret is gone: the declared range was replaced by the version that was
             // installed.
             EXPECT_EQ(json::parse(written).at("dependencies-web").at(web), "1.0.0");
         },
         true},
        {"a manifest-only package's saved manifest", "web/" + web + "/tovik.json", "kept", update,
         [&](const fs::path&, const std::string& written) { EXPECT_EQ(written, web_manifest); }, false, false,
         declare_web},
        {"the lock an update writes", "tovik.lock", lock_to_pretty_json(TovikLock{}), update,
         [&](const fs::path& folder, const std::string&) {
             // locked_package_version takes no folder and reads the lock of the current directory.
             // The directory set for the writer has already been left, so it is entered again.
             ScopedCurrentDir inside(folder);
             auto version = locked_package_version(web);
             ASSERT_TRUE(version) << version.error().chain();
             EXPECT_EQ(*version, "1.0.0");
         },
         true, false, declare_web},
        {"design software's saved manifest", "apps/" + soft + "/tovik.json", "kept",
         [&](const fs::path&) {
             // The software has files besides its manifest; the row looks only at the saved
             // manifest, which must equal the published text exactly.
             auto installed = update_design_package(soft, "latest", std::nullopt, true, false);
             EXPECT_TRUE(installed) << installed.error().chain();
         },
         [&](const fs::path&, const std::string& written) { EXPECT_EQ(written, soft_manifest); }},
        {"the manifest tovik install web NAME edits", "tovik.json",
         "{\"name\": \"" + unpublished_app + "\", \"version\": \"1.0.0\"}",
         [&](const fs::path& folder) {
             (void)install_package_command(folder, DependencyKind::web, web, "1.0.0", false, false);
         },
         [&](const fs::path&, const std::string& written) {
             // The document had no dependencies-web before, so the command has to add the section
             // as well as the entry.
             EXPECT_EQ(json::parse(written).at("dependencies-web").at(web), "1.0.0");
         },
         true},
    });
}

TEST_F(FolderFileWriters, TheManifestsOfAPackageFolder) {
    const std::string package = unique("pkg");
    // The export is given as a plain string here. Publishing turns it into an object that also
    // holds the digest, so the check can tell the old form from the new.
    const std::string template_text = "{\"name\": \"" + package +
                                      "\", \"version\": \"1.0.0\", \"type\": \"core\", \"exports\": {\"a.txt\": "
                                      "\"a.txt\"}}";
    expect_every_link_replaced({
        // A manifest shared by links would hand this package's uuid to every package linking to it.
        {"the uuid and digests publish writes back", "tovik.json", template_text,
         [](const fs::path& folder) {
             PublishArgs args;
             args.dir = folder;
             // Fixed, so that the result does not depend on the system the test runs on.
             args.platform = "windows";
             // The result is dropped because publishing may fail when the link leads to no
             // readable manifest. When it leads to the template, the check of the written file
             // decides.
             const auto run = test_support::run_captured(&run_publish_command, args);
             (void)run;
         },
         [](const fs::path&, const std::string& written) {
             const json document = json::parse(written);
             EXPECT_TRUE(document.at("uuid").is_string());
             // The digest must be that of the export's content, "export a", which is written into
             // the folder before the run.
             EXPECT_EQ(document.at("exports").at("a.txt").at("sha256"), sha256_hex("export a"));
         },
         true, false, [](const fs::path& folder) { write_file(folder / "a.txt", "export a"); }},
        {"the manifest tovik init --force writes", "tovik.json", template_text,
         [](const fs::path& folder) {
             // With force the command does not depend on the old manifest, so it must succeed for
             // all three kinds of link and put its own name, "made", in place of the template's.
             const auto run = test_support::run_captured(
                 &run_init_command, InitArgs{.pkg_type = "core", .name = "made", .dir = folder, .no_exports = true,
                                             .force = true});
             EXPECT_TRUE(run.result) << run.result.error().message;
         },
         [](const fs::path&, const std::string& written) { EXPECT_EQ(json::parse(written).at("name"), "made"); }},
    });
}

TEST_F(FolderFileWriters, TheWorkingFilesOfADownload) {
    const std::string key = "app/" + unique("data") + "/1.0.0/data.bin";
    const std::string content = "downloaded bytes";
    put(key, content);
    auto head = client_.head_object(store_.bucket, key, nullptr);
    // The ASSERT must come before the ETag is read below, as either the answer or its ETag may be
    // missing.
    ASSERT_TRUE(head && head->etag) << "no ETag";
    const std::string etag = *head->etag;
    // The result is dropped because the first row makes the download fail on purpose. The rows
    // judge it by the files: the ETag record that stays, or data.bin complete and data.part gone.
    const auto download = [&](const fs::path& folder) {
        (void)download_s3_object_resumable(key, DownloadDestination::file(folder / "data.bin"),
                                           CancellationToken::none());
    };

    expect_every_link_replaced({
        // Kept while the download is unfinished: here its last rename fails (a folder holds the name).
        {"the ETag record of a download", "data.part.etag", "kept", download,
         [&](const fs::path&, const std::string& written) { EXPECT_EQ(written, etag); }, false, false,
         [](const fs::path& folder) {
             fs::create_directory(folder / "data.bin");
             // With a file inside, the folder cannot be removed like an empty one, so the finished
             // download cannot take the name and its ETag record is kept.
             write_file(folder / "data.bin" / "keep", "a folder in the way");
         }},
        {"the working file of a download", "data.part", "kept", download,
         [&](const fs::path& folder, const std::string&) { EXPECT_EQ(read_file(folder / "data.bin"), content); },
         false, true},
        {"the staged file of joined chunks", ".data.bin.tovik-staged", "kept",
         [&](const fs::path& folder) {
             // The chunks lie beside the folder, not in it, so the folder holds nothing but the
             // link being tested.
             const fs::path chunks = folder.parent_path() / "chunks";
             fs::create_directories(chunks);
             write_file(chunks / "0", "first ");
             write_file(chunks / "1", "second");
             // The chunks are joined in the order of this list: "first " and then "second" give
             // "first second".
             auto joined = merge_chunk_files({chunks / "0", chunks / "1"}, folder / ".data.bin.tovik-staged");
             EXPECT_TRUE(joined) << joined.error().chain();
         },
         [](const fs::path&, const std::string& written) { EXPECT_EQ(written, "first second"); }},
    });
}

}  // namespace
}  // namespace tovik
