// The tool's own package in the store, "core/tovik": its manifests, the
// program file of a platform, its download and its digest checks. Every
// operation takes what it needs as arguments and keeps nothing between calls,
// so the self-update and the setup command's online install share them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "files/held_working_entry.hpp"
#include "manifest/tovik_config.hpp"

namespace tovik {

inline constexpr std::string_view tool_store_prefix = "core/tovik";

// "core/tovik/tovik.json", read and parsed. A read failure comes back as it
// is; a parse failure under "解析 S3 清单失败: {}" with the key.
Result<TovikConfig> fetch_tool_manifest();

// "core/tovik/{version}/tovik.json", read and parsed; none on any failure.
std::optional<TovikConfig> fetch_tool_version_manifest(std::string_view version);

// The program file among the platform's exports: the first entry in key order
// whose file, ASCII lower-cased, ends with ".exe" or has no "." at all, else
// the first entry. Errors: "tovik 未发布平台 {}", "tovik 清单没有导出文件".
Result<ExportEntry> select_tool_exports_for_platform(const TovikConfig& manifest, std::string_view platform);

// "core/tovik/{version}/{platform}/{file}".
std::string tool_artifact_key(std::string_view version, std::string_view platform, std::string_view file);
// The same followed by ".sha256": the key of the file's digest object.
std::string tool_artifact_checksum_key(std::string_view version, std::string_view platform, std::string_view file);

// The program file of a build, downloaded to its target beside the program.
struct DownloadedToolBuild {
    std::string key;        // the store key it came from
    HeldWorkingEntry file;  // at the target, held by this run; removed when dropped
};

// Downloads the program file into the working folder ".tovik-s3-{tag}" beside
// `target` (verified against `sha256` when given, on the chunked and on the
// single-object path alike), moves it to `target` and removes the folder.
// The folder and then the file are held by this run while it uses them
// (`HeldWorkingEntry`), so that a later run removes what a run that died
// left, and nothing is left when the download fails. A file name that is not
// one plain name, the same in its cleaned form ("a\b", "tovik/"), is
// refused before anything is made: "tovik 导出文件名无效（应为单个文件名）: {}".
Result<DownloadedToolBuild> download_tool_binary_from_s3(const std::optional<std::string>& sha256,
                                                         std::string_view version, std::string_view platform,
                                                         std::string_view file, const std::filesystem::path& target);

// Checks the downloaded file against the digest object beside the program
// file. `export_sha256` is the manifest's digest the download was already
// verified against, if any: without it a missing or empty digest object
// leaves the file unverified, which fails and deletes the file, since an
// unverified program is never installed; with it the object is an extra check.
Result<void> verify_tool_binary_checksum(std::string_view version, std::string_view platform, std::string_view file,
                                         const std::filesystem::path& local,
                                         const std::optional<std::string>& export_sha256);

// The file's SHA-256 against `expected` (white space around it ignored, ASCII
// case ignored). Prints "  SHA-256 校验通过" on a match; otherwise fails with
// "SHA-256 校验失败: 期望 {}，实际 {}".
Result<void> verify_file_sha256_hex(const std::filesystem::path& path, std::string_view expected);

}  // namespace tovik
