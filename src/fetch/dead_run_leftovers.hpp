// The working files and folders that runs of this tool left behind when they
// died (a kill, a power cut): each carries the id of the process that made
// it, which never runs again, so nothing would ever reuse or remove it.
// Removed by the next run before it starts its own downloads.
#pragma once

#include <filesystem>

namespace tovik {

// Removes, in the temporary folder, the chunk folders
// "tovik-large-{pid}-{digest}" and upload files "tovik-upload-{pid}-{n}.tmp"
// that their runs held and no longer hold (`remove_if_abandoned`), whatever
// process id they carry. Other names, links, entries of another user and
// entries still held stay; failures are ignored.
void remove_abandoned_temp_entries();

// The same for the working entries of self-update and setup in the folder of
// the tool's program (not below it): ".{name}.download.{pid}",
// ".tovik-s3-{pid}" and ".tovik-download.{pid}".
void remove_abandoned_program_entries(const std::filesystem::path& program_folder);

// Both of the above (with `app_folder` as the program folder), and, of this
// user's entries in `app_folder` (links are not followed) whose process id
// names no running process: staging files ".{name}.tovik-{pid}" of earlier
// builds and document siblings ".{name}.tmp-{pid}-{n}"; only at its top when
// it holds no application (neither tovik.json nor the mark of an unfinished
// install). Failures are ignored.
void remove_dead_runs_leftovers(const std::filesystem::path& app_folder);

}  // namespace tovik
