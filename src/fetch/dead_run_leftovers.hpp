// The working files and folders that runs of this tool left behind when they
// died (a kill, a power cut): each carries the id of the process that made
// it, which never runs again, so nothing would ever reuse or remove it.
// Removed by the next run before it starts its own downloads.
#pragma once

#include <filesystem>

namespace tovik {

// Removes, of this user's entries, those whose process id names no running
// process:
// - in the temporary folder: chunk folders "tovik-large-{pid}-{digest}" and
//   upload staging files "tovik-upload-{pid}-{n}.tmp";
// - anywhere in `app_folder` (links are not followed): staging files
//   ".{name}.tovik-{pid}" of earlier builds, document siblings
//   ".{name}.tmp-{pid}-{n}" and the self-update folder ".tovik-s3-{pid}";
//   only at its top when it holds no application (neither tovik.json nor the
//   mark of an unfinished install).
// Entries of another user, links, entries of the wrong kind and names that do
// not match exactly are left alone; failures are ignored.
void remove_dead_runs_leftovers(const std::filesystem::path& app_folder);

}  // namespace tovik
