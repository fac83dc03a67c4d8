// Dependency resolution over small in-memory stores: the walk, the follow
// rule, requirement findings, unreadable manifests and cycles.
#include "update/dependency_resolution.hpp"

#include <gtest/gtest.h>

#include <map>

#include "base/console.hpp"
#include "manifest/lock_file.hpp"
#include "support/scoped_current_dir.hpp"
#include "support/scratch_dir.hpp"
#include "update/dependency_check.hpp"
#include "update/dependency_order.hpp"
#include "update/version_constraint.hpp"

namespace tovik {
namespace {

using testing::ScopedCurrentDir;
using testing::ScratchDir;

// Manifests by location; every read is recorded, a missing location fails
// the way a store read of a missing key does.
class FixtureSource : public PackageManifestSource {
public:
    std::map<std::string, std::string> texts;
    std::vector<std::string> reads;

    Result<std::string> read_manifest_text(std::string_view location) override {
        // Recorded before the lookup, so failed reads are in the list as well; UnreadableManifests
        // counts two reads of a manifest that does not exist.
        reads.emplace_back(location);
        const auto found = texts.find(std::string(location));
        // The context goes in front of the cause, which gives "读取 models/m/tovik.json 失败:
        // NoSuchKey" in the findings below.
        if (found == texts.end()) return fail(Error("NoSuchKey").context(std::string("读取 ") + std::string(location) + " 失败"));
        return found->second;
    }

    // A manifest with `name`, `version` and the given extra members.
    void add(const std::string& location, const std::string& name, const std::string& version,
             const std::string& members = "") {
        // The extra members are raw JSON without outer braces and are pasted in unchecked. The
        // comma is added only when there are some, so that a plain manifest stays valid.
        texts[location] = "{\"name\": \"" + name + "\", \"version\": \"" + version + "\"" +
                          (members.empty() ? "" : ", " + members) + "}";
    }
};

DeclaredDependency dep(DependencyKind kind, std::string name, std::string version = "", bool optional = false) {
    return DeclaredDependency{kind, std::move(name), std::move(version), optional};
}

constexpr auto core = DependencyKind::core;
// The folder in the store is not always the name of the kind: sys packages are read from
// "system/", web ones from "webs/" and models from "models/".
constexpr auto sys = DependencyKind::sys;
constexpr auto web = DependencyKind::web;
constexpr auto model = DependencyKind::model;

std::vector<std::string> names_of(const std::vector<DeclaredDependency>& packages) {
    std::vector<std::string> names;
    for (const auto& p : packages) names.push_back(p.name);
    return names;
}

// Every test runs in an empty folder, so tovik.lock is absent unless a test writes one.
class Resolution : public ::testing::Test {
protected:
    // Takes the maps by value so that each can be moved into the manifest. Kinds that are not
    // passed keep an empty map.
    TovikConfig root(std::map<DependencyKind, DependencyMap> maps) {
        TovikConfig m;
        m.name = "ostrax";
        m.version = "1.0.0";
        for (auto& [kind, map] : maps) dependency_map_of(m, kind) = std::move(map);
        return m;
    }
    void lock(const std::string& name, const std::string& version) {
        // ASSERT_TRUE needs a function returning void and leaves only this helper, so the test
        // itself goes on after a failed write. The record gets no declared version and is always
        // of type core.
        ASSERT_TRUE(upsert_lock_package(std::nullopt, name, version, std::nullopt, "core", {}));
    }

    // dir_ must be declared before cwd_, which takes its path.
    ScratchDir dir_;
    ScopedCurrentDir cwd_{dir_.path()};
    ScopedConsoleCapture console_;
    FixtureSource store_;
};

// With the online flag off the result is the root's own list, sorted by kind and then name, with
// the optional marker already split off: "?1.0.0" becomes 1.0.0 and optional.
TEST_F(Resolution, OfflineGivesTheDeclaredListAndReadsNothing) {
    auto r = resolve_dependencies(root({{model, {{"m", "1"}}}, {core, {{"b", "^2"}, {"a", "?1.0.0"}}}}), false, store_);
    EXPECT_EQ(r.packages, (std::vector<DeclaredDependency>{dep(core, "a", "1.0.0", true), dep(core, "b", "^2"),
                                                           dep(model, "m", "1")}));
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_TRUE(r.errors.empty());
    EXPECT_TRUE(store_.reads.empty());
    // A root without dependencies gives an empty result even when online.
    EXPECT_EQ(resolve_dependencies(root({}), true, store_), DependencyResolution{});
}

// The root queues a and b, a then adds c, and b adds d, hence the reads a, b, c, d. The result is
// ordered differently: going down from a, d is finished before b, then comes c, and a is last
// because it needs the others.
TEST_F(Resolution, BreadthFirstReadsOnceAndOrdersDependenciesFirst) {
    store_.add("core/a/tovik.json", "a", "1.0.0", R"("dependencies-sys": {"b": "2"}, "dependencies-web": {"c": ""})");
    store_.add("system/b/tovik.json", "b", "2.0.0", R"("dependencies-model": {"d": ""})");
    store_.add("webs/c/tovik.json", "c", "1.0.0", R"("dependencies-sys": {"b": "9"})");
    store_.add("models/d/tovik.json", "d", "1.0.0");
    auto r = resolve_dependencies(root({{core, {{"a", ""}}}, {sys, {{"b", "^2.0"}}}}), true, store_);
    EXPECT_EQ(store_.reads, (std::vector<std::string>{"core/a/tovik.json", "system/b/tovik.json", "webs/c/tovik.json",
                                                      "models/d/tovik.json"}));
    EXPECT_EQ(names_of(r.packages), (std::vector<std::string>{"d", "b", "c", "a"}));
    // b keeps the record of its first successful reference (the root's); c's "9" is never tested.
    EXPECT_EQ(r.packages[1], dep(sys, "b", "^2.0"));
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_TRUE(r.errors.empty());
}

TEST_F(Resolution, TransitivePackagesAreFollowedOnlyWhileOlderThanTheStore) {
    // t1 has no lock record, t2 is locked below the store, t3 at it, t4 above it, t5 with a lock version
    // that does not parse; each depends on a leaf of its own.
    for (int i = 1; i <= 5; ++i) {
        const std::string n = std::to_string(i);
        // The raw string is broken off to insert the number; for 1 the members read
        // "dependencies-core": {"leaf1": ""}.
        store_.add("core/t" + n + "/tovik.json", "t" + n, "2.0.0", R"("dependencies-core": {"leaf)" + n + R"(": ""})");
        store_.add("core/leaf" + n + "/tovik.json", "leaf" + n, "1.0.0");
    }
    store_.add("core/a/tovik.json", "a", "1.0.0",
               R"("dependencies-core": {"t1": "", "t2": "", "t3": "", "t4": "", "t5": ""})");
    lock("t2", "1.9.0");
    lock("t3", "2.0.0");
    lock("t4", "3.0.0");
    lock("t5", "latest");
    // A declared package is followed whatever its lock says.
    lock("a", "9.0.0");
    auto r = resolve_dependencies(root({{core, {{"a", ""}}}}), true, store_);
    // Only t1, without a record, and t2, with 1.9.0 below 2.0.0, bring in their leaves. A package
    // that is not followed stays in the list; just the packages below it are left out. The
    // unparsable "latest" of t5 does not count as older.
    EXPECT_EQ(names_of(r.packages),
              (std::vector<std::string>{"leaf1", "t1", "leaf2", "t2", "t3", "t4", "t5", "a"}));
}

// The same kind of mismatch is an error for a package the root declares and a warning for one that
// only another package asks for. For s, 1.0.0 fits "1.x" but not "<1.0", and all parts of a range
// must hold.
TEST_F(Resolution, RequirementFindingsOfTransitivePackagesAreWarnings) {
    store_.add("core/a/tovik.json", "a", "1.0.0", R"("dependencies-web": {"w": ">=3"})");
    store_.add("webs/w/tovik.json", "w", "2.0.0");
    store_.add("system/s/tovik.json", "s", "1.0.0");
    auto r = resolve_dependencies(root({{core, {{"a", "2.0.0"}}}, {sys, {{"s", "1.x, <1.0"}}}}), true, store_);
    EXPECT_EQ(r.errors, (std::vector<std::string>{"核心包 a 声明 2.0.0，线上只有 1.0.0（无法满足声明版本）",
                                                  "系统库 s 声明范围 1.x, <1.0，线上版本 1.0.0 不满足"}));
    EXPECT_EQ(r.warnings, (std::vector<std::string>{"Web 资源 w 声明范围 >=3，线上版本 2.0.0 不满足"}));
    // Packages with a finding are still listed; the caller has to look at the errors before it
    // installs from this list.
    EXPECT_EQ(names_of(r.packages), (std::vector<std::string>{"w", "a", "s"}));
}

TEST_F(Resolution, UnreadableManifests) {
    store_.add("core/a/tovik.json", "a", "1.0.0", R"("dependencies-core": {"gone": "", "broken": ""})");
    // This manifest can be read but has no version, so it fails in parsing, unlike "gone", which
    // fails in reading.
    store_.texts["core/broken/tovik.json"] = "{\"name\": \"broken\"}";
    store_.add("core/b/tovik.json", "b", "1.0.0", R"("dependencies-model": {"m": "?"})");
    auto r = resolve_dependencies(
        root({{core, {{"a", ""}, {"b", ""}, {"opt", "optional:1.0"}}}, {model, {{"m", ""}}}}), true, store_);
    // A declared package that fails is an error, also when a transitive reference reads it again;
    // a transitive package that was never declared, or an optional one, is skipped with a warning.
    EXPECT_EQ(r.errors, (std::vector<std::string>{"模型 m: 读取 models/m/tovik.json 失败: NoSuchKey"}));
    // The size is asserted first because the lines below index into the list. The order is that of
    // the walk: the root's opt, then broken and gone from a, then m from b.
    ASSERT_EQ(r.warnings.size(), 4u);
    EXPECT_EQ(r.warnings[0],
              "跳过 核心包 opt: 读取 core/opt/tovik.json 失败: NoSuchKey（上游未发布或不可达；声明为可选或传递依赖）");
    const std::string skipped = "（上游未发布或不可达；声明为可选或传递依赖）";
    // Only the start and the end are compared, as the text between them is the parser's own
    // message.
    EXPECT_TRUE(r.warnings[1].starts_with("跳过 核心包 broken: 解析 core/broken/tovik.json 失败: ") &&
                r.warnings[1].ends_with(skipped))
        << r.warnings[1];
    EXPECT_EQ(r.warnings[2], "跳过 核心包 gone: 读取 core/gone/tovik.json 失败: NoSuchKey" + skipped);
    // This second report of m comes from b's reference, which carries its own "?". It is therefore
    // a warning, although the root declares m without the marker and got an error for it.
    EXPECT_EQ(r.warnings[3],
              "跳过 模型 m: 读取 models/m/tovik.json 失败: NoSuchKey（上游未发布或不可达；声明为可选或传递依赖）");
    // Packages whose manifest failed are missing from the list, whether that was an error or a
    // warning.
    EXPECT_EQ(names_of(r.packages), (std::vector<std::string>{"a", "b"}));
    // The failed manifest was read again for the later reference.
    EXPECT_EQ(std::count(store_.reads.begin(), store_.reads.end(), "models/m/tovik.json"), 2);
}

// Here the later reference to m is not optional. Since the root declares m, that failure is an
// error again, and it is reported once for each of the two reads.
TEST_F(Resolution, DeclaredFailureReferencedAgainIsAnErrorTwice) {
    store_.add("core/a/tovik.json", "a", "1.0.0", R"("dependencies-model": {"m": ""})");
    auto r = resolve_dependencies(root({{core, {{"a", ""}}}, {model, {{"m", ""}}}}), true, store_);
    EXPECT_EQ(r.errors, (std::vector<std::string>(2, "模型 m: 读取 models/m/tovik.json 失败: NoSuchKey")));
}

// Going down from a, an edge that leads back to a package still on the path is dropped and
// reported with the whole path that led there. The third report thus starts at core/a, although
// the ring itself is only b and x. Without those edges x needs nothing, so the order is x, b, a.
TEST_F(Resolution, CyclesAreReportedOnceAndBroken) {
    store_.add("core/a/tovik.json", "a", "1.0.0", R"("dependencies-core": {"a": "", "b": ""})");
    store_.add("core/b/tovik.json", "b", "1.0.0", R"("dependencies-core": {"a": ""}, "dependencies-sys": {"x": ""})");
    store_.add("system/x/tovik.json", "x", "1.0.0", R"("dependencies-core": {"b": ""})");
    auto r = resolve_dependencies(root({{core, {{"a", ""}, {"b", ""}}}}), true, store_);
    EXPECT_EQ(r.warnings, (std::vector<std::string>{
                              "检测到依赖环，已跳过环上的边并继续: core/a -> core/a",
                              "检测到依赖环，已跳过环上的边并继续: core/a -> core/b -> core/a",
                              "检测到依赖环，已跳过环上的边并继续: core/a -> core/b -> system/x -> core/b",
                          }));
    EXPECT_EQ(names_of(r.packages), (std::vector<std::string>{"x", "b", "a"}));
}

// Calls the ordering alone, without a store. The walk enters a first and reaches b, whose edge
// back to a is dropped; b is then finished before a.
TEST(DependencyOrder, MutualDependencyPutsTheSecondFirst) {
    ResolvedPackages resolved{{{core, "a"}, dep(core, "a")}, {{core, "b"}, dep(core, "b")}};
    DependencyEdges edges{{{core, "a"}, {{core, "b"}}}, {{core, "b"}, {{core, "a"}}}};
    auto ordered = order_dependency_graph(resolved, edges);
    EXPECT_EQ(ordered.order, (std::vector<PackageKey>{{core, "b"}, {core, "a"}}));
    EXPECT_EQ(ordered.warnings,
              (std::vector<std::string>{"检测到依赖环，已跳过环上的边并继续: core/a -> core/b -> core/a"}));
}

TEST(VersionConstraint, Findings) {
    using S = ConstraintFinding::Severity;
    struct Row {
        DependencyKind kind;
        const char* requirement;
        const char* online;
        // Empty when the online version meets the requirement, and also when there is nothing that
        // can be compared.
        std::optional<ConstraintFinding> finding;
    };
    // An exact version above the online one is an error (1.2.0 against 1.1.0), one below it a
    // warning (1.0.0 against 1.1.0). Only lower-case "latest" means no constraint, so "Latest" is
    // reported as unparsable. When the online version itself does not parse, as with "v1", no
    // finding is made at all. Build metadata is compared by number: 2 is below 10, which gives the
    // warning.
    const Row rows[] = {
        {core, "", "1.0.0", std::nullopt},
        {core, " * ", "1.0.0", std::nullopt},
        {core, " latest ", "1.0.0", std::nullopt},
        {core, "Latest", "1.0.0", ConstraintFinding{S::warning, "核心包 p 的版本声明 'Latest' 无法解析，忽略约束"}},
        {core, "Latest", "v1", std::nullopt},
        {core, "9.9.9", "nightly", std::nullopt},
        {sys, "1.2.0", "1.1.0", ConstraintFinding{S::error, "系统库 p 声明 1.2.0，线上只有 1.1.0（无法满足声明版本）"}},
        {web, "1.0.0", "1.1.0",
         ConstraintFinding{S::warning, "Web 资源 p 声明 1.0.0，线上为 1.1.0；按线上版本安装（锁文件会记录声明版本）"}},
        {model, "1.1.0", "1.1.0", std::nullopt},
        // Build metadata counts in the comparison of exact versions.
        {model, "1.1.0+2", "1.1.0+10",
         ConstraintFinding{S::warning, "模型 p 声明 1.1.0+2，线上为 1.1.0+10；按线上版本安装（锁文件会记录声明版本）"}},
        {DependencyKind::design_plugins, "^1.0", "1.4.2", std::nullopt},
        {DependencyKind::design_soft, "^1.0", "2.0.0",
         ConstraintFinding{S::error, "设计软件 p 声明范围 ^1.0，线上版本 2.0.0 不满足"}},
        {core, ">=1.0, <2", "1.5.0", std::nullopt},
        {core, "1.x", "2.0.0", ConstraintFinding{S::error, "核心包 p 声明范围 1.x，线上版本 2.0.0 不满足"}},
        {core, ">>1", "1.0.0", ConstraintFinding{S::warning, "核心包 p 的版本声明 '>>1' 无法解析，忽略约束"}},
    };
    // Each kind appears with its own label in the message, so a row also checks the wording for
    // that kind.
    for (const auto& row : rows)
        EXPECT_EQ(check_version_constraint(dep(row.kind, "p", row.requirement), row.online), row.finding)
            << row.requirement << " against " << row.online;
}

// All errors are joined with "; " into one failure, so the user sees both a and b at once. The
// missing c is optional and therefore only printed as a warning. No lock file exists afterwards,
// since the refusal comes before anything is installed.
TEST_F(Resolution, CheckPrintsWarningsAndRefusesErrorsBeforeInstalling) {
    store_.add("core/a/tovik.json", "a", "1.0.0");
    store_.add("core/b/tovik.json", "b", "1.0.0");
    auto done = check_dependencies(root({{core, {{"a", "2.0.0"}, {"b", "3.0.0"}, {"c", "?"}}}}), true, store_);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().chain(),
              "依赖检查失败: 核心包 a 声明 2.0.0，线上只有 1.0.0（无法满足声明版本）; "
              "核心包 b 声明 3.0.0，线上只有 1.0.0（无法满足声明版本）");
    EXPECT_EQ(console_.out(),
              "  警告: 跳过 核心包 c: 读取 core/c/tovik.json 失败: NoSuchKey（上游未发布或不可达；声明为可选或传递依赖）\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "tovik.lock"));
}

// The version text goes into the map of the package's kind as it was given, "^1.2" or an empty
// string. The other maps stay empty, so resolving this manifest starts from that one package.
TEST(SingleInstallManifest, DeclaresOnePackageOfItsKind) {
    auto m = build_single_install_manifest(model, "m", "^1.2");
    ASSERT_TRUE(m) << m.error().chain();
    EXPECT_EQ(m->name, "__single_install__");
    EXPECT_EQ(m->version, "0.0.0");
    EXPECT_EQ(m->type, "model");
    EXPECT_EQ(m->dependencies_model, (DependencyMap{{"m", "^1.2"}}));
    EXPECT_TRUE(m->dependencies_core.empty());
    EXPECT_TRUE(m->auto_update);
    auto s = build_single_install_manifest(DependencyKind::design_plugins, "p", "");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->type, "design_plugins");
    EXPECT_EQ(s->dependencies_design_plugins, (DependencyMap{{"p", ""}}));
}

}  // namespace
}  // namespace tovik
