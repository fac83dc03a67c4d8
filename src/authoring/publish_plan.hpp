// The upload plan that `publish` prints before it uploads anything: one entry
// per export of the selected map, with where it goes and its checksum.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/file_checksum.hpp"
#include "manifest/json_value.hpp"
#include "manifest/package_type.hpp"
#include "manifest/tovik_config.hpp"
#include "manifest/tovik_error.hpp"

namespace tovik {

struct PublishPlanEntry {
    std::string source;  // the export key as written
    std::string remote;  // version prefix + the entry's `file` (shown only)
    bool exists = false;
    std::optional<FileChecksum> checksum;  // when the local file exists
    std::filesystem::path local_path;      // where the file was read (not shown)
    std::vector<std::string> chunk_sha256;  // each 4 MiB chunk's digest, same reading (not shown)
};

// What the plan shows besides its entries.
struct PublishPlanHeader {
    std::string name;
    std::string version;
    std::string type;  // the package type's written name
    std::string uuid;  // "" when the manifest has none
    std::string platform;
    std::string index_key;
    bool dry_run = false;
    bool manifest_only = false;
};

// The entries of the map chosen for `platform`, in the map's order. Every key
// and `file` is checked before any file is read: a `file` that
// refused_export_targets refuses for the package's type fails with its reason (an
// absolute one or one with a ".." part "不支持的导出路径: {file}"; for a model or a
// design package one that is no plain file name "不支持的导出路径（只允许文件名）: {file}";
// one that names no file "导出目标文件名为空"; a target an earlier export has
// "导出目标重复: {file}"), a key that leads out of
// the package directory with "导出路径不在包目录内: {key}: {the gate's reason}"
// (both code 3). Then each existing export's checksum is computed ("计算校验失败: {}",
// code 1), read only from the regular file the path check found: a folder, a
// FIFO, a device or a file put in its place since fails so, and nothing waits.
std::expected<std::vector<PublishPlanEntry>, TovikError> build_publish_plan(const TovikConfig& manifest,
                                                                           PackageType type,
                                                                           const std::filesystem::path& package_dir,
                                                                           std::string_view platform);

JsonValue publish_plan_json(const PublishPlanHeader& header, const std::vector<PublishPlanEntry>& entries);
std::string publish_plan_text(const PublishPlanHeader& header, const std::vector<PublishPlanEntry>& entries);

}  // namespace tovik
