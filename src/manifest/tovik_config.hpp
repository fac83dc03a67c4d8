// The package manifest tovik.json as a record, with its reading from text or
// from a generic value and its typed pretty writing.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/export_entry.hpp"
#include "manifest/file_checksum.hpp"
#include "manifest/json_value.hpp"
#include "base/error.hpp"

namespace tovik {

class PrettyJsonWriter;

// Package name to version requirement. Manifest maps are kept sorted by key so
// that everything written from them is the same on every run.
using DependencyMap = std::map<std::string, std::string>;

// The twenty keys of a manifest, in the order of its array form and of writing.
struct TovikConfig {
    std::string name;
    std::optional<std::string> uuid;
    std::string version;
    std::optional<std::string> description;
    std::vector<std::string> keywords;
    std::optional<std::string> author;
    // The package type as written; parsed where it is needed.
    std::optional<std::string> type;
    std::optional<std::string> license;
    DependencyMap dependencies_core;
    DependencyMap dependencies_sys;
    DependencyMap dependencies_web;
    DependencyMap dependencies_design_plugins;
    DependencyMap dependencies_design_soft;
    DependencyMap dependencies_model;
    // Dependency-kind word (as written) to a dependency map.
    std::map<std::string, DependencyMap> test_dependency;
    ExportsMap exports;
    // Platform name (as written) to an exports map.
    std::map<std::string, ExportsMap> platform_exports;
    std::vector<std::string> init;
    bool auto_update = true;
    // File path to its checksum.
    std::map<std::string, FileChecksum> checksums;

    bool operator==(const TovikConfig&) const = default;
};

// Reads manifest text: the object form (unknown keys skipped, a key of the
// record given twice refused, `name` and `version` required) or the array
// form of the twenty values. Errors carry line and column.
Result<TovikConfig> parse_manifest_json(std::string_view text);

// The same rules applied to a generic value, which is taken over. Members are
// visited in key order; errors carry no position.
Result<TovikConfig> manifest_from_value(JsonValue value);

// Writes all twenty members in declaration order (absent texts as null) as one
// object at the writer's current depth.
void serialize_manifest_pretty(const TovikConfig& manifest, PrettyJsonWriter& writer);

}  // namespace tovik
