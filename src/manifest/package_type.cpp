/*
 * Translates between written package names, the two enums, folder names and the dependency maps of
 * a manifest. Parsing folds the text and looks it up in a table of accepted spellings; the
 * opposite direction uses the enumerator's number as an index into constant tables. Dependency
 * kinds reach the package type table through a fixed offset of one. The enum order, the table
 * order and that offset therefore have to change together.
 */
#include "manifest/package_type.hpp"

#include <string>

#include "manifest/tovik_config.hpp"
#include "base/unicode_text.hpp"

namespace tovik {
namespace {

struct PackageTypeInfo {
    std::string_view name;
    std::string_view store_folder;
    std::string_view installed_folder;
};

// Indexed by PackageType.
constexpr std::array<PackageTypeInfo, 7> package_type_table = {{
    {"app", "app", ""},
    {"core", "core", ""},
    {"sys", "system", "libary"},
    {"web", "webs", "web"},
    {"design_plugins", "design_plugins", "plugins"},
    {"design_soft", "design_soft", "apps"},
    {"model", "models", "models"},
}};

// One accepted spelling and the number of its enumerator. Holding an int lets the same struct
// serve both enums; the caller casts back to the enum whose table it searched.
struct Form {
    std::string_view text;
    int member;
};

// Several spellings may share one member. "system", "webs" and "models" are missing here although
// dependency kinds accept them, so a manifest's type cannot be written that way.
constexpr Form package_type_forms[] = {
    {"app", static_cast<int>(PackageType::app)},
    {"core", static_cast<int>(PackageType::core)},
    {"sys", static_cast<int>(PackageType::sys)},
    {"web", static_cast<int>(PackageType::web)},
    {"design_plugins", static_cast<int>(PackageType::design_plugins)},
    {"design-plugins", static_cast<int>(PackageType::design_plugins)},
    {"plugins", static_cast<int>(PackageType::design_plugins)},
    {"plugin", static_cast<int>(PackageType::design_plugins)},
    {"design_soft", static_cast<int>(PackageType::design_soft)},
    {"design-soft", static_cast<int>(PackageType::design_soft)},
    {"model", static_cast<int>(PackageType::model)},
};

// There is no "app" row, which is what makes parse_dependency_kind refuse it.
constexpr Form dependency_kind_forms[] = {
    {"core", static_cast<int>(DependencyKind::core)},
    {"sys", static_cast<int>(DependencyKind::sys)},
    {"system", static_cast<int>(DependencyKind::sys)},
    {"web", static_cast<int>(DependencyKind::web)},
    {"webs", static_cast<int>(DependencyKind::web)},
    {"design_plugins", static_cast<int>(DependencyKind::design_plugins)},
    {"design-plugins", static_cast<int>(DependencyKind::design_plugins)},
    {"plugins", static_cast<int>(DependencyKind::design_plugins)},
    {"plugin", static_cast<int>(DependencyKind::design_plugins)},
    {"design_soft", static_cast<int>(DependencyKind::design_soft)},
    {"design-soft", static_cast<int>(DependencyKind::design_soft)},
    {"designsoft", static_cast<int>(DependencyKind::design_soft)},
    {"model", static_cast<int>(DependencyKind::model)},
    {"models", static_cast<int>(DependencyKind::model)},
};

// N is deduced from the array, so tables of different lengths share this search. The comparison is
// exact, so the caller must trim and lower-case the text first.
template <std::size_t N>
std::optional<int> match_form(const Form (&forms)[N], std::string_view text) {
    for (const Form& form : forms) {
        if (form.text == text) return form.member;
    }
    return std::nullopt;
}

// Indexed by DependencyKind.
constexpr std::array<std::string_view, 6> dependency_map_keys = {
    "dependencies-core",           "dependencies-sys",         "dependencies-web",
    "dependencies-design-plugins", "dependencies-design-soft", "dependencies-model",
};

// The enumerator's number is the row number, so the argument must be one of the seven enumerators.
// design_plugins is 4 and picks the fifth row.
const PackageTypeInfo& info(PackageType type) { return package_type_table[static_cast<std::size_t>(type)]; }

}  // namespace

std::optional<PackageType> parse_package_type(std::string_view text) {
    // " Plugin " becomes "plugin" and yields design_plugins; "models" matches no row and yields
    // nothing.
    const std::string folded = to_lower_unicode(trim_unicode(text));
    if (auto member = match_form(package_type_forms, folded)) return static_cast<PackageType>(*member);
    return std::nullopt;
}

std::optional<DependencyKind> parse_dependency_kind(std::string_view text) {
    const std::string trimmed = trim_unicode(text);
    if (trimmed.empty()) return std::nullopt;
    // Folds ASCII letters only, unlike parse_package_type. The folded string is a temporary that
    // ends with this statement, which is fine because match_form returns a number and not a view
    // into it.
    if (auto member = match_form(dependency_kind_forms, to_lower_ascii(trimmed))) {
        return static_cast<DependencyKind>(*member);
    }
    return std::nullopt;
}

std::string_view package_type_name(PackageType type) { return info(type).name; }

std::string_view package_type_store_folder(PackageType type) { return info(type).store_folder; }

std::string_view package_type_installed_folder(PackageType type) { return info(type).installed_folder; }

// Example: DependencyKind::design_soft is 4, and 4 + 1 = 5 is PackageType::design_soft. A type
// inserted into one enum but not the other at the matching place would shift every later kind.
PackageType dependency_kind_package_type(DependencyKind kind) {
    // Kinds are the package types without app, in the same order.
    return static_cast<PackageType>(static_cast<int>(kind) + 1);
}

std::string_view dependency_kind_manifest_key(DependencyKind kind) {
    return dependency_map_keys[static_cast<std::size_t>(kind)];
}

// Goes through the package type, so sys gives "sys" even when the manifest said "system".
std::string_view dependency_kind_name(DependencyKind kind) {
    return package_type_name(dependency_kind_package_type(kind));
}

// Returns a reference into the manifest, so changes through it alter the manifest, and it must not
// be used after the manifest is gone.
DependencyMap& dependency_map_of(TovikConfig& manifest, DependencyKind kind) {
    switch (kind) {
        case DependencyKind::core: return manifest.dependencies_core;
        case DependencyKind::sys: return manifest.dependencies_sys;
        case DependencyKind::web: return manifest.dependencies_web;
        case DependencyKind::design_plugins: return manifest.dependencies_design_plugins;
        case DependencyKind::design_soft: return manifest.dependencies_design_soft;
        // Leaves the switch for the shared return below, so every path returns a map.
        case DependencyKind::model: break;
    }
    return manifest.dependencies_model;
}

const DependencyMap& dependency_map_of(const TovikConfig& manifest, DependencyKind kind) {
    // The cast only lets both overloads share one switch. Nothing is written through it, and the
    // result is const again on return.
    return dependency_map_of(const_cast<TovikConfig&>(manifest), kind);
}

std::expected<PackageType, TovikError> manifest_package_type(const TovikConfig& manifest) {
    // An absent type becomes an empty view, which matches no spelling, so it ends in the error
    // below with nothing after the colon.
    const std::string_view written = manifest.type ? std::string_view(*manifest.type) : std::string_view();
    if (auto type = parse_package_type(written)) return *type;
    return std::unexpected(new_data_error("未知包类型: " + std::string(written)));
}

}  // namespace tovik
