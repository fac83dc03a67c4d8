// The store kinds of `update_package`, one operation each.
#pragma once

#include <string_view>

#include "base/cancellation.hpp"
#include "base/error.hpp"
#include "manifest/lock_file.hpp"
#include "update/package_update.hpp"
#include "update/package_update_frame.hpp"

namespace tovik {

// What each kind's update checks of a store manifest's export map before it
// downloads anything (export targets, init scripts, the digests of code,
// whose files are whose), against `records`, tovik.lock as it stands at the
// package's turn; the update check runs the same. A failure is the update's own.
// A core package: its export targets.
Result<std::vector<std::string>> core_package_targets(std::string_view name, const TovikConfig& manifest,
                                                      const ExportsMap& exports,
                                                      const std::vector<PackageLock>& records);
// A system library: the loader entries its record would list, with the
// copies under a library's loader name its install would make of the older
// files there now.
Result<PlannedLoader> plan_system_library_files(std::string_view name, const TovikConfig& manifest,
                                                const PlatformExports& selected,
                                                const std::vector<PackageLock>& records);
Result<void> check_web_package_files(std::string_view name, const TovikConfig& manifest, const ExportsMap& exports,
                                     const std::vector<PackageLock>& records);
Result<void> check_model_files(std::string_view name, const TovikConfig& manifest, const ExportsMap& exports,
                               const std::vector<PackageLock>& records);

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
