// Bringing one dependency package of the application to the version of its
// latest manifest in the store, by its kind.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/cancellation.hpp"
#include "base/error.hpp"
#include "manifest/init_script_job.hpp"
#include "manifest/lock_file.hpp"
#include "manifest/tovik_config.hpp"
#include "update/declared_dependencies.hpp"

namespace tovik {

// Init jobs collected during a run, each with the name of the package that
// handed it back.
using InitJobList = std::vector<std::pair<std::string, InitScriptJob>>;

// What `update_package` would check of the package's store manifest
// before it downloads anything, against `records`, tovik.lock as it stands
// at the package's turn (the update check's view of a run still to come):
// the loader entries its record would list after the update; none when the
// update leaves its record as it is (a version not older is installed, or
// the manifest has no build for the platform, which fails the package
// elsewhere); or the update's own failure of the package.
Result<std::optional<std::vector<std::vector<std::string>>>> plan_package_update(
    const DeclaredDependency& dependency, const TovikConfig& manifest, const std::vector<PackageLock>& records);

// Refuses, before anything is read or written, a package whose name
// tovik.lock records under another kind (`refuse_lock_name_clash`). Installs
// or updates the package under the application directory
// (`resolve_app_dir`) and records it in tovik.lock of the current directory:
// core packages into the directory itself, system libraries into "libary",
// web packages into "web/{name}", models into "models/{name}"; design plugins
// and design software go to `update_design_package`. System libraries append
// their init job to `library_jobs`, web packages to `web_jobs`. Files written
// before a failure stay; the lock record is written only at the end. After
// a success that changed the package's lock record (or made it), the working
// files of downloads of files the package no longer has are removed
// (`remove_superseded_working_files`).
Result<void> update_package(const DeclaredDependency& dependency, InitJobList& library_jobs, InitJobList& web_jobs,
                            const CancellationToken& token = CancellationToken::none());

// The same, from tovik.lock's records of the package's name as the caller
// has just looked them up (`find_lock_records_of_name` with its kind), with
// nothing written to tovik.lock since: they are not looked up again.
Result<void> update_package(const DeclaredDependency& dependency, const Result<LockRecordsOfName>& before,
                            InitJobList& library_jobs, InitJobList& web_jobs,
                            const CancellationToken& token = CancellationToken::none());

}  // namespace tovik
