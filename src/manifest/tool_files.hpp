// The tool's own files in an application folder: its documents, records and
// logs, and the working names under which downloads and document writes are
// staged. None of them is ever a package's file.
#pragma once

#include <array>
#include <string_view>

namespace tovik::tool_files {

inline constexpr std::string_view manifest = "tovik.json";
inline constexpr std::string_view lock = "tovik.lock";
inline constexpr std::string_view pending_init = ".tovik-pending-init.json";
inline constexpr std::string_view update_check = ".update_check";
inline constexpr std::string_view companion_pid = "run.pid";
inline constexpr std::string_view install_log = "install.log";
// Held while a run works on the folder, so that two runs never meet.
inline constexpr std::string_view run_lock = ".tovik-run.lock";
// Present while an application install has not finished.
inline constexpr std::string_view installing_marker = ".tovik-installing";

// Every file above, at the top of the application folder: the closed list.
inline constexpr std::array<std::string_view, 8> all = {
    manifest, lock, pending_init, update_check, companion_pid, install_log, run_lock, installing_marker,
};

// The file names of the tool's own program in an application folder (the
// core package `tovik`), in the order they are looked for.
inline constexpr std::array<std::string_view, 5> program_names = {
    "tovik", "tovik.exe", "tovik.bin", "tovik.arm", "tovik.app",
};

// True for a name of the closed list, compared with simple Unicode case
// folding (`fold_case_simple`).
bool is_tool_file_name(std::string_view name);

// True for a name under which the tool stages its writes anywhere in the
// folder, compared with simple Unicode case folding: a hidden name holding
// ".tovik-" (a download's staging name) or ".tmp-" (a document's temporary
// sibling), self-update's ".{program}.download.{tag}" beside a program
// named as above, a name ending in ".part" (a download's working file),
// ".part.etag" (the version that working file belongs to) or ".tovik-new"
// (the sibling of a copied library).
bool is_tool_working_name(std::string_view name);

}  // namespace tovik::tool_files
