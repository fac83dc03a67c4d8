// The steps that core packages, system libraries, web packages and models
// share: fetch the store manifest, choose the platform's exports, test the
// lock record, check what will be installed, and record the result.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancellation.hpp"
#include "base/error.hpp"
#include "fetch/large_download.hpp"
#include "manifest/export_entry.hpp"
#include "manifest/file_checksum.hpp"
#include "manifest/lock_file.hpp"
#include "manifest/platform.hpp"
#include "manifest/tovik_config.hpp"

namespace tovik {

// What tells the four store kinds apart in the shared steps. Templates take
// the package name, except where `*_uses_key` says the manifest key.
struct PackageKindFrame {
    std::string_view header;               // "更新核心包: {} (声明版本 {})"
    std::string_view store_folder;         // "core", "system", "webs", "models"
    std::string_view read_context;         // "获取 {}/tovik.json 失败"
    std::string_view parse_context;        // "解析 {}/tovik.json 失败"
    bool contexts_use_key = false;         // models name the manifest key in both contexts
    std::string_view missing_platform;     // "包 {} 未发布平台 {}" (name, platform)
    bool print_export_map = true;
    std::string_view lock_type;            // "core", "sys", "web", "model"
};

extern const PackageKindFrame core_package_frame;
extern const PackageKindFrame system_library_frame;
extern const PackageKindFrame web_package_frame;
extern const PackageKindFrame model_package_frame;

struct FetchedPackageManifest {
    TovikConfig manifest;
    std::string text;  // exactly as read, for saving unchanged
};

// Prints the kind's header, refuses an unsafe package name, prints
// "  从 S3 获取: {key}" and reads and parses "{folder}/{name}/tovik.json".
Result<FetchedPackageManifest> fetch_package_manifest(const PackageKindFrame& frame, std::string_view name,
                                                      std::string_view requirement, const CancellationToken& token);

// True when the manifest has neither `exports` nor `platform-exports`.
bool is_manifest_only(const TovikConfig& manifest);

// Refuses a package without files whose saved manifest would be a file that
// is not its own ("libary/{name}/tovik.json" for a system library, the
// manifest in its own folder for the other kinds), against `records`.
Result<void> check_manifest_only_package(const std::vector<PackageLock>& records, const PackageKindFrame& frame,
                                         std::string_view name, const std::optional<std::string>& uuid);

// A package without files: its manifest text saved as "{folder}/tovik.json"
// (the package's own folder, refused when that file is another's), its lock
// record with an empty loader, then `done` printed with the name and version.
Result<void> install_manifest_only_package(const PackageKindFrame& frame, std::string_view name,
                                           std::string_view requirement, const FetchedPackageManifest& fetched,
                                           const std::string& folder, std::string_view done);

struct SelectedExports {
    ExportsMap exports;
    std::optional<std::string> platform_key;  // set when the map came from `platform-exports`
    std::string version_prefix;               // "{folder}/{name}/{version}/[{platform}/]"
};

// Chooses the export map of the current platform and prints the remote
// version, the platform and (for most kinds) the map.
Result<SelectedExports> select_package_exports(const PackageKindFrame& frame, std::string_view name,
                                               const TovikConfig& manifest);

// True, after "  已是最新版本 (v{})，跳过下载", when the package's lock record
// (its name under its lock `type`) holds a version that is not older than the
// manifest's (both exact versions).
bool installed_version_is_current(std::string_view name, std::string_view type, const TovikConfig& manifest);

// The loader entries a package's lock record lists once its update is done.
using PlannedLoader = std::vector<std::vector<std::string>>;

// What the update check needs of the checks a package's update makes before
// it downloads anything: the loader entries its record would list then.
// An export's [key, file] in the map's order.
PlannedLoader export_loader(const ExportsMap& exports);

// True when `locked`, a lock record's version, is not older than the
// manifest's (both exact versions): the update skips the download.
bool recorded_version_is_current(const std::optional<std::string>& locked, const TovikConfig& manifest);

// A program of another platform among the exports chosen for this platform:
// among the platform's own exports (`platform-exports`) it refuses the
// package with `refusal` (name, mismatch); among the exports every platform
// shares it is only a warning, which comes back as `warning` for the caller
// to print.
Result<void> refuse_foreign_program(std::string_view refusal, std::string_view name, const PlatformExports& selected,
                                    std::string_view platform, std::string* warning);

// Every export's `file` as a plain file name (`require_plain_export_file_name`),
// the first that is not refused.
Result<void> require_plain_file_names(const ExportsMap& exports);

// Every export's `file` as a safe relative path, in the map's order.
Result<std::vector<std::string>> checked_export_targets(const ExportsMap& exports);

// True when a file is loaded or run as code: a library (dll, so, dylib, alib)
// or an executable-looking file (no extension, exe, bin, arm, app).
bool is_code_file(std::string_view file);

// True when the export has the whole file's digest to be checked against: its
// own `sha256`, or an entry in the manifest's `checksums` that is not sampled.
bool export_has_whole_digest(const ExportEntry& entry, const TovikConfig& manifest);

// Refuses a code or init file that lacks the whole file's digest: "包 {} 的文件
// {} 没有 SHA-256 校验值（…），未安装任何文件", or "… 只有抽样校验值（…）…" when
// its only digest is a sampled `checksums` entry.
Result<void> require_whole_digest(std::string_view name, const ExportEntry& entry, const TovikConfig& manifest);

// The same for a file without an export entry of its own (a web init script,
// shown as `file`): `recorded`, its `checksums` entry, must be present and
// cover the whole file.
Result<void> require_whole_checksum(std::string_view name, std::string_view file, const FileChecksum* recorded);

// Refuses the package when an export that is code lacks the whole file's digest.
Result<void> require_code_digests(std::string_view name, const ExportsMap& exports, const TovikConfig& manifest);

// One export on its way into place.
struct ExportFileInstall {
    std::string remote;          // the store key of its single object
    std::filesystem::path dir;   // the folder `target` is relative to
    std::string target;          // a checked relative path
    const ExportEntry* entry = nullptr;
    bool program = false;        // an executable-looking file gets its execute bits
};

// Downloads the export to its staging name and checks every digest the file
// has there (its own `sha256`, the manifest's `checksums` entry of its
// `file`, which prints "  校验通过: {} ({})"), gives a program its execute
// bits, and only then renames it over the installed file. A failed download
// or rename comes back as "{download_failure}: {:#}"; a failed checksum
// unchanged ("校验失败，已删除文件: {staging file}"). On any failure the
// installed file stays as it was.
Result<void> install_export_file(const ExportFileInstall& file, const TovikConfig& manifest,
                                 std::string_view download_failure, const CancellationToken& token);

// The first half of `install_export_file`: the export downloaded, checked
// and, for a program, marked executable at its staging name, which the
// returned file removes unless it is installed.
Result<StagedFile> stage_export_file(const ExportFileInstall& file, const TovikConfig& manifest,
                                     std::string_view download_failure, const CancellationToken& token);

// The second half: the staged file renamed over the installed one; a failure
// as "{download_failure}: {:#}".
Result<void> install_staged_export(StagedFile& staged, std::string_view download_failure);

// Creates a folder with its missing parents; "创建目录失败: {folder}" over the system's error.
Result<void> create_folder(const std::string& folder);

// Writes `tovik.lock`'s record of the package: the store manifest's uuid and
// version, the requirement as declared, the kind's type and the loader list.
Result<void> record_installed_package(const PackageKindFrame& frame, std::string_view name,
                                      std::string_view requirement, const TovikConfig& manifest,
                                      std::vector<std::vector<std::string>> loader);

}  // namespace tovik
