// A package with a build per platform, published one platform at a time:
// 1.0.0 for windows and linux, then 2.0.0 for windows alone, then for linux,
// then for windows again. What a linux machine sees at each step, with
// `update --check` asked before every `update`: between the two runs of 2.0.0
// the package is not published for linux (nothing changes), and once it is,
// linux gets its own 2.0.0 build and keeps it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/console.hpp"
#include "manifest/json_value.hpp"
#include "platform/delayed_replacement.hpp"
#include "platform/program_path.hpp"
#include "store/s3_client.hpp"
#include "support/moto_store.hpp"
#include "support/runnable_build.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/subprocess.hpp"
#include "update/self_update_command.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file_making_folders;

// Every regular file below an application folder with its content, but the
// folder's run lock that every run leaves.
std::map<std::string, std::string> folder_files(const fs::path& folder) {
    // Keys are paths relative to the folder, such as "web/dual/index.html". The lock's name is
    // compared with the whole relative path, so only the one at the top is left out. Folders are
    // not recorded: a new empty folder does not change the result.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).generic_string();
        if (entry.is_regular_file() && name != ".tovik-run.lock") files[name] = read_file(entry.path());
    }
    return files;
}

// Both tests publish from pkg_ into a bucket of their own and then look at what a linux machine
// gets. The platform is only an environment variable of each run, so one host plays the windows
// and the linux publisher as well as the linux machine.
class PlatformPublishRounds : public ::testing::Test {
protected:
    // The members are initialized before this body runs, so the store and the bucket name are
    // ready here, and the bucket exists before the first publish.
    PlatformPublishRounds() { testing::create_moto_bucket(store_, bucket_); }

    testing::ProcessResult tovik(const std::string& platform, const fs::path& cwd, const std::vector<std::string>& args) {
        testing::ProcessOptions options;
        options.cwd = cwd;
        // The store settings come from the environment, and each path given here lies in the
        // scratch folder, so the settings and data of the user who runs the tests stay out of the
        // result.
        options.set_env = {{"TOVIK_PLATFORM", platform},
                           {"TOVIK_S3_ENDPOINT", store_.endpoint},
                           {"TOVIK_S3_ACCESS_KEY", store_.access_key},
                           {"TOVIK_S3_SECRET_KEY", store_.secret_key},
                           {"TOVIK_S3_BUCKET", bucket_},
                           {"TOVIK_CONFIG", (dir_ / "no-config.toml").string()},
                           {"HOME", (dir_ / "home").string()},
                           {"TOVIK_DESKTOP_DIR", (dir_ / "desktop").string()},
                           {"XDG_CONFIG_HOME", (dir_ / "xdg-config").string()},
                           {"XDG_DATA_HOME", (dir_ / "xdg-data").string()}};
        options.unset_env = {"TOVIK_APP_DIR", "OSTRAX_PLATFORM", "TOVIK_S3_REGION"};
        return testing::run_tovik(args, options);
    }

    void publish(const std::string& platform) {
        const auto run = tovik(platform, dir_.path(), {"publish", "--dir", pkg_.string()});
        // A fatal assertion needs a function that returns void, and it leaves only this helper,
        // not the test that called it.
        ASSERT_EQ(run.exit_code, 0) << platform << "\n" << run.out << run.err;
    }

    JsonValue stored_json(const std::string& key) {
        std::string content;
        HttpBodySink sink = [&](std::string_view piece) {
            content.append(piece);
            return true;
        };
        auto got = client_.get_object({bucket_, key, std::nullopt, std::nullopt, nullptr}, sink);
        EXPECT_TRUE(got) << key;
        // The expectation above does not stop the test, so a failed download yields a default
        // JsonValue here instead of parsing partial content.
        return got ? parse_json_value(content).value() : JsonValue();
    }

    // Declaration order matters: the constructor body uses store_ and bucket_, client_ is built
    // from store_, and pkg_ from dir_, so each must stand below what it uses.
    const testing::MotoStore& store_ = testing::moto_store();
    const std::string bucket_ = testing::unique_bucket_name("rounds");
    S3Client client_{testing::moto_client_config(store_)};
    testing::ScratchDir dir_;
    const fs::path pkg_ = dir_ / "pkg";
};

// For the web row, build/linux/index.html in the package is exported as index.html, `install web
// dual` puts it at web/dual/index.html, and the latest manifest is stored at webs/dual/tovik.json.
struct Kind {
    const char* type;       // the manifest's type and the install command's word
    const char* folder;     // the store folder
    const char* file;       // the export's file
    const char* installed;  // where it lands in the application folder
};

TEST_F(PlatformPublishRounds, ALinuxMachineNeverGetsAnotherVersionsBuild) {
    const Kind kinds[] = {
        {"sys", "system", "dual.dll", "libary/dual.dll"},
        {"web", "webs", "index.html", "web/dual/index.html"},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.type);
        const fs::path root = dir_ / kind.type;
        // This folder lives through all the rounds of one kind, so each step starts from what the
        // step before it left. Fresh installs get folders beside it.
        const fs::path machine = root / "machine";
        fs::create_directories(machine);
        int fresh_folders = 0;

        // Writes the builds of both platforms whichever is published next. The linux text follows
        // from the version, while the windows text is passed in so that it can change under an
        // unchanged version.
        const auto set_version = [&](const std::string& version, const std::string& windows_build) {
            write_file_making_folders(pkg_ / "build/windows" / kind.file, windows_build);
            write_file_making_folders(pkg_ / "build/linux" / kind.file, "linux build " + version);
            // An existing manifest is read back and edited, not written anew, so whatever else it
            // holds by then stays in place.
            JsonValue manifest = fs::exists(pkg_ / "tovik.json") ? parse_json_value(read_file(pkg_ / "tovik.json")).value()
                                                                 : JsonValue::object();
            manifest["name"] = "dual";
            manifest["type"] = kind.type;
            manifest["version"] = version;
            for (const char* platform : {"windows", "linux"}) {
                const std::string key = std::string("build/") + platform + "/" + kind.file;
                if (!manifest["platform-exports"][platform].contains(key))
                    manifest["platform-exports"][platform][key] = kind.file;
            }
            write_file_making_folders(pkg_ / "tovik.json", value_to_pretty_json(manifest));
        };
        const auto linux_run = [&](const fs::path& cwd, const std::vector<std::string>& args) {
            return tovik("linux", cwd, args);
        };
        const std::vector<std::string> install = {"install", kind.type, "dual"};
        const std::vector<std::string> check = {"update", "--check"};
        const std::vector<std::string> update = {"update"};
        // A linux machine that installs the package afresh.
        const auto fresh_install = [&](int expected_exit) {
            // The counter gives each install an unused folder: for each kind, fresh0 is the
            // refused install, fresh1 follows linux's 2.0.0, and fresh2 follows the windows
            // rebuild.
            const fs::path folder = root / ("fresh" + std::to_string(fresh_folders++));
            fs::create_directories(folder);
            const auto run = linux_run(folder, install);
            EXPECT_EQ(run.exit_code, expected_exit) << run.out << run.err;
            return folder;
        };
        // Runs in the long-lived machine folder, so an `update` passed here changes what the later
        // steps see.
        const auto expect_code = [&](const std::vector<std::string>& args, int expected_exit) {
            const auto run = linux_run(machine, args);
            EXPECT_EQ(run.exit_code, expected_exit) << args.back() << "\n" << run.out << run.err;
        };

        // 1.0.0 for both platforms.
        fs::remove_all(pkg_);
        // pkg_ is shared by the two kinds and has just been emptied, so the manifest starts as an
        // empty object and the web round carries no exports of the sys round.
        set_version("1.0.0", "windows build 1.0.0");
        publish("windows");
        publish("linux");
        {
            const auto run = linux_run(machine, install);
            // Fatal, because the later steps compare against this installed folder.
            ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
        }
        EXPECT_EQ(read_file(machine / kind.installed), "linux build 1.0.0");
        expect_code(check, 0);
        expect_code(update, 0);

        // 2.0.0 for windows alone: not published for linux, and nothing changes there.
        set_version("2.0.0", "windows build 2.0.0");
        publish("windows");
        const JsonValue latest = stored_json(std::string(kind.folder) + "/dual/tovik.json");
        // The local manifest still lists exports for linux, yet the stored one must not, as only
        // windows has been published at this version. Checksum keys start with the platform, as in
        // "windows/dual.dll".
        EXPECT_FALSE(latest["platform-exports"].contains("linux")) << latest.dump();
        for (const auto& [key, value] : latest["checksums"].items()) EXPECT_TRUE(key.starts_with("windows/")) << key;
        // Taken once and compared after each of the three commands, so a change made by any of
        // them shows, `update --check` included.
        const auto before = folder_files(machine);
        for (const auto& args : {check, update, install}) {
            const auto run = linux_run(machine, args);
            EXPECT_EQ(run.exit_code, 1) << args.back() << "\n" << run.out << run.err;
            EXPECT_NE(run.err.find("包 dual 未发布平台 linux"), std::string::npos) << args.back() << "\n" << run.err;
            EXPECT_EQ(folder_files(machine), before) << args.back();
        }
        const fs::path refused = fresh_install(1);
        // The refused install leaves no regular file behind apart from the run lock, which
        // folder_files skips.
        EXPECT_EQ(folder_files(refused), (std::map<std::string, std::string>{}));

        // 2.0.0 for linux: its own build.
        publish("linux");
        // Exit code 4 means an update is waiting. The check does not apply it, so the `update`
        // after it still has work to do, and the next check is back to 0.
        expect_code(check, 4);
        expect_code(update, 0);
        EXPECT_EQ(read_file(machine / kind.installed), "linux build 2.0.0");
        expect_code(check, 0);
        EXPECT_EQ(read_file(fresh_install(0) / kind.installed), "linux build 2.0.0");

        // A second windows run of 2.0.0 keeps linux's entry.
        set_version("2.0.0", "windows build 2.0.0, rebuilt");
        publish("windows");
        const JsonValue again = stored_json(std::string(kind.folder) + "/dual/tovik.json");
        // The manifest stored for linux under 2.0.0 is the reference: the latest manifest must
        // still carry the same exports and checksum for linux after the windows run.
        const JsonValue linux_manifest = stored_json(std::string(kind.folder) + "/dual/2.0.0/linux/tovik.json");
        EXPECT_EQ(again["platform-exports"]["linux"], linux_manifest["platform-exports"]["linux"]);
        const std::string linux_entry = "linux/" + std::string(kind.file);
        EXPECT_EQ(again["checksums"][linux_entry], linux_manifest["checksums"][linux_entry]);
        // Read before the check and the update, so equal bytes afterwards show that a windows
        // rebuild of the same version is no change for linux.
        const std::string lock = read_file(machine / "tovik.lock");
        expect_code(check, 0);
        expect_code(update, 0);
        EXPECT_EQ(read_file(machine / kind.installed), "linux build 2.0.0");
        EXPECT_EQ(read_file(machine / "tovik.lock"), lock);
        EXPECT_EQ(read_file(fresh_install(0) / kind.installed), "linux build 2.0.0");
    }
}

// The tool itself, published as the core package "tovik": `self-update` and
// `self-update --check` on linux, the running program being a stand-in.
TEST_F(PlatformPublishRounds, TheToolOnLinuxTakesOnlyItsOwnBuild) {
    testing::MotoStoreSettings settings{store_};
    // Here the command is called inside the test process, so its settings go into this process's
    // environment instead of a child's. The publish runs still get theirs from tovik().
    testing::ScopedEnv bucket{"TOVIK_S3_BUCKET", bucket_};
    testing::ScopedEnv platform{"TOVIK_PLATFORM", "linux"};
    testing::ScopedEnv other_platform{"OSTRAX_PLATFORM", std::nullopt};
    const fs::path program = dir_ / "installed" / "tovik";
    write_file_making_folders(program, "old build");
    // Makes the scratch file count as the running program, so the update replaces that file and
    // not the test binary.
    platform::ScopedRunningProgram running{program};
    platform::ScopedReplacementShell shell{platform::ReplacementShell{"/bin/sh", 0}};
    ScopedSleeper sleeper{std::make_shared<RecordingSleeper>()};

    const auto set_version = [&](const std::string& version, const std::string& windows_build) {
        write_file_making_folders(pkg_ / "build/windows/tovik.exe", windows_build);
        // The linux build has to be one that runs, because self-update tries a new build before it
        // puts it in place. The windows build is never started here, so plain text will do.
        write_file_making_folders(pkg_ / "build/linux/tovik", testing::runnable_build_bytes(version));
        JsonValue manifest = fs::exists(pkg_ / "tovik.json") ? parse_json_value(read_file(pkg_ / "tovik.json")).value()
                                                             : JsonValue::object();
        manifest["name"] = "tovik";
        manifest["type"] = "core";
        manifest["version"] = version;
        // Set on the first call only; later calls change the version and the contents of the
        // builds.
        if (!manifest.contains("platform-exports"))
            manifest["platform-exports"] = JsonValue{{"windows", {{"build/windows/tovik.exe", "tovik.exe"}}},
                                                     {"linux", {{"build/linux/tovik", "tovik"}}}};
        write_file_making_folders(pkg_ / "tovik.json", value_to_pretty_json(manifest));
    };
    // --check, then the update, each from the program as it was.
    const auto check_then_update = [&](const std::optional<std::string>& installs) {
        for (const bool check : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "check=" << check);
            // Each pass starts from the old content, so the result of one cannot hide a failure of
            // the other.
            write_file_making_folders(program, "old build");
            ScopedConsoleCapture console;
            const auto r = run_self_update_command(SelfUpdateArgs{.check = check});
            if (!installs) {
                ASSERT_FALSE(r) << console.out();
                EXPECT_EQ(r.error(), (TovikError{1, "自更新失败: tovik 未发布平台 linux"}));
                EXPECT_EQ(read_file(program), "old build");
                continue;
            }
            ASSERT_TRUE(r) << r.error().message << "\n" << console.out();
            if (check) {
                EXPECT_NE(console.out().find("有新版本"), std::string::npos) << console.out();
            }
            // A check only announces the new version and leaves the program as it was; the update
            // must leave exactly the published linux bytes.
            EXPECT_EQ(read_file(program), check ? std::string("old build") : *installs);
        }
    };

    set_version("1.0.0", "MZ windows build 1.0.0");
    publish("windows");
    publish("linux");
    check_then_update(testing::runnable_build_bytes("1.0.0"));

    set_version("2.0.0", "MZ windows build 2.0.0");
    publish("windows");
    // The latest version now has no linux build. The tool must report that, not fall back to the
    // 1.0.0 build or take the windows one.
    check_then_update(std::nullopt);

    publish("linux");
    check_then_update(testing::runnable_build_bytes("2.0.0"));

    set_version("2.0.0", "MZ windows build 2.0.0, rebuilt");
    publish("windows");
    // The windows rebuild must not drop or replace the linux entry, so the linux bytes of 2.0.0
    // are still what gets installed.
    check_then_update(testing::runnable_build_bytes("2.0.0"));
}

}  // namespace
}  // namespace tovik
