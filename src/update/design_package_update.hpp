// Installing or updating one design plugin or design software package.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancellation.hpp"
#include "base/error.hpp"
#include "manifest/export_entry.hpp"
#include "manifest/lock_file.hpp"
#include "manifest/platform.hpp"
#include "manifest/tovik_config.hpp"

namespace tovik {

struct DesignPackageResult {
    std::string name;
    std::string version;                // the store manifest's version
    std::string path;                   // the package folder
    std::vector<std::string> files;     // the `file` of every installed export
    std::optional<std::string> uuid;    // the store manifest's uuid
    bool skipped = false;               // true when the lock already held this version or a newer one

    bool operator==(const DesignPackageResult&) const = default;
};

// Design software whose exports for this platform hold another platform's
// program: "设计软件 {} 的导出文件与当前平台不匹配: {}" (`refuse_foreign_program`).
Result<void> refuse_foreign_design_program(std::string_view name, const PlatformExports& selected,
                                           std::string_view platform, std::string* warning);

// What the install checks of the package's export map before it downloads
// anything, against `records` (tovik.lock as it stands then): the digests of
// what is loaded or run, whose files are whose, and a plugin's libraries
// that would replace the plugin hook's.
Result<void> check_design_package_files(std::string_view name, bool design_soft, const TovikConfig& manifest,
                                        const ExportsMap& exports, const std::vector<PackageLock>& records);

// Refuses a requested version that is not, byte for byte, the store's:
// "指定版本 {} 与线上最新版本 {} 不一致；当前只支持安装最新版本".
Result<void> require_store_version(const std::optional<std::string>& requested_version, std::string_view version);

// Brings the package from "design_plugins/{name}" (or "design_soft/{name}"
// with `design_soft`) into the application directory and records it in
// tovik.lock. `requested_version`, when given, must be the store's latest;
// `force` skips the comparison with the lock record. Every export is a bare
// file name in "plugins/{name}" (or "apps/{name}"); the package's MCP tool
// libraries are checked; a plugin's libraries are copied into "libary" (never
// over a library another package owns) and the plugin hook is called. What
// is loaded or run (libraries, programs, a plugin's setup.json) must come
// with a digest. Files written before a failure stay; the lock record is
// written last.
Result<DesignPackageResult> update_design_package(std::string_view name, std::string_view declared,
                                                  const std::optional<std::string>& requested_version,
                                                  bool design_soft, bool force,
                                                  const CancellationToken& token = CancellationToken::none());

}  // namespace tovik
