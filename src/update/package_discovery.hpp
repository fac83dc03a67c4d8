// `update --discover`: what the store offers in the design-plugin and
// design-software folders, each package marked as declared in the local
// manifest or not.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "manifest/json_value.hpp"
#include "manifest/tovik_error.hpp"

namespace tovik {

// The (name, version) pairs of the `packages` member of a packages.json index,
// in ascending byte order of name: a text value is the version under the
// member's key; an object gives its text `name` (else the key) and its text
// `version` (else "?"); any other value is the key with "?". A later member
// of the same name replaces an earlier one. Not an object: no pairs.
std::vector<std::pair<std::string, std::string>> index_package_entries(const JsonValue& packages);

// Lists both folders (their index, else a listing of the folder's manifests)
// against tovik.json of the current directory. Fails only when the manifest
// cannot be read ("扫描失败: {:#}"); every store problem is a line and the
// next folder or manifest.
CommandResult run_package_discovery();

}  // namespace tovik
