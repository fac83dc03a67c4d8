// Installing one core, sys, web or model package into the application of the
// install directory (`tovik install TYPE NAME`).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "manifest/package_type.hpp"
#include "manifest/tovik_error.hpp"

namespace tovik {

// Records NAME with the version (given, or the store's latest) in the kind's
// dependency section of the directory's tovik.json (made from the app
// template when missing), then installs it with what it depends on. A failed
// install puts tovik.json back as it was, unless only the init scripts of
// what it installed did not all run (they wait for the next update, which
// runs them for a declared package only).
CommandResult install_package_command(const std::filesystem::path& install_dir, DependencyKind kind,
                                      std::string_view name, const std::optional<std::string>& version, bool offline,
                                      bool json);

// The `version` of "{folder}/{name}/tovik.json" in the store.
Result<std::string> fetch_latest_package_version(DependencyKind kind, std::string_view name);

}  // namespace tovik
