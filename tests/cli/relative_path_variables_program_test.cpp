// Paths that the environment gives relative (the settings file, the temporary
// folder, the desktop folder, the application folder) mean what they meant
// where the command started, also after the command enters another folder:
// each command ends as it does with the same path given absolute.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "integrity/sha256.hpp"
#include "store/large_store_format.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scratch_dir.hpp"
#include "support/subprocess.hpp"
#include "update/engine_store_fixture.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
namespace tt = tovik::testing;

constexpr std::uint64_t chunk_size = 4u << 20;

// Absolute paths in `dir`, outside the folder the commands start in; the
// store settings from the environment.
tt::ProcessOptions paths_in(const fs::path& dir) {
    tt::ProcessOptions options;
    options.unset_env = {"TOVIK_APP_DIR", "TOVIK_PLATFORM", "OSTRAX_PLATFORM", "TMP", "TEMP", "TEMPDIR"};
    options.set_env = {{"TMPDIR", (dir / "tmp").string()},
                       {"HOME", (dir / "home").string()},
                       {"XDG_DATA_HOME", (dir / "data").string()},
                       {"XDG_CONFIG_HOME", (dir / "config").string()},
                       {"TOVIK_DESKTOP_DIR", (dir / "desktop").string()},
                       {"TOVIK_CONFIG", (dir / "no-config.toml").string()}};
    return options;
}

class RelativePathVariables : public tt::EngineStoreTest {
protected:
    void SetUp() override { fs::create_directories(dir_ / "tmp"); }

    tt::ProcessOptions options_for(const fs::path& start) const {
        tt::ProcessOptions options = paths_in(dir_.path());
        options.cwd = start;
        return options;
    }
};

TEST_F(RelativePathVariables, CommandsEndAsWithTheSamePathGivenAbsolute) {
    // An application that needs a model whose one file is stored as a chunk
    // set (downloaded through a chunk folder in the temporary folder).
    const std::string app = unique("app");
    const tt::PublishedPackage model{"models", unique("model"), "1.0.0",
                                     {{"weights.bin", tt::pattern_bytes(chunk_size + 1000, 5)}}, ""};
    const tt::PublishedPackage release{"app", app, "1.0.0", {{app + ".exe", "#!/bin/sh\necho 1\n"}},
                                       "\"dependencies-model\": {\"" + model.name + "\": \"\"}"};
    publish(model);
    const std::string& weights = model.files.at("weights.bin");
    const std::string digest = sha256_hex(weights);
    put(large_chunk_key(digest, 0), weights.substr(0, chunk_size));
    put(large_chunk_key(digest, 1), weights.substr(chunk_size));
    put(large_info_key(digest), "{\"chunks\": 2, \"size\": " + std::to_string(weights.size()) + "}");
    publish(release);
    const std::vector<std::string> install = {"install", "app", app, "--dir", "inst"};

    struct Row {
        std::string variable;
        std::string path;                               // relative to the folder the commands start in
        std::vector<std::vector<std::string>> commands;
        std::function<void(const fs::path& start)> check;
    };
    const Row rows[] = {
        // The store settings only in the settings file, which `config set` writes.
        {"TOVIK_CONFIG",
         "conf/config.toml",
         {{"config", "set", "s3.endpoint", store_.endpoint},
          {"config", "set", "s3.bucket", store_.bucket},
          {"config", "set", "s3.access_key", store_.access_key},
          {"config", "set", "s3.secret_key", store_.secret_key},
          install},
         [&](const fs::path& start) {
             EXPECT_NE(tt::read_file(start / "conf" / "config.toml").find(store_.bucket), std::string::npos);
             EXPECT_EQ(tt::read_file(start / "inst" / (app + ".exe")), release.files.at(app + ".exe"));
         }},
        {"TMPDIR", "tmp", {install},
         [&](const fs::path& start) {
             EXPECT_TRUE(tt::read_file(start / "inst" / "models" / model.name / "weights.bin") == weights);
             EXPECT_TRUE(fs::is_empty(start / "tmp"));
         }},
        {"TOVIK_DESKTOP_DIR", "desk", {install},
         [&](const fs::path& start) { EXPECT_TRUE(fs::exists(start / "desk") && !fs::is_empty(start / "desk")); }},
        // An application folder with only its manifest: the update lays the
        // application out there.
        {"TOVIK_APP_DIR", "inst", {{"update", "--dir", "inst"}},
         [&](const fs::path& start) {
             EXPECT_EQ(tt::read_file(start / "inst" / (app + ".exe")), release.files.at(app + ".exe"));
             EXPECT_FALSE(fs::exists(start / "inst" / "inst"));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.variable);
        std::map<bool, fs::path> starts;
        for (const bool relative : {false, true}) {
            const fs::path start = dir_ / row.variable / (relative ? "relative" : "absolute");
            fs::create_directories(start / "inst");
            fs::create_directories(start / "tmp");
            if (row.variable == "TOVIK_APP_DIR")
                tt::write_file(start / "inst" / "tovik.json",
                               "{\"name\": \"" + app + "\", \"version\": \"0.1.0\", \"type\": \"app\"}");
            tt::ProcessOptions options = options_for(start);
            if (row.variable == "TOVIK_CONFIG")
                for (const char* name : {"TOVIK_S3_ENDPOINT", "TOVIK_S3_BUCKET", "TOVIK_S3_ACCESS_KEY",
                                         "TOVIK_S3_SECRET_KEY", "TOVIK_S3_REGION"})
                    options.unset_env.push_back(name);
            options.set_env[row.variable] = relative ? row.path : (start / row.path).string();
            for (const auto& args : row.commands) {
                const auto result = tt::run_tovik(args, options);
                EXPECT_EQ(result.exit_code, 0) << args[0] << (relative ? " (relative)\n" : " (absolute)\n")
                                               << result.out << result.err;
            }
            row.check(start);
            starts[relative] = start;
        }
        EXPECT_EQ(tt::entries_below(starts[true]), tt::entries_below(starts[false]));
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

// A start folder that was removed, or whose name is no text for a variable
// read as text, leaves a relative path nothing to mean: the run stops before
// it does anything, rather than let the path name what lies in the folder it
// enters (a settings file that an application folder holds, say).
TEST(RelativePathVariablesProgram, StartFolderThatCannotBeNamedStopsTheRun) {
    tt::ScratchDir dir;
    const fs::path app = dir / "app";
    tt::write_file_making_folders(app / "conf" / "config.toml",
                                  "[s3]\nendpoint = \"http://127.0.0.1:9\"\naccess_key = \"a\"\nsecret_key = \"b\"\n");
    const std::set<std::string> app_entries = tt::entries_below(app);
    const std::string removed = "读取当前目录失败: No such file or directory (os error 2)";
    const std::string no_text = "当前目录的名称不是 UTF-8 文本";
    struct Case {
        std::string variable;
        std::string value;
        std::string start;
        std::string reason;
    };
    const Case cases[] = {
        {"TOVIK_CONFIG", "conf/config.toml", "removed", removed},
        {"TMPDIR", "conf", "removed", removed},
        {"TOVIK_DESKTOP_DIR", "conf", "removed", removed},
        {"TOVIK_APP_DIR", "app", "removed", removed},
        {"TOVIK_CONFIG", "conf/config.toml", "odd\xff", no_text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable + " in " + c.start);
        const fs::path start = dir / c.start;
        fs::create_directories(start);
        tt::ScopedCurrentDir cwd(start);
        if (c.reason == removed) fs::remove(start);
        // The store settings only in the settings file.
        tt::ProcessOptions options = paths_in(dir.path());
        for (const char* name : {"TOVIK_S3_ENDPOINT", "TOVIK_S3_BUCKET", "TOVIK_S3_ACCESS_KEY", "TOVIK_S3_SECRET_KEY",
                                 "TOVIK_S3_REGION"})
            options.unset_env.push_back(name);
        options.set_env[c.variable] = c.value;
        const auto result = tt::run_tovik({"install", "app", "demo", "--dir", app.string()}, options);
        EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
        EXPECT_EQ(result.err, "无法解析环境变量 " + c.variable + " 的相对路径: " + c.reason + "\n");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(tt::entries_below(app), app_entries);
    }
}

}  // namespace
}  // namespace tovik
