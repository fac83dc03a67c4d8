// The two package vocabularies: what a package is (`PackageType`) and which
// dependency map of a manifest a dependency belongs to (`DependencyKind`).
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

#include "manifest/tovik_config.hpp"
#include "manifest/tovik_error.hpp"

namespace tovik {

// In table order; the order indexes every per-type table.
enum class PackageType { app, core, sys, web, design_plugins, design_soft, model };

inline constexpr std::array<PackageType, 7> all_package_types = {
    PackageType::app,         PackageType::core,        PackageType::sys,   PackageType::web,
    PackageType::design_plugins, PackageType::design_soft, PackageType::model,
};

// The application is never a dependency, so there is no `app` kind.
enum class DependencyKind { core, sys, web, design_plugins, design_soft, model };

inline constexpr std::array<DependencyKind, 6> all_dependency_kinds = {
    DependencyKind::core,           DependencyKind::sys,         DependencyKind::web,
    DependencyKind::design_plugins, DependencyKind::design_soft, DependencyKind::model,
};

// Trimmed (Unicode White_Space), lower-cased by the full Unicode rules, then
// matched exactly: "app", "core", "sys", "web", "design_plugins" /
// "design-plugins" / "plugins" / "plugin", "design_soft" / "design-soft", "model".
std::optional<PackageType> parse_package_type(std::string_view text);

// Trimmed, ASCII letters lower-cased, then matched exactly; also takes
// "system", "webs", "designsoft" and "models". "app" is no kind.
std::optional<DependencyKind> parse_dependency_kind(std::string_view text);

// The canonical written name: "app", "core", "sys", "web", "design_plugins", "design_soft", "model".
std::string_view package_type_name(PackageType type);

// The top-level store folder: "app", "core", "system", "webs", "design_plugins", "design_soft", "models".
std::string_view package_type_store_folder(PackageType type);

// The folder under the application directory that holds packages of the type:
// "" for app and core (the directory itself), "libary" for sys (shared by all
// system libraries), "web", "plugins", "apps", "models" for the others (each
// package then in a folder named after it).
std::string_view package_type_installed_folder(PackageType type);

// The package type a kind stands for.
PackageType dependency_kind_package_type(DependencyKind kind);

// The manifest key of the kind's dependency map, e.g. "dependencies-design-plugins".
std::string_view dependency_kind_manifest_key(DependencyKind kind);

// The written name of the kind's package type, e.g. "design_plugins".
std::string_view dependency_kind_name(DependencyKind kind);

// The manifest's dependency map of the kind (`dependencies-core` for core, ...).
const DependencyMap& dependency_map_of(const TovikConfig& manifest, DependencyKind kind);
DependencyMap& dependency_map_of(TovikConfig& manifest, DependencyKind kind);

// The type named by the manifest's `type`; code 3 "未知包类型: {}" with the
// text as written (empty when `type` is absent) otherwise.
std::expected<PackageType, TovikError> manifest_package_type(const TovikConfig& manifest);

}  // namespace tovik
