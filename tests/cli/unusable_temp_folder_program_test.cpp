// The program with a temporary folder it cannot use (TMPDIR naming nothing,
// a file, a folder it may not write): every command that needs a file stored
// as a chunk set fails with exit 1 and a message naming that folder, as any
// failed run does, never aborts, and leaves nothing that a failed run would
// not leave. The application install it broke off is finished by the next one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "files/working_names.hpp"
#include "integrity/sha256.hpp"
#include "store/large_store_format.hpp"
#include "store/s3_client.hpp"
#include "store/s3_request_body.hpp"
#include "support/moto_store.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/subprocess.hpp"
#include "support/tool_store.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
namespace tt = tovik::testing;
using tt::write_file_making_folders;

// A file above one chunk: `publish` stores it as a chunk set.
const std::string big_file = tt::pattern_bytes(4 * 1024 * 1024 + 1000, 7);

enum class BadTemp { missing, file, unwritable };

const char* describe(BadTemp bad) {
    switch (bad) {
        case BadTemp::missing: return "TMPDIR names nothing";
        case BadTemp::file: return "TMPDIR names a file";
        case BadTemp::unwritable: return "TMPDIR names a folder that cannot be written";
    }
    return "";
}

// Entries a run leaves only when it did not end as a failed run ends.
std::vector<std::string> working_leftovers(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".tovik-s3-") || name.starts_with(".tovik-download.") ||
            name.find(".download.") != std::string::npos || name.find(".tovik-tmp-") != std::string::npos ||
            name.starts_with("tovik-large-") || name.ends_with(".part"))
            found.push_back(it->path().string());
    }
    return found;
}

class UnusableTempFolderProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() == 0 && std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())
                                        .starts_with("AnUnwritable"))
            GTEST_SKIP() << "a run as root writes into a folder without write permission";
        store_.bucket = tt::unique_bucket_name("badtmp");
        {
            tt::ScopedEnv config("TOVIK_CONFIG", (dir_ / "no-config.toml").string());
            tt::create_moto_bucket(store_, store_.bucket);
        }
        fs::create_directories(dir_ / "good-tmp");
        // A web package with a file stored as a chunk set, an application that needs it.
        const fs::path web = dir_ / "src-web";
        const fs::path app = dir_ / "src-app";
        write_file_making_folders(web / "big.bin", big_file);
        write_file_making_folders(web / "tovik.json", R"({"name": "tmpweb", "version": "1.0.0", "type": "web",
            "exports": {"big.bin": "big.bin"}})");
        write_file_making_folders(app / "tmpapp.exe", "#!/bin/sh\necho tmpapp\n");
        write_file_making_folders(app / "tovik.json", app_manifest_);
        ASSERT_EQ(run({"publish", "--dir", web.string()}, dir_ / "good-tmp").exit_code, 0);
        ASSERT_EQ(run({"publish", "--dir", app.string()}, dir_ / "good-tmp").exit_code, 0);
        publish_tool_build();
        // The program's copy that `self-update` would replace: never the build under test.
        fs::create_directories(dir_ / "bin");
        fs::copy_file(TOVIK_BINARY, dir_ / "bin" / "tovik");
    }

    // A newer build of the tool, stored as a chunk set as `publish` stores it.
    void publish_tool_build() {
        S3Client client(tt::moto_client_config(store_));
        const auto put = [&](const std::string& key, std::string bytes) {
            S3BytesBody body(std::move(bytes));
            auto r = client.put_object({store_.bucket, key, &body, std::nullopt, std::nullopt, std::nullopt});
            ASSERT_TRUE(r) << r.error().search_text();
        };
        tt::ToolBuild build{.version = "99.0.0"};
        const std::string digest = sha256_hex(build.bytes);
        put("core/tovik/tovik.json", tt::ToolStore::manifest_text(build, "tovik"));
        put("core/tovik/99.0.0/tovik.json", tt::ToolStore::manifest_text(build, "tovik"));
        put("core/tovik/99.0.0/linux/tovik", build.bytes);
        put(large_chunk_key(digest, 0), build.bytes);
        put(large_info_key(digest), large_info_json_text(LargeInfo{1, build.bytes.size()}));
    }

    tt::ProcessResult run(const std::vector<std::string>& args, const fs::path& temp,
                          const fs::path& program = TOVIK_BINARY) {
        tt::ProcessOptions options;
        options.cwd = dir_.path();
        options.set_env = {{"TMPDIR", temp.string()},
                           {"TOVIK_S3_ENDPOINT", store_.endpoint},
                           {"TOVIK_S3_ACCESS_KEY", store_.access_key},
                           {"TOVIK_S3_SECRET_KEY", store_.secret_key},
                           {"TOVIK_S3_BUCKET", store_.bucket},
                           {"TOVIK_CONFIG", (dir_ / "no-config.toml").string()},
                           {"TOVIK_PLATFORM", "linux"},
                           {"TOVIK_DESKTOP_DIR", (dir_ / "desktop").string()},
                           {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                           {"XDG_DATA_HOME", (dir_ / "data").string()}};
        options.unset_env = {"TOVIK_APP_DIR", "OSTRAX_PLATFORM", "TMP", "TEMP", "TEMPDIR"};
        return tt::run_process(program.string(), args, options);
    }

    // The temporary folder given to the run, made unusable in the way asked.
    fs::path bad_temp(BadTemp bad, const std::string& tag) {
        const fs::path temp = dir_ / ("tmp-" + tag);
        switch (bad) {
            case BadTemp::missing: break;
            case BadTemp::file: write_file_making_folders(temp, "not a folder"); break;
            case BadTemp::unwritable:
                fs::create_directories(temp);
                fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_exec);
                break;
        }
        return temp;
    }

    void expect_clean_failures(BadTemp bad) {
        struct Case {
            const char* what;
            // Prepares what the command works on (`work`) and gives its arguments.
            std::function<std::vector<std::string>(const fs::path& work)> prepare;
            bool runs_the_copy = false;  // `self-update` replaces the program that runs
        };
        const Case cases[] = {
            {"install app",
             [&](const fs::path& work) {
                 return std::vector<std::string>{"install", "app", "tmpapp", "--dir", work.string()};
             }},
            {"update",
             [&](const fs::path& work) {
                 write_file_making_folders(work / "tovik.json", app_manifest_);
                 return std::vector<std::string>{"update", "--dir", work.string()};
             }},
            {"self-update", [&](const fs::path&) { return std::vector<std::string>{"self-update"}; }, true},
            {"setup",
             [&](const fs::path& work) {
                 return std::vector<std::string>{"setup", "--dir", work.string(), "--no-path"};
             }},
            {"publish",
             [&](const fs::path& work) {
                 // Not yet in the store: its chunks are cut in the temporary folder.
                 write_file_making_folders(work / "big.bin", tt::pattern_bytes(big_file.size(), 8));
                 write_file_making_folders(work / "tovik.json", R"({"name": "tmppub", "version": "1.0.0", "type": "web",
                     "exports": {"big.bin": "big.bin"}})");
                 return std::vector<std::string>{"publish", "--dir", work.string()};
             }},
            {"test",
             [&](const fs::path& work) {
                 write_file_making_folders(work / "index.html", "<p>x</p>\n");
                 write_file_making_folders(work / "tovik.json", R"({"name": "tmptest", "version": "1.0.0", "type": "web",
                     "exports": {"index.html": "index.html"}, "test-dependency": {"web": {"tmpweb": "^1.0.0"}}})");
                 return std::vector<std::string>{"test", work.string()};
             }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + describe(bad));
            const std::string tag = std::to_string(runs_++);
            const fs::path temp = bad_temp(bad, tag);
            const fs::path work = dir_ / ("work-" + tag);
            fs::create_directories(work);
            const auto args = c.prepare(work);
            const auto result = run(args, temp, c.runs_the_copy ? dir_ / "bin" / "tovik" : fs::path(TOVIK_BINARY));
            const std::string output = result.out + result.err;

            EXPECT_EQ(result.exit_code, 1) << output;
            EXPECT_EQ(output.find("terminate called"), std::string::npos) << output;
            // (An upload's staging file that cannot be made is named by the system's error alone.)
            if (bad != BadTemp::unwritable || std::string(c.what) != "publish")
                EXPECT_NE(output.find(temp.string()), std::string::npos) << "the temporary folder is not named:\n"
                                                                          << output;
            EXPECT_EQ(working_leftovers(work), std::vector<std::string>{});
            EXPECT_EQ(working_leftovers(dir_ / "bin"), std::vector<std::string>{});
            // The broken-off install is one the next install finishes.
            if (std::string(c.what) == "install app") {
                const auto again = run(args, dir_ / "good-tmp");
                EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
                EXPECT_EQ(tt::read_file(work / "web" / "tmpweb" / "big.bin"), big_file);
                EXPECT_FALSE(fs::exists(work / ".tovik-installing"));
            }
        }
        EXPECT_EQ(tt::read_file(dir_ / "bin" / "tovik"), tt::read_file(TOVIK_BINARY));
    }

    int runs_ = 0;

    tt::MotoStore store_ = tt::moto_store();
    tt::ScratchDir dir_;
    const std::string app_manifest_ = R"({"name": "tmpapp", "version": "1.0.0", "type": "app",
        "exports": {"tmpapp.exe": "tmpapp.exe"}, "dependencies-web": {"tmpweb": "^1.0.0"}})";
};

TEST_F(UnusableTempFolderProgram, AMissingTemporaryFolderOrAFileThereFailsEachCommandCleanly) {
    expect_clean_failures(BadTemp::missing);
    expect_clean_failures(BadTemp::file);
}

TEST_F(UnusableTempFolderProgram, AnUnwritableTemporaryFolderFailsEachCommandCleanly) {
    expect_clean_failures(BadTemp::unwritable);
}

// TMPDIR set and empty names no folder, as the system's own tools read it:
// the install works in the system's temporary folder, not in the current
// one, succeeds and leaves nothing behind in either.
TEST_F(UnusableTempFolderProgram, AnEmptyTemporaryFolderVariableNamesNone) {
    const fs::path work = dir_ / "work-empty";
    fs::create_directories(work);
    const auto result = run({"install", "app", "tmpapp", "--dir", work.string()}, fs::path());
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(tt::read_file(work / "web" / "tmpweb" / "big.bin"), big_file);
    EXPECT_EQ(working_leftovers(dir_.path()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(fs::path("/tmp") / working_names::chunk_folder(sha256_hex(big_file))));
}

}  // namespace
}  // namespace tovik
