// Writing a package's installed version back into the application's tovik.json.
#pragma once

#include "update/declared_dependencies.hpp"

namespace tovik {

// When the application's tovik.json declares the package under its kind's
// map (design kinds excepted) and the lock records a version for it under
// its kind (a record of its name under another kind is another package's),
// the declared text becomes that version ("  已同步 tovik.json: {} = {}"),
// unless that version does not meet the declaration (`check_version_constraint`
// finds an error): the user's requirement is never replaced by a version it
// refuses.
// Problems are warnings on standard error; the run goes on.
void sync_declared_versions(const DeclaredDependency& package);

}  // namespace tovik
