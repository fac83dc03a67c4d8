// What a package must meet, beyond a manifest that reads and validates, for
// its published copy to install: `check`, `test` and `publish` hold it to the
// same rules.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "manifest/export_entry.hpp"
#include "manifest/package_type.hpp"
#include "manifest/tovik_config.hpp"

namespace tovik {

// The version exactly as one semantic version, as written: blanks around it
// or a prefix are refused, since store keys, the index and every client's
// comparison use the text as it stands. Fails with
// "version 不是合法的 semver 版本号: {}" (the version as written) and the
// parser's reason as its cause.
Result<void> check_publishable_version(std::string_view version);

// Every key of `platform-exports` as a plain platform name: ASCII letters,
// digits, "_" and "-", since the key becomes a part of the package's store
// keys. Fails with "平台名不合法: {key}" for the first other one.
Result<void> check_platform_export_keys(const TovikConfig& manifest);

// True when an export's `file` is refused: it starts with "/" or "\", or one
// of its parts between "/" and "\" is "..".
bool is_refused_export_file(std::string_view file);

// An export's `file` as publish and install take it for a package of `type`:
// refused as above with "不支持的导出路径: {file}"; for models, design
// plugins and design software, whose files install directly in the package's
// folder, refused unless it is a plain file name, with install's
// "不支持的导出路径（只允许文件名）: {file}"; and refused with install's own
// message when install cannot clean it into a target
// (sanitize_export_target_path), as "导出目标文件名为空" for "", "." or "./".
Result<void> check_export_file(PackageType type, std::string_view file);

// The targets of one export map met so far, compared as install computes
// them: "./x" and "sub/./x" are the targets "x" and "sub/x".
class SeenExportTargets {
public:
    // Records the target of `file`; false when an earlier export already had
    // it. A `file` install cannot clean is no target and never a repeat.
    bool first_use(std::string_view file);

private:
    std::set<std::string> targets_;
};

// "导出目标重复: {file}".
std::string repeated_export_target_text(std::string_view file);

// "导出目标冲突: {folder} 与 {file}": the export `file` would lie below
// `folder`, which another export makes a file.
std::string conflicting_export_targets_text(std::string_view folder, std::string_view file);

// The exports of the map that install could not take, by export key, each
// with its reason, where `name` (a plain package name) and `init` are the
// package's and `platform_map` tells that the map came from
// `platform-exports`. Every export is placed as install places it
// (`export_install_places`) and the places compare as the ownership rule
// compares paths (`comparable_path`: without case, without the dots and
// spaces that end a name). The reason is check_export_file's; else install's
// own refusal of a place that is the tool's (`InstalledFileOwners`, a design
// package's "tovik.json" among them, where install keeps its manifest); else
// repeated_export_target_text when an earlier export (in map order) or the
// manifest a system library keeps in its folder has one of its places, so
// that two files would land in one place; else
// conflicting_export_targets_text when one of its places is a folder of
// another's or lies below another's. Exports that pass are absent.
std::map<std::string, std::string> refused_export_targets(PackageType type, std::string_view name,
                                                          const ExportsMap& exports,
                                                          const std::vector<std::string>& init, bool platform_map);

// One `init` entry against the exports it is installed from.
struct InitScriptDelivery {
    std::string entry;                            // as listed in `init`
    const ExportEntry* export_entry = nullptr;    // the export that delivers it, if any
    std::string problem;                          // why none does; empty when one does
};

// "init 文件重复".
inline constexpr std::string_view repeated_init_file_text = "init 文件重复";

// Each `init` entry, in order, with the export that delivers it by the rule
// install fetches scripts with (the same path, else the same file name),
// whether or not the export has its digest yet. Entries that name one path
// once cleaned ("./b.json", "b.json") are one script; an entry whose file
// name an earlier entry of another path has (compared as `comparable_path`
// compares, "./a/init.json" beside "./b/init.json") has the problem
// repeated_init_file_text, since install keeps and runs scripts under their
// file names.
std::vector<InitScriptDelivery> init_script_deliveries(const std::vector<std::string>& init,
                                                       const ExportsMap& exports);

// The init scripts of the map that install would refuse to run from their
// text alone (check_init_file_text: not JSON, no requests, a request without
// its library or function), for the types whose install runs them (`sys`
// and `web`): each `init` entry that an export delivers, read from that
// export's file in `package_dir` (for a system library the export its
// install keeps as the script), with the reason. An entry whose file is
// missing is left to the checks that report it; a file read once is checked
// once.
struct RefusedInitScript {
    std::string entry;   // as listed in `init`
    std::string reason;
};
std::vector<RefusedInitScript> refused_init_scripts(PackageType type, const std::filesystem::path& package_dir,
                                                    const std::vector<std::string>& init, const ExportsMap& exports);

// "init 脚本 {}: {}" with the entry and its problem.
std::string undelivered_init_script_text(const InitScriptDelivery& delivery);

}  // namespace tovik
