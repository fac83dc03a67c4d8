// Whose lock records a package's record may take over: its own, and those of
// another name the application no longer wants; never the application's, nor
// one of its name under another type, and,
// while a run has not said what the application wants (or could not read
// every manifest below it), no other at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "manifest/tovik_config.hpp"
#include "update/lock_record_takeover.hpp"

namespace tovik {
namespace {

PackageLock record(std::string name, std::optional<std::string> uuid, std::string type) {
    return PackageLock{std::move(name), std::move(uuid), "1.0.0", std::nullopt, std::move(type), {{"f", "f.dat"}}};
}

const std::vector<PackageLock> installed = {
    record("ostrax", "u-app", "app"),
    record("ostrax-old", "u-app", "app"),
    record("kelmond", "u-kelmond", "core"),
    record("zdll", "u-zdll", "sys"),
    record("old-zlib", "u-zlib", "sys"),
    record("site", std::nullopt, "web"),
    record("deep", "u-deep", "sys"),
};

// The application declares kelmond and site; the run resolved zdll for it.
TovikConfig application() {
    auto manifest = parse_manifest_json(
        R"({"name": "ostrax", "version": "1.0.0", "dependencies-core": {"kelmond": ""}, "dependencies-web": {"site": ""}})");
    EXPECT_TRUE(manifest);
    return manifest ? *manifest : TovikConfig{};
}

struct Case {
    const char* what;
    const char* package;
    const char* type;
    std::optional<std::string> uuid;
    const char* refused;                   // while the run knows what is wanted; "" when it may be recorded
    const char* refused_unknown;           // before a run says what is wanted, or when it cannot read every manifest
    std::vector<std::string> taken_over;  // the records it takes over when allowed
};

// What a resolution that follows every package's dependencies finds: deep,
// below a package the run did not follow; `all_read` false when a manifest
// could not be read.
ScopedWantedPackages::FullResolution everything(bool all_read, int& asked) {
    return [all_read, &asked] {
        ++asked;
        DependencyResolution resolution;
        resolution.packages.push_back({DependencyKind::core, "kelmond", "", false});
        resolution.packages.push_back({DependencyKind::sys, "deep", "", false});
        resolution.all_read = all_read;
        return resolution;
    };
}

// Checks the case's package and expects `refused` ("" when it may be
// recorded); the records whose files stay their owners' when it may.
std::optional<std::vector<PackageLock>> checked(const Case& c, const char* refused) {
    auto result = check_record_takeover(c.package, c.type, c.uuid, installed);
    if (*refused != '\0') {
        EXPECT_FALSE(result);
        if (!result) {
            EXPECT_EQ(result.error().chain(), refused);
        }
        return std::nullopt;
    }
    EXPECT_TRUE(result) << result.error().chain();
    if (!result) return std::nullopt;
    return std::move(*result);
}

TEST(LockRecordTakeover, OnlyRecordsNoLongerWantedAreTakenOver) {
    const char* const kelmond_uuid = "包 evil 与包 kelmond 的标识（uuid u-kelmond）相同，已拒绝安装";
    const char* const zdll_uuid = "包 evil 与包 zdll 的标识（uuid u-zdll）相同，已拒绝安装";
    const char* const site_name = "包 site 已作为 Web 资源 安装；tovik.lock 按包名记录，同名的 模型 包无法同时安装";
    const char* const app_name = "包 ostrax 已作为 应用 安装；tovik.lock 按包名记录，同名的 核心包 包无法同时安装";
    const char* const old_zlib_name = "包 old-zlib 已作为 系统库 安装；tovik.lock 按包名记录，同名的 Web 资源 包无法同时安装";
    const char* const app_uuid = "包 evil 与包 ostrax 的标识（uuid u-app）相同，已拒绝安装";
    const Case cases[] = {
        {"its own record, also under a new uuid", "kelmond", "core", "u-new", "", "", {}},
        {"no name and no uuid of another", "fresh", "core", "u-fresh", "", "", {}},
        {"no uuid at all", "fresh", "core", std::nullopt, "", "", {}},
        {"the uuid of a declared package", "evil", "core", "u-kelmond", kelmond_uuid, kelmond_uuid, {}},
        {"the uuid of a resolved package of another type", "evil", "web", "u-zdll", zdll_uuid, zdll_uuid, {}},
        {"the name of a declared package of another type", "site", "model", std::nullopt, site_name, site_name, {}},
        {"the application's name", "ostrax", "core", std::nullopt, app_name, app_name, {}},
        // tovik.lock records by name: a name is one package whatever its type, wanted or not.
        {"the name of a package of another type no longer wanted", "old-zlib", "web", "u-zlib", old_zlib_name,
         old_zlib_name, {}},
        {"the application's uuid", "evil", "core", "u-app", app_uuid, app_uuid, {}},
        {"the application under a new name", "ostrax-studio", "app", "u-app", "", "", {}},
        {"the uuid of a package wanted below one the run did not follow", "evil", "core", "u-deep",
         "包 evil 与包 deep 的标识（uuid u-deep）相同，已拒绝安装", "包 evil 与包 deep 的标识（uuid u-deep）相同，已拒绝安装", {}},
        {"a package renamed in the store", "zlib", "sys", "u-zlib", "",
         "包 zlib 与包 old-zlib 的标识（uuid u-zlib）相同，已拒绝安装", {"old-zlib"}},
    };
    const TovikConfig app = application();
    DependencyResolution resolution;
    resolution.packages.push_back({DependencyKind::sys, "zdll", "", false});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (auto unknown = checked(c, c.refused_unknown)) {
            EXPECT_EQ(*unknown, installed);
        }
        int asked = 0;
        {
            const ScopedWantedPackages unread(app, resolution, everything(false, asked));
            checked(c, c.refused_unknown);
        }
        const ScopedWantedPackages wanted(app, resolution, everything(true, asked));
        auto known = checked(c, c.refused);
        if (!known) continue;
        std::vector<std::string> left, expected;
        for (const auto& r : *known) left.push_back(r.name);
        for (const auto& r : installed)
            if (std::find(c.taken_over.begin(), c.taken_over.end(), r.name) == c.taken_over.end())
                expected.push_back(r.name);
        EXPECT_EQ(left, expected);
    }
}

// The resolution of everything reads the store: it is asked only when a
// record outside what the run resolved would be taken over, and once a run.
TEST(LockRecordTakeover, EverythingIsResolvedOnlyWhenARecordWouldBeTakenOver) {
    const TovikConfig app = application();
    int asked = 0;
    const ScopedWantedPackages wanted(app, DependencyResolution{}, everything(true, asked));
    EXPECT_TRUE(check_record_takeover("kelmond", "core", "u-kelmond", installed));
    EXPECT_FALSE(check_record_takeover("evil", "core", "u-kelmond", installed));
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(check_record_takeover("zlib", "sys", "u-zlib", installed));
    EXPECT_FALSE(check_record_takeover("evil", "core", "u-deep", installed));
    EXPECT_TRUE(check_record_takeover("zlib", "sys", "u-zlib", installed));
    EXPECT_EQ(asked, 1);
}

TEST(LockRecordTakeover, AScopeEndsWithItsRun) {
    const TovikConfig app = application();
    {
        int asked = 0;
        const ScopedWantedPackages wanted(app, DependencyResolution{}, everything(true, asked));
        EXPECT_TRUE(check_record_takeover("zlib", "sys", "u-zlib", installed));
    }
    EXPECT_FALSE(check_record_takeover("zlib", "sys", "u-zlib", installed));
}

}  // namespace
}  // namespace tovik
