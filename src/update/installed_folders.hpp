// Where installed packages lie under the application directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "manifest/lock_file.hpp"

namespace tovik {

// The application directory (`resolve_app_dir`) without its trailing "/",
// its bytes as they are (a folder name need not be valid UTF-8).
std::string trimmed_app_dir();

// "{app dir}/libary": the folder that all system libraries share.
std::string system_library_folder();

// "{app dir}/web/{name}" and "{app dir}/models/{name}".
std::string web_package_folder(std::string_view name);
std::string model_package_folder(std::string_view name);

// The folder of a lock record's files relative to the application directory,
// by its `type`: "" (the directory itself) for "app", "core" and any type
// unknown; "libary" for "sys"; "web/{name}", "models/{name}", "apps/{name}"
// and "plugins/{name}" for web packages, models, design software and design
// plugins. None for a name that is no plain package name.
std::optional<std::string> installed_base_folder(std::string_view type, std::string_view name);

// The folder below the layout's folders that is a package's alone:
// "libary/{name}" (a system library's manifest and init scripts),
// "web/{name}", "models/{name}", "apps/{name}", "plugins/{name}"; none for
// the application, core packages and any type unknown, and for a name that
// is no plain package name.
std::optional<std::string> package_folder_path(std::string_view type, std::string_view name);

// Where a file of a package of lock type `type` lies, relative to the
// application directory, in the normalised form the installer puts it under
// ("/" between components, "." and empty ones dropped: a core package's
// "sub\f.dat" is "sub/f.dat"); the application's HTML pages are in "web".
// None for a text that is no safe relative path.
std::optional<std::string> package_file_path(std::string_view type, std::string_view name, std::string_view file);

// `package_file_path` of a loader entry's file.
std::optional<std::string> installed_file_path(const PackageLock& record, std::string_view file);

}  // namespace tovik
