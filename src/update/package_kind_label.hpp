// How the update engine names a dependency kind to the user and in the store.
#pragma once

#include <string>
#include <string_view>

#include "manifest/package_type.hpp"

namespace tovik {

// The display label: "核心包", "系统库", "Web 资源", "设计插件", "设计软件", "模型".
std::string_view package_kind_label(DependencyKind kind);

// The display label of a type as tovik.lock writes it: a kind's label, "应用"
// for "app", any other text as it is.
std::string_view package_type_label(std::string_view type);

// The type word `tovik install` takes for the kind: "core", "sys", "web",
// "plugin", "design-soft", "model".
std::string_view install_type_word(DependencyKind kind);

// "{store folder}/{name}/tovik.json": where the store keeps the package's
// latest manifest (system libraries under "system", web packages under "webs",
// models under "models").
std::string package_manifest_location(DependencyKind kind, std::string_view name);

// "{store folder}/{name}", e.g. "system/x": the package as named in cycle reports.
std::string package_node_label(DependencyKind kind, std::string_view name);

}  // namespace tovik
