// The two time stamps that pace the startup update:
// - `.update_check` in the current directory: the Unix time of the last startup
//   update that completed without error;
// - the member `update_check_after` of `tovik.json`: a Unix time before which
//   startup updates are skipped (set when the update window opens).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "manifest/tool_files.hpp"

namespace tovik {

inline constexpr std::string_view update_check_file_name = tool_files::update_check;
inline constexpr std::string_view update_check_after_key = "update_check_after";

// The clock's Unix time in whole seconds, 0 when the clock is before 1970.
std::uint64_t unix_now_or_zero();

// A stamp's text: trimmed of white space, then an optional single "+" and one
// or more ASCII digits that fit in 64 unsigned bits. Anything else is none.
std::optional<std::uint64_t> parse_update_check_stamp(std::string_view text);

// The stamp in `.update_check` of the current directory; none when the file
// cannot be read as UTF-8 or does not hold a stamp.
std::optional<std::uint64_t> read_update_check_stamp();

// Writes the current Unix time as the whole content of `.update_check` in the
// current directory. A failure is dropped: a missing stamp only means that the
// next startup update runs.
void write_update_check_stamp();

// The `update_check_after` member of the JSON document in `manifest_path` when
// it is a non-negative integer within 64 bits; none on any failure (unreadable
// file, invalid JSON, not an object, member absent or of another kind).
std::optional<std::uint64_t> read_update_check_after(const std::filesystem::path& manifest_path);

// Sets `update_check_after` to `value` in `tovik.json` of `dir`, keeping every
// other member, and writes the document back pretty-printed with sorted keys.
// The folder's run lock is taken at once for the write (no lock file is made
// where tovik.json is missing): while another run holds the folder nothing is
// written and the failure is the busy folder's (tagged `folder_busy`).
// Fails with the read, parse or write error, or "tovik.json 不是 JSON 对象";
// the file is unchanged after a failure.
Result<void> write_update_check_after(const std::filesystem::path& dir, std::uint64_t value);

}  // namespace tovik
