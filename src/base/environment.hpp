// Reading and changing the process environment.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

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

// The variables that name the temporary folder, in the order they are read:
// the first one set to a value that is not empty holds (an empty one names
// none, as the system's own tools read it).
inline constexpr std::array<std::string_view, 4> temporary_folder_variables{"TMPDIR", "TMP", "TEMP", "TEMPDIR"};

// The temporary folder as the environment names it (TMPDIR, else TMP, TEMP or
// TEMPDIR, else "/tmp"), whether or not it exists: the folder to name in a
// message when working there failed. Never throws.
std::filesystem::path named_temporary_folder();

// The temporary folder to work in: `named_temporary_folder()` when it is a
// folder. The failure is the system's error (not a directory when it names
// something else).
Result<std::filesystem::path> temporary_folder();

// How the program reads a path variable: its bytes as they are, as UTF-8 text
// (other bytes leave it unset), or as UTF-8 text with white space trimmed from
// both ends.
enum class PathVariableReading { as_is, text, trimmed_text };

// Makes a relative path in the variable `name` absolute against the current
// folder, so that it names the same place after the program enters another
// folder, for the program and for the programs it starts. Called once, before
// any change of folder. The variable stays as it is when it is unset, empty
// or absolute as it is read. Fails, leaving it as it is, when it is relative
// and the current folder cannot be named (it was removed), or its name is not
// UTF-8 while the variable is read as text: the value then names nothing the
// program could find again once it works in another folder.
Result<void> anchor_relative_path_variable(std::string_view name,
                                           PathVariableReading reading = PathVariableReading::as_is);

}  // namespace tovik
