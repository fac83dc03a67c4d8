// The working files and folders that runs of this tool left behind when they
// died (a kill, a power cut). A name proves nothing about its run (a process
// id may belong to another pid namespace, or to a process started since):
// an entry goes only when a lock proves that its run has ended, either the
// lock that run held on the entry itself (a held working entry) or, for
// names that only runs holding a folder's run lock write, that run lock held
// by the caller. Whatever cannot be proved abandoned stays; links are never
// followed, entries of other users stay, and failures are ignored.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

namespace tovik {

// Removes, in the temporary folder, the chunk folders and upload files
// (`working_names::temp_folder_name`) that their runs held and no longer hold
// (`remove_if_abandoned`), whatever process id they carry; only a name of
// the bare form (an earlier build's) whose id names another living process
// stays. Other names, links, entries of another user and entries still held
// stay; failures are ignored.
void remove_abandoned_temp_entries();

// The same for the working entries of self-update and setup in the folder of
// the tool's program (not below it): the download folder, setup's download
// and self-update's download for one of `program_names`, the file names of
// the tool's programs there (`working_names::program_folder_name`).
void remove_abandoned_program_entries(const std::filesystem::path& program_folder,
                                      std::span<const std::string_view> program_names);

// The same for setup's command link folders in the user's program folder
// (`working_names::user_program_folder_name`), each with the link it holds.
void remove_abandoned_user_program_entries(const std::filesystem::path& user_program_folder);

// In `folder` (not below it), for a caller that holds the run lock of the
// application folder it belongs to: removes the documents' temporary
// siblings ".{name}.tovik-tmp-{tag}-{n}" (or of an earlier build's bare
// process id) that no run holds (settled or not), whatever their id, and
// this user's files that only a run holding that lock writes: staging files
// ".{name}.tovik-{pid}" of earlier builds and ETag records
// ".{name}.part.etag" without their working file ".{name}.part". Working
// files ".{name}.part" (resumed by the next download) and staging files
// ".{name}.tovik-staged" stay.
void remove_run_leftovers_in(const std::filesystem::path& folder);

}  // namespace tovik
