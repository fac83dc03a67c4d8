// Finding the application directory: the directory that holds the
// application's tovik.json, its lock file and its installed packages.
#pragma once

#include <string>

namespace tovik {

// TOVIK_APP_DIR trimmed (when set, valid UTF-8 and not blank); else the
// current directory when it holds an entry "tovik.json"; else the folder of
// the running program; else ".". Read afresh on every call; never fails.
std::string resolve_app_dir();

}  // namespace tovik
