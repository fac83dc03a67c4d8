// What a package must meet, beyond a manifest that reads and validates, for
// its published copy to install: `check`, `test` and `publish` hold it to the
// same rules.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "manifest/export_entry.hpp"
#include "manifest/package_type.hpp"

namespace tovik {

// The version exactly as one semantic version, as written: blanks around it
// or a prefix are refused, since store keys, the index and every client's
// comparison use the text as it stands. Fails with
// "version 不是合法的 semver 版本号: {}" (the version as written) and the
// parser's reason as its cause.
Result<void> check_publishable_version(std::string_view version);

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

// The exports of the map that install could not take, by export key, each
// with its reason: check_export_file's, else repeated_export_target_text
// when an earlier export (in map order) has the same target, so that two
// files would land in one place. Exports that pass are absent.
std::map<std::string, std::string> refused_export_targets(PackageType type, const ExportsMap& exports);

// One `init` entry against the exports it is installed from.
struct InitScriptDelivery {
    std::string entry;                            // as listed in `init`
    const ExportEntry* export_entry = nullptr;    // the export that delivers it, if any
    std::string problem;                          // why none does; empty when one does
};

// Each `init` entry, in order, with the export that delivers it by the rule
// install fetches scripts with (the same path, else the same file name),
// whether or not the export has its digest yet.
std::vector<InitScriptDelivery> init_script_deliveries(const std::vector<std::string>& init,
                                                       const ExportsMap& exports);

// "init 脚本 {}: {}" with the entry and its problem.
std::string undelivered_init_script_text(const InitScriptDelivery& delivery);

}  // namespace tovik
