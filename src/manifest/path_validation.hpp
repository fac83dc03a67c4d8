// The one gate for texts from outside (manifests, setup files, the store, the
// command line) that become a file path or a store key. Every write that
// joins such a text to a directory or a key passes it through here first.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tovik {

// A package name is one plain path component: not empty, no "/" or "\", not
// "." or "..", no colon (a drive "C:" or a data stream "name:stream"), no
// control character, valid UTF-8.
Result<void> validate_package_name(std::string_view name);

// A library name (the "{}.dll" of a setup request) is a plain file name, by
// the same rules as a package name.
Result<void> validate_library_name(std::string_view name);

// A file name that lands in a folder (a download's name): the same rules.
Result<void> validate_file_name(std::string_view name);

// An export's `file` in a package whose files all lie directly in its own
// folder (models, design plugins, design software): a plain file name by the
// rules above. Fails with "不支持的导出路径（只允许文件名）: {file}" (the file as written).
Result<void> require_plain_export_file_name(std::string_view file);

// The check an application name passes before it names a file or a store
// key: not empty after trimming ("应用名不能为空"), and no "/", "\" or ".."
// in it ("非法应用名: {}" with the trimmed name).
Result<void> validate_app_name(std::string_view name);

// A path that must stay inside the directory it is joined to: an export's
// `file`, an init script path, a rehearsal path. Both "/" and "\" separate
// components. Refused: an empty path, a root ("/", "\"), a UNC ("\\server")
// prefix, a ".." component, a colon in any component (a drive "C:" or a data
// stream "file:name", also behind "." or empty components: "./C:x"), a
// control character, malformed UTF-8. On success the path comes back
// normalised: "." and empty components dropped, the rest joined by "/"; the
// result names no root, drive, UNC path or stream, and normalising it again
// gives the same text.
Result<std::string> normalize_relative_path(std::string_view path);

}  // namespace tovik
