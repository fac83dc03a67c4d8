// Adding the tool's folder to the current user's Path, so that a console
// opened afterwards finds the program by name. Entries are compared in a
// light normal form and never rewritten: the value keeps every entry as it
// stands and the folder is appended as its own text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tovik {

// The form in which two Path entries are compared: Unicode white space at
// both ends removed, then every double quote at the start and at the end,
// then every "\" and "/" at the end; ASCII letters lower-cased, every other
// character unchanged.
std::string normalize_path_entry(std::string_view entry);

// `value` with `dir` appended, or none when an entry (the parts between ";",
// empty ones included) already names it. The folder is written as its text
// (malformed UTF-8 as U+FFFD). Trailing ";" of the value are dropped before
// one ";" and the folder are added; a value that is empty or only white space
// afterwards gives the folder alone.
std::optional<std::string> add_dir_to_path_value(std::string_view value, const std::filesystem::path& dir);

// Adds `dir` to the user's Path record: true when the record was written,
// false when an entry already names the folder. A missing value is created
// holding the folder alone; a value that exists but cannot be read is an
// error and is left as it is. Errors: "打开注册表 HKCU\Environment 失败（错误码 {}）",
// "读取用户 PATH 失败，未做修改" over the reason, "写入用户 PATH 失败（错误码 {}）".
Result<bool> register_user_path(const std::filesystem::path& dir);

}  // namespace tovik
