// The store kinds of `update_package`, one operation each.
#pragma once

#include <string_view>

#include "base/cancellation.hpp"
#include "base/error.hpp"
#include "update/package_update.hpp"

namespace tovik {

// A core package: its exports into the application directory itself.
Result<void> update_os(std::string_view name, std::string_view requirement, const CancellationToken& token);

// A system library: its files into "libary", its manifest and init scripts
// into "libary/{name}"; its init job goes to `library_jobs`.
Result<void> update_sys(std::string_view name, std::string_view requirement, InitJobList& library_jobs,
                        const CancellationToken& token);

// A web package: its files and init scripts into "web/{name}"; its init job
// goes to `web_jobs`.
Result<void> update_webs(std::string_view name, std::string_view requirement, InitJobList& web_jobs,
                         const CancellationToken& token);

// A model: its files, plain file names only, into "models/{name}".
Result<void> update_model(std::string_view name, std::string_view requirement, const CancellationToken& token);

}  // namespace tovik
