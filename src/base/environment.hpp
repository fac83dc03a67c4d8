// Reading and changing the process environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovik {

// The value of the environment variable `name`, as it is; none when the
// variable is not set or its value is not valid UTF-8.
std::optional<std::string> utf8_environment_value(std::string_view name);

// The value's bytes as they are, whatever their encoding; none when unset.
std::optional<std::string> raw_environment_value(std::string_view name);

// Sets `name` to `value`, or removes it when `value` is none. The
// environment is process-wide: callers change it only while no other thread
// of theirs reads it.
void set_environment_value(std::string_view name, const std::optional<std::string>& value);

// The temporary folder as the environment names it (TMPDIR, else TMP, TEMP or
// TEMPDIR, else "/tmp"), whether or not it exists: the folder to name in a
// message when working there failed. Never throws.
std::filesystem::path named_temporary_folder();

}  // namespace tovik
