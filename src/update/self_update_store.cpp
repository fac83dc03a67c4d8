/*
 * Reads the tool's manifests from the store, picks a platform's program file from them, and
 * fetches and checks that file. A caller goes from manifest to export entry to download to
 * checksum and passes the results on itself. The download leaves the file at its target under a
 * hold, and the checksum step works on that path. Both must get the same sha256: the download
 * enforces it, and the checksum step relies on that when there is no digest object.
 */
#include "update/self_update_store.hpp"

#include <system_error>

#include "base/console.hpp"
#include "base/text_format.hpp"
#include "base/unicode_chars.hpp"
#include "base/unicode_text.hpp"
#include "fetch/export_target.hpp"
#include "fetch/large_download.hpp"
#include "fetch/remote_reads.hpp"
#include "fetch/working_file.hpp"
#include "files/working_names.hpp"
#include "integrity/file_digest.hpp"
#include "manifest/platform.hpp"
#include "platform/file_operations.hpp"

namespace tovik {

namespace {

// Shared by both manifest fetches, which differ in their key and in what they make of a failure:
// one passes the error on, the other drops it.
Result<TovikConfig> read_tool_manifest(const std::string& key) {
    auto text = read_location_text(key);
    if (!text) return fail(std::move(text.error()));
    auto manifest = parse_manifest_json(*text);
    if (!manifest) return fail(std::move(manifest.error()).context(format_text("解析 S3 清单失败: {}", key)));
    return manifest;
}

bool is_program_file_name(std::string_view file) {
    const auto lower = to_lower_ascii(file);
    // "tovik" and "TOVIK.EXE" pass; "readme.md" does not, nor does "tovik-1.2", whose dot rules it
    // out.
    return lower.ends_with(".exe") || lower.find('.') == std::string::npos;
}

// The first run of characters without Unicode white space; empty when none.
std::string first_word(std::string_view text) {
    std::string word;
    for (auto ch : split_utf8_chars(text)) {
        if (is_blank(ch)) {
            // Leading white space is skipped while the word is empty; later the first blank ends
            // it, so "ab12  tovik.exe" gives "ab12".
            if (!word.empty()) break;
            continue;
        }
        word += ch;
    }
    return word;
}

// The program file must be one name, the same in its cleaned form: "a\b"
// or "tovik/" would be downloaded somewhere else than where it is looked for.
Result<void> check_plain_file_name(std::string_view file) {
    auto cleaned = sanitize_export_target_path(file);
    if (cleaned && cleaned->native() == file && !cleaned->has_parent_path()) return {};
    return fail(format_text("tovik 导出文件名无效（应为单个文件名）: {}", file));
}

// Best effort: callers are either returning an error already or go on to a rename that reports its
// own.
void remove_unverified(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace

Result<TovikConfig> fetch_tool_manifest() { return read_tool_manifest(format_text("{}/tovik.json", tool_store_prefix)); }

std::optional<TovikConfig> fetch_tool_version_manifest(std::string_view version) {
    auto manifest = read_tool_manifest(format_text("{}/{}/tovik.json", tool_store_prefix, version));
    if (!manifest) return std::nullopt;
    return std::move(*manifest);
}

Result<ExportEntry> select_tool_exports_for_platform(const TovikConfig& manifest, std::string_view platform) {
    const auto selected = select_platform_exports(manifest, platform);
    if (!selected) return fail(format_text("tovik 未发布平台 {}", platform));
    const ExportsMap& exports = *selected->exports;
    if (exports.empty()) return fail("tovik 清单没有导出文件");
    for (const auto& [name, entry] : exports)
        if (is_program_file_name(entry.file)) return entry;
    // There is a first entry here, since an empty map was refused above.
    return exports.begin()->second;
}

std::string tool_artifact_key(std::string_view version, std::string_view platform, std::string_view file) {
    return format_text("{}/{}/{}/{}", tool_store_prefix, version, platform, file);
}

std::string tool_artifact_checksum_key(std::string_view version, std::string_view platform, std::string_view file) {
    return format_text("{}.sha256", tool_artifact_key(version, platform, file));
}

Result<DownloadedToolBuild> download_tool_binary_from_s3(const std::optional<std::string>& sha256,
                                                         std::string_view version, std::string_view platform,
                                                         std::string_view file, const std::filesystem::path& target) {
    if (auto plain = check_plain_file_name(file); !plain) return fail(std::move(plain.error()));
    const auto key = tool_artifact_key(version, platform, file);
    // Made beside the target, so that the later rename stays below one parent folder.
    const auto folder = target.parent_path() / working_names::program_download_folder();
    // Tested before the folder is made, so that a refusal leaves nothing on disk.
    if (!is_valid_utf8(folder.string())) return fail("临时目录路径不是有效 UTF-8");
    // Held while the download lies in it: a run that dies leaves it to the
    // next one, which removes it once its lock is free.
    auto held_folder = HeldWorkingEntry::create_folder(folder);
    if (!held_folder) return fail(std::move(held_folder.error()).context(format_text("创建临时目录失败: {}", folder)));

    if (auto downloaded = download_store_file(key, folder, file, sha256); !downloaded)
        return fail(format_text("S3 下载失败: {}: {:#}（请检查 S3 凭证 / 网络）", key, downloaded.error()));
    const auto downloaded = folder / file;
    // A download that reports success must also have left the file under the expected name.
    if (!existing_file_size(downloaded)) return fail(format_text("S3 下载完成但未找到文件: {}", downloaded));
    // Held before it leaves the held folder, so that no other run takes it for abandoned.
    auto held = HeldWorkingEntry::hold_file(downloaded);
    if (!held) return fail(std::move(held.error()).context(format_text("移动 S3 下载文件失败: {}", target)));
    remove_unverified(target);
    if (auto moved = platform::file_operations().rename(downloaded, target); !moved)
        return fail(std::move(moved.error()).context(format_text("移动 S3 下载文件失败: {}", target)));
    // The hold has to follow the file to its new name, since dropping it removes the file it
    // stands for.
    held->renamed_to(target);
    return DownloadedToolBuild{key, std::move(*held)};
}

Result<void> verify_tool_binary_checksum(std::string_view version, std::string_view platform, std::string_view file,
                                         const std::filesystem::path& local,
                                         const std::optional<std::string>& export_sha256) {
    const auto key = tool_artifact_checksum_key(version, platform, file);
    auto text = read_location_text(key);
    // Any failed read counts as a missing digest object, whatever its cause; only a manifest
    // digest lets the install go on.
    if (!text) {
        if (export_sha256) {
            print_line(format_text("  未找到 S3 校验文件 {}（{:#}），已按清单 sha256 校验", key, text.error()));
            return {};
        }
        remove_unverified(local);
        return fail(std::move(text.error())
                        .context(format_text("未找到 S3 校验文件 {}，清单也没有 sha256，拒绝安装未经校验的 tovik", key)));
    }
    const auto expected = first_word(*text);
    // A text of nothing but white space ends here too, with the same two outcomes as a missing
    // object.
    if (expected.empty()) {
        if (export_sha256) {
            print_line(format_text("  S3 校验文件为空: {}，已按清单 sha256 校验", key));
            return {};
        }
        remove_unverified(local);
        return fail(format_text("S3 校验文件为空: {}，清单也没有 sha256，拒绝安装未经校验的 tovik", key));
    }
    // A mismatch fails even when the manifest's digest matched. The file stays in place here; in
    // the self-update it goes when install_release drops its hold.
    return verify_file_sha256_hex(local, expected);
}

Result<void> verify_file_sha256_hex(const std::filesystem::path& path, std::string_view expected) {
    auto actual = full_file_sha256_hex(path);
    if (!actual) return fail(std::move(actual.error()));
    const auto wanted = trim_unicode(expected);
    // Only the expected side is lower-cased, so this relies on full_file_sha256_hex giving
    // lower-case digits. The length goes first: a digest cut to 63 of its 64 digits fails there.
    if (wanted.size() == actual->size() && to_lower_ascii(wanted) == *actual) {
        print_line("  SHA-256 校验通过");
        return {};
    }
    return fail(format_text("SHA-256 校验失败: 期望 {}，实际 {}", expected, *actual));
}

}  // namespace tovik
