/*
 * Checks how a declared version string is split into a requirement and an optional flag, and how a
 * manifest's dependency maps become one ordered list whose entries have gone through that same
 * splitting.
 */
#include "update/declared_dependencies.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace tovik;

// One marker is taken off and the rest is kept: "?1.0?" leaves "1.0?", and "optional:?1.0" leaves
// "?1.0". The word counts in lower case only. Trimming includes the wide space U+3000.
TEST(DeclaredDependencies, SplitsTheOptionalMarker) {
    const std::pair<const char*, DependencySpec> cases[] = {
        {"", {"", false}},
        {"   ", {"", false}},
        {"?", {"", true}},
        {" ? ", {"", true}},
        {"optional:", {"", true}},
        {"optional: ^1.2 ", {"^1.2", true}},
        {"1.0 ?", {"1.0", true}},
        {"Optional:1.0", {"Optional:1.0", false}},
        {"optional:?1.0", {"?1.0", true}},
        {"?1.0?", {"1.0?", true}},
        {"latest", {"latest", false}},
        {"\u3000^2.0\u3000", {"^2.0", false}},
        {" ~1.2.3 ", {"~1.2.3", false}},
    };
    for (const auto& [declared, expected] : cases)
        EXPECT_EQ(parse_dependency_spec(declared), expected) << '"' << declared << '"';
}

// The list follows the order of kinds, not of assignment here, and test_dependency adds nothing to
// it.
TEST(DeclaredDependencies, OneRecordPerEntryByKindThenName) {
    TovikConfig manifest;
    manifest.dependencies_web = {{"b", "^1.0"}, {"a", "?"}};
    manifest.dependencies_core = {{"z", "1.0.0"}, {"b", " 2.0.0 "}};
    manifest.dependencies_model = {{"m", "optional:latest"}};
    manifest.dependencies_design_plugins = {{"p", ""}};
    manifest.test_dependency = {{"core", {{"t", "1.0.0"}}}};
    const std::vector<DeclaredDependency> expected = {
        {DependencyKind::core, "b", "2.0.0", false},  {DependencyKind::core, "z", "1.0.0", false},
        {DependencyKind::web, "a", "", true},         {DependencyKind::web, "b", "^1.0", false},
        {DependencyKind::design_plugins, "p", "", false}, {DependencyKind::model, "m", "latest", true},
    };
    EXPECT_EQ(collect_declared_dependencies(manifest), expected);
    EXPECT_TRUE(collect_declared_dependencies(TovikConfig{}).empty());
}
