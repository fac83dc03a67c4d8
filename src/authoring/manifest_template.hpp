// The manifest a new package starts from (`init`, and the installer when an
// application directory has no manifest yet).
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "manifest/json_value.hpp"
#include "manifest/package_type.hpp"

namespace tovik {

// A generic object with the members the type needs and a fresh uuid; the
// version is taken as given. `with_exports` false leaves out "exports",
// "platform-exports" and "init" (the design-plugin members stay). Fails when
// no uuid can be made.
Result<JsonValue> build_manifest_template(PackageType type, std::string_view name, std::string_view version,
                                          bool with_exports);

}  // namespace tovik
