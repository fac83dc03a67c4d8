// The dependencies an application manifest declares, as one ordered list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "manifest/package_type.hpp"
#include "manifest/tovik_config.hpp"

namespace tovik {

struct DeclaredDependency {
    DependencyKind kind = DependencyKind::core;
    std::string name;
    // The version requirement without its optional marker, trimmed; may be empty.
    std::string version;
    bool optional = false;

    bool operator==(const DeclaredDependency&) const = default;
};

// A declared version text split into its requirement and optional marker.
struct DependencySpec {
    std::string requirement;
    bool optional = false;

    bool operator==(const DependencySpec&) const = default;
};

// The text is trimmed; then one marker is taken off, the first rule that
// matches: a leading "optional:", an empty text (not optional), a leading "?",
// a trailing "?". What remains is trimmed again and is the requirement.
DependencySpec parse_dependency_spec(std::string_view declared);

// One record per entry of the six dependency maps (not `test-dependency`),
// sorted by kind (core, sys, web, design_plugins, design_soft, model), then
// by name in byte order.
std::vector<DeclaredDependency> collect_declared_dependencies(const TovikConfig& manifest);

}  // namespace tovik
