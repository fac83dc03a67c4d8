// Installing a design plugin or design software package at the store's
// latest version into the application of the current directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "manifest/json_value.hpp"

namespace tovik {

// The outcome as an object: `type` ("design_plugins" or "design_soft"),
// `name`, `uuid` (null when the package has none), `version`, `path`,
// `files` and `skipped`.
Result<JsonValue> install_design_package(std::string_view name, bool design_soft,
                                         const std::optional<std::string>& version, bool force);

}  // namespace tovik
