// Which export delivers an init script: install fetches the script as that
// export, and a package author's checks ask that one exists.
#pragma once

#include <string_view>

#include "manifest/export_entry.hpp"

namespace tovik {

// Whether an export counts only once it carries its digest (install, which
// checks every script it runs) or as soon as it is listed (before publishing
// writes the digests in).
enum class InitScriptExports { with_digest, any };

// The export that delivers the init script `normalised` (an `init` entry as
// normalize_relative_path gives it) whose last component is `file_name`: the
// export whose `file` is that path, else the first whose `file` has that file
// name; none when no export does. An export whose `file` is no safe relative
// path delivers nothing.
const ExportEntry* init_script_export(std::string_view normalised, std::string_view file_name,
                                      const ExportsMap& exports, InitScriptExports which);

}  // namespace tovik
