// How system libraries are named and kept in the shared folder "libary" of
// the application directory, and the parse contexts of package manifests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "manifest/export_entry.hpp"
#include "manifest/tovik_config.hpp"

namespace tovik {

// The name under which a library is stored: "{stem}.dll" for an extension
// so, dll, alib or dylib (any letter case; folders in front are dropped),
// "{name}.dll" for a name without extension (or whose extension or stem is
// not UTF-8 text), the name unchanged otherwise.
std::string to_dll_file_name(std::string_view file);

// The file name of a relative path: leading "./" removed, then its last
// component ("/" and "\" separate; trailing separators and "." ignored).
// None for an empty path or one that ends in "..".
std::optional<std::string> strip_dot_slash(std::string_view path);

// The file name of every path (by `strip_dot_slash`), each once, in the
// order the paths first name it: for a system library's `init` list, its
// init names in the order its scripts run.
std::vector<std::string> strip_export_name_prefixes(const std::vector<std::string>& paths);

// Which exports of a system library are its init scripts, which its install
// places straight into the package folder ("libary/{name}/{script}") instead
// of "libary": for each export in the map's order, the init name (of
// `init_names`) it delivers, or none. An export delivers the init name that
// its target's file name is (the target as install computes it); of several
// that deliver one name, the one at the top of "libary" (its target is the
// bare name), else the first. The others are ordinary files.
std::vector<std::optional<std::string>> init_script_exports(const ExportsMap& exports,
                                                            const std::vector<std::string>& init_names);

// True for a library file: its extension, in any letter case, is so, dll,
// alib or dylib.
bool is_library_file_name(std::string_view file);

// The name beside a library under which setup calls load it: for the
// library file of a path ("bin/libz.so"), the same folder with
// `to_dll_file_name` of its name ("bin/libz.dll"); none for a file that is no
// library or already bears that name.
std::optional<std::string> loader_name_copy_path(std::string_view library_path);

// The path beside `target` (an export's checked target) with the file name
// of `local`, the name the install downloads the export as: for a package
// without platform exports `to_dll_file_name` of its `file`, where the
// install refreshes a file already there with the new library ("a.dll"
// beside "a.so", also "a.dll" beside "a"); the target itself when the names
// agree.
std::string loader_name_beside(std::string_view target, std::string_view local);

// A system library's loader entry in its lock record: [key, file], and a
// third text when a copy under the loader's name may go with the file: that
// copy's path ("bin/libz.dll", relative to "libary" like `file`) when this
// install made or refreshed it, else "". `copy` is the copy made, if any;
// `target` the export's checked path. The package owns that copy only while
// its record names it; a record kept before installs told (two texts) is
// taken to own the copy `loader_name_copy_path` gives for its file.
std::vector<std::string> system_library_loader_entry(std::string key, std::string file, std::string_view target,
                                                     const std::optional<std::string>& copy);

// Writes the manifest text, byte for byte, to "{app dir}/libary/{name}/tovik.json",
// prints "  已保存包清单: {folder}/tovik.json" and returns the folder.
// The name must be a plain package name.
Result<std::string> save_system_package_manifest(std::string_view name, std::string_view manifest_text);

// Parse contexts: "解析 system/{}/tovik.json 失败", "解析 webs/{}/tovik.json 失败",
// "解析 {}/tovik.json 失败", and for any other key or path "解析 {} 失败".
Result<TovikConfig> wrap_error_parse_system_manifest(Result<TovikConfig> parsed, std::string_view name);
Result<TovikConfig> wrap_error_parse_web_manifest(Result<TovikConfig> parsed, std::string_view name);
Result<TovikConfig> wrap_error_parse_package_manifest(Result<TovikConfig> parsed, std::string_view name);
Result<TovikConfig> wrap_error_parse_remote_manifest(Result<TovikConfig> parsed, std::string_view location);

}  // namespace tovik
