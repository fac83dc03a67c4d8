// What runs of this tool leave in an application folder and when it goes:
// the sweep that a run holding the folder's run lock makes before it works
// there, and the working files of a package's downloads that its successful
// update left without a file to finish. Only the folders where the tool
// works are looked at, each without descending further: the top, "libary",
// each recorded package's folders and the folders of the files tovik.lock
// records (never through a link, never below). Only names the tool makes
// count.
#pragma once

#include <filesystem>
#include <optional>

#include "manifest/lock_file.hpp"

namespace tovik {

// True when `folder` holds an application, installed or being installed:
// an entry "tovik.json" or ".tovik-installing" (links not followed).
bool holds_application(const std::filesystem::path& folder);

// For the holder of the run lock of the application folder `app_folder`:
// removes what runs that died left there (`remove_run_leftovers_in` in each
// folder the tool works in, the self-update entries at its top) and in the
// temporary folder. Failures are ignored.
void remove_dead_runs_leftovers(const std::filesystem::path& app_folder);

// After a package's update succeeded, in the application folder
// (`resolve_app_dir`): removes the working files of downloads
// (".{file}.tovik-staged", ".{file}.part", ".{file}.part.etag") of files the
// package no longer has: beside each file its record named `before` the
// update that its record lacks `after`, and, in the folders that are the
// package's alone, beside every file its record lacks `after`. Only this
// user's files go; failures are ignored.
void remove_superseded_working_files(const std::optional<PackageLock>& before, const PackageLock& after);

}  // namespace tovik
