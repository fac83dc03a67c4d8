// The program against a store outside the default region: the local store
// behind a front that refuses, as S3 does, a request signed for another region.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "store/s3_client.hpp"
#include "support/moto_store.hpp"
#include "support/region_checking_front.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/subprocess.hpp"

namespace tovik {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

int port_of(const std::string& endpoint) { return std::stoi(endpoint.substr(endpoint.rfind(':') + 1)); }

TEST(StoreRegionProgram, PublishInstallAndAnUpdateWithNothingToChangeSignForTheConfiguredRegion) {
    const std::string region = "eu-central-1";
    const testing::MotoStore& moto = testing::moto_store();
    testing::RegionCheckingFront front(port_of(moto.endpoint), region);
    // A copy, so the endpoint and bucket set next leave `moto` as it was, and what uses `store`
    // goes through the front.
    testing::MotoStore store = moto;
    store.endpoint = front.endpoint();
    store.bucket = testing::unique_bucket_name("region");
    testing::ScratchDir dir;
    {
        // Making the bucket passes the front as well: a request signed here for another region
        // would be refused and would break the count of one refusal below.
        testing::ScopedEnv signing_region("TOVIK_S3_REGION", region);
        testing::ScopedEnv config("TOVIK_CONFIG", (dir / "no-config.toml").string());
        testing::create_moto_bucket(store, store.bucket);
    }

    // The front refuses what is signed for the default region.
    S3Client default_region({front.endpoint(), store.access_key, store.secret_key, "us-east-1", {}});
    auto refused = default_region.list_objects_v2(store.bucket, "", std::nullopt);
    // Ends the test on an unexpected success, since the lines below read an error that only a
    // failed call holds.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().http_status, 400);
    EXPECT_EQ(refused.error().code, "AuthorizationHeaderMalformed");
    // This one deliberate refusal is the baseline: the same count is expected after all the
    // commands.
    ASSERT_EQ(front.refused().size(), 1u);

    // A web package with a file above the chunk size, and the application that needs it.
    const fs::path web = dir / "regweb";
    const fs::path app = dir / "regapp";
    fs::create_directories(web);
    fs::create_directories(app);
    // 4 MiB + 1000 is 4195304 bytes: one full chunk and a second one of 1000 bytes, so the
    // requests for chunks meet the region check too.
    const std::string big = testing::pattern_bytes(4 * 1024 * 1024 + 1000, 3);
    write_file(web / "big.bin", big);
    write_file(web / "index.html", "<p>1.0.0</p>\n");
    write_file(web / "tovik.json", R"({"name": "regweb", "version": "1.0.0", "type": "web",
        "exports": {"index.html": "index.html", "big.bin": "big.bin"}})");
    write_file(app / "regapp.exe", "#!/bin/sh\necho regapp\n");
    write_file(app / "tovik.json", R"({"name": "regapp", "version": "1.0.0", "type": "app",
        "exports": {"regapp.exe": "regapp.exe"}, "dependencies-web": {"regweb": "^1.0.0"}})");

    testing::ProcessOptions options;
    // Nothing here creates the named settings file, so the region reaches the program through its
    // environment.
    options.set_env = {{"TOVIK_S3_ENDPOINT", store.endpoint},
                       {"TOVIK_S3_ACCESS_KEY", store.access_key},
                       {"TOVIK_S3_SECRET_KEY", store.secret_key},
                       {"TOVIK_S3_BUCKET", store.bucket},
                       {"TOVIK_S3_REGION", region},
                       {"TOVIK_CONFIG", (dir / "no-config.toml").string()},
                       {"TOVIK_DESKTOP_DIR", (dir / "desktop").string()},
                       {"XDG_CONFIG_HOME", (dir / "config").string()},
                       {"XDG_DATA_HOME", (dir / "data").string()}};
    options.unset_env = {"TOVIK_APP_DIR", "TOVIK_PLATFORM", "OSTRAX_PLATFORM"};
    // Holds `options` by reference, so the `cwd` set later applies to the update runs. The
    // returned bool lets the caller choose between stopping the test and going on.
    auto run = [&](const std::vector<std::string>& args, int expected_exit) {
        const auto result = testing::run_tovik(args, options);
        EXPECT_EQ(result.exit_code, expected_exit) << args[0] << "\n" << result.out << result.err;
        return result.exit_code == expected_exit;
    };

    ASSERT_TRUE(run({"publish", "--dir", web.string()}, 0));
    ASSERT_TRUE(run({"publish", "--dir", app.string()}, 0));
    const fs::path installed = dir / "installed";
    fs::create_directories(installed);
    // Needs both publishes before it: the application comes from one and its web dependency from
    // the other.
    ASSERT_TRUE(run({"install", "app", "regapp", "--dir", installed.string()}, 0));
    EXPECT_EQ(read_file(installed / "regapp.exe"), "#!/bin/sh\necho regapp\n");
    EXPECT_EQ(read_file(installed / "web" / "regweb" / "big.bin"), big);

    // The updates get no `--dir`; they find the application through the folder they start in. The
    // store still holds only 1.0.0, the version installed.
    options.cwd = installed;
    EXPECT_TRUE(run({"update", "--check"}, 0));
    EXPECT_TRUE(run({"update"}, 0));

    std::string refused_requests;
    for (const auto& request : front.refused()) refused_requests += request + "\n";
    EXPECT_EQ(front.refused().size(), 1u) << refused_requests;
    // Shows that the commands did go through the front; if they had bypassed it, the refusal count
    // would stay at one and prove nothing.
    EXPECT_GT(front.passed(), 10u);
}

}  // namespace
}  // namespace tovik
