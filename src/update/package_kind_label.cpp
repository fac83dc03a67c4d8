/*
 * Maps a dependency kind, or the type text of a lock record, to the words shown to the user and to
 * the package's place in the store.
 */
#include "update/package_kind_label.hpp"

#include "base/text_format.hpp"

namespace tovik {

std::string_view package_kind_label(DependencyKind kind) {
    switch (kind) {
        case DependencyKind::core: return "核心包";
        case DependencyKind::sys: return "系统库";
        case DependencyKind::web: return "Web 资源";
        case DependencyKind::design_plugins: return "设计插件";
        case DependencyKind::design_soft: return "设计软件";
        case DependencyKind::model: return "模型";
    }
    // Reached only by a value outside the enumerators listed above; a new kind needs its own case
    // or it gets an empty label.
    return "";
}

std::string_view package_type_label(std::string_view type) {
    if (type == package_type_name(PackageType::app)) return "应用";
    for (DependencyKind kind : all_dependency_kinds)
        if (type == dependency_kind_name(kind)) return package_kind_label(kind);
    // This is a view of the caller's text, valid only as long as that text.
    return type;
}

std::string_view install_type_word(DependencyKind kind) {
    switch (kind) {
        case DependencyKind::design_plugins: return "plugin";
        case DependencyKind::design_soft: return "design-soft";
        default: return dependency_kind_name(kind);
    }
}

std::string package_node_label(DependencyKind kind, std::string_view name) {
    return format_text("{}/{}", package_type_store_folder(dependency_kind_package_type(kind)), name);
}

std::string package_manifest_location(DependencyKind kind, std::string_view name) {
    // Built on the node label, so both agree on the folder: "system/x" becomes
    // "system/x/tovik.json".
    return format_text("{}/tovik.json", package_node_label(kind, name));
}

}  // namespace tovik
