// The program where a sandbox refuses the kernel's random call: commands that
// make working files end as they do without the refusal (never an abort), and
// `init` still makes its uuid from the kernel's device.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/scratch_dir.hpp"
#include "support/subprocess.hpp"
#include "update/engine_store_fixture.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
namespace tt = tovik::testing;

class RefusedRandomProgram : public tt::EngineStoreTest {
protected:
    void SetUp() override {
        if (tt::run_process(TOVIK_GETRANDOM_REFUSED, {"ENOSYS", "/bin/true"}).exit_code != 0)
            GTEST_SKIP() << "this machine lets no process filter its own system calls";
        options_.cwd = dir_.path();
        options_.unset_env = {"TOVIK_APP_DIR", "TOVIK_PLATFORM", "OSTRAX_PLATFORM"};
        options_.set_env = {{"TMPDIR", temp_.path().string()},
                            {"HOME", (dir_ / "home").string()},
                            {"XDG_DATA_HOME", (dir_ / "data").string()},
                            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                            {"TOVIK_DESKTOP_DIR", (dir_ / "desktop").string()}};
    }

    // `tovik` with the kernel's random call refused with `refusal` ("ENOSYS"
    // or "EPERM"), or as it is when `refusal` is empty; the settings file is
    // the one of `folder`.
    tt::ProcessResult run(const std::string& refusal, const fs::path& folder, const std::vector<std::string>& args) {
        tt::ProcessOptions options = options_;
        options.set_env["TOVIK_CONFIG"] = (folder / "config.toml").string();
        if (refusal.empty()) return tt::run_tovik(args, options);
        std::vector<std::string> refused_args{refusal, TOVIK_BINARY};
        refused_args.insert(refused_args.end(), args.begin(), args.end());
        return tt::run_process(TOVIK_GETRANDOM_REFUSED, refused_args, options);
    }

    tt::ScratchDir temp_;
    tt::ProcessOptions options_;
};

TEST_F(RefusedRandomProgram, CommandsEndAsWithoutTheRefusal) {
    const std::string app = unique("app");
    const tt::PublishedPackage release{"app", app, "1.0.0", {{app + ".exe", "#!/bin/sh\necho hello\n"}}, ""};
    publish(release);
    const std::regex uuid_v4_form(R"re("uuid": "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")re");

    for (const std::string refusal : {"", "ENOSYS", "EPERM"}) {
        SCOPED_TRACE(refusal.empty() ? "no refusal" : refusal);
        const fs::path folder = dir_ / (refusal.empty() ? "plain" : refusal);
        fs::create_directories(folder / "inst");
        auto expect_success = [&](const std::vector<std::string>& args) {
            const auto result = run(refusal, folder, args);
            EXPECT_EQ(result.exit_code, 0) << args[0] << "\n" << result.out << result.err;
        };
        expect_success({"config", "set", "s3.region", "us-east-1"});
        expect_success({"install", "app", app, "--dir", (folder / "inst").string()});
        expect_success({"init", "--dir", (folder / "pkg").string()});

        EXPECT_NE(tt::read_file(folder / "config.toml").find("us-east-1"), std::string::npos);
        EXPECT_EQ(tt::read_file(folder / "inst" / (app + ".exe")), release.files.at(app + ".exe"));
        EXPECT_TRUE(std::regex_search(tt::read_file(folder / "pkg" / "tovik.json"), uuid_v4_form));
        EXPECT_EQ(tt::entries_below(folder), tt::entries_below(dir_ / "plain"));
    }
    EXPECT_TRUE(fs::is_empty(temp_.path()));
}

// A sandbox that refuses the random call and has another character device at
// "/dev/urandom" ("/dev/zero" here, in a mount namespace of the test's own):
// that device is not read, so no two packages get the same uuid of zeros;
// what needs no uuid goes on with tags of its own making.
TEST(RefusedRandomDevice, AnotherDeviceAtItsNameIsNotRead) {
    const std::string in_namespace = "mount --bind /dev/zero /dev/urandom && exec \"$@\"";
    const auto sandboxed = [&](std::vector<std::string> args, const tt::ProcessOptions& options = {}) {
        std::vector<std::string> all{"-rm", "sh", "-c", in_namespace, "sh", TOVIK_GETRANDOM_REFUSED, "ENOSYS"};
        all.insert(all.end(), args.begin(), args.end());
        return tt::run_process("/usr/bin/unshare", all, options);
    };
    if (!fs::exists("/usr/bin/unshare") || sandboxed({"/bin/true"}).exit_code != 0)
        GTEST_SKIP() << "this machine lets no process have a mount namespace of its own or filter its system calls";
    tt::ScratchDir dir;
    tt::ProcessOptions options;
    options.set_env = {{"TOVIK_CONFIG", (dir / "config.toml").string()}, {"TMPDIR", dir.path().string()}};

    const auto init = sandboxed({TOVIK_BINARY, "init", "--dir", (dir / "pkg").string()}, options);
    EXPECT_EQ(init.exit_code, 1) << init.out << init.err;
    EXPECT_EQ(init.err, "无法取得系统随机数，不能生成 uuid\n");
    EXPECT_FALSE(fs::exists(dir / "pkg"));

    const auto set = sandboxed({TOVIK_BINARY, "config", "set", "s3.region", "eu-west-1"}, options);
    EXPECT_EQ(set.exit_code, 0) << set.out << set.err;
    EXPECT_EQ(tt::entries_below(dir.path()), std::set<std::string>{"config.toml"});
}

}  // namespace
}  // namespace tovik
