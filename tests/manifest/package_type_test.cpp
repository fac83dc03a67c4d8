/*
 * Pins down how package types and dependency kinds are written, named and mapped to folders and
 * manifest keys. Two parsers read nearly the same words but accept different sets, so each sample
 * text carries one expected answer per parser. The table tests then walk the lists of types and
 * kinds by position, which makes their order part of what is checked. The last tests go through a
 * TovikConfig, first filling its dependency maps by kind and reading them back as fields, then
 * turning its raw type text into a package type or an error.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "manifest/package_type.hpp"
#include "manifest/tovik_config.hpp"

using namespace tovik;

namespace {

// One input text with the answer expected from each parser; nullopt means that parser must refuse
// the text.
struct VocabularyCase {
    std::string text;
    std::optional<PackageType> type;
    std::optional<DependencyKind> kind;
};

}  // namespace

TEST(PackageVocabulary, ParsesEveryFormInBothVocabularies) {
    // Both parsers drop surrounding white space, including U+3000, ignore ASCII case and take "-"
    // for "_". So " Design-Plugins " becomes "design_plugins" and is accepted by both. The sets
    // differ in places: "app" is a package type but no dependency kind, while "system", "webs",
    // "models" and "designsoft" are read only as dependency kinds. White space or a doubled
    // separator inside a word is not repaired.
    const std::vector<VocabularyCase> cases = {
        {"app", PackageType::app, std::nullopt},
        {" APP\t", PackageType::app, std::nullopt},
        {"apps", std::nullopt, std::nullopt},
        {"core", PackageType::core, DependencyKind::core},
        {"sys", PackageType::sys, DependencyKind::sys},
        {"system", std::nullopt, DependencyKind::sys},
        {"web", PackageType::web, DependencyKind::web},
        {"\u3000web\u3000", PackageType::web, DependencyKind::web},
        {"webs", std::nullopt, DependencyKind::web},
        {"design_plugins", PackageType::design_plugins, DependencyKind::design_plugins},
        {" Design-Plugins ", PackageType::design_plugins, DependencyKind::design_plugins},
        {"plugins", PackageType::design_plugins, DependencyKind::design_plugins},
        {"PLUGIN", PackageType::design_plugins, DependencyKind::design_plugins},
        {"design_soft", PackageType::design_soft, DependencyKind::design_soft},
        {"design-soft", PackageType::design_soft, DependencyKind::design_soft},
        {"designsoft", std::nullopt, DependencyKind::design_soft},
        {"Design_Soft ", PackageType::design_soft, DependencyKind::design_soft},
        {"model", PackageType::model, DependencyKind::model},
        {"models", std::nullopt, DependencyKind::model},
        // Near misses.
        {"design plugins", std::nullopt, std::nullopt},
        {"design__plugins", std::nullopt, std::nullopt},
        {"plug-in", std::nullopt, std::nullopt},
        {"design--soft", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {" \u3000\u00a0", std::nullopt, std::nullopt},
        {"c ore", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The brackets in the failure text make leading and trailing blanks of the sample visible.
        EXPECT_EQ(parse_package_type(c.text), c.type) << "[" << c.text << "]";
        EXPECT_EQ(parse_dependency_kind(c.text), c.kind) << "[" << c.text << "]";
    }
}

TEST(PackageVocabulary, NonAsciiCaseFoldingOnlyForPackageTypes) {
    // U+212A KELVIN SIGN lower-cases to "k" by the Unicode rules only; no
    // accepted form holds a k, so both vocabularies still refuse it.
    EXPECT_EQ(parse_package_type("\u212Aore"), std::nullopt);
    EXPECT_EQ(parse_dependency_kind("\u212Aore"), std::nullopt);
    // Dotted capital I lower-cases to "i̇" by the Unicode rules, which is no "i".
    EXPECT_EQ(parse_package_type("PLUG\u0130N"), std::nullopt);
    EXPECT_EQ(parse_dependency_kind("PLUG\u0130N"), std::nullopt);
}

TEST(PackageVocabulary, NameFolderAndInstalledFolderTables) {
    struct Row {
        PackageType type;
        const char* name;
        const char* store_folder;
        const char* installed_folder;
    };
    // The three texts of a type can all differ, so one must not stand in for another: web is
    // stored under "webs" but installed under "web", and design_soft is installed under "apps".
    // For app and core the installed folder is the empty string. The rows follow the order of
    // all_package_types.
    const Row rows[] = {
        {PackageType::app, "app", "app", ""},
        {PackageType::core, "core", "core", ""},
        {PackageType::sys, "sys", "system", "libary"},
        {PackageType::web, "web", "webs", "web"},
        {PackageType::design_plugins, "design_plugins", "design_plugins", "plugins"},
        {PackageType::design_soft, "design_soft", "design_soft", "apps"},
        {PackageType::model, "model", "models", "models"},
    };
    // This has to stop the test on a mismatch, because the loop below indexes rows with positions
    // taken from all_package_types.
    ASSERT_EQ(std::size(rows), all_package_types.size());
    for (std::size_t i = 0; i < all_package_types.size(); ++i) {
        EXPECT_EQ(all_package_types[i], rows[i].type);
        EXPECT_EQ(package_type_name(rows[i].type), rows[i].name);
        EXPECT_EQ(package_type_store_folder(rows[i].type), rows[i].store_folder);
        EXPECT_EQ(package_type_installed_folder(rows[i].type), rows[i].installed_folder);
        // The written name always parses back to its own type.
        EXPECT_EQ(parse_package_type(rows[i].name), rows[i].type);
    }
}

TEST(PackageVocabulary, KindsStandForTheTypeOfTheSameName) {
    // Manifest keys are spelled with hyphens where the kind names have underscores:
    // "dependencies-design-plugins" belongs to the kind named "design_plugins". The order must
    // match all_dependency_kinds.
    const char* keys[] = {"dependencies-core",           "dependencies-sys",         "dependencies-web",
                          "dependencies-design-plugins", "dependencies-design-soft", "dependencies-model"};
    ASSERT_EQ(std::size(keys), all_dependency_kinds.size());
    for (std::size_t i = 0; i < all_dependency_kinds.size(); ++i) {
        const DependencyKind kind = all_dependency_kinds[i];
        EXPECT_EQ(dependency_kind_manifest_key(kind), keys[i]);
        EXPECT_EQ(package_type_name(dependency_kind_package_type(kind)), dependency_kind_name(kind));
        EXPECT_EQ(parse_dependency_kind(dependency_kind_name(kind)), kind);
        // Applications cannot be depended on, so no kind may map to the app type.
        EXPECT_NE(dependency_kind_package_type(kind), PackageType::app);
    }
    TovikConfig manifest;
    for (DependencyKind kind : all_dependency_kinds) {
        // Each map receives its own kind's name as key. A kind wired to the wrong map would
        // therefore show up below as a wrong key, a missing entry or an extra one.
        dependency_map_of(manifest, kind)[std::string(dependency_kind_name(kind))] = "1";
    }
    // Reading through a const reference makes the last check call dependency_map_of on a const
    // manifest, while the loop above used a mutable one.
    const TovikConfig& view = manifest;
    EXPECT_EQ(view.dependencies_core, (DependencyMap{{"core", "1"}}));
    EXPECT_EQ(view.dependencies_sys, (DependencyMap{{"sys", "1"}}));
    EXPECT_EQ(view.dependencies_web, (DependencyMap{{"web", "1"}}));
    EXPECT_EQ(view.dependencies_design_plugins, (DependencyMap{{"design_plugins", "1"}}));
    EXPECT_EQ(view.dependencies_design_soft, (DependencyMap{{"design_soft", "1"}}));
    EXPECT_EQ(dependency_map_of(view, DependencyKind::model), (DependencyMap{{"model", "1"}}));
}

TEST(PackageVocabulary, ManifestPackageType) {
    TovikConfig manifest;
    // The manifest holds the type as raw text, so the same trimming and case rules apply here as
    // in parse_package_type.
    manifest.type = "Design_Soft ";
    EXPECT_EQ(manifest_package_type(manifest), PackageType::design_soft);

    manifest.type = " Widget ";
    auto unknown = manifest_package_type(manifest);
    ASSERT_FALSE(unknown);
    // The message repeats the text as written, not trimmed. That explains the two blanks after the
    // colon: one belongs to the message, the other to " Widget ".
    EXPECT_EQ(unknown.error(), (TovikError{3, "未知包类型:  Widget "}));

    // An absent type gives the same error as an unknown one, with nothing after the colon and its
    // blank.
    manifest.type = std::nullopt;
    auto missing = manifest_package_type(manifest);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (TovikError{3, "未知包类型: "}));
}
