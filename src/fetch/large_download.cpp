#include "fetch/large_download.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "fetch/chunk_assembler.hpp"
#include "fetch/export_target.hpp"
#include "fetch/remote_reads.hpp"
#include "fetch/store_fetch.hpp"
#include "fetch/location.hpp"
#include "fetch/working_file.hpp"
#include "integrity/checksum.hpp"
#include "integrity/chunk_files.hpp"
#include "integrity/chunk_work_folder.hpp"
#include "store/document_size.hpp"
#include "store/large_store_format.hpp"
#include "integrity/sha256.hpp"
#include "config/s3_settings.hpp"
#include "base/environment.hpp"
#include "base/text_format.hpp"
#include "base/unicode_text.hpp"

namespace tovik {

namespace {

// The store's answer that no info object may be read: a service error whose
// status or error code says missing or denied. Transport failures, and texts
// such as request ids, never count.
bool store_says_missing_or_denied(const S3Error& e) {
    if (e.kind != S3FailureKind::service_error) return false;
    return e.http_status == 404 || e.http_status == 403 || is_missing_or_denied_error(e.code);
}

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// The object lands at its destination's staging name (its working file
// beside it), never under the key's own file name in `dir`: a key named like
// a file of the application directory ("tovik.lock") must not replace that
// file on the way to its export target.
Result<StagedFile> download_single_object(std::string_view key, const std::filesystem::path& destination,
                                          const std::optional<std::string>& digest,
                                          const CancellationToken& token) {
    if (const auto parent = destination.parent_path(); !parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return fail(Error::from_error_code(ec).context(format_text("创建目标目录失败: {}", parent)));
    }
    StagedFile staged(destination);
    ContentDigest written;
    if (!download_location_to_file(key, DownloadDestination::file(staged.path()), token, DownloadDurability::durable,
                                   std::nullopt, &written))
        return fail(format_text("下载 {} 失败", key));
    staged.set_written(std::move(written));
    if (digest) {
        auto size = existing_file_size(staged.path());
        auto verified = verify_file_against_checksum(staged.path(), FileChecksum{*digest, size.value_or(0), false, 0},
                                                     staged.written());
        if (!verified)
            return fail(std::move(verified.error()).context(format_text("校验失败，已删除文件: {}", staged.path())));
    }
    return staged;
}

// Downloads every chunk into `folder`, one after another; each downloaded
// chunk is joined into `output` (and hashed) while the next one downloads.
Result<ContentDigest> download_and_join_chunks(std::string_view digest, const LargeInfo& info,
                                               const std::filesystem::path& folder,
                                               const std::filesystem::path& output, const CancellationToken& token) {
    auto assembler = ChunkAssembler::start(output);
    if (!assembler) return fail(std::move(assembler.error()));
    std::uint64_t downloaded = 0;
    // A failed join (a full disk, say) ends the downloads: the chunks left would only fill the temporary folder.
    for (std::uint64_t i = 0; i < info.chunks && !(*assembler)->failed(); ++i) {
        const auto key = large_chunk_key(digest, i);
        // The chunk folder is removed after use and before any reuse: its files need no flush to disk.
        auto chunk_file = DownloadDestination(folder).for_location(key);
        if (!chunk_file) return fail(std::move(chunk_file.error()));
        // No chunk is larger than a chunk, nor than what the info says is left of the file.
        const std::uint64_t limit = std::min(chunk_size_bytes, info.size - std::min(downloaded, info.size));
        if (!download_location_to_file(key, folder, token, DownloadDurability::scratch, limit))
            return fail(format_text("下载分片失败: {}", key));
        std::error_code ec;
        if (!std::filesystem::exists(*chunk_file, ec)) return fail(format_text("分片未落盘: {}", *chunk_file));
        downloaded += existing_file_size(*chunk_file).value_or(0);
        (*assembler)->append(std::move(*chunk_file));
    }
    return (*assembler)->finish();
}

// Builds the file at `output` and checks its size and digest; messages name
// the file built, which is what a failure deletes. Gives the size and digest
// of what was written.
Result<ContentDigest> assemble_verified_file(std::string_view digest, const LargeInfo& info,
                                             const std::filesystem::path& output, const CancellationToken& token) {
    ContentDigest assembled;
    if (info.size == 0) {
        auto written = [&]() -> Result<void> {
            auto empty = WorkingFile::create(output);
            if (!empty) return fail(std::move(empty.error()));
            return empty->finish();
        }();
        if (!written) return fail(std::move(written.error()).context(format_text("创建空目标文件失败: {}", output)));
        assembled.sha256 = sha256_hex("");
    } else {
        auto folder = ChunkWorkFolder::create(digest);
        if (!folder) {
            // Named as the environment gives the temporary folder: it may not exist or be no folder.
            const auto path = named_temporary_folder() / chunk_work_folder_name(digest);
            return fail(std::move(folder.error()).context(format_text("创建分片临时目录失败: {}", path)));
        }
        if (!is_valid_utf8(folder->path().string()))
            return fail(format_text("临时目录路径不是合法 UTF-8: {}", folder->path()));
        auto joined = download_and_join_chunks(digest, info, folder->path(), output, token);
        if (!joined) return fail(std::move(joined.error()));
        if (joined->size != info.size)
            return fail(format_text("合并后大小不匹配: 期望 {} 字节，实际 {} 字节", info.size, joined->size));
        assembled = std::move(*joined);
    }
    // The digest of exactly the bytes written.
    if (assembled.sha256 != digest)
        return fail(format_text("SHA-256 不匹配: {}（期望 {}，实际 {}）", output, digest, assembled.sha256));
    return assembled;
}

Result<StagedFile> download_chunked(std::string_view digest, const LargeInfo& info,
                                    const std::filesystem::path& destination, const CancellationToken& token) {
    if (const auto parent = destination.parent_path(); !parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return fail(Error::from_error_code(ec).context(format_text("创建目录失败: {}", parent)));
    }
    StagedFile staged(destination);
    auto built = assemble_verified_file(digest, info, staged.path(), token);
    if (!built) return fail(format_text("分片下载失败: {:#}", built.error()));
    staged.set_written(std::move(*built));
    return staged;
}

}  // namespace

bool is_sha256_hex(std::string_view digest) {
    if (digest.size() != 64) return false;
    for (char c : digest)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

std::filesystem::path download_staging_path(const std::filesystem::path& destination) {
    auto name = "." + destination.filename().string() + ".tovik-staged";
    return destination.parent_path() / name;
}

StagedFile::StagedFile(std::filesystem::path destination)
    : destination_(std::move(destination)), staging_(download_staging_path(destination_)) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : destination_(std::move(other.destination_)),
      staging_(std::move(other.staging_)),
      written_(std::move(other.written_)),
      pending_(other.pending_) {
    other.pending_ = false;
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        discard();
        destination_ = std::move(other.destination_);
        staging_ = std::move(other.staging_);
        written_ = std::move(other.written_);
        pending_ = std::exchange(other.pending_, false);
    }
    return *this;
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() noexcept {
    if (pending_) remove_quietly(staging_);
    pending_ = false;
}

Result<void> StagedFile::install() {
    if (auto moved = rename_into_place(staging_, destination_); !moved) {
        discard();
        return fail(std::move(moved.error()).context(format_text("移动下载文件失败: {} -> {}", staging_, destination_)));
    }
    pending_ = false;
    return {};
}

bool is_missing_or_denied_error(std::string_view text) {
    const auto lower = to_lower_ascii(text);
    constexpr std::array<std::string_view, 8> words = {
        "nosuchkey", "not found", "notfound", "404", "403", "forbidden", "accessdenied", "access denied",
    };
    for (auto word : words)
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

Result<std::optional<LargeInfo>> read_large_info(std::string_view digest, const CancellationToken& token) {
    const auto key = large_info_key(digest);
    if (auto ok = require_s3_credentials(); !ok)
        return fail(format_text("读取 {} 失败: S3 对象读取失败（{}）", key, ok.error().chain()));

    auto content = get_whole_store_object(key, token);
    if (!content) {
        const S3Error& e = content.error();
        if (e.cancelled) return fail(Error("操作已取消").tag(tags::cancelled));
        if (e.body_too_large) return fail(document_too_large_error(key));
        if (e.kind == S3FailureKind::streaming_error) return fail(e.to_error().context("读取 S3 响应失败"));
        if (store_says_missing_or_denied(e)) return std::optional<LargeInfo>{};
        return fail(format_text("S3 对象读取失败: {}: {}", key, e.description()));
    }
    auto text = store_object_text(std::move(*content), key);
    if (!text) return fail(std::move(text.error()));
    auto info = parse_large_info_json(*text);
    if (!info) return fail(std::move(info.error()).context(format_text("解析分片信息失败: {}", key)));
    if (info->chunks == 0 && info->size > 0)
        return fail(format_text("分片信息不完整（chunks 为 0，size 为 {}）: {}", info->size, key));
    // Every chunk holds at least one byte; more chunks than bytes is no real file.
    if (info->size > 0 && info->chunks > info->size)
        return fail(format_text("分片信息无效（chunks 为 {}，size 为 {}）: {}", info->chunks, info->size, key));
    return std::optional<LargeInfo>(*info);
}

Result<StagedFile> stage_store_file(std::string_view key, const std::filesystem::path& dir,
                                   std::string_view export_target, const std::optional<std::string>& sha256,
                                   const CancellationToken& token) {
    auto relative = sanitize_export_target_path(export_target);
    if (!relative) return fail(std::move(relative.error()));
    const auto destination = dir / *relative;
    if (!sha256) return download_single_object(key, destination, std::nullopt, token);
    if (!is_sha256_hex(*sha256)) return fail(format_text("SHA-256 摘要无效（应为 64 位十六进制）: {}", *sha256));
    // A digest is hexadecimal whatever its letter case; the store keeps its chunk set under the lower-case form.
    const std::string digest = to_lower_ascii(*sha256);

    auto info = read_large_info(digest, token);
    if (!info) return fail(std::move(info.error()));
    if (!*info) return download_single_object(key, destination, digest, token);
    return download_chunked(digest, **info, destination, token);
}

Result<void> download_store_file(std::string_view key, const std::filesystem::path& dir,
                                 std::string_view export_target, const std::optional<std::string>& sha256,
                                 const CancellationToken& token) {
    auto staged = stage_store_file(key, dir, export_target, sha256, token);
    if (!staged) return fail(std::move(staged.error()));
    return staged->install();
}

}  // namespace tovik
