// Finding the application directory: the directory that holds the
// application's tovik.json, its lock file and its installed packages.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovik {

// TOVIK_APP_DIR trimmed (when set, valid UTF-8 and not blank); else the
// current directory when it holds an entry "tovik.json"; else the folder of
// the running program; else ".". Read afresh on every call; never fails.
// The path keeps the folder's name byte for byte, whatever its encoding, so
// paths built on it name the real folder; messages show it with
// `display_path`.
std::filesystem::path resolve_app_dir();

// Pins the application directory for the calling thread while it lives: a
// run for a folder chosen in a window works there without changing the
// process's current directory or environment. Pins nest; the innermost holds.
class ScopedAppDirPin {
public:
    explicit ScopedAppDirPin(std::filesystem::path dir);
    ~ScopedAppDirPin();
    ScopedAppDirPin(const ScopedAppDirPin&) = delete;
    ScopedAppDirPin& operator=(const ScopedAppDirPin&) = delete;

private:
    std::optional<std::filesystem::path> previous_;
};

// The calling thread's pinned application directory, if any.
std::optional<std::filesystem::path> pinned_app_dir();

// Where a file of the application's local state ("tovik.json", "tovik.lock")
// lies: in the pinned directory, else the bare name (the current directory).
std::filesystem::path local_state_path(std::string_view file_name);

}  // namespace tovik
